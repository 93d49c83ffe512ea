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

 private:
  // Set by the launch, held for the life of the process. Declared with the general classes.
  std::shared_ptr<UIWindow> window_;
  std::shared_ptr<ModulesRuntimeFactoryDelegate> reactNativeDelegate_;
  std::shared_ptr<RuntimeFactory> reactNativeFactory_;
};
