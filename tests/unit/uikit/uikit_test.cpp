// The application layer: windows, the main screen, the shared application's delegate, state and
// its answer to canOpenURL.
#include "platform/uikit/uikit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Each row pairs a class name with its direct superclass, so the lookup by string and the parent
// link are checked together. A failure message carries the class name, because the loop gives no
// other hint which row broke.
TEST(UIKitClasses, AreInTheClassTableWithTheirSuperclasses) {
  struct Entry {
    const char* name;
    const char* superclass;
  };
  const Entry classes[] = {
      {"UIResponder", "NSObject"},    {"UIView", "UIResponder"},       {"UIViewController", "UIResponder"},
      {"UIWindow", "UIView"},         {"UIScreen", "NSObject"},        {"NSError", "NSObject"},
      {"NSUserActivity", "NSObject"}, {"UIApplication", "UIResponder"}};
  for (const auto& expected : classes) {
    const Class* cls = NSClassFromString(expected.name);
    // The two ASSERTs end the test before a null class or superclass would be dereferenced below.
    ASSERT_NE(cls, nullptr) << expected.name;
    ASSERT_NE(cls->superclass(), nullptr) << expected.name;
    EXPECT_EQ(cls->superclass()->name(), expected.superclass) << expected.name;
  }
  // A window needs a frame: the table must not offer a plain initializer that would make one of none.
  EXPECT_FALSE(NSClassFromString("UIWindow")->hasPlainInitializer());
}

TEST(UIWindowTest, InitWithFrameKeepsFrameAndStartsHiddenAndNotKey) {
  std::vector<CGRect> created;
  // The observer captures the local vector by reference, so it has to be cleared before the test
  // returns; otherwise a window made in a later test would write into a dead vector.
  UIWindow::setCreationObserverForTesting([&](const UIWindow& w) { created.push_back(w.frame()); });
  auto window = UIWindow::initWithFrame({0, 0, 390, 844});
  UIWindow::setCreationObserverForTesting(nullptr);

  EXPECT_EQ(window->frame(), (CGRect{0, 0, 390, 844}));
  EXPECT_TRUE(window->isHidden());
  EXPECT_FALSE(window->isKeyWindow());
  EXPECT_EQ(window->rootViewController(), nullptr);
  // Comparing the whole vector also pins the count: the observer must have run exactly once, with
  // the frame already set.
  EXPECT_EQ(created, std::vector<CGRect>{(CGRect{0, 0, 390, 844})});
}

TEST(UIWindowTest, OnlyOneWindowIsKey) {
  auto first = UIWindow::initWithFrame({0, 0, 10, 10});
  auto second = UIWindow::initWithFrame({0, 0, 20, 20});
  auto controller = std::make_shared<UIViewController>();
  first->setRootViewController(controller);
  EXPECT_EQ(first->rootViewController(), controller);

  first->makeKeyAndVisible();
  EXPECT_TRUE(first->isKeyWindow());
  EXPECT_FALSE(first->isHidden());

  // Making the second window key must take key status from the first without any call on the
  // first.
  second->makeKeyAndVisible();
  EXPECT_TRUE(second->isKeyWindow());
  EXPECT_FALSE(first->isKeyWindow());
  EXPECT_FALSE(first->isHidden());  // it stays visible, only not key

  second->makeKeyAndVisible();  // again: still key
  EXPECT_TRUE(second->isKeyWindow());
}

