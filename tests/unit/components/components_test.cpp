/*
 * Checks the tables of native components that are registered beside the payment bridge: modules,
 * app delegate subscribers and the updates handler. The tests take class objects from a table,
 * create instances through the class and compare their behaviour with expected counts, names and
 * events. Modules are called directly through their definitions, with asynchronous answers
 * collected under a mutex. Subscribers are examined one by one and then together through the
 * manager, whose process-wide list is replaced for that test and restored at its end.
 */
#include "platform/components/components.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

namespace {

using Sel = AppDelegateSelector;

std::shared_ptr<AppContext> newContext() { return std::make_shared<AppContext>(AppCodeSignEntitlements{}); }

TEST(ComponentModules, FiftyFiveDistinctModuleClassesWithDistinctJavaScriptNames) {
  const auto& classes = componentModuleClasses();
  ASSERT_EQ(classes.size(), 55u);
  std::set<std::string> classNames, jsNames;
  auto context = newContext();
  for (const Class* cls : classes) {
    ASSERT_NE(cls, nullptr);
    SCOPED_TRACE(cls->name());
    classNames.insert(cls->name());
    // The general class lookup and the component lookup must both lead back to the very same class
    // object, so a name identifies one class.
    EXPECT_EQ(NSClassFromString(cls->name()), cls);
    EXPECT_EQ(componentModuleClass(cls->name()), cls);
    EXPECT_TRUE(cls->isSubclassOfClass(Module::classObject()));

    auto module = createModule(cls, context);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->appContext(), context);
    std::optional<std::string> name = module->definition().name();
    ASSERT_TRUE(name.has_value());
    EXPECT_FALSE(name->empty());
    // This name belongs to the payment bridge, which is not in this table. A component using it
    // would collide with the bridge in JavaScript.
    EXPECT_NE(*name, "ExpoAlipay");
    jsNames.insert(*name);
    EXPECT_FALSE(module->definition().functions().empty());
  }
  // The sets drop duplicates, so two classes sharing a name would leave 54 entries here although
  // the table has 55.
  EXPECT_EQ(classNames.size(), 55u);
  EXPECT_EQ(jsNames.size(), 55u);
  EXPECT_EQ(componentModuleClass("NoSuchModule"), nullptr);
}

TEST(ComponentModules, KeepTheRegistrysOrderAroundThePaymentBridge) {
  const auto& classes = componentModuleClasses();
  // Position 1 of the registry, then 3 (the payment bridge's 2 is not a component), then 56.
  EXPECT_EQ(classes.front()->name(), "DomWebViewModule");
  // From position 3 on, the index is the position minus 2, because indexes start at 0 and the
  // bridge's place is left out: 5 gives 3, 53 gives 51, and 56 gives 54, the last of 55 entries.
  EXPECT_EQ(classes[1]->name(), "NetworkFetchModule");
  EXPECT_EQ(classes[3]->name(), "ApplicationInfoModule");  // position 5
  EXPECT_EQ(classes[51]->name(), "SplashScreenModule");    // position 53
  EXPECT_EQ(classes.back()->name(), "UpdatesModule");
}

