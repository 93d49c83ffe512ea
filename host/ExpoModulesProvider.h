// The application's module registry: which native modules, application-delegate subscribers and
// runtime-delegate handlers take part, in which order. The framework finds it by its class name.
#pragma once

#include <vector>

#include "platform/modules/modules.h"

class ExpoModulesProvider : public ModulesProvider {
 public:
  PLATFORM_CLASS_DECL();
  std::vector<ModuleClassEntry> getModuleClasses() override;
  std::vector<const Class*> getAppDelegateSubscribers() override;
  std::vector<RuntimeDelegateHandlerEntry> getRuntimeDelegateHandlers() override;
  AppCodeSignEntitlements getAppCodeSignEntitlements() override;
};
