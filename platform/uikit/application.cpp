// The shared application: its delegate, its state and the question whether a URL can be opened.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>

#include "platform/uikit/uikit.h"

PLATFORM_CLASS(UIApplication, UIResponder)

namespace {

bool containsScheme(const std::vector<std::string>& lowercaseSchemes, const std::string& scheme) {
  return std::find(lowercaseSchemes.begin(), lowercaseSchemes.end(), scheme) != lowercaseSchemes.end();
}

// The schemes that the main bundle's Info.plist lists under LSApplicationQueriesSchemes, lowercased.
std::vector<std::string> queriedSchemes() {
  std::vector<std::string> schemes;
  auto bundle = NSBundle::mainBundle();
  if (!bundle) return schemes;
  const Value* listed = bundle->objectForInfoDictionaryKey("LSApplicationQueriesSchemes");
  if (!listed || !listed->arrayValue()) return schemes;
  for (const Value& entry : *listed->arrayValue()) {
    if (const std::string* text = entry.stringValue()) schemes.push_back(asciiLowercase(*text));
  }
  return schemes;
}

struct SharedApplication {
  std::mutex mutex;
  std::shared_ptr<UIApplication> application;
};

SharedApplication& shared() {
  // Never destroyed: the delegate and everything it owns must not be torn down by static
  // destructors at exit, when the threads they might talk to are long gone.
  static SharedApplication* const instance = new SharedApplication;
  return *instance;
}

}  // namespace

struct UIApplication::State {
  mutable std::mutex mutex;  // delegate and installed schemes; read from any thread
  std::shared_ptr<NSObject> delegateObject;
  UIApplicationDelegate* delegate = nullptr;
  std::vector<std::string> installedSchemes{"alipay"};  // lowercased
  std::atomic<UIApplicationState> state{UIApplicationState::Inactive};
};

UIApplication::UIApplication() : state_(std::make_shared<State>()) {}

std::shared_ptr<UIApplication> UIApplication::sharedApplication() {
  std::lock_guard lock(shared().mutex);
  if (!shared().application) shared().application = std::make_shared<UIApplication>();
  return shared().application;
}

void UIApplication::resetForTesting() {
  std::shared_ptr<UIApplication> previous;
  {
    std::lock_guard lock(shared().mutex);
    previous = std::exchange(shared().application, std::make_shared<UIApplication>());
  }
  // `previous` (and its delegate) goes away here, outside the lock.
}

std::shared_ptr<NSObject> UIApplication::delegateObject() const {
  std::lock_guard lock(state_->mutex);
  return state_->delegateObject;
}

UIApplicationDelegate* UIApplication::delegate() const {
  std::lock_guard lock(state_->mutex);
  return state_->delegate;
}

void UIApplication::setDelegate(std::shared_ptr<NSObject> delegate) {
  auto* adopted = dynamic_cast<UIApplicationDelegate*>(delegate.get());
  std::shared_ptr<NSObject> previous;
  {
    std::lock_guard lock(state_->mutex);
    previous = std::exchange(state_->delegateObject, std::move(delegate));
    state_->delegate = adopted;
  }
}

bool UIApplication::canOpenURL(const NSURL& url) const {
  if (!url.scheme() || url.scheme()->empty()) return false;
  const std::string scheme = asciiLowercase(*url.scheme());
  {
    std::lock_guard lock(state_->mutex);
    if (!containsScheme(state_->installedSchemes, scheme)) return false;
  }
  return containsScheme(queriedSchemes(), scheme);
}

void UIApplication::setInstalledApplicationSchemes(std::vector<std::string> schemes) {
  for (auto& scheme : schemes) scheme = asciiLowercase(std::move(scheme));
  std::lock_guard lock(state_->mutex);
  state_->installedSchemes = std::move(schemes);
}

UIApplicationState UIApplication::applicationState() const {
  return state_->state.load(std::memory_order_acquire);
}

void UIApplication::setApplicationState(UIApplicationState state) {
  state_->state.store(state, std::memory_order_release);
}
