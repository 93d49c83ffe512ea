#include "host/AppDelegate.h"

#include "host/ReactNativeDelegate.h"

PLATFORM_CLASS(AppDelegate, ModulesAppDelegate)

AppDelegate::~AppDelegate() {
  // Let go in field order; member destruction alone would run in reverse.
  window_.reset();
  reactNativeDelegate_.reset();
  reactNativeFactory_.reset();
}

std::shared_ptr<UIWindow> AppDelegate::window() const { return window_; }
void AppDelegate::setWindow(std::shared_ptr<UIWindow> window) { window_ = std::move(window); }

std::shared_ptr<ModulesRuntimeFactoryDelegate> AppDelegate::reactNativeDelegate() const { return reactNativeDelegate_; }
void AppDelegate::setReactNativeDelegate(std::shared_ptr<ModulesRuntimeFactoryDelegate> delegate) {
  reactNativeDelegate_ = std::move(delegate);
}

std::shared_ptr<RuntimeFactory> AppDelegate::reactNativeFactory() const { return reactNativeFactory_; }
void AppDelegate::setReactNativeFactory(std::shared_ptr<RuntimeFactory> factory) {
  reactNativeFactory_ = std::move(factory);
}

bool AppDelegate::application_didFinishLaunchingWithOptions(UIApplication& application,
                                                            const LaunchOptions& launchOptions) {
  auto delegate = std::make_shared<ReactNativeDelegate>();
  auto factory = std::make_shared<ModulesRuntimeFactory>(delegate);
  delegate->setDependencyProvider(std::make_shared<GeneratedDependencyProvider>());

  setReactNativeDelegate(delegate);
  setReactNativeFactory(factory);

  setWindow(UIWindow::initWithFrame(UIScreen::mainScreen()->bounds()));
  std::shared_ptr<UIWindow> window = this->window();

  std::optional<Dictionary> startOptions;
  if (launchOptions) {
    Dictionary options;
    options.reserve(launchOptions->size());
    for (const auto& [key, value] : *launchOptions) {
      options.set(key, value);
    }
    startOptions = std::move(options);
  }

  reactNativeFactory()->startApplication("main", window, startOptions);

  // The base class's launch handling is this same fan-out; it is not called as well, so each
  // subscriber hears of the launch once, after the start.
  return AppDelegateSubscriberManager::application_didFinishLaunchingWithOptions(application, launchOptions);
}
