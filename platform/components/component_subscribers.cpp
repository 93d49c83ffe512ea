// The ready-made application-delegate subscribers and the over-the-air-updates handler. Each
// subscriber answers the events of its component; none of them handles a URL or an activity on the
// simulated device, and each calls the completion handlers it receives at once, so the framework
// can report to the operating system.

#include "platform/components/components.h"

namespace {

using Sel = AppDelegateSelector;

// The file system's background URL sessions: none is ever pending here.
class FileSystemBackgroundSessionSubscriber : public BaseAppDelegateSubscriber {
 public:
  PLATFORM_CLASS_DECL();
  bool respondsToSelector(Sel selector) const override {
    return selector == Sel::handleEventsForBackgroundURLSession;
  }
  void application_handleEventsForBackgroundURLSession_completionHandler(
      UIApplication&, const std::string&, std::function<void()> completionHandler) override {
    if (completionHandler) completionHandler();
  }
};

// The linking component: URLs reach JavaScript through the runtime's linking manager instead.
class LinkingSubscriber : public BaseAppDelegateSubscriber {
 public:
  PLATFORM_CLASS_DECL();
  bool respondsToSelector(Sel selector) const override {
    return selector == Sel::openURL || selector == Sel::continueUserActivity;
  }
  bool application_openURL_options(UIApplication&, const std::shared_ptr<const NSURL>&,
                                   const OpenURLOptions&) override {
    return false;
  }
  bool application_continueUserActivity_restorationHandler(UIApplication&,
                                                           const std::shared_ptr<NSUserActivity>&,
                                                           RestorationHandler) override {
    return false;
  }
};

// Notifications: the simulated device has no push service, so no token is kept and no
// notification brings new data.
class NotificationsSubscriber : public BaseAppDelegateSubscriber {
 public:
  PLATFORM_CLASS_DECL();
  bool respondsToSelector(Sel selector) const override {
    return selector == Sel::didRegisterForRemoteNotificationsWithDeviceToken ||
           selector == Sel::didFailToRegisterForRemoteNotificationsWithError ||
           selector == Sel::didReceiveRemoteNotification;
  }
  void application_didRegisterForRemoteNotificationsWithDeviceToken(UIApplication&,
                                                                    const std::vector<uint8_t>&) override {}
  void application_didFailToRegisterForRemoteNotificationsWithError(UIApplication&, const NSError&) override {
  }
  void application_didReceiveRemoteNotification_fetchCompletionHandler(
      UIApplication&, const Dictionary&,
      std::function<void(UIBackgroundFetchResult)> completionHandler) override {
    if (completionHandler) completionHandler(UIBackgroundFetchResult::NoData);
  }
};

// The navigation router's user activities: it continues none of its own.
class RouterUserActivitySubscriber : public BaseAppDelegateSubscriber {
 public:
  PLATFORM_CLASS_DECL();
  bool respondsToSelector(Sel selector) const override { return selector == Sel::continueUserActivity; }
  bool application_continueUserActivity_restorationHandler(UIApplication&,
                                                           const std::shared_ptr<NSUserActivity>&,
                                                           RestorationHandler) override {
    return false;
  }
};

// The splash screen: it would cover the root view until JavaScript hides it; the simulated
// device draws nothing, so the view is left as it is.
class SplashScreenSubscriber : public BaseAppDelegateSubscriber {
 public:
  PLATFORM_CLASS_DECL();
  bool respondsToCustomizeRootView() const override { return true; }
  void customizeRootView(UIView&) override {}
};

// Background tasks: no task is ever registered, so a fetch brings no data.
class BackgroundTaskSubscriber : public BaseAppDelegateSubscriber {
 public:
  PLATFORM_CLASS_DECL();
  bool respondsToSelector(Sel selector) const override {
    return selector == Sel::didFinishLaunchingWithOptions ||
           selector == Sel::performFetchWithCompletionHandler ||
           selector == Sel::didReceiveRemoteNotification;
  }
  bool application_didFinishLaunchingWithOptions(UIApplication&, const LaunchOptions&) override {
    return true;
  }
  void application_performFetchWithCompletionHandler(
      UIApplication&, std::function<void(UIBackgroundFetchResult)> completionHandler) override {
    if (completionHandler) completionHandler(UIBackgroundFetchResult::NoData);
  }
  void application_didReceiveRemoteNotification_fetchCompletionHandler(
      UIApplication&, const Dictionary&,
      std::function<void(UIBackgroundFetchResult)> completionHandler) override {
    if (completionHandler) completionHandler(UIBackgroundFetchResult::NoData);
  }
};

// The over-the-air-updates handler: an update would replace the bundle and the root view; the
// simulated device never downloads one, so the application's own bundle always runs.
class UpdatesRuntimeDelegateHandler : public RuntimeDelegateHandler {
 public:
  PLATFORM_CLASS_DECL();
  std::shared_ptr<UIView> createRootView(const std::string&) override { return nullptr; }
  std::shared_ptr<const NSURL> bundleURL() override { return nullptr; }
};

}  // namespace

PLATFORM_CLASS(FileSystemBackgroundSessionSubscriber, BaseAppDelegateSubscriber)
PLATFORM_CLASS(LinkingSubscriber, BaseAppDelegateSubscriber)
PLATFORM_CLASS(NotificationsSubscriber, BaseAppDelegateSubscriber)
PLATFORM_CLASS(RouterUserActivitySubscriber, BaseAppDelegateSubscriber)
PLATFORM_CLASS(SplashScreenSubscriber, BaseAppDelegateSubscriber)
PLATFORM_CLASS(BackgroundTaskSubscriber, BaseAppDelegateSubscriber)
PLATFORM_CLASS(UpdatesRuntimeDelegateHandler, RuntimeDelegateHandler)

const std::vector<const Class*>& componentSubscriberClasses() {
  static const std::vector<const Class*>* const classes = new std::vector<const Class*>{
      FileSystemBackgroundSessionSubscriber::classObject(),
      LinkingSubscriber::classObject(),
      NotificationsSubscriber::classObject(),
      RouterUserActivitySubscriber::classObject(),
      SplashScreenSubscriber::classObject(),
      BackgroundTaskSubscriber::classObject(),
  };
  return *classes;
}

const Class* updatesRuntimeDelegateHandlerClass() { return UpdatesRuntimeDelegateHandler::classObject(); }

std::vector<RuntimeDelegateHandlerEntry> componentRuntimeDelegateHandlers() {
  return {{kUpdatesPackageName, updatesRuntimeDelegateHandlerClass()}};
}
