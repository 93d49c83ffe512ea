// The application layer of the simulated device: the shared application, the application-delegate
// protocol, responders, the main screen, windows and view controllers, user activities, and
// UIApplicationMain, which runs the application main loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/foundation.h"

struct CGRect {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const CGRect&, const CGRect&) = default;
};

class UIResponder : public NSObject {
 public:
  PLATFORM_CLASS_DECL();
};

class UIView : public UIResponder {
 public:
  PLATFORM_CLASS_DECL();
  UIView() = default;
  explicit UIView(CGRect frame) : frame_(frame) {}
  CGRect frame() const { return frame_; }
  void setFrame(CGRect frame) { frame_ = frame; }

 private:
  CGRect frame_;
};

class UIViewController : public UIResponder {
 public:
  PLATFORM_CLASS_DECL();
  std::shared_ptr<UIView> view() const { return view_; }
  void setView(std::shared_ptr<UIView> view) { view_ = std::move(view); }

 private:
  std::shared_ptr<UIView> view_;
};

class UIWindow : public UIView {
 public:
  PLATFORM_CLASS_DECL();
  // initWithFrame:
  static std::shared_ptr<UIWindow> initWithFrame(CGRect frame);
  explicit UIWindow(CGRect frame) : UIView(frame) {}

  std::shared_ptr<UIViewController> rootViewController() const { return rootViewController_; }
  void setRootViewController(std::shared_ptr<UIViewController> controller);
  void makeKeyAndVisible();
  bool isKeyWindow() const { return key_; }
  bool isHidden() const { return hidden_; }

  // Test seam: called with each window that initWithFrame: creates.
  static void setCreationObserverForTesting(std::function<void(const UIWindow&)> observer);

 private:
  std::shared_ptr<UIViewController> rootViewController_;
  bool key_ = false;
  bool hidden_ = true;
};

class UIScreen : public NSObject {
 public:
  PLATFORM_CLASS_DECL();
  static std::shared_ptr<UIScreen> mainScreen();
  virtual CGRect bounds() const { return bounds_; }
  void setBounds(CGRect bounds) { bounds_ = bounds; }

  // Test seam: replace the main screen; nullptr restores the default.
  static void setMainScreenForTesting(std::shared_ptr<UIScreen> screen);

 private:
  CGRect bounds_{0, 0, 390, 844};
};

class NSError : public NSObject {
 public:
  PLATFORM_CLASS_DECL();
  NSError() = default;
  NSError(std::string domain, int64_t code) : domain(std::move(domain)), code(code) {}
  std::string domain;
  int64_t code = 0;
  std::string description() const override;
};

// The web-browsing activity type.
inline constexpr const char* NSUserActivityTypeBrowsingWeb = "NSUserActivityTypeBrowsingWeb";

class NSUserActivity : public NSObject {
 public:
  PLATFORM_CLASS_DECL();
  NSUserActivity() = default;
  explicit NSUserActivity(std::string activityType) : activityType(std::move(activityType)) {}
  std::string activityType;
  std::shared_ptr<const NSURL> webpageURL;
  std::string description() const override;
};

struct UIApplicationShortcutItem {
  std::string type;
  std::string localizedTitle;
};

enum class UIBackgroundFetchResult { NewData, NoData, Failed };
using UIInterfaceOrientationMask = uint32_t;
inline constexpr UIInterfaceOrientationMask UIInterfaceOrientationMaskAll = 0x1e;

// Objects that a restoration handler receives (UIUserActivityRestoring).
using UIUserActivityRestoring = NSObject;
using RestorableObjects = std::optional<std::vector<std::shared_ptr<UIUserActivityRestoring>>>;
using RestorationHandler = std::function<void(RestorableObjects)>;

// The operating system's option keys are strings (UIApplicationLaunchOptionsKey,
// UIApplicationOpenURLOptionsKey); maps keyed by them are dictionaries with string keys.
using LaunchOptions = std::optional<Dictionary>;
using OpenURLOptions = Dictionary;

class UIApplication;

// Every callback of the application-delegate protocol, for respondsToSelector.
enum class AppDelegateSelector {
  willFinishLaunchingWithOptions,
  didFinishLaunchingWithOptions,
  didBecomeActive,
  willResignActive,
  didEnterBackground,
  willEnterForeground,
  willTerminate,
  didReceiveMemoryWarning,
  handleEventsForBackgroundURLSession,
  didRegisterForRemoteNotificationsWithDeviceToken,
  didFailToRegisterForRemoteNotificationsWithError,
  didReceiveRemoteNotification,
  willContinueUserActivityWithType,
  didUpdateUserActivity,
  didFailToContinueUserActivityWithType,
  performActionForShortcutItem,
  performFetchWithCompletionHandler,
  supportedInterfaceOrientationsForWindow,
  openURL,
  continueUserActivity,
};

