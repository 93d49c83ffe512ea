// Application-delegate subscribers: the list that the framework builds when it loads, and the
// fan-out of each application event to the subscribers that answer it.
//
// Combining answers: a launch is always reported handled; a URL, an activity or a shortcut counts
// as handled when any subscriber that was offered it handled it (every responding subscriber is
// offered it, none is skipped after a true answer); orientations are the intersection of the
// responders' masks; completion handlers are called once, after the last responder called its own.

#include <algorithm>
#include <mutex>

#include "platform/modules/framework_loading.h"
#include "platform/modules/load_once.h"
#include "platform/modules/modules.h"

// Keeps one process-wide list of subscribers and passes application events on to them.
// ModulesAppDelegate forwards its callbacks to AppDelegateSubscriberManager, whose methods walk a
// snapshot of the list, call the subscribers that respond, and merge their answers. The first
// access through state() runs the load, which fills the list and records a copy for later
// restoring. Where subscribers answer through completion handlers, a Join counts the outstanding
// ones and calls the caller's handler when the count reaches zero.
PLATFORM_CLASS(BaseAppDelegateSubscriber, NSObject)
PLATFORM_CLASS(LegacyAppDelegateWrapper, BaseAppDelegateSubscriber)
PLATFORM_CLASS(ModulesAppDelegate, UIResponder)

namespace {

using SubscriberList = std::vector<std::shared_ptr<BaseAppDelegateSubscriber>>;

// The mutex guards both lists. The once is used without the mutex held, because the load it runs
// takes the mutex itself.
struct Subscribers {
  std::mutex mutex;
  SubscriberList current;
  // The list as it stood when the load finished; restoreForTesting copies it back into current.
  SubscriberList loadTime;
  modules_detail::LoadOnce once;
};

// Hands out the state without starting the load. Other code should go through state(), or it may
// see a list that is not filled yet.
Subscribers& rawState() {
  // Never destroyed: events may still be delivered while static destructors run.
  static auto* const s = new Subscribers;
  return *s;
}

void append(Subscribers& s, std::shared_ptr<BaseAppDelegateSubscriber> subscriber) {
  std::lock_guard lock(s.mutex);
  s.current.push_back(std::move(subscriber));
}

// The mutex is taken for each append and not for the whole load, because subscribers are created
// and notified in between. Their code could otherwise meet a lock that this thread already holds.
void load(Subscribers& s) {
  modules_detail::loadSubscribers(
      *ModulesProvider::find(),
      [&s](std::shared_ptr<BaseAppDelegateSubscriber> sub) { append(s, std::move(sub)); });
  std::lock_guard lock(s.mutex);
  s.loadTime = s.current;
}

// Each reader and writer of the list comes through here, so the load has run before the first
// access. A subscriber registered before any event therefore still lands behind those from the
// load.
Subscribers& state() {
  Subscribers& s = rawState();
  s.once.run([&s] { load(s); });
  return s;
}

// A copy of the list, so that a subscriber may register another during an event.
SubscriberList snapshot() {
  Subscribers& s = state();
  std::lock_guard lock(s.mutex);
  // The copied pointers also keep the subscribers alive for the whole event, even if the list is
  // replaced meanwhile. One registered during an event first hears the next event.
  return s.current;
}

// Calls fn for the responders in list order, on the calling thread, and returns after the last.
// The selector is asked about just before each call, so a subscriber's answer may change between
// events.
template <class Fn>
void forEachResponder(AppDelegateSelector selector, Fn&& fn) {
  for (const auto& subscriber : snapshot()) {
    if (subscriber->respondsToSelector(selector)) fn(*subscriber);
  }
}

// Joins the completion handlers of the responders into the caller's one: the caller's handler runs
// once, with the combined answer, after the fan-out itself and every responder's handler are done.
// Only the first call of each responder's handler counts. Handlers may be called from any thread.
template <class R>
class Join : public std::enable_shared_from_this<Join<R>> {
 public:
  // The initial value is both the start of the combining and the answer when nobody responds, so
  // it must not sway combine: false for "or", NoData for the strongest result.
  Join(R initial, std::function<R(R, R)> combine, std::function<void(R)> done)
      : answer_(initial), combine_(std::move(combine)), done_(std::move(done)) {}

