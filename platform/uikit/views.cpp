// Responders, views, view controllers, windows, the main screen, errors and user activities.
#include <mutex>

#include "platform/uikit/uikit.h"

PLATFORM_CLASS(UIResponder, NSObject)
PLATFORM_CLASS(UIView, UIResponder)
PLATFORM_CLASS(UIViewController, UIResponder)
PLATFORM_CLASS(UIWindow, UIView)
PLATFORM_CLASS(UIScreen, NSObject)
PLATFORM_CLASS(NSError, NSObject)
PLATFORM_CLASS(NSUserActivity, NSObject)

namespace {

// Window and screen state is touched on the main thread in the application, but tests and seams
// may reach it from elsewhere; one lock keeps that honest at no cost that matters.
struct WindowRegistry {
  std::mutex mutex;
  std::function<void(const UIWindow&)> creationObserver;
  std::weak_ptr<UIWindow> keyWindow;
};

WindowRegistry& windows() {
  static WindowRegistry* const instance = new WindowRegistry;  // never destroyed: windows outlive statics
  return *instance;
}

struct ScreenRegistry {
  std::mutex mutex;
  std::shared_ptr<UIScreen> standard = std::make_shared<UIScreen>();
  std::shared_ptr<UIScreen> replacement;
};

ScreenRegistry& screens() {
  static ScreenRegistry* const instance = new ScreenRegistry;  // never destroyed
  return *instance;
}

}  // namespace

std::shared_ptr<UIWindow> UIWindow::initWithFrame(CGRect frame) {
  auto window = std::make_shared<UIWindow>(frame);
  std::function<void(const UIWindow&)> observer;
  {
    std::lock_guard lock(windows().mutex);
    observer = windows().creationObserver;
  }
  if (observer) observer(*window);
  return window;
}

void UIWindow::setRootViewController(std::shared_ptr<UIViewController> controller) {
  rootViewController_ = std::move(controller);
}

void UIWindow::makeKeyAndVisible() {
  hidden_ = false;
  auto self = std::static_pointer_cast<UIWindow>(weak_from_this().lock());
  std::shared_ptr<UIWindow> previous;
  {
    std::lock_guard lock(windows().mutex);
    previous = windows().keyWindow.lock();
    windows().keyWindow = self;
  }
  if (previous && previous.get() != this) previous->key_ = false;
  key_ = true;
  // What a user would see on a device: the application's window coming up.
  sim::note("window " + Value(frame().width).description() + " x " + Value(frame().height).description() +
            " is key and visible");
}

void UIWindow::setCreationObserverForTesting(std::function<void(const UIWindow&)> observer) {
  std::lock_guard lock(windows().mutex);
  windows().creationObserver = std::move(observer);
}

std::shared_ptr<UIScreen> UIScreen::mainScreen() {
  std::lock_guard lock(screens().mutex);
  return screens().replacement ? screens().replacement : screens().standard;
}

void UIScreen::setMainScreenForTesting(std::shared_ptr<UIScreen> screen) {
  std::lock_guard lock(screens().mutex);
  screens().replacement = std::move(screen);
}

std::string NSError::description() const {
  return "Error Domain=" + domain + " Code=" + std::to_string(code) + " \"(null)\"";
}

std::string NSUserActivity::description() const {
  return "<NSUserActivity: " + activityType + (webpageURL ? " " + webpageURL->absoluteString() : "") + ">";
}