// Every function of every module answers: synchronous ones return, asynchronous ones resolve.
TEST(ComponentModules, EveryFunctionAnswersAConstant) {
  std::mutex mutex;
  std::condition_variable changed;
  // Asynchronous calls started but not yet answered. This counter and the rejected list are
  // guarded by the mutex, since answers may come from other threads.
  size_t pending = 0;
  std::vector<std::string> rejected;
  std::vector<std::shared_ptr<Module>> modules;  // kept alive until every body has run

  auto context = newContext();
  for (const Class* cls : componentModuleClasses()) {
    auto module = createModule(cls, context);
    modules.push_back(module);
    // Held in a local for the whole inner loop, because the loop works with pointers to the
    // functions it lists.
    ModuleDefinition definition = module->definition();
    for (const NativeFunction* fn : definition.functions()) {
      SCOPED_TRACE(cls->name() + "." + fn->name);
      std::vector<Value> args;
      for (NativeType type : fn->argumentTypes) {
        // The placeholder below is text, so a parameter of another type has to stop the test here
        // instead of reaching a body with the wrong value.
        ASSERT_EQ(type, NativeType::String);
        args.emplace_back("argument");
      }
      if (!fn->isAsync) {
        std::optional<Value> result = fn->syncBody(args);
        // A synchronous body returns a value exactly when its declaration names a result type.
        EXPECT_EQ(result.has_value(), fn->resultType != NativeType::None);
        continue;
      }
      {
        // Counted before the call because the promise may settle inside asyncBody; counting
        // afterwards would let the unsigned counter wrap below zero. The lock is released before
        // the call, since the recording callback takes the same non-recursive mutex.
        std::lock_guard lock(mutex);
        ++pending;
      }
      std::string what = cls->name() + "." + fn->name;
      // The label is captured by value because the answer may arrive after this iteration has
      // ended. The counters are captured by reference and live outside the loops.
      fn->asyncBody(args, Promise::recording([&, what](const Promise::Outcome& outcome) {
                      std::lock_guard lock(mutex);
                      if (outcome.rejected) rejected.push_back(what);
                      --pending;
                      changed.notify_all();
                    }));
    }
  }
  std::unique_lock lock(mutex);
  // The predicate is tested before sleeping, so answers that all came in before this line do not
  // cause a lost wakeup.
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return pending == 0; }));
  EXPECT_TRUE(rejected.empty());
}

TEST(ComponentModules, ApplicationInformationAnswersTheVersion) {
  auto module = createModule(componentModuleClass("ApplicationInfoModule"), newContext());
  ASSERT_NE(module, nullptr);
  ModuleDefinition definition = module->definition();
  EXPECT_EQ(definition.name(), "ApplicationInfo");
  // Returns as soon as the function has been checked, so the failure after the loop is reached
  // only when no function has that name.
  for (const NativeFunction* fn : definition.functions()) {
    if (fn->name != "getVersion") continue;
    std::vector<Value> none;
    EXPECT_EQ(fn->syncBody(none), Value("1.0.0"));
    return;
  }
  ADD_FAILURE() << "no getVersion";
}

// Expected behaviour of the subscriber class at the same index. The event set is complete: a
// selector missing from it must not be answered.
struct SubscriberRow {
  const char* what;
  std::set<Sel> events;
  bool customizesRootView;
};

TEST(ComponentSubscribers, EachAnswersExactlyTheEventsOfItsComponent) {
  // The rows follow the order of the subscriber table and are matched by index, so a new or moved
  // subscriber needs the same change here. The splash screen row has no events because it only
  // takes part in customizing the root view.
  const SubscriberRow rows[] = {
      {"file-system background sessions", {Sel::handleEventsForBackgroundURLSession}, false},
      {"linking", {Sel::openURL, Sel::continueUserActivity}, false},
      {"notifications",
       {Sel::didRegisterForRemoteNotificationsWithDeviceToken,
        Sel::didFailToRegisterForRemoteNotificationsWithError, Sel::didReceiveRemoteNotification},
       false},
      {"router user activity", {Sel::continueUserActivity}, false},
      {"splash screen", {}, true},
      {"background tasks",
       {Sel::didFinishLaunchingWithOptions, Sel::performFetchWithCompletionHandler,
        Sel::didReceiveRemoteNotification},
       false},
  };
  const auto& classes = componentSubscriberClasses();
  ASSERT_EQ(classes.size(), std::size(rows));
  std::set<std::string> names;
  for (size_t i = 0; i < classes.size(); ++i) {
    SCOPED_TRACE(rows[i].what);
    ASSERT_TRUE(classes[i]->isSubclassOfClass(BaseAppDelegateSubscriber::classObject()));
    EXPECT_EQ(NSClassFromString(classes[i]->name()), classes[i]);
    names.insert(classes[i]->name());
    auto subscriber = std::dynamic_pointer_cast<BaseAppDelegateSubscriber>(classes[i]->allocInit());
    ASSERT_NE(subscriber, nullptr);
    // Walks the selectors by number from 0 and treats continueUserActivity as the last one. A
    // selector added behind it would not be checked until this bound is moved.
    for (int s = 0; s <= static_cast<int>(Sel::continueUserActivity); ++s) {
      EXPECT_EQ(subscriber->respondsToSelector(static_cast<Sel>(s)),
                rows[i].events.count(static_cast<Sel>(s)) != 0)
          << "selector " << s;
    }
    // Asked separately because root view customization is not one of the selectors walked above.
    EXPECT_EQ(subscriber->respondsToCustomizeRootView(), rows[i].customizesRootView);
  }
  EXPECT_EQ(names.size(), classes.size());
}

