/*
 * Builds the runtime and the window at launch, starts the JavaScript application in them, and
 * routes incoming URLs and user activities. The launch stores the delegate, factory and window
 * through the virtual setters and reads the factory and window back through the getters, so a
 * subclass that overrides these decides what is started. Payment results are split off to the
 * payment service first; the rest is shared between the subscribers and the linking manager.
 */
#include "host/AppDelegate.h"

#include "host/ReactNativeDelegate.h"
#include "platform/payment-service/payment_service.h"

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
  // The provider is in place before startApplication below, so the runtime does not start without
  // it.
  delegate->setDependencyProvider(std::make_shared<GeneratedDependencyProvider>());

  setReactNativeDelegate(delegate);
  setReactNativeFactory(factory);

  setWindow(UIWindow::initWithFrame(UIScreen::mainScreen()->bounds()));
  std::shared_ptr<UIWindow> window = this->window();

  // Stays empty when the launch has no options, so the application can tell that from an empty
  // dictionary.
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

bool AppDelegate::application_openURL_options(UIApplication& application, const std::shared_ptr<const NSURL>& url,
                                              const OpenURLOptions& options) {
  // The comparison is exact: a host of "safepay2" is passed on to the subscribers, and so is a
  // null URL.
  if (url && url->host() == "safepay") {
    if (auto service = PaymentService::defaultService()) {
      // A result that arrives only this way goes no further.
      service->processPaymentResult(url, [](const std::optional<Dictionary>& /*result*/) {});
    }
    // Handled even when there is no payment service, so a payment URL does not reach the
    // subscribers or the linking manager.
    return true;
  }
  // The first taker wins: once a subscriber accepts the URL, the linking manager is not asked.
  if (AppDelegateSubscriberManager::application_openURL_options(application, url, options)) {
    return true;
  }
  return LinkingManager::application_openURL_options(application, url, options);
}

bool AppDelegate::application_continueUserActivity_restorationHandler(UIApplication& application,
                                                                      const std::shared_ptr<NSUserActivity>& activity,
                                                                      RestorationHandler restorationHandler) {
  // One handler for both, kept alive as long as either holds it; each call forwards once.
  auto handler = std::make_shared<RestorationHandler>(std::move(restorationHandler));
  // Both receivers get a copy of this wrapper, and the copies share the one handler. An empty
  // handler is checked for here, so a receiver may call the wrapper in either case.
  RestorationHandler wrapped = [handler](RestorableObjects objects) {
    if (*handler) {
      (*handler)(std::move(objects));
    }
  };
  // Both calls run before their answers are combined. Written as one || expression, a true from
  // the linking manager would keep the activity from the subscribers.
  bool linking = LinkingManager::application_continueUserActivity_restorationHandler(application, activity, wrapped);
  bool subscribers =
      AppDelegateSubscriberManager::application_continueUserActivity_restorationHandler(application, activity, wrapped);
  return linking || subscribers;
}