TEST(UIScreenTest, MainScreenIsSharedAndReplaceable) {
  auto main = UIScreen::mainScreen();
  EXPECT_EQ(main, UIScreen::mainScreen());
  // The main screen is shared by the whole process, so its bounds are saved here and put back at
  // the end to keep later tests independent of the 320x568 set below.
  const CGRect saved = main->bounds();
  main->setBounds({0, 0, 320, 568});
  EXPECT_EQ(UIScreen::mainScreen()->bounds(), (CGRect{0, 0, 320, 568}));

  // Overriding the virtual bounds() with a fixed size shows that mainScreen() hands out the
  // replacement object itself.
  struct FixedScreen : UIScreen {
    CGRect bounds() const override { return {0, 0, 1, 2}; }
  };
  UIScreen::setMainScreenForTesting(std::make_shared<FixedScreen>());
  EXPECT_EQ(UIScreen::mainScreen()->bounds(), (CGRect{0, 0, 1, 2}));
  // Null removes the replacement and brings back the same earlier object, not a fresh screen. This
  // has to come before bounds are restored through main.
  UIScreen::setMainScreenForTesting(nullptr);
  EXPECT_EQ(UIScreen::mainScreen(), main);
  main->setBounds(saved);
}

// ---------------------------------------------------------------------------------------------
// The shared application.

class Delegate : public NSObject, public UIApplicationDelegate {
 public:
  // Answers false for every selector, which is enough here because the test looks only at
  // ownership and identity.
  bool respondsToSelector(AppDelegateSelector) const override { return false; }
};

TEST(UIApplicationTest, SharedInstanceKeepsDelegateAndState) {
  UIApplication::resetForTesting();
  auto app = UIApplication::sharedApplication();
  EXPECT_EQ(app, UIApplication::sharedApplication());
  EXPECT_EQ(app->delegate(), nullptr);

  auto delegate = std::make_shared<Delegate>();
  // The weak pointer watches the delegate's lifetime without extending it. Once the local shared
  // pointer is reset, only the application can be keeping the object alive.
  std::weak_ptr<Delegate> weak = delegate;
  app->setDelegate(delegate);
  delegate.reset();
  // The application keeps its delegate: nobody else owns the one that UIApplicationMain creates.
  ASSERT_FALSE(weak.expired());
  // Delegate has two bases, so the same object is checked through both views: delegate() gives the
  // protocol pointer, delegateObject() the owning object. The cast selects the
  // UIApplicationDelegate base for the comparison.
  EXPECT_EQ(app->delegate(), static_cast<UIApplicationDelegate*>(weak.lock().get()));
  EXPECT_EQ(app->delegateObject(), weak.lock());

  app->setApplicationState(UIApplicationState::Background);
  EXPECT_EQ(app->applicationState(), UIApplicationState::Background);

  // An object that does not adopt the protocol is not a delegate.
  app->setDelegate(std::make_shared<NSObject>());
  EXPECT_EQ(app->delegate(), nullptr);
  // Replacing the delegate must also release the old one, even though the new object yields a null
  // delegate().
  EXPECT_TRUE(weak.expired());

  UIApplication::resetForTesting();
  EXPECT_NE(UIApplication::sharedApplication(), app);
}

// A main bundle whose Info.plist lists the given LSApplicationQueriesSchemes.
class MainBundleFixture : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("uikit-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A leftover Info.plist from an earlier run would spoil the test that needs a bundle without
    // one.
    fs::remove_all(dir_);
    // Parameterized test names contain a slash, as in NeedsInstalledAndQueriedScheme/NoScheme, so
    // the path can be nested and the parent directories must be created too.
    fs::create_directories(dir_);
    UIApplication::resetForTesting();
  }
  void TearDown() override {
    NSBundle::setMainBundleForTesting(nullptr);
    UIApplication::resetForTesting();
    fs::remove_all(dir_);
  }
  void useBundle(const std::vector<std::string>& queried, bool withInfoPlist = true) {
    if (withInfoPlist) {
      // The stream closes at the end of this block, so the plist is fully written before the
      // bundle is created on the directory.
      std::ofstream plist(dir_ / "Info.plist");
      plist << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
               "<key>LSApplicationQueriesSchemes</key>\n<array>\n";
      for (const auto& scheme : queried) plist << "<string>" << scheme << "</string>\n";
      plist << "</array>\n</dict>\n</plist>\n";
    }
    NSBundle::setMainBundleForTesting(std::make_shared<NSBundle>(dir_.string()));
  }

  fs::path dir_;
};

