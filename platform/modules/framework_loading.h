// Private to the framework (and its tests): how the load-time lists are built from a registry.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/modules/modules.h"

namespace modules_detail {

// Appends the framework's legacy wrapper, then one instance of each of the registry's subscriber
// classes in its order (classes that are not plain-initialized subscribers are skipped with a
// note). A subscriber that answers the registration notice is told once it has been appended.
void loadSubscribers(ModulesProvider& registry,
                     const std::function<void(std::shared_ptr<BaseAppDelegateSubscriber>)>& append);

// One instance of each of the registry's handler classes, in the framework's order (classes that
// are not plain-initialized handlers are skipped with a note).
std::vector<std::shared_ptr<RuntimeDelegateHandler>> loadHandlers(ModulesProvider& registry);

}  // namespace modules_detail
