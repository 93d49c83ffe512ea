// The registry base class and the look-up of the application's registry by name.

#include "platform/modules/modules.h"

PLATFORM_CLASS(ModulesProvider, NSObject)

namespace {

constexpr std::string_view kRegistryName = "ExpoModulesProvider";

// A new instance of the class under `name`, when it is a registry with a plain initializer.
std::shared_ptr<ModulesProvider> instantiate(std::string_view name) {
  const Class* cls = NSClassFromString(name);
  if (cls == nullptr || !cls->isSubclassOfClass(ModulesProvider::classObject()) ||
      !cls->hasPlainInitializer()) {
    return nullptr;
  }
  return std::dynamic_pointer_cast<ModulesProvider>(cls->allocInit());
}

// The registry qualified by the bundle's name, "<CFBundleName>.ExpoModulesProvider".
std::shared_ptr<ModulesProvider> instantiateQualified(const std::shared_ptr<NSBundle>& bundle) {
  if (!bundle) return nullptr;
  const Value* name = bundle->objectForInfoDictionaryKey("CFBundleName");
  if (name == nullptr || name->stringValue() == nullptr || name->stringValue()->empty()) return nullptr;
  return instantiate(*name->stringValue() + "." + std::string(kRegistryName));
}

}  // namespace

std::shared_ptr<ModulesProvider> ModulesProvider::find() {
  if (auto registry = instantiateQualified(NSBundle::mainBundle())) return registry;
  if (auto registry = instantiate(kRegistryName)) return registry;
  for (const auto& framework : NSBundle::allFrameworks()) {
    if (auto registry = instantiateQualified(framework)) return registry;
  }
  return std::make_shared<ModulesProvider>();
}