  // Makes the handler for one responder. Call it once per responder and before release(), because
  // the count must include that responder before the fan-out's hold is dropped.
  std::function<void(R)> part() {
    {
      std::lock_guard lock(mutex_);
      ++pending_;
    }
    // std::function may copy the lambda, so the flag is shared: all copies of one handler together
    // count as a single call.
    auto called = std::make_shared<std::once_flag>();
    // The handler owns the Join, which so outlives the fan-out for as long as a responder keeps
    // its handler. A responder that never calls it leaves the count above zero, and the caller's
    // handler does not run.
    return [self = this->shared_from_this(), called](R answer) {
      // A repeated call must not reach arrive(), or it would use up the hold of another responder.
      std::call_once(*called, [&] { self->arrive(answer); });
    };
  }

  // The fan-out's own hold, released once every responder has been called.
  void release() { arrive(std::nullopt); }

 private:
  // Takes one hold off the count. With two responders pending_ goes from 1 to 3; if the first
  // answers at once it is 2, release() makes it 1, and the second's later answer makes it 0 and
  // runs done.
  void arrive(std::optional<R> answer) {
    std::function<void(R)> done;
    R combined{};
    {
      std::lock_guard lock(mutex_);
      // release() brings no answer, so it lowers the count without touching the result.
      if (answer) answer_ = combine_(answer_, *answer);
      // Answer and count change under one lock, so exactly one arrival sees zero, and by then all
      // answers are combined.
      if (--pending_ != 0) return;
      // Moved out so that the handler runs without the lock, and so that what it captured is freed
      // after the call instead of living on with the Join.
      done = std::move(done_);
      combined = answer_;
    }
    if (done) done(combined);
  }

  std::mutex mutex_;
  // Starts at 1 for the fan-out itself. From 0, a first responder that answers at once would
  // complete the Join before the second had been offered the event.
  size_t pending_ = 1;
  R answer_;
  std::function<R(R, R)> combine_;
  std::function<void(R)> done_;
};

// A Join has to be owned by a shared_ptr, because part() calls shared_from_this().
template <class R>
std::shared_ptr<Join<R>> makeJoin(R initial, std::function<R(R, R)> combine, std::function<void(R)> done) {
  return std::make_shared<Join<R>>(initial, std::move(combine), std::move(done));
}

// New data wins over a failure, a failure over no data.
int rank(UIBackgroundFetchResult result) {
  switch (result) {
    case UIBackgroundFetchResult::NewData:
      return 2;
    case UIBackgroundFetchResult::Failed:
      return 1;
    case UIBackgroundFetchResult::NoData:
      return 0;
  }
  // A value outside the named ones ranks with NoData, so it cannot displace a real result.
  return 0;
}

// A tie keeps a. NoData then Failed gives Failed (1 > 0), and a later NewData wins (2 > 1). As the
// ranks of the named results differ, the order of arrival does not change the outcome.
UIBackgroundFetchResult strongerResult(UIBackgroundFetchResult a, UIBackgroundFetchResult b) {
  return rank(b) > rank(a) ? b : a;
}

using Sel = AppDelegateSelector;

}  // namespace

void modules_detail::loadSubscribers(
    ModulesProvider& registry,
    const std::function<void(std::shared_ptr<BaseAppDelegateSubscriber>)>& append) {
  // The wrapper goes in first, so it receives each event ahead of the classes from the registry.
  append(std::make_shared<LegacyAppDelegateWrapper>());
  for (const Class* cls : registry.getAppDelegateSubscribers()) {
    std::shared_ptr<BaseAppDelegateSubscriber> subscriber;
    // The cast gives null for an object that is no subscriber, so that case, a failed creation and
    // a null class all end in the same skip.
    if (cls != nullptr) subscriber = std::dynamic_pointer_cast<BaseAppDelegateSubscriber>(cls->allocInit());
    if (!subscriber) {
      sim::note("modules: subscriber class " + (cls ? cls->name() : std::string("(none)")) +
                " is not a plain-initialized subscriber; skipped");
      // One unusable class costs only itself; the rest are still loaded.
      continue;
    }
    // Appended before the notice, so the subscriber is already handed over when its
    // subscriberDidRegister runs. The pointer is copied, not moved, because the next line still
    // needs it.
    append(subscriber);
    if (subscriber->respondsToRegistrationNotice()) subscriber->subscriberDidRegister();
  }
}

