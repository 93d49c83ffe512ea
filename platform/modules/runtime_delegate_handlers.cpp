// Runtime-delegate handlers: ordered by the framework's priorities for the components it knows,
// and created once, when the framework loads.

#include <algorithm>
#include <array>
#include <mutex>
#include <string_view>

#include "platform/modules/framework_loading.h"
#include "platform/modules/load_once.h"
#include "platform/modules/modules.h"

PLATFORM_CLASS(RuntimeDelegateHandler, NSObject)

namespace {

struct KnownTag {
  std::string_view tag;
  int priority;
};

// The components whose handlers the framework knows, higher priority first: a development client
// takes over the start before updates may, and updates before diagnostics.
constexpr std::array<KnownTag, 3> kKnownTags{{
    {"app-dev-client", 30},
    {kUpdatesPackageName, 20},
    {"app-diagnostics", 10},
}};

using HandlerList = std::vector<std::shared_ptr<RuntimeDelegateHandler>>;

struct Handlers {
  std::mutex mutex;
  HandlerList loadTime;
  std::optional<HandlerList> override;
  modules_detail::LoadOnce once;
};

Handlers& rawState() {
  // Never destroyed, like the classes whose instances it keeps.
  static auto* const h = new Handlers;
  return *h;
}

void load(Handlers& h) {
  auto created = modules_detail::loadHandlers(*ModulesProvider::find());
  std::lock_guard lock(h.mutex);
  h.loadTime = std::move(created);
}

Handlers& state() {
  Handlers& h = rawState();
  h.once.run([&h] { load(h); });
  return h;
}

}  // namespace

std::vector<std::shared_ptr<RuntimeDelegateHandler>> modules_detail::loadHandlers(ModulesProvider& registry) {
  std::vector<std::shared_ptr<RuntimeDelegateHandler>> created;
  for (const auto& entry : RuntimeDelegateHandlerManager::order(registry.getRuntimeDelegateHandlers())) {
    std::shared_ptr<RuntimeDelegateHandler> handler;
    if (entry.handlerClass != nullptr) {
      handler = std::dynamic_pointer_cast<RuntimeDelegateHandler>(entry.handlerClass->allocInit());
    }
    if (!handler) {
      sim::note("modules: runtime-delegate handler of \"" + entry.tag +
                "\" is not a plain-initialized handler; skipped");
      continue;
    }
    created.push_back(std::move(handler));
  }
  return created;
}

std::vector<std::shared_ptr<RuntimeDelegateHandler>> RuntimeDelegateHandlerManager::handlers() {
  Handlers& h = state();
  std::lock_guard lock(h.mutex);
  return h.override ? *h.override : h.loadTime;
}

std::optional<int> RuntimeDelegateHandlerManager::priority(std::string_view tag) {
  for (const KnownTag& known : kKnownTags) {
    if (known.tag == tag) return known.priority;
  }
  return std::nullopt;
}

std::vector<RuntimeDelegateHandlerManager::Entry> RuntimeDelegateHandlerManager::order(
    std::vector<Entry> entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    std::optional<int> pa = priority(a.tag);
    std::optional<int> pb = priority(b.tag);
    if (!pb) return pa.has_value();  // a known tag ranks above an unknown one
    if (!pa) return false;
    return *pa > *pb;
  });
  return entries;
}

void RuntimeDelegateHandlerManager::setHandlersForTesting(
    std::optional<std::vector<std::shared_ptr<RuntimeDelegateHandler>>> list) {
  Handlers& h = state();
  std::lock_guard lock(h.mutex);
  h.override = std::move(list);
}
