// The code-signing entitlements and the application context that modules live in.

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/modules/modules.h"

// Reads code-signing entitlements from JSON and keeps a context's named modules, passing them to a
// JavaScript runtime. registerModule stores a module under the mutex and then installs it in the
// runtime, directly on the runtime's own thread and through post otherwise; sendEvent looks up a
// module's name and passes the event on under it. The runtime is held weakly and arrives through
// setRuntime, which does not itself install modules already stored.
PLATFORM_CLASS(AppContext, NSObject)

Expected<AppCodeSignEntitlements> AppCodeSignEntitlements::fromJSON(std::string_view json) {
  using Result = Expected<AppCodeSignEntitlements>;
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(json.begin(), json.end());
  } catch (const nlohmann::json::parse_error& e) {
    return Result::failure("entitlements: invalid JSON at byte " + std::to_string(e.byte));
  }
  if (!document.is_object()) return Result::failure("entitlements: must be a JSON object");

  AppCodeSignEntitlements entitlements;
  // A missing key leaves appGroups unset, which differs from [], an empty list. An explicit null
  // is not an array and fails.
  if (auto it = document.find("appGroups"); it != document.end()) {
    constexpr const char* kBadGroups = "entitlements: \"appGroups\" must be an array of strings";
    if (!it->is_array()) return Result::failure(kBadGroups);
    std::vector<std::string> groups;
    groups.reserve(it->size());
    for (const auto& group : *it) {
      // One bad element rejects the whole document: ["a", 1] is a failure, not a list of one.
      if (!group.is_string()) return Result::failure(kBadGroups);
      groups.push_back(group.get<std::string>());
    }
    entitlements.appGroups = std::move(groups);
  }
  return entitlements;
}

AppContext::AppContext(AppCodeSignEntitlements entitlements) : entitlements_(std::move(entitlements)) {
  if (!entitlements_.appGroups) return;
  auto fileManager = NSFileManager::defaultManager();
  for (const std::string& group : *entitlements_.appGroups) {
    // Groups without a container URL are skipped, so positions in containers_ need not match those
    // in appGroups.
    if (auto url = fileManager->containerURLForSecurityApplicationGroupIdentifier(group)) {
      containers_.push_back(std::move(url));
    }
  }
}

std::shared_ptr<AppContext> AppContext::create() {
  return std::make_shared<AppContext>(ModulesProvider::find()->getAppCodeSignEntitlements());
}

std::shared_ptr<Module> AppContext::module(const std::string& name) const {
  std::lock_guard lock(mutex_);
  for (const Registered& r : modules_) {
    // The returned pointer shares ownership, so the module stays alive even if its name is given
    // to another one meanwhile.
    if (r.name == name) return r.module;
  }
  return nullptr;
}

std::vector<std::string> AppContext::moduleNames() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  names.reserve(modules_.size());
  for (const Registered& r : modules_) names.push_back(r.name);
  return names;
}

void AppContext::registerModule(const std::string& name, std::shared_ptr<Module> module) {
  if (!module) {
    sim::note("modules: no module to register under \"" + name + "\"");
    return;
  }
  // Carried out of the locked block so that the engine is called without mutex_ held; a call back
  // into this context would otherwise lock it twice.
  std::shared_ptr<JSRuntime> runtime;
  {
    std::lock_guard lock(mutex_);
    auto it =
        std::find_if(modules_.begin(), modules_.end(), [&](const Registered& r) { return r.name == name; });
    if (it != modules_.end()) {
      it->module = module;  // the name keeps its place
    } else {
      modules_.push_back(Registered{name, module});
    }
    runtime = runtime_.lock();
  }
  if (!runtime) return;
  if (runtime->isCurrentThread()) {
    runtime->registerModule(name, module->definition().toNativeModule(name));
    return;
  }
  // The engine is touched on its own thread only; a runtime gone by then needs nothing.
  std::weak_ptr<JSRuntime> weak = runtime;
  // The task owns the module but holds the runtime only weakly, so a queued task does not keep the
  // runtime alive.
  runtime->post([weak, name, module] {
    if (auto r = weak.lock()) r->registerModule(name, module->definition().toNativeModule(name));
  });
}

void AppContext::setRuntime(const std::shared_ptr<JSRuntime>& runtime) {
  std::lock_guard lock(mutex_);
  runtime_ = runtime;
}

void AppContext::sendEvent(const Module& module, const std::string& eventName, Value body) {
  std::shared_ptr<JSRuntime> runtime;
  std::optional<std::string> name;
  {
    std::lock_guard lock(mutex_);
    runtime = runtime_.lock();
    if (!runtime) return;
    for (const Registered& r : modules_) {
      // The match is by address, so events from a module whose name has since been given to
      // another are dropped. A module stored under two names uses the earlier one.
      if (r.module.get() == &module) {
        name = r.name;
        break;
      }
    }
  }
  // A module that this context never registered has no name that JavaScript knows.
  if (!name) return;
  runtime->sendEvent(*name, eventName, std::move(body));
}