// The caller gets its own copy; changing it does not alter who receives events.
SubscriberList AppDelegateSubscriberManager::subscribers() { return snapshot(); }

void AppDelegateSubscriberManager::registerSubscriber(std::shared_ptr<BaseAppDelegateSubscriber> subscriber) {
  // Keeping null out here matters because the fan-out dereferences each entry without a test.
  if (!subscriber) return;
  // There is no check for duplicates, so a subscriber registered twice hears each event twice. No
  // registration notice is sent on this route, unlike during the load.
  append(state(), std::move(subscriber));
}

void AppDelegateSubscriberManager::setSubscribersForTesting(SubscriberList list) {
  // Going through state() makes the load happen first; a later load would otherwise append its
  // subscribers to the test's list.
  Subscribers& s = state();
  std::lock_guard lock(s.mutex);
  // Only current is replaced. loadTime stays, so restoreForTesting can undo this.
  s.current = std::move(list);
}

void AppDelegateSubscriberManager::restoreForTesting() {
  Subscribers& s = state();
  std::lock_guard lock(s.mutex);
  // This also drops subscribers that were registered after the load.
  s.current = s.loadTime;
}

bool AppDelegateSubscriberManager::application_didFinishLaunchingWithOptions(UIApplication& app,
                                                                             const LaunchOptions& options) {
  forEachResponder(Sel::didFinishLaunchingWithOptions, [&](BaseAppDelegateSubscriber& s) {
    // The subscriber's own answer is ignored, so it cannot stop the others or change the result.
    s.application_didFinishLaunchingWithOptions(app, options);
  });
  return true;
}

bool AppDelegateSubscriberManager::application_willFinishLaunchingWithOptions(UIApplication& app,
                                                                              const LaunchOptions& options) {
  forEachResponder(Sel::willFinishLaunchingWithOptions, [&](BaseAppDelegateSubscriber& s) {
    s.application_willFinishLaunchingWithOptions(app, options);
  });
  return true;
}

bool AppDelegateSubscriberManager::application_openURL_options(UIApplication& app,
                                                               const std::shared_ptr<const NSURL>& url,
                                                               const OpenURLOptions& options) {
  bool handled = false;
  forEachResponder(Sel::openURL, [&](BaseAppDelegateSubscriber& s) {
    // The call stands to the left of ||. The other way round, the first true answer would
    // short-circuit it and later subscribers would not be offered the URL.
    handled = s.application_openURL_options(app, url, options) || handled;
  });
  return handled;
}

bool AppDelegateSubscriberManager::application_continueUserActivity_restorationHandler(
    UIApplication& app, const std::shared_ptr<NSUserActivity>& activity, const RestorationHandler& handler) {
  bool continued = false;
  forEachResponder(Sel::continueUserActivity, [&](BaseAppDelegateSubscriber& s) {
    // The restoration handler goes to each responder as it is, without a Join, so several
    // responders may each call it. The call again stands before || so that none is skipped.
    continued = s.application_continueUserActivity_restorationHandler(app, activity, handler) || continued;
  });
  return continued;
}

// This and the five life-cycle callbacks below have no answer to combine. They return once every
// responder has returned, and work that a responder starts elsewhere is not waited for.
void AppDelegateSubscriberManager::applicationDidBecomeActive(UIApplication& app) {
  forEachResponder(Sel::didBecomeActive,
                   [&](BaseAppDelegateSubscriber& s) { s.applicationDidBecomeActive(app); });
}

void AppDelegateSubscriberManager::applicationWillResignActive(UIApplication& app) {
  forEachResponder(Sel::willResignActive,
                   [&](BaseAppDelegateSubscriber& s) { s.applicationWillResignActive(app); });
}

void AppDelegateSubscriberManager::applicationDidEnterBackground(UIApplication& app) {
  forEachResponder(Sel::didEnterBackground,
                   [&](BaseAppDelegateSubscriber& s) { s.applicationDidEnterBackground(app); });
}

void AppDelegateSubscriberManager::applicationWillEnterForeground(UIApplication& app) {
  forEachResponder(Sel::willEnterForeground,
                   [&](BaseAppDelegateSubscriber& s) { s.applicationWillEnterForeground(app); });
}

