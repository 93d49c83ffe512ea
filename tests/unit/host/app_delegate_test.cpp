#include "host/AppDelegate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/ReactNativeDelegate.h"

namespace {

// Records, in one list, every platform call of the launch that a test seam can see.
struct Recorder {
  std::vector<std::string> calls;
  std::shared_ptr<UIWindow> startedWindow;
  std::optional<std::optional<Dictionary>> startOptions;
  std::optional<LaunchOptions> subscriberOptions;
  RuntimeFactory* factory = nullptr;
  std::shared_ptr<DefaultRuntimeFactoryDelegate> factoryDelegate;
};

Recorder* recorder = nullptr;

class RecordingScreen : public UIScreen {
 public:
  CGRect bounds() const override {
    recorder->calls.push_back("bounds");
    return {0, 0, 320, 568};
  }
};

class RecordingSubscriber : public BaseAppDelegateSubscriber {
 public:
  explicit RecordingSubscriber(bool answer, bool responds = true) : answer_(answer), responds_(responds) {}
  bool respondsToSelector(AppDelegateSelector selector) const override {
    return responds_ && selector == AppDelegateSelector::didFinishLaunchingWithOptions;
  }
  bool application_didFinishLaunchingWithOptions(UIApplication&, const LaunchOptions& options) override {
    recorder->calls.push_back("subscriber launch");
    recorder->subscriberOptions = options;
    return answer_;
  }

 private:
  bool answer_;
  bool responds_;
};

class AppDelegateLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recorder = &record_;
    UIScreen::setMainScreenForTesting(std::make_shared<RecordingScreen>());
    RuntimeFactory::setCreationObserverForTesting(
        [](RuntimeFactory& factory, const std::shared_ptr<DefaultRuntimeFactoryDelegate>& delegate) {
          recorder->calls.push_back(delegate && delegate->dependencyProvider() ? "factory (provider set)"
                                                                              : "factory");
          recorder->factory = &factory;
          recorder->factoryDelegate = delegate;
        });
    GeneratedDependencyProvider::setCreationObserverForTesting([] { recorder->calls.push_back("provider"); });
    UIWindow::setCreationObserverForTesting([](const UIWindow&) { recorder->calls.push_back("window"); });
    RuntimeFactory::setStartObserverForTesting([](RuntimeFactory& factory, const std::string& name,
                                                  const std::shared_ptr<UIWindow>& window,
                                                  const std::optional<Dictionary>& options) {
      auto delegate = factory.delegate();
      recorder->calls.push_back("start " + name + (delegate && delegate->dependencyProvider() ? " (provider set)" : ""));
      recorder->startedWindow = window;
      recorder->startOptions = options;
    });
    AppDelegateSubscriberManager::setSubscribersForTesting({std::make_shared<RecordingSubscriber>(false)});
  }
  void TearDown() override {
    AppDelegateSubscriberManager::restoreForTesting();
    RuntimeFactory::setStartObserverForTesting(nullptr);
    UIWindow::setCreationObserverForTesting(nullptr);
    GeneratedDependencyProvider::setCreationObserverForTesting(nullptr);
    RuntimeFactory::setCreationObserverForTesting(nullptr);
    UIScreen::setMainScreenForTesting(nullptr);
    recorder = nullptr;
  }
  bool launch(const LaunchOptions& options) {
    return delegate_->application_didFinishLaunchingWithOptions(*UIApplication::sharedApplication(), options);
  }

  Recorder record_;
  std::shared_ptr<AppDelegate> delegate_ = std::make_shared<AppDelegate>();
};

TEST_F(AppDelegateLaunchTest, MakesThePlatformCallsInOrder) {
  EXPECT_TRUE(launch(std::nullopt));
  // The provider is set after the factory exists and before the start; the subscribers hear of the
  // launch after the start has returned.
  EXPECT_EQ(record_.calls, (std::vector<std::string>{"factory", "provider", "bounds", "window",
                                                     "start main (provider set)", "subscriber launch"}));
}

TEST_F(AppDelegateLaunchTest, FieldsAreEmptyBeforeAndHoldTheLaunchsObjectsAfter) {
  EXPECT_EQ(delegate_->window(), nullptr);
  EXPECT_EQ(delegate_->reactNativeDelegate(), nullptr);
  EXPECT_EQ(delegate_->reactNativeFactory(), nullptr);
  launch(std::nullopt);

  ASSERT_NE(delegate_->window(), nullptr);
  EXPECT_EQ(delegate_->window(), record_.startedWindow);
  EXPECT_EQ(delegate_->window()->frame(), (CGRect{0, 0, 320, 568}));
  EXPECT_NE(std::dynamic_pointer_cast<ReactNativeDelegate>(delegate_->reactNativeDelegate()), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<GeneratedDependencyProvider>(delegate_->reactNativeDelegate()->dependencyProvider()),
            nullptr);
  auto factory = std::dynamic_pointer_cast<ModulesRuntimeFactory>(delegate_->reactNativeFactory());
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory.get(), record_.factory);
  EXPECT_EQ(record_.factoryDelegate, delegate_->reactNativeDelegate());
  // The host leaves presenting to the start: the observed start did not present it.
  EXPECT_EQ(delegate_->window()->rootViewController(), nullptr);
  EXPECT_FALSE(delegate_->window()->isKeyWindow());
}

