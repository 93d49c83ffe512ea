// The module base class, creation through the module protocol, and module classes registered at
// run time.

#include <functional>

#include "platform/modules/modules.h"

PLATFORM_CLASS(Module, NSObject)

void Module::sendEvent(const std::string& eventName, Value body) {
  if (auto context = appContext_.lock()) context->sendEvent(*this, eventName, std::move(body));
}

std::shared_ptr<Module> createModule(const Class* cls, const std::shared_ptr<AppContext>& appContext) {
  if (cls == nullptr) return nullptr;
  const auto* table = static_cast<const ModuleProtocolTable*>(cls->conformance(kModuleProtocol));
  if (table == nullptr || table->create == nullptr) return nullptr;
  return table->create(*table, appContext);
}

namespace {

using CreateFunction = std::function<std::shared_ptr<Module>(const std::shared_ptr<AppContext>&)>;

std::shared_ptr<Module> createWithFunction(const ModuleProtocolTable& table,
                                           const std::shared_ptr<AppContext>& appContext) {
  return (*static_cast<const CreateFunction*>(table.data))(appContext);
}

}  // namespace

const Class* registerModuleClass(std::string name, CreateFunction create) {
  // Classes live for the process, and so do their tables.
  auto* function = new CreateFunction(std::move(create));
  auto* table = new ModuleProtocolTable{&createWithFunction, function};
  return registerClass(std::move(name), Module::classObject(), Class::Factory(),
                       {ProtocolConformance{kModuleProtocol, table}});
}