void AppDelegateSubscriberManager::applicationWillTerminate(UIApplication& app) {
  forEachResponder(Sel::willTerminate,
                   [&](BaseAppDelegateSubscriber& s) { s.applicationWillTerminate(app); });
}

void AppDelegateSubscriberManager::applicationDidReceiveMemoryWarning(UIApplication& app) {
  forEachResponder(Sel::didReceiveMemoryWarning,
                   [&](BaseAppDelegateSubscriber& s) { s.applicationDidReceiveMemoryWarning(app); });
}

void AppDelegateSubscriberManager::application_handleEventsForBackgroundURLSession_completionHandler(
    UIApplication& app, const std::string& identifier, std::function<void()> completionHandler) {
  // The platform's handler takes no argument, so the bool is only a filler for Join's answer type
  // and the combining gives a constant.
  auto join = makeJoin<bool>(
      false, [](bool, bool) { return false; },
      [completionHandler = std::move(completionHandler)](bool) {
        // The Join sees this wrapping lambda, which is never empty, so an empty handler from the
        // caller has to be caught here.
        if (completionHandler) completionHandler();
      });
  forEachResponder(Sel::handleEventsForBackgroundURLSession, [&](BaseAppDelegateSubscriber& s) {
    // part() runs while the capture is built, before the subscriber is called, so its hold is
    // counted in time. Called inside the lambda body, it would add the hold only when the
    // subscriber finishes, and the caller's handler could run too early.
    s.application_handleEventsForBackgroundURLSession_completionHandler(
        app, identifier, [part = join->part()] { part(false); });
  });
  // Needed even when nobody responds: the count then falls from 1 to 0 here, and the caller's
  // handler runs before this method returns.
  join->release();
}

void AppDelegateSubscriberManager::application_didRegisterForRemoteNotificationsWithDeviceToken(
    UIApplication& app, const std::vector<uint8_t>& deviceToken) {
  forEachResponder(Sel::didRegisterForRemoteNotificationsWithDeviceToken, [&](BaseAppDelegateSubscriber& s) {
    s.application_didRegisterForRemoteNotificationsWithDeviceToken(app, deviceToken);
  });
}

void AppDelegateSubscriberManager::application_didFailToRegisterForRemoteNotificationsWithError(
    UIApplication& app, const NSError& error) {
  forEachResponder(Sel::didFailToRegisterForRemoteNotificationsWithError, [&](BaseAppDelegateSubscriber& s) {
    s.application_didFailToRegisterForRemoteNotificationsWithError(app, error);
  });
}

void AppDelegateSubscriberManager::application_didReceiveRemoteNotification_fetchCompletionHandler(
    UIApplication& app, const Dictionary& userInfo,
    std::function<void(UIBackgroundFetchResult)> completionHandler) {
  // Starting from NoData, the lowest rank, lets any stronger answer replace it: NoData, Failed and
  // NewData from three responders give NewData.
  auto join =
      makeJoin<UIBackgroundFetchResult>(UIBackgroundFetchResult::NoData, &strongerResult,
                                        [completionHandler = std::move(completionHandler)](auto result) {
                                          if (completionHandler) completionHandler(result);
                                        });
  forEachResponder(Sel::didReceiveRemoteNotification, [&](BaseAppDelegateSubscriber& s) {
    // Each responder needs its own part(). With a shared one only the first call would count, and
    // the caller would be answered before the others finished.
    s.application_didReceiveRemoteNotification_fetchCompletionHandler(app, userInfo, join->part());
  });
  // With no responder the caller gets NoData right here.
  join->release();
}

bool AppDelegateSubscriberManager::application_willContinueUserActivityWithType(UIApplication& app,
                                                                                const std::string& type) {
  bool willContinue = false;
  forEachResponder(Sel::willContinueUserActivityWithType, [&](BaseAppDelegateSubscriber& s) {
    // Each responder is asked even after one has said yes; with none the answer stays false.
    willContinue = s.application_willContinueUserActivityWithType(app, type) || willContinue;
  });
  return willContinue;
}

void AppDelegateSubscriberManager::application_didUpdateUserActivity(UIApplication& app,
                                                                     const NSUserActivity& activity) {
  forEachResponder(Sel::didUpdateUserActivity,
                   [&](BaseAppDelegateSubscriber& s) { s.application_didUpdateUserActivity(app, activity); });
}