// Through the fan-out, as the application delivers them: no URL or activity is handled, and each
// completion handler is called once with no new data.
TEST(ComponentSubscribers, HandleNoUrlOrActivityAndCompleteAtOnce) {
  std::vector<std::shared_ptr<BaseAppDelegateSubscriber>> list;
  for (const Class* cls : componentSubscriberClasses()) {
    list.push_back(std::dynamic_pointer_cast<BaseAppDelegateSubscriber>(cls->allocInit()));
  }
  // Replaces the list that the manager's static calls deliver to. It stays in force until
  // restoreForTesting at the end of this test.
  AppDelegateSubscriberManager::setSubscribersForTesting(list);
  UIApplication app;
  EXPECT_FALSE(
      AppDelegateSubscriberManager::application_openURL_options(app, NSURL::URLWithString("demo://x"), {}));
  auto activity = std::make_shared<NSUserActivity>(NSUserActivityTypeBrowsingWeb);
  activity->webpageURL = NSURL::URLWithString("https://example.com/x");
  EXPECT_FALSE(AppDelegateSubscriberManager::application_continueUserActivity_restorationHandler(
      app, activity, [](RestorableObjects) { ADD_FAILURE() << "nothing to restore"; }));
  // Launching reports success, although opening a URL and continuing an activity above both report
  // false.
  EXPECT_TRUE(AppDelegateSubscriberManager::application_didFinishLaunchingWithOptions(app, std::nullopt));

  std::vector<UIBackgroundFetchResult> results;
  AppDelegateSubscriberManager::application_performFetchWithCompletionHandler(
      app, [&](UIBackgroundFetchResult r) { results.push_back(r); });
  AppDelegateSubscriberManager::application_didReceiveRemoteNotification_fetchCompletionHandler(
      app, {}, [&](UIBackgroundFetchResult r) { results.push_back(r); });
  // One entry from the fetch and one from the remote notification. By the table above two
  // subscribers answer the notification, yet the manager must merge them into a single completion,
  // which gives 2 results and not 3.
  EXPECT_EQ(results, std::vector<UIBackgroundFetchResult>(2, UIBackgroundFetchResult::NoData));
  int sessions = 0;
  AppDelegateSubscriberManager::application_handleEventsForBackgroundURLSession_completionHandler(
      app, "downloads", [&] { ++sessions; });
  EXPECT_EQ(sessions, 1);
  UIView view;
  // There is no result to compare; the call only has to get through the splash screen subscriber
  // with a plain view.
  AppDelegateSubscriberManager::customizeRootView(view);
  AppDelegateSubscriberManager::restoreForTesting();
}

TEST(UpdatesHandler, IsTaggedWithTheUpdatesPackageAndSuppliesNothing) {
  const Class* cls = updatesRuntimeDelegateHandlerClass();
  ASSERT_NE(cls, nullptr);
  EXPECT_TRUE(cls->isSubclassOfClass(RuntimeDelegateHandler::classObject()));
  auto entries = componentRuntimeDelegateHandlers();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].tag, kUpdatesPackageName);
  EXPECT_EQ(entries[0].handlerClass, cls);
  // The tag must be one that the manager ranks, so the lookup has to yield a priority.
  EXPECT_TRUE(RuntimeDelegateHandlerManager::priority(entries[0].tag).has_value());

  auto handler = std::dynamic_pointer_cast<RuntimeDelegateHandler>(cls->allocInit());
  ASSERT_NE(handler, nullptr);
  // Null means that the handler has nothing to offer for the root view, the bundle URL or the
  // controller.
  EXPECT_EQ(handler->createRootView("main"), nullptr);
  EXPECT_EQ(handler->bundleURL(), nullptr);
  EXPECT_EQ(handler->createRootViewController(), nullptr);
}

}  // namespace
