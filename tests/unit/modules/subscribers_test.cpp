/*
 * Checks how application callbacks fan out to the list of app delegate subscribers. A callback is
 * offered, in list order, to the subscribers that respond to its selector, and their answers are
 * merged: by OR, by intersection, by strongest fetch result, or ignored at launch. Recorder
 * subscribers write each call into a shared log, so the tests can compare which subscribers were
 * reached and in what order. The subscriber list is process-wide; the fixture replaces it through
 * add() and restores the load-time list afterwards.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/modules/framework_loading.h"
#include "platform/modules/modules.h"

namespace {

using Sel = AppDelegateSelector;
using Log = std::vector<std::string>;

// A subscriber that answers the selectors it is given, records each call as "<name>:<selector
// number>", answers `answer` to boolean callbacks, and calls completion handlers with `fetch`
// (or keeps them for the test when `deferCompletion`).
class Recorder : public BaseAppDelegateSubscriber {
 public:
  // The log is shared between recorders, which makes the order of calls across subscribers
  // visible.
  Recorder(std::string name, std::set<Sel> selectors, std::shared_ptr<Log> log, bool answer = false)
      : name(std::move(name)), selectors(std::move(selectors)), log(std::move(log)), answer(answer) {}

  // Decides which callbacks reach this recorder. Customizing the root view and the registration
  // notice have their own questions below and do not depend on this set.
  bool respondsToSelector(Sel selector) const override { return selectors.count(selector) != 0; }
  bool respondsToCustomizeRootView() const override { return customizes; }
  void customizeRootView(UIView&) override { note("customize"); }

  bool application_willFinishLaunchingWithOptions(UIApplication&, const LaunchOptions&) override {
    return call(Sel::willFinishLaunchingWithOptions);
  }
  bool application_didFinishLaunchingWithOptions(UIApplication&, const LaunchOptions& options) override {
    // Copied so that a test can check the options after the call; the willFinish callback leaves
    // this field alone.
    lastLaunchOptions = options;
    return call(Sel::didFinishLaunchingWithOptions);
  }
  void applicationDidBecomeActive(UIApplication&) override { call(Sel::didBecomeActive); }
  void applicationWillResignActive(UIApplication&) override { call(Sel::willResignActive); }
  void applicationDidEnterBackground(UIApplication&) override { call(Sel::didEnterBackground); }
  void applicationWillEnterForeground(UIApplication&) override { call(Sel::willEnterForeground); }
  void applicationWillTerminate(UIApplication&) override { call(Sel::willTerminate); }
  void applicationDidReceiveMemoryWarning(UIApplication&) override { call(Sel::didReceiveMemoryWarning); }
  void application_handleEventsForBackgroundURLSession_completionHandler(
      UIApplication&, const std::string&, std::function<void()> done) override {
    call(Sel::handleEventsForBackgroundURLSession);
    // Wraps the handler without arguments in the fetch-result signature, so that complete() can
    // run or keep it like the others. The result is dropped.
    complete([done](UIBackgroundFetchResult) { done(); });
  }
  void application_didRegisterForRemoteNotificationsWithDeviceToken(UIApplication&,
                                                                    const std::vector<uint8_t>&) override {
    call(Sel::didRegisterForRemoteNotificationsWithDeviceToken);
  }
  void application_didFailToRegisterForRemoteNotificationsWithError(UIApplication&, const NSError&) override {
    call(Sel::didFailToRegisterForRemoteNotificationsWithError);
  }
  void application_didReceiveRemoteNotification_fetchCompletionHandler(
      UIApplication&, const Dictionary&, std::function<void(UIBackgroundFetchResult)> done) override {
    call(Sel::didReceiveRemoteNotification);
    complete(std::move(done));
  }
  bool application_willContinueUserActivityWithType(UIApplication&, const std::string&) override {
    return call(Sel::willContinueUserActivityWithType);
  }
  void application_didUpdateUserActivity(UIApplication&, const NSUserActivity&) override {
    call(Sel::didUpdateUserActivity);
  }
  void application_didFailToContinueUserActivityWithType_error(UIApplication&, const std::string&,
                                                               const NSError&) override {
    call(Sel::didFailToContinueUserActivityWithType);
  }
  void application_performActionForShortcutItem_completionHandler(UIApplication&,
                                                                  const UIApplicationShortcutItem&,
                                                                  std::function<void(bool)> done) override {
    call(Sel::performActionForShortcutItem);
    // The answer is copied when the callback arrives, so a handler that is kept and called later
    // still reports the value from that moment.
    complete([done, handled = answer](UIBackgroundFetchResult) { done(handled); });
  }
  void application_performFetchWithCompletionHandler(
      UIApplication&, std::function<void(UIBackgroundFetchResult)> done) override {
    call(Sel::performFetchWithCompletionHandler);
    complete(std::move(done));
  }
  UIInterfaceOrientationMask application_supportedInterfaceOrientationsForWindow(
      UIApplication&, const std::shared_ptr<UIWindow>&) override {
    call(Sel::supportedInterfaceOrientationsForWindow);
    // This callback reports the mask; the boolean from call() is not used.
    return mask;
  }
  bool application_openURL_options(UIApplication&, const std::shared_ptr<const NSURL>&,
                                   const OpenURLOptions&) override {
    return call(Sel::openURL);
  }
  bool application_continueUserActivity_restorationHandler(UIApplication&,
                                                           const std::shared_ptr<NSUserActivity>&,
                                                           RestorationHandler) override {
    return call(Sel::continueUserActivity);
  }

  bool respondsToRegistrationNotice() const override { return wantsNotice; }
  void subscriberDidRegister() override { note("registered"); }

  std::string name;
  std::set<Sel> selectors;
  std::shared_ptr<Log> log;
  bool answer;
  // Tests set these fields after add(), which works because the installed list holds the same
  // object through a shared pointer.
  bool customizes = false;
  bool wantsNotice = false;
  bool deferCompletion = false;
  UIBackgroundFetchResult fetch = UIBackgroundFetchResult::NoData;
  UIInterfaceOrientationMask mask = UIInterfaceOrientationMaskAll;
  LaunchOptions lastLaunchOptions;
  // Kept in the order the callbacks arrived, so kept[0] belongs to the first deferred callback.
  std::vector<std::function<void(UIBackgroundFetchResult)>> kept;

 private:
  // Logs the selector's number and hands back the fixed answer; callbacks that return nothing
  // ignore it.
  bool call(Sel selector) {
    note(std::to_string(static_cast<int>(selector)));
    return answer;
  }
  void note(const std::string& what) { log->push_back(name + ":" + what); }
  // Either finishes at once with the configured result or leaves the handler for the test to call,
  // which lets a test see what happens while a responder is still pending.
  void complete(std::function<void(UIBackgroundFetchResult)> done) {
    if (deferCompletion) {
      kept.push_back(std::move(done));
    } else {
      done(fetch);
    }
  }
};

// Counts from 0 up to continueUserActivity, so it relies on the enumerators being consecutive and
// on that one being the last. A selector added behind it would be left out.
std::set<Sel> allSelectors() {
  std::set<Sel> all;
  for (int s = 0; s <= static_cast<int>(Sel::continueUserActivity); ++s) all.insert(static_cast<Sel>(s));
  return all;
}

// Builds the same text that call() and note() log; the two formats must stay in step.
std::string entry(const std::string& name, Sel selector) {
  return name + ":" + std::to_string(static_cast<int>(selector));
}

class FanOut : public ::testing::Test {
 protected:
  void TearDown() override { AppDelegateSubscriberManager::restoreForTesting(); }

  // Appends a recorder and installs the whole list again, replacing the load-time list on the
  // first call. Order of add() is order of delivery.
  std::shared_ptr<Recorder> add(const std::string& name, std::set<Sel> selectors, bool answer = false) {
    auto r = std::make_shared<Recorder>(name, std::move(selectors), log_, answer);
    list_.push_back(r);
    AppDelegateSubscriberManager::setSubscribersForTesting(list_);
    return r;
  }

  UIApplication app_;
  std::shared_ptr<Log> log_ = std::make_shared<Log>();
  std::vector<std::shared_ptr<BaseAppDelegateSubscriber>> list_;
};

TEST_F(FanOut, TheLoadTimeListStartsWithTheFrameworksWrapperAndNewSubscribersFollowInOrder) {
  // No add() has run yet, so this is the list the framework loaded by itself.
  auto loaded = AppDelegateSubscriberManager::subscribers();
  ASSERT_FALSE(loaded.empty());
  ASSERT_NE(std::dynamic_pointer_cast<LegacyAppDelegateWrapper>(loaded.front()), nullptr);
  for (Sel s : allSelectors()) EXPECT_FALSE(loaded.front()->respondsToSelector(s));

  auto first = std::make_shared<Recorder>("first", std::set<Sel>{Sel::didBecomeActive}, log_);
  auto second = std::make_shared<Recorder>("second", std::set<Sel>{Sel::didBecomeActive}, log_);
  // Unlike add(), this appends to the live list, so the load-time subscribers stay in front.
  AppDelegateSubscriberManager::registerSubscriber(first);
  AppDelegateSubscriberManager::registerSubscriber(second);
  auto now = AppDelegateSubscriberManager::subscribers();
  ASSERT_EQ(now.size(), loaded.size() + 2);
  EXPECT_EQ(now.front(), loaded.front());
  AppDelegateSubscriberManager::applicationDidBecomeActive(app_);
  // The wrapper in front answers no selector, and the two new subscribers are logged in the order
  // they were registered.
  EXPECT_EQ(*log_, (Log{entry("first", Sel::didBecomeActive), entry("second", Sel::didBecomeActive)}));

  AppDelegateSubscriberManager::restoreForTesting();
  // Compares shared pointers, so restoring must bring back the very same objects and not newly
  // created ones.
  EXPECT_EQ(AppDelegateSubscriberManager::subscribers(), loaded);
}

// The registry's subscriber classes, for the load-time list.
std::shared_ptr<Log> loadLog = std::make_shared<Log>();
// Kept up to date by the append callback of the loading test, and read by the notice to tell how
// many subscribers were in the list at that moment.
size_t appendedSoFar = 0;

class LoadedFirst : public Recorder {
 public:
  LoadedFirst() : Recorder("loadedFirst", {}, loadLog) {}
};
class LoadedNotified : public Recorder {
 public:
  LoadedNotified() : Recorder("loadedNotified", {}, loadLog) { wantsNotice = true; }
  // Overrides the recorder's plain note to log the list size instead.
  void subscriberDidRegister() override {
    loadLog->push_back("notified after " + std::to_string(appendedSoFar));
  }
};

class SubscriberRegistry : public ModulesProvider {
 public:
  // Lists one subscriber class twice and mixes in a class of another kind and a null, to show what
  // the loader skips and that it does not remove duplicates.
  std::vector<const Class*> getAppDelegateSubscribers() override {
    static const Class* const first =
        registerClass("LoadTestFirstSubscriber", BaseAppDelegateSubscriber::classObject(),
                      [] { return std::make_shared<LoadedFirst>(); });
    static const Class* const notified =
        registerClass("LoadTestNotifiedSubscriber", BaseAppDelegateSubscriber::classObject(),
                      [] { return std::make_shared<LoadedNotified>(); });
    return {first, NSObject::classObject(), nullptr, notified, first};
  }
};

TEST(SubscriberLoading, WrapperFirstThenOneOfEachRegistryClassInOrderWithTheNoticeAfterAppending) {
  // The log lives for the whole process and is emptied so that the final comparison sees this run
  // alone.
  loadLog->clear();
  SubscriberRegistry registry;
  std::vector<std::shared_ptr<BaseAppDelegateSubscriber>> list;
  // The count is updated inside the callback, after the append. The wrapper makes it 1, the first
  // subscriber 2 and the notified one 3, so a notice sent too early would report 2.
  modules_detail::loadSubscribers(registry, [&](std::shared_ptr<BaseAppDelegateSubscriber> s) {
    list.push_back(std::move(s));
    appendedSoFar = list.size();
  });
  ASSERT_EQ(list.size(), 4u);  // the wrapper, first, notified, first again; the others are no subscribers
  EXPECT_NE(std::dynamic_pointer_cast<LegacyAppDelegateWrapper>(list[0]), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<LoadedFirst>(list[1]), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<LoadedNotified>(list[2]), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<LoadedFirst>(list[3]), nullptr);
  // A class listed twice gives two separate instances.
  EXPECT_NE(list[1], list[3]);
  // LoadedFirst does not ask for the notice, so the log has a single line.
  EXPECT_EQ(*loadLog, Log{"notified after 3"});
}

// The recorder without selectors sits between the two others and is passed over. Only a and b get
// willTerminate, and a alone gets didEnterBackground.
TEST_F(FanOut, OffersEachEventToTheRespondersOnlyInListOrder) {
  add("a", allSelectors());
  add("none", {});
  add("b", {Sel::willTerminate, Sel::openURL});
  AppDelegateSubscriberManager::applicationWillTerminate(app_);
  AppDelegateSubscriberManager::applicationDidEnterBackground(app_);
  EXPECT_EQ(*log_, (Log{entry("a", Sel::willTerminate), entry("b", Sel::willTerminate),
                        entry("a", Sel::didEnterBackground)}));
}

TEST_F(FanOut, LaunchReachesTheRespondersWithTheOptionsAndAlwaysAnswersTrue) {
  // Runs before any add(), against the load-time list.
  EXPECT_TRUE(AppDelegateSubscriberManager::application_didFinishLaunchingWithOptions(app_, std::nullopt));
  EXPECT_TRUE(AppDelegateSubscriberManager::application_willFinishLaunchingWithOptions(app_, std::nullopt));
  // These recorders answer false, so the true results below cannot come from them.
  auto a = add("a", {Sel::didFinishLaunchingWithOptions, Sel::willFinishLaunchingWithOptions});
  add("b", {Sel::didFinishLaunchingWithOptions});
  LaunchOptions options = Dictionary{{Value("url"), Value("demo://x")}};
  EXPECT_TRUE(AppDelegateSubscriberManager::application_didFinishLaunchingWithOptions(app_, options));
  EXPECT_TRUE(AppDelegateSubscriberManager::application_willFinishLaunchingWithOptions(app_, std::nullopt));
  // Still holds the options of the earlier didFinish call; the later willFinish call with nullopt
  // did not touch them.
  EXPECT_EQ(a->lastLaunchOptions, options);
  EXPECT_EQ(*log_, (Log{entry("a", Sel::didFinishLaunchingWithOptions),
                        entry("b", Sel::didFinishLaunchingWithOptions),
                        entry("a", Sel::willFinishLaunchingWithOptions)}));
}

TEST_F(FanOut, UrlAndActivityAnswersAreTheOrOfEveryResponderEachOfWhichIsOffered) {
  // Pairs a selector with a call that triggers it, so the same answer table can be run against
  // three callbacks.
  struct Event {
    Sel selector;
    std::function<bool(UIApplication&)> deliver;
  };
  auto url = NSURL::URLWithString("demo://open");
  auto activity = std::make_shared<NSUserActivity>(NSUserActivityTypeBrowsingWeb);
  const Event events[] = {
      {Sel::openURL,
       [&](UIApplication& a) {
         return AppDelegateSubscriberManager::application_openURL_options(a, url, OpenURLOptions{});
       }},
      {Sel::continueUserActivity,
       [&](UIApplication& a) {
         return AppDelegateSubscriberManager::application_continueUserActivity_restorationHandler(
             a, activity, [](RestorableObjects) {});
       }},
      {Sel::willContinueUserActivityWithType,
       [&](UIApplication& a) {
         return AppDelegateSubscriberManager::application_willContinueUserActivityWithType(a, "type");
       }},
  };
  struct Answers {
    const char* what;
    std::vector<bool> answers;  // one responder per answer
    bool expected;
  };
  const Answers cases[] = {
      {"no responder", {}, false},
      {"all false", {false, false}, false},
      {"the first true; the second is still offered", {true, false}, true},
      {"the last true", {false, false, true}, true},
  };
  for (const Event& event : events) {
    for (const Answers& c : cases) {
      SCOPED_TRACE(std::to_string(static_cast<int>(event.selector)) + ": " + c.what);
      // Emptying list_ changes nothing for the manager by itself; the add() below installs the new
      // list and so removes the recorders of the previous case. "other" responds to nothing and
      // must not influence the result.
      list_.clear();
      log_->clear();
      add("other", {});
      // Expects a line for every responder, including those behind the first true. With answers
      // true, false, both r0 and r1 must be logged, so the OR may not stop early.
      Log expectedLog;
      for (size_t i = 0; i < c.answers.size(); ++i) {
        add("r" + std::to_string(i), {event.selector}, c.answers[i]);
        expectedLog.push_back(entry("r" + std::to_string(i), event.selector));
      }
      EXPECT_EQ(event.deliver(app_), c.expected);
      EXPECT_EQ(*log_, expectedLog);
    }
  }
}

TEST_F(FanOut, FetchCompletionCarriesTheStrongestResultOnceAfterTheLastResponder) {
  struct Case {
    const char* what;
    std::vector<UIBackgroundFetchResult> results;
    UIBackgroundFetchResult expected;
  };
  using R = UIBackgroundFetchResult;
  // The strength order is new data, then failure, then no data. In the first mixed row the new
  // data sits in the middle, so neither the first nor the last result can be what decides.
  const Case cases[] = {
      {"no responder: no data", {}, R::NoData},
      {"new data wins", {R::NoData, R::NewData, R::Failed}, R::NewData},
      {"a failure over no data", {R::NoData, R::Failed}, R::Failed},
      {"no data", {R::NoData, R::NoData}, R::NoData},
  };
  // Background fetch and remote notifications share the merging rule, so the same table runs
  // through both.
  for (bool remote : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(remote ? "remote notification: " : "fetch: ") + c.what);
      list_.clear();
      // Needed for the case without responders, where add() is not called and the recorders of the
      // previous case would otherwise stay installed.
      AppDelegateSubscriberManager::setSubscribersForTesting({});
      std::vector<std::shared_ptr<Recorder>> recorders;
      for (R result : c.results) {
        // The recorders share one name because this test compares completion results and not the
        // log.
        auto r = add("r", {Sel::performFetchWithCompletionHandler, Sel::didReceiveRemoteNotification});
        r->fetch = result;
        // Deferred, so the test decides when each responder finishes.
        r->deferCompletion = true;
        recorders.push_back(r);
      }
      std::vector<R> calls;
      auto done = [&calls](R result) { calls.push_back(result); };
      if (remote) {
        AppDelegateSubscriberManager::application_didReceiveRemoteNotification_fetchCompletionHandler(
            app_, {}, done);
      } else {
        AppDelegateSubscriberManager::application_performFetchWithCompletionHandler(app_, done);
      }
      for (auto& r : recorders) {
        ASSERT_EQ(r->kept.size(), 1u);
        // Holds until the last responder has finished. In the case without responders this loop
        // does not run, and the caller's handler has already been called with no data.
        EXPECT_TRUE(calls.empty()) << "the caller's handler ran before every responder finished";
        r->kept[0](r->fetch);
        // A counted repeat would do harm in two ways: it could complete the group before the
        // others are done, and its new data would outrank the real result. For no data and then
        // failure, the answer must stay failure. After the last responder, the repeat must not
        // call the caller again.
        r->kept[0](R::NewData);  // a second call of one handler does not count
      }
      EXPECT_EQ(calls, std::vector<R>{c.expected});
    }
  }
}

TEST_F(FanOut, OtherCompletionHandlersRunOnceAfterEveryResponder) {
  auto a = add("a", {Sel::handleEventsForBackgroundURLSession, Sel::performActionForShortcutItem});
  auto b = add("b", {Sel::handleEventsForBackgroundURLSession, Sel::performActionForShortcutItem}, true);
  // a finishes when the test says so, while b finishes at once with its true answer, so the
  // caller's handlers wait for a alone.
  a->deferCompletion = true;

  int sessionCalls = 0;
  AppDelegateSubscriberManager::application_handleEventsForBackgroundURLSession_completionHandler(
      app_, "session", [&] { ++sessionCalls; });
  std::vector<bool> shortcutCalls;
  AppDelegateSubscriberManager::application_performActionForShortcutItem_completionHandler(
      app_, UIApplicationShortcutItem{"type", "Title"},
      [&](bool handled) { shortcutCalls.push_back(handled); });
  EXPECT_EQ(sessionCalls, 0);
  EXPECT_TRUE(shortcutCalls.empty());

  // The session handler was kept first and the shortcut handler second.
  ASSERT_EQ(a->kept.size(), 2u);
  a->kept[0](UIBackgroundFetchResult::NoData);
  // The repeat must not run the caller's handler again; the count below stays at 1.
  a->kept[0](UIBackgroundFetchResult::NoData);
  a->kept[1](UIBackgroundFetchResult::NoData);
  EXPECT_EQ(sessionCalls, 1);
  // a reported false and b true, and the caller gets one call with the OR of both.
  EXPECT_EQ(shortcutCalls, std::vector<bool>{true});  // b handled it

  // Without responders the caller's handler runs at once; an empty one is never called.
  list_.clear();
  AppDelegateSubscriberManager::setSubscribersForTesting({});
  AppDelegateSubscriberManager::application_handleEventsForBackgroundURLSession_completionHandler(
      app_, "session", [&] { ++sessionCalls; });
  // The count goes from 1 to 2 within the call, with nothing left to wait for.
  EXPECT_EQ(sessionCalls, 2);
  // Passes when it returns: with no responders the completion is due immediately, and a null
  // handler must be skipped.
  AppDelegateSubscriberManager::application_performFetchWithCompletionHandler(app_, nullptr);
}

TEST_F(FanOut, OrientationsAreTheIntersectionOfTheRespondersMasks) {
  // No responder restricts anything here, so the full mask is the starting value of the
  // intersection.
  EXPECT_EQ(AppDelegateSubscriberManager::application_supportedInterfaceOrientationsForWindow(app_, nullptr),
            UIInterfaceOrientationMaskAll);
  add("a", {Sel::supportedInterfaceOrientationsForWindow})->mask = 0x06;
  // Does not respond, so its zero mask must not count; if it did, the result would be 0.
  add("silent", {})->mask = 0;
  add("b", {Sel::supportedInterfaceOrientationsForWindow})->mask = 0x12;
  // 0x06 is binary 00110 and 0x12 is 10010; the one bit they share is 00010, which is 0x02.
  EXPECT_EQ(AppDelegateSubscriberManager::application_supportedInterfaceOrientationsForWindow(app_, nullptr),
            0x02u);
}

// b responds to every selector but does not customize, and c customizes without responding to any
// selector, so the two questions are independent.
TEST_F(FanOut, RootViewCustomisationGoesToTheSubscribersThatAnswerIt) {
  add("a", allSelectors())->customizes = true;
  add("b", allSelectors());
  add("c", {})->customizes = true;
  UIView view;
  AppDelegateSubscriberManager::customizeRootView(view);
  EXPECT_EQ(*log_, (Log{"a:customize", "c:customize"}));
}

TEST_F(FanOut, TheApplicationDelegateBaseClassForwardsEveryCallback) {
  ModulesAppDelegate delegate;
  UIApplication& a = app_;
  auto url = NSURL::URLWithString("demo://x");
  auto activity = std::make_shared<NSUserActivity>("type");
  NSError error("domain", 1);
  // Pairs a selector with the delegate method that should raise it. The lambdas capture locals by
  // reference and run within this test.
  const std::pair<Sel, std::function<void()>> calls[] = {
      {Sel::willFinishLaunchingWithOptions,
       [&] { delegate.application_willFinishLaunchingWithOptions(a, {}); }},
      {Sel::didFinishLaunchingWithOptions,
       [&] { delegate.application_didFinishLaunchingWithOptions(a, {}); }},
      {Sel::didBecomeActive, [&] { delegate.applicationDidBecomeActive(a); }},
      {Sel::willResignActive, [&] { delegate.applicationWillResignActive(a); }},
      {Sel::didEnterBackground, [&] { delegate.applicationDidEnterBackground(a); }},
      {Sel::willEnterForeground, [&] { delegate.applicationWillEnterForeground(a); }},
      {Sel::willTerminate, [&] { delegate.applicationWillTerminate(a); }},
      {Sel::didReceiveMemoryWarning, [&] { delegate.applicationDidReceiveMemoryWarning(a); }},
      {Sel::handleEventsForBackgroundURLSession,
       [&] { delegate.application_handleEventsForBackgroundURLSession_completionHandler(a, "s", [] {}); }},
      {Sel::didRegisterForRemoteNotificationsWithDeviceToken,
       [&] {
         delegate.application_didRegisterForRemoteNotificationsWithDeviceToken(a, {1, 2});
       }},
      {Sel::didFailToRegisterForRemoteNotificationsWithError,
       [&] { delegate.application_didFailToRegisterForRemoteNotificationsWithError(a, error); }},
      {Sel::didReceiveRemoteNotification,
       [&] { delegate.application_didReceiveRemoteNotification_fetchCompletionHandler(a, {}, [](auto) {}); }},
      {Sel::willContinueUserActivityWithType,
       [&] { delegate.application_willContinueUserActivityWithType(a, "type"); }},
      {Sel::didUpdateUserActivity, [&] { delegate.application_didUpdateUserActivity(a, *activity); }},
      {Sel::didFailToContinueUserActivityWithType,
       [&] { delegate.application_didFailToContinueUserActivityWithType_error(a, "type", error); }},
      {Sel::performActionForShortcutItem,
       [&] { delegate.application_performActionForShortcutItem_completionHandler(a, {}, [](bool) {}); }},
      {Sel::performFetchWithCompletionHandler,
       [&] { delegate.application_performFetchWithCompletionHandler(a, [](auto) {}); }},
      {Sel::supportedInterfaceOrientationsForWindow,
       [&] { delegate.application_supportedInterfaceOrientationsForWindow(a, nullptr); }},
      {Sel::openURL, [&] { delegate.application_openURL_options(a, url, {}); }},
      {Sel::continueUserActivity,
       [&] {
         delegate.application_continueUserActivity_restorationHandler(a, activity, [](RestorableObjects) {});
       }},
  };
  // Ties the table to the enumeration: a selector without a row fails here instead of going
  // untested.
  ASSERT_EQ(std::size(calls), allSelectors().size());
  add("r", allSelectors());
  for (const auto& [selector, call] : calls) {
    SCOPED_TRACE(static_cast<int>(selector));
    EXPECT_TRUE(delegate.respondsToSelector(selector));
    // Emptied per row, so the comparison below also catches a callback that is forwarded twice or
    // under a second selector.
    log_->clear();
    call();
    EXPECT_EQ(*log_, Log{entry("r", selector)});
  }
}

TEST_F(FanOut, TheBaseClassAnswersTheFanOutsAnswers) {
  ModulesAppDelegate delegate;
  auto url = NSURL::URLWithString("demo://x");
  // Responds with false to the callbacks used below. The URL answer is therefore false, while the
  // launch answer is true regardless.
  add("no", {Sel::openURL, Sel::continueUserActivity, Sel::didFinishLaunchingWithOptions}, false);
  EXPECT_FALSE(delegate.application_openURL_options(app_, url, {}));
  EXPECT_TRUE(delegate.application_didFinishLaunchingWithOptions(app_, std::nullopt));
  // With "no" still in the list, one true answer is enough to turn the URL result to true.
  add("yes", {Sel::openURL}, true);
  EXPECT_TRUE(delegate.application_openURL_options(app_, url, {}));
  // "yes" does not respond to this selector, so its true answer does not carry over from opening
  // URLs.
  EXPECT_FALSE(delegate.application_continueUserActivity_restorationHandler(
      app_, std::make_shared<NSUserActivity>("type"), [](RestorableObjects) {}));
}

}  // namespace
