/*
 * Checks how runtime delegate handlers are ordered, created from a registry and consulted by the
 * root-view factory. Handlers are asked in list order, and the first non-null answer is used; when
 * none answers, the factory's delegate is asked, and the resulting root view then goes to the app
 * delegate subscribers for customizing. Handler and subscriber lists are process-wide, so the
 * fixture installs its own and puts them back in TearDown.
 */
#include <gtest/gtest.h>

#include "platform/modules/framework_loading.h"
#include "platform/modules/modules.h"

namespace {

using Entry = RuntimeDelegateHandlerManager::Entry;

TEST(HandlerOrder, KnownTagsByPriorityThenUnknownOnesEachGroupStable) {
  EXPECT_TRUE(RuntimeDelegateHandlerManager::priority(kUpdatesPackageName).has_value());
  EXPECT_EQ(RuntimeDelegateHandlerManager::priority("some-other-package"), std::nullopt);

  // The updates component sits between the two other known tags.
  const std::string high = "app-dev-client", low = "app-diagnostics";
  // An empty optional compares lower than any value, so this also proves that the high tag is
  // known.
  ASSERT_GT(RuntimeDelegateHandlerManager::priority(high),
            RuntimeDelegateHandlerManager::priority(kUpdatesPackageName));
  ASSERT_LT(RuntimeDelegateHandlerManager::priority(low),
            RuntimeDelegateHandlerManager::priority(kUpdatesPackageName));

  // Distinct class objects mark the entries, so entries with equal tags can be told apart.
  std::vector<std::unique_ptr<Class>> marks;
  // Each mark is a separate heap object owned by the vector. The returned pointer therefore stays
  // valid when the vector grows and moves its elements.
  auto mark = [&marks] {
    marks.push_back(std::make_unique<Class>("mark" + std::to_string(marks.size()), nullptr, Class::Factory(),
                                            std::vector<ProtocolConformance>{}));
    return marks.back().get();
  };
  // unknownC repeats unknownA's tag on purpose. It must stay behind unknownB, which shows that
  // unknown tags keep their input order and are not grouped by name.
  const Entry unknownA{"unknown-a", mark()}, updates1{kUpdatesPackageName, mark()}, lowest{low, mark()},
      highest{high, mark()}, unknownB{"unknown-b", mark()}, updates2{kUpdatesPackageName, mark()},
      unknownC{"unknown-a", mark()};
  auto ordered = RuntimeDelegateHandlerManager::order(
      {unknownA, updates1, lowest, highest, unknownB, updates2, unknownC});
  // Entries are compared by class pointer, because updates1 and updates2 have equal tags and only
  // the pointer reveals a swap.
  std::vector<const Class*> got;
  for (const Entry& e : ordered) got.push_back(e.handlerClass);
  EXPECT_EQ(got, (std::vector<const Class*>{highest.handlerClass, updates1.handlerClass,
                                            updates2.handlerClass, lowest.handlerClass, unknownA.handlerClass,
                                            unknownB.handlerClass, unknownC.handlerClass}));
  EXPECT_TRUE(RuntimeDelegateHandlerManager::order({}).empty());
}

// A handler that supplies what it was given.
class Supplying : public RuntimeDelegateHandler {
 public:
  // The name is recorded even when the view is null, so a test can see that a handler was asked
  // and had nothing to give.
  std::shared_ptr<UIView> createRootView(const std::string& moduleName) override {
    asked.push_back(moduleName);
    return view;
  }
  std::shared_ptr<const NSURL> bundleURL() override { return url; }
  std::shared_ptr<UIViewController> createRootViewController() override { return controller; }