// UIApplicationDelegate. All callbacks are optional: an object answers those for which
// respondsToSelector is true, and the caller checks before it calls. The default bodies answer as
// the operating system does for a delegate without the callback.
class UIApplicationDelegate {
 public:
  virtual ~UIApplicationDelegate() = default;
  virtual bool respondsToSelector(AppDelegateSelector selector) const = 0;

  // The delegate's `window` property.
  virtual std::shared_ptr<UIWindow> window() const { return nullptr; }
  virtual void setWindow(std::shared_ptr<UIWindow> /*window*/) {}

  virtual bool application_willFinishLaunchingWithOptions(UIApplication&, const LaunchOptions&) { return true; }
  virtual bool application_didFinishLaunchingWithOptions(UIApplication&, const LaunchOptions&) { return true; }
  virtual void applicationDidBecomeActive(UIApplication&) {}
  virtual void applicationWillResignActive(UIApplication&) {}
  virtual void applicationDidEnterBackground(UIApplication&) {}
  virtual void applicationWillEnterForeground(UIApplication&) {}
  virtual void applicationWillTerminate(UIApplication&) {}
  virtual void applicationDidReceiveMemoryWarning(UIApplication&) {}
  virtual void application_handleEventsForBackgroundURLSession_completionHandler(
      UIApplication&, const std::string& /*identifier*/, std::function<void()> /*completionHandler*/) {}
  virtual void application_didRegisterForRemoteNotificationsWithDeviceToken(
      UIApplication&, const std::vector<uint8_t>& /*deviceToken*/) {}
  virtual void application_didFailToRegisterForRemoteNotificationsWithError(UIApplication&,
                                                                            const NSError&) {}
  virtual void application_didReceiveRemoteNotification_fetchCompletionHandler(
      UIApplication&, const Dictionary& /*userInfo*/,
      std::function<void(UIBackgroundFetchResult)> /*completionHandler*/) {}
  virtual bool application_willContinueUserActivityWithType(UIApplication&, const std::string&) {
    return false;
  }
  virtual void application_didUpdateUserActivity(UIApplication&, const NSUserActivity&) {}
  virtual void application_didFailToContinueUserActivityWithType_error(UIApplication&,
                                                                       const std::string&,
                                                                       const NSError&) {}
  virtual void application_performActionForShortcutItem_completionHandler(
      UIApplication&, const UIApplicationShortcutItem&, std::function<void(bool)> /*completionHandler*/) {}
  virtual void application_performFetchWithCompletionHandler(
      UIApplication&, std::function<void(UIBackgroundFetchResult)> /*completionHandler*/) {}
  virtual UIInterfaceOrientationMask application_supportedInterfaceOrientationsForWindow(
      UIApplication&, const std::shared_ptr<UIWindow>&) {
    return UIInterfaceOrientationMaskAll;
  }
  virtual bool application_openURL_options(UIApplication&, const std::shared_ptr<const NSURL>&,
                                           const OpenURLOptions&) {
    return false;
  }
  virtual bool application_continueUserActivity_restorationHandler(
      UIApplication&, const std::shared_ptr<NSUserActivity>&, RestorationHandler) {
    return false;
  }
};

enum class UIApplicationState { Active, Inactive, Background };

class UIApplication : public UIResponder {
 public:
  PLATFORM_CLASS_DECL();
  static std::shared_ptr<UIApplication> sharedApplication();

  // The delegate object (an NSObject that adopts UIApplicationDelegate), kept for the process.
  std::shared_ptr<NSObject> delegateObject() const;
  UIApplicationDelegate* delegate() const;
  void setDelegate(std::shared_ptr<NSObject> delegate);  // must adopt UIApplicationDelegate

  // canOpenURL: true only when another installed application handles the URL's scheme and the
  // scheme is listed in the main bundle's LSApplicationQueriesSchemes. Safe on any thread.
  bool canOpenURL(const NSURL& url) const;
  // The URL schemes that other installed applications handle (the scenario's installedApps).
  void setInstalledApplicationSchemes(std::vector<std::string> schemes);

  UIApplicationState applicationState() const;
  void setApplicationState(UIApplicationState state);

  // Test seam: a fresh shared application (no delegate, default installed schemes).
  static void resetForTesting();

  struct State;
  UIApplication();

 private:
  std::shared_ptr<State> state_;
};

// Runs the application: reads the stand-in's options (--scenario FILE), creates the shared
// application (principalClassName: none for the standard class) and the delegate from
// delegateClassName through the class table, runs the main loop on the calling thread, delivers the
// launch, the scenario's events and the termination, and answers the exit status.
int UIApplicationMain(int argc, char* argv[], const std::optional<std::string>& principalClassName,
                      const std::optional<std::string>& delegateClassName);
