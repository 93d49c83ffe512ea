// The application delegate: starts the JavaScript application "main" in a full-screen window.
#pragma once

#include <memory>

#include "platform/modules/modules.h"

class AppDelegate : public ModulesAppDelegate {
 public:
  PLATFORM_CLASS_DECL();
  AppDelegate() = default;
  ~AppDelegate() override;

  // The application-delegate protocol's window property.
  std::shared_ptr<UIWindow> window() const override;
  void setWindow(std::shared_ptr<UIWindow> window) override;
  virtual std::shared_ptr<ModulesRuntimeFactoryDelegate> reactNativeDelegate() const;
  virtual void setReactNativeDelegate(std::shared_ptr<ModulesRuntimeFactoryDelegate> delegate);
  virtual std::shared_ptr<RuntimeFactory> reactNativeFactory() const;
  virtual void setReactNativeFactory(std::shared_ptr<RuntimeFactory> factory);

  bool application_didFinishLaunchingWithOptions(UIApplication& application,
                                                 const LaunchOptions& launchOptions) override;
  // A payment-result URL (host exactly "safepay") goes to the payment SDK and counts as handled;
  // any other URL goes to the subscribers, then to the linking manager.
  bool application_openURL_options(UIApplication& application, const std::shared_ptr<const NSURL>& url,
                                   const OpenURLOptions& options) override;
  // Every activity goes to the linking manager and to the subscribers; true if either continued it.
  bool application_continueUserActivity_restorationHandler(UIApplication& application,
                                                           const std::shared_ptr<NSUserActivity>& activity,
                                                           RestorationHandler restorationHandler) override;

 private:
  // Set by the launch, held for the life of the process. Declared with the general classes.
  std::shared_ptr<UIWindow> window_;
  std::shared_ptr<ModulesRuntimeFactoryDelegate> reactNativeDelegate_;
  std::shared_ptr<RuntimeFactory> reactNativeFactory_;
};