  // Null by default, which means "no answer"; a test fills in just the values its handler should
  // supply.
  std::shared_ptr<UIView> view;
  std::shared_ptr<const NSURL> url;
  std::shared_ptr<UIViewController> controller;
  std::vector<std::string> asked;
};

class HandlerRegistry : public ModulesProvider {
 public:
  std::vector<RuntimeDelegateHandlerEntry> getRuntimeDelegateHandlers() override {
    // Registered on the first call and reused afterwards, since the class name can be taken only
    // once.
    static const Class* const supplying =
        registerClass("HandlerTestSupplying", RuntimeDelegateHandler::classObject(),
                      [] { return std::make_shared<Supplying>(); });
    // The unknown tag is listed ahead of the known one, so the order of the created handlers
    // differs from the order here.
    return {{"unknown", RuntimeDelegateHandler::classObject()},
            {kUpdatesPackageName, supplying},
            {"app-dev-client", NSObject::classObject()},  // not a handler: skipped
            {"other", nullptr}};
  }
};

TEST(HandlerLoading, CreatesOneOfEachHandlerInTheFrameworksOrder) {
  HandlerRegistry registry;
  auto handlers = modules_detail::loadHandlers(registry);
  // Four entries are listed; the class that is no handler and the null class are skipped, leaving
  // two.
  ASSERT_EQ(handlers.size(), 2u);
  // The updates tag has a priority and "unknown" has none, so the second listed entry is created
  // first.
  EXPECT_NE(std::dynamic_pointer_cast<Supplying>(handlers[0]), nullptr);
  const RuntimeDelegateHandler& plain = *handlers[1];
  // Compares the exact dynamic type. A cast to the base would succeed for Supplying as well and
  // prove nothing.
  EXPECT_EQ(typeid(plain), typeid(RuntimeDelegateHandler));
}

// Exposes the root-view factory's configuration.
class Factory : public ModulesRuntimeFactory {
 public:
  using ModulesRuntimeFactory::ModulesRuntimeFactory;
  using ModulesRuntimeFactory::rootViewFactoryConfiguration;
};

class Delegate : public ModulesRuntimeFactoryDelegate {
 public:
  std::shared_ptr<const NSURL> bundleURL() override { return url; }
  std::shared_ptr<UIView> createRootView(const std::string&) override { return view; }
  std::shared_ptr<UIViewController> createRootViewController() override { return controller; }
  // Non-null from the start, so the delegate has an answer to every question and any null in a
  // test means it was not reached.
  std::shared_ptr<const NSURL> url = NSURL::URLWithString("file:///delegate/main.jsbundle");
  std::shared_ptr<UIView> view = std::make_shared<UIView>();
  std::shared_ptr<UIViewController> controller = std::make_shared<UIViewController>();
};

class Customizer : public BaseAppDelegateSubscriber {
 public:
  bool respondsToCustomizeRootView() const override { return true; }
  // Keeps the address alone, to show which view was customized and how often.
  void customizeRootView(UIView& view) override { customized.push_back(&view); }
  std::vector<const UIView*> customized;
};

class RootViewFactory : public ::testing::Test {
 protected:
  // With one subscriber installed, each customized view is recorded once.
  void SetUp() override { AppDelegateSubscriberManager::setSubscribersForTesting({customizer_}); }
  void TearDown() override {
    RuntimeDelegateHandlerManager::setHandlersForTesting(std::nullopt);
    AppDelegateSubscriberManager::restoreForTesting();
  }
  // Adds a handler behind those already made and installs the whole list again. The order of the
  // calls is thus the order in which handlers are asked, and the returned pointer lets the test
  // fill in answers later.
  std::shared_ptr<Supplying> handler() {
    auto h = std::make_shared<Supplying>();
    handlers_.push_back(h);
    RuntimeDelegateHandlerManager::setHandlersForTesting(handlers_);
    return h;
  }

  std::shared_ptr<Customizer> customizer_ = std::make_shared<Customizer>();
  std::vector<std::shared_ptr<RuntimeDelegateHandler>> handlers_;
  std::shared_ptr<Delegate> delegate_ = std::make_shared<Delegate>();
};

TEST_F(RootViewFactory, TheFirstHandlerThatSuppliesAValueWins) {
  auto silent = handler();
  auto second = handler();
  auto third = handler();
  second->url = NSURL::URLWithString("file:///second/main.jsbundle");
  third->url = NSURL::URLWithString("file:///third/main.jsbundle");
  second->view = std::make_shared<UIView>();
  third->view = std::make_shared<UIView>();
  third->controller = std::make_shared<UIViewController>();

  // The winner is chosen separately for each question: silent has nothing, second supplies the URL
  // and the view, and third is reached just for the controller.
  Factory factory(delegate_);
  RootViewFactoryConfiguration config = factory.rootViewFactoryConfiguration();
  EXPECT_EQ(config.bundleURL(), second->url);
  EXPECT_EQ(config.createRootView("main"), second->view);
  EXPECT_EQ(silent->asked, std::vector<std::string>{"main"});
  // The search stops at the second handler's view, so the third is not asked at all.
  EXPECT_TRUE(third->asked.empty());
  EXPECT_EQ(config.createRootViewController(), third->controller);
  // Customizing happens once, on the view that won.
  EXPECT_EQ(customizer_->customized, std::vector<const UIView*>{second->view.get()});
}

TEST_F(RootViewFactory, TheDelegateAnswersWhenNoHandlerDoesAndNothingOnceItIsGone) {
  // An installed handler with no answers must not block the delegate behind it.
  handler();
  Factory factory(delegate_);
  RootViewFactoryConfiguration config = factory.rootViewFactoryConfiguration();
  EXPECT_EQ(config.bundleURL(), delegate_->url);
  EXPECT_EQ(config.createRootView("main"), delegate_->view);
  EXPECT_EQ(config.createRootViewController(), delegate_->controller);
  EXPECT_EQ(customizer_->customized, std::vector<const UIView*>{delegate_->view.get()});

  // The callbacks do not keep the delegate alive.
  std::weak_ptr<Delegate> weak = delegate_;
  // The fixture held the one remaining strong reference. The configuration stays usable afterwards
  // and answers null, because the handler has nothing and the delegate is gone.
  delegate_.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(config.bundleURL(), nullptr);
  EXPECT_EQ(config.createRootView("main"), nullptr);
  EXPECT_EQ(config.createRootViewController(), nullptr);
}

TEST(ModulesRuntimeFactory, CreatesItsApplicationContextWithTheRegistrysEntitlements) {
  auto delegate = std::make_shared<ModulesRuntimeFactoryDelegate>();
  ModulesRuntimeFactory factory(delegate);
  ASSERT_NE(factory.appContext(), nullptr);
  // find() gives a new registry, so the entitlements are compared by value.
  EXPECT_EQ(factory.appContext()->entitlements(), ModulesProvider::find()->getAppCodeSignEntitlements());
  // Constructing the factory creates the context but registers no modules in it.
  EXPECT_TRUE(factory.appContext()->moduleNames().empty());
  EXPECT_EQ(factory.delegate(), delegate);
}

}  // namespace