TEST_F(AppDelegateLaunchTest, NoLaunchOptionsGiveNoStartOptionsAndNoneToSubscribers) {
  launch(std::nullopt);
  ASSERT_TRUE(record_.startOptions.has_value());
  EXPECT_FALSE(record_.startOptions->has_value());
  ASSERT_TRUE(record_.subscriberOptions.has_value());
  EXPECT_FALSE(record_.subscriberOptions->has_value());
}

TEST_F(AppDelegateLaunchTest, LaunchOptionsReachTheStartAsStringKeysWithTheSameValues) {
  Dictionary options{{Value("UIApplicationLaunchOptionsURLKey"), Value(NSURL::URLWithString("demo://open/x"))},
                     {Value("UIApplicationLaunchOptionsSourceApplicationKey"), Value("com.example.other")},
                     {Value("nested"), Value(Dictionary{{Value("n"), Value(1.5)}, {Value("z"), Value()}})}};
  launch(options);
  ASSERT_TRUE(record_.startOptions.has_value() && record_.startOptions->has_value());
  const Dictionary& start = **record_.startOptions;
  EXPECT_EQ(start, options);
  EXPECT_EQ(start.size(), options.size());
  for (const auto& [key, value] : start) {
    EXPECT_TRUE(key.isString());
  }
  ASSERT_TRUE(record_.subscriberOptions.has_value() && record_.subscriberOptions->has_value());
  EXPECT_EQ(**record_.subscriberOptions, options);
}

TEST_F(AppDelegateLaunchTest, EmptyLaunchOptionsStayAnEmptyDictionary) {
  launch(Dictionary{});
  ASSERT_TRUE(record_.startOptions.has_value());
  ASSERT_TRUE(record_.startOptions->has_value());
  EXPECT_TRUE((*record_.startOptions)->empty());
}

TEST_F(AppDelegateLaunchTest, AnswersTrueWhateverTheSubscribersAnswer) {
  struct Case {
    const char* name;
    std::vector<std::shared_ptr<BaseAppDelegateSubscriber>> subscribers;
  };
  const Case cases[] = {
      {"no subscriber", {}},
      {"none answers the launch", {std::make_shared<RecordingSubscriber>(true, false)}},
      {"all answer false",
       {std::make_shared<RecordingSubscriber>(false), std::make_shared<RecordingSubscriber>(false)}},
  };
  for (const Case& c : cases) {
    AppDelegateSubscriberManager::setSubscribersForTesting(c.subscribers);
    auto delegate = std::make_shared<AppDelegate>();
    EXPECT_TRUE(delegate->application_didFinishLaunchingWithOptions(*UIApplication::sharedApplication(), std::nullopt))
        << c.name;
  }
}

TEST(AppDelegateClass, IsFoundByTheNameTakenFromTheClass) {
  std::string name = NSStringFromClass(AppDelegate::classObject());
  EXPECT_EQ(name, "AppDelegate");
  const Class* cls = NSClassFromString(name);
  ASSERT_EQ(cls, AppDelegate::classObject());
  EXPECT_TRUE(cls->isSubclassOfClass(ModulesAppDelegate::classObject()));
  EXPECT_TRUE(cls->isSubclassOfClass(UIResponder::classObject()));
  EXPECT_TRUE(cls->isSubclassOfClass(NSObject::classObject()));
  auto object = std::dynamic_pointer_cast<AppDelegate>(cls->allocInit());
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->window(), nullptr);
}

TEST(AppDelegateClass, OtherCallbacksComeFromTheBaseClass) {
  // Only launch, URL opens and continued activities are the host's own; an event such as moving to
  // the background reaches the subscribers through the base class.
  struct BackgroundSubscriber : BaseAppDelegateSubscriber {
    bool respondsToSelector(AppDelegateSelector s) const override { return s == AppDelegateSelector::didEnterBackground; }
    void applicationDidEnterBackground(UIApplication&) override { ++calls; }
    int calls = 0;
  };
  auto subscriber = std::make_shared<BackgroundSubscriber>();
  AppDelegateSubscriberManager::setSubscribersForTesting({subscriber});
  AppDelegate delegate;
  EXPECT_TRUE(delegate.respondsToSelector(AppDelegateSelector::didEnterBackground));
  delegate.applicationDidEnterBackground(*UIApplication::sharedApplication());
  EXPECT_EQ(subscriber->calls, 1);
  AppDelegateSubscriberManager::restoreForTesting();
}

}  // namespace