void AppDelegateSubscriberManager::application_didFailToContinueUserActivityWithType_error(
    UIApplication& app, const std::string& type, const NSError& error) {
  forEachResponder(Sel::didFailToContinueUserActivityWithType, [&](BaseAppDelegateSubscriber& s) {
    s.application_didFailToContinueUserActivityWithType_error(app, type, error);
  });
}

void AppDelegateSubscriberManager::application_performActionForShortcutItem_completionHandler(
    UIApplication& app, const UIApplicationShortcutItem& item, std::function<void(bool)> completionHandler) {
  // The answers come through handlers, possibly after this method has returned, so they are
  // gathered in a Join and not in a local bool. One true answer is enough, and with no responder
  // the caller gets false.
  auto join = makeJoin<bool>(
      false, [](bool a, bool b) { return a || b; },
      [completionHandler = std::move(completionHandler)](bool handled) {
        if (completionHandler) completionHandler(handled);
      });
  forEachResponder(Sel::performActionForShortcutItem, [&](BaseAppDelegateSubscriber& s) {
    s.application_performActionForShortcutItem_completionHandler(app, item, join->part());
  });
  join->release();
}

void AppDelegateSubscriberManager::application_performFetchWithCompletionHandler(
    UIApplication& app, std::function<void(UIBackgroundFetchResult)> completionHandler) {
  // Combines like the remote notification above: the strongest result is reported once, after the
  // last responder has finished.
  auto join =
      makeJoin<UIBackgroundFetchResult>(UIBackgroundFetchResult::NoData, &strongerResult,
                                        [completionHandler = std::move(completionHandler)](auto result) {
                                          if (completionHandler) completionHandler(result);
                                        });
  forEachResponder(Sel::performFetchWithCompletionHandler, [&](BaseAppDelegateSubscriber& s) {
    s.application_performFetchWithCompletionHandler(app, join->part());
  });
  join->release();
}

UIInterfaceOrientationMask AppDelegateSubscriberManager::application_supportedInterfaceOrientationsForWindow(
    UIApplication& app, const std::shared_ptr<UIWindow>& window) {
  // Starts with all orientations allowed, and each responder can only take some away. Masks 0110
  // and 0010 leave 0010, masks with no common bit leave 0, and with no responder everything stays
  // allowed.
  UIInterfaceOrientationMask mask = UIInterfaceOrientationMaskAll;
  forEachResponder(Sel::supportedInterfaceOrientationsForWindow, [&](BaseAppDelegateSubscriber& s) {
    mask &= s.application_supportedInterfaceOrientationsForWindow(app, window);
  });
  return mask;
}

void AppDelegateSubscriberManager::customizeRootView(UIView& rootView) {
  // Walks the snapshot itself because this hook has its own responds test and no selector.
  // Subscribers run in list order on the same view, so a later one sees what an earlier one
  // changed.
  for (const auto& subscriber : snapshot()) {
    if (subscriber->respondsToCustomizeRootView()) subscriber->customizeRootView(rootView);
  }
}

// ---------------------------------------------------------------------------------------------
// The application-delegate base class: each callback is the fan-out's.

