// What the framework does when its classes are loaded, before the process entry runs: the
// subscriber list first, then the handlers. Both are also built on first use, so a static
// initializer elsewhere that reaches them earlier sees the same lists.

#include "platform/modules/modules.h"

namespace {
[[maybe_unused]] const bool kFrameworkLoaded = [] {
  AppDelegateSubscriberManager::subscribers();
  RuntimeDelegateHandlerManager::handlers();
  return true;
}();
}  // namespace