// The name becomes part of the test's name, so it must be unique and use only letters and digits.
struct CanOpenCase {
  const char* name;
  std::vector<std::string> installed;
  const char* url;
  bool expected;
};

class CanOpenURLTest : public MainBundleFixture, public testing::WithParamInterface<CanOpenCase> {};

TEST_P(CanOpenURLTest, NeedsInstalledAndQueriedScheme) {
  useBundle({"alipay", "Weixin"});
  auto app = UIApplication::sharedApplication();
  // Set for every case, even to an empty list, since a fresh application already counts alipay as
  // installed.
  app->setInstalledApplicationSchemes(GetParam().installed);
  auto url = NSURL::URLWithString(GetParam().url);
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(app->canOpenURL(*url), GetParam().expected);
}

const CanOpenCase kCanOpenCases[] = {
    {"InstalledAndQueried", {"alipay"}, "alipay://", true},
    {"InstalledAndQueriedWithPath", {"alipay"}, "alipay://platformapi/startapp?x=1", true},
    {"UrlSchemeCaseIgnored", {"alipay"}, "ALIPAY://", true},
    {"InstalledCaseIgnored", {"ALIPAY"}, "alipay://", true},
    {"QueriedCaseIgnored", {"weixin"}, "WeiXin://", true},
    {"QueriedButNotInstalled", {}, "alipay://", false},
    {"QueriedButOtherInstalled", {"weixin"}, "alipay://", false},
    {"InstalledButNotQueried", {"mqq"}, "mqq://", false},
    {"NoScheme", {"alipay"}, "alipay", false},
};

INSTANTIATE_TEST_SUITE_P(Table, CanOpenURLTest, testing::ValuesIn(kCanOpenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// alipay is installed by default, so the missing query list alone makes the answer false.
TEST_F(MainBundleFixture, CanOpenURLIsFalseWithoutInfoPlist) {
  useBundle({}, /*withInfoPlist=*/false);
  EXPECT_FALSE(UIApplication::sharedApplication()->canOpenURL(*NSURL::URLWithString("alipay://")));
}

// Relies on the reset in SetUp: no installed schemes are set here, so the answer comes from the
// defaults.
TEST_F(MainBundleFixture, DefaultInstalledSchemeIsAlipay) {
  useBundle({"alipay"});
  EXPECT_TRUE(UIApplication::sharedApplication()->canOpenURL(*NSURL::URLWithString("alipay://")));
}

// canOpenURL is asked from the framework's queue while the main thread may change the installed
// schemes; run under ThreadSanitizer this shows any unguarded state.
TEST_F(MainBundleFixture, CanOpenURLIsSafeWhileSchemesChange) {
  useBundle({"alipay"});
  auto app = UIApplication::sharedApplication();
  auto url = NSURL::URLWithString("alipay://");
  std::atomic<bool> stop{false};
  std::vector<std::thread> askers;
  std::atomic<int> answers{0};
  for (int i = 0; i < 3; ++i) {
    askers.emplace_back([&] {
      while (!stop.load()) {
        // The result is ignored because either answer is valid while the list is being switched;
        // only the number of completed calls is counted.
        app->canOpenURL(*url);
        answers.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    // Even i empties the list and odd i installs alipay, so the writer keeps replacing the vector
    // that the askers are reading.
    app->setInstalledApplicationSchemes(i % 2 ? std::vector<std::string>{"alipay"}
                                              : std::vector<std::string>{});
    app->setApplicationState(i % 2 ? UIApplicationState::Active : UIApplicationState::Background);
  }
  while (answers.load() < 100) std::this_thread::yield();
  // Stopping only after 100 answers ensures the askers really ran, even if the 200 writes finished
  // before the threads got started.
  stop = true;
  // The threads use locals by reference and must be joined before those go away; destroying a
  // joinable std::thread would also terminate the process.
  for (auto& t : askers) t.join();
  app->setInstalledApplicationSchemes({"alipay"});
  EXPECT_TRUE(app->canOpenURL(*url));
}

}  // namespace