bool ModulesAppDelegate::application_willFinishLaunchingWithOptions(UIApplication& app,
                                                                    const LaunchOptions& o) {
  // The delegate keeps no state of its own here and just forwards. A subclass that replaces one of
  // these callbacks has to call the base version as well, or the subscribers miss that event.
  return AppDelegateSubscriberManager::application_willFinishLaunchingWithOptions(app, o);
}
bool ModulesAppDelegate::application_didFinishLaunchingWithOptions(UIApplication& app,
                                                                   const LaunchOptions& o) {
  return AppDelegateSubscriberManager::application_didFinishLaunchingWithOptions(app, o);
}
void ModulesAppDelegate::applicationDidBecomeActive(UIApplication& app) {
  AppDelegateSubscriberManager::applicationDidBecomeActive(app);
}
void ModulesAppDelegate::applicationWillResignActive(UIApplication& app) {
  AppDelegateSubscriberManager::applicationWillResignActive(app);
}
void ModulesAppDelegate::applicationDidEnterBackground(UIApplication& app) {
  AppDelegateSubscriberManager::applicationDidEnterBackground(app);
}
void ModulesAppDelegate::applicationWillEnterForeground(UIApplication& app) {
  AppDelegateSubscriberManager::applicationWillEnterForeground(app);
}
void ModulesAppDelegate::applicationWillTerminate(UIApplication& app) {
  AppDelegateSubscriberManager::applicationWillTerminate(app);
}
void ModulesAppDelegate::applicationDidReceiveMemoryWarning(UIApplication& app) {
  AppDelegateSubscriberManager::applicationDidReceiveMemoryWarning(app);
}
void ModulesAppDelegate::application_handleEventsForBackgroundURLSession_completionHandler(
    UIApplication& app, const std::string& identifier, std::function<void()> completionHandler) {
  // The handler is moved along and ends up in a Join, so it may run during this call or later, on
  // the thread of the last responder to finish.
  AppDelegateSubscriberManager::application_handleEventsForBackgroundURLSession_completionHandler(
      app, identifier, std::move(completionHandler));
}
void ModulesAppDelegate::application_didRegisterForRemoteNotificationsWithDeviceToken(
    UIApplication& app, const std::vector<uint8_t>& deviceToken) {
  AppDelegateSubscriberManager::application_didRegisterForRemoteNotificationsWithDeviceToken(app,
                                                                                             deviceToken);
}
void ModulesAppDelegate::application_didFailToRegisterForRemoteNotificationsWithError(UIApplication& app,
                                                                                      const NSError& error) {
  AppDelegateSubscriberManager::application_didFailToRegisterForRemoteNotificationsWithError(app, error);
}
void ModulesAppDelegate::application_didReceiveRemoteNotification_fetchCompletionHandler(
    UIApplication& app, const Dictionary& userInfo,
    std::function<void(UIBackgroundFetchResult)> completionHandler) {
  // The caller's handler receives a single merged result, however many subscribers fetched data.
  AppDelegateSubscriberManager::application_didReceiveRemoteNotification_fetchCompletionHandler(
      app, userInfo, std::move(completionHandler));
}
bool ModulesAppDelegate::application_willContinueUserActivityWithType(UIApplication& app,
                                                                      const std::string& type) {
  return AppDelegateSubscriberManager::application_willContinueUserActivityWithType(app, type);
}
void ModulesAppDelegate::application_didUpdateUserActivity(UIApplication& app,
                                                           const NSUserActivity& activity) {
  AppDelegateSubscriberManager::application_didUpdateUserActivity(app, activity);
}
void ModulesAppDelegate::application_didFailToContinueUserActivityWithType_error(UIApplication& app,
                                                                                 const std::string& type,
                                                                                 const NSError& error) {
  AppDelegateSubscriberManager::application_didFailToContinueUserActivityWithType_error(app, type, error);
}
void ModulesAppDelegate::application_performActionForShortcutItem_completionHandler(
    UIApplication& app, const UIApplicationShortcutItem& item, std::function<void(bool)> completionHandler) {
  // Whether the shortcut was handled is reported through the handler alone; this method returns
  // nothing.
  AppDelegateSubscriberManager::application_performActionForShortcutItem_completionHandler(
      app, item, std::move(completionHandler));
}
void ModulesAppDelegate::application_performFetchWithCompletionHandler(
    UIApplication& app, std::function<void(UIBackgroundFetchResult)> completionHandler) {
  AppDelegateSubscriberManager::application_performFetchWithCompletionHandler(app,
                                                                              std::move(completionHandler));
}
UIInterfaceOrientationMask ModulesAppDelegate::application_supportedInterfaceOrientationsForWindow(
    UIApplication& app, const std::shared_ptr<UIWindow>& window) {
  return AppDelegateSubscriberManager::application_supportedInterfaceOrientationsForWindow(app, window);
}
bool ModulesAppDelegate::application_openURL_options(UIApplication& app,
                                                     const std::shared_ptr<const NSURL>& url,
                                                     const OpenURLOptions& options) {
  return AppDelegateSubscriberManager::application_openURL_options(app, url, options);
}
bool ModulesAppDelegate::application_continueUserActivity_restorationHandler(
    UIApplication& app, const std::shared_ptr<NSUserActivity>& activity,
    RestorationHandler restorationHandler) {
  // The handler is not moved, since the manager takes it by const reference and gives it to each
  // responder in turn.
  return AppDelegateSubscriberManager::application_continueUserActivity_restorationHandler(
      app, activity, restorationHandler);
}
