// The linking manager: URL opens and web-browsing activities become host.linking "url" events.

#include <mutex>

#include "platform/runtime/runtime.h"

namespace {

struct FakeSlot {
  std::mutex mutex;
  std::shared_ptr<LinkingManager::Fake> fake;
};

FakeSlot& fakeSlot() {
  static FakeSlot* const instance = new FakeSlot;  // never destroyed
  return *instance;
}

// Returns a copy so that the mutex is free while the fake runs, and so that the fake stays alive
// if it is replaced meanwhile.
std::shared_ptr<LinkingManager::Fake> currentFake() {
  std::lock_guard lock(fakeSlot().mutex);
  return fakeSlot().fake;
}

void emitToAll(const std::string& text) {
  // emitURL() only queues the event, so this does not wait for the listeners.
  for (const auto& runtime : JSRuntime::all()) runtime->emitURL(text);
}

}  // namespace

bool LinkingManager::application_openURL_options(UIApplication& application, const std::shared_ptr<const NSURL>& url,
                                                 const OpenURLOptions& options) {
  // A fake takes over entirely: it sees even a null URL, and its answer is returned.
  if (auto fake = currentFake()) return fake->openURL(application, url, options);
  if (!url) return false;
  emitToAll(url->absoluteString());
  // True means the URL was accepted, even if no runtime is listening.
  return true;
}

bool LinkingManager::application_continueUserActivity_restorationHandler(
    UIApplication& application, const std::shared_ptr<NSUserActivity>& activity,
    const RestorationHandler& restorationHandler) {
  if (auto fake = currentFake()) return fake->continueUserActivity(application, activity, restorationHandler);
  // Other activities are declined, leaving the restoration handler uncalled.
  if (!activity || activity->activityType != NSUserActivityTypeBrowsingWeb || !activity->webpageURL) return false;
  emitToAll(activity->webpageURL->absoluteString());
  return true;
}

void LinkingManager::setFakeForTesting(std::shared_ptr<Fake> fake) {
  std::lock_guard lock(fakeSlot().mutex);
  // Null brings the normal behaviour back.
  fakeSlot().fake = std::move(fake);
}
