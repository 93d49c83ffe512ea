// The module base class, creation through the module protocol, and module classes registered at
// run time.

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/modules/modules.h"

PLATFORM_CLASS(Module, NSObject)

void Module::sendEvent(const std::string& eventName, Value body) {
  if (auto context = appContext_.lock()) context->sendEvent(*this, eventName, std::move(body));
}

std::shared_ptr<Module> createModule(const Class* cls, const std::shared_ptr<AppContext>& appContext) {
  if (cls == nullptr) return nullptr;
  const auto* table = static_cast<const ModuleProtocolTable*>(cls->conformance(kModuleProtocol));
  if (table == nullptr || table->create == nullptr) return nullptr;
  return table->create(appContext);
}

namespace {

// The protocol table holds a plain function pointer, so a class registered at run time needs a
// function of its own that finds its creation function: one trampoline per slot, each reading the
// function stored in its slot. Slots are never freed; classes live for the process.
using CreateFunction = std::function<std::shared_ptr<Module>(const std::shared_ptr<AppContext>&)>;
constexpr size_t kSlotCount = 256;

struct Slot {
  std::atomic<const CreateFunction*> create{nullptr};
  ModuleProtocolTable table{nullptr};
};

std::array<Slot, kSlotCount>& slots() {
  // Never destroyed: classes and their tables are used up to the end of the process.
  static auto* const s = new std::array<Slot, kSlotCount>;
  return *s;
}

template <size_t I>
std::shared_ptr<Module> trampoline(const std::shared_ptr<AppContext>& appContext) {
  const CreateFunction* create = slots()[I].create.load(std::memory_order_acquire);
  return create != nullptr ? (*create)(appContext) : nullptr;
}

template <size_t... I>
constexpr std::array<std::shared_ptr<Module> (*)(const std::shared_ptr<AppContext>&), sizeof...(I)>
makeTrampolines(std::index_sequence<I...>) {
  return {&trampoline<I>...};
}

constexpr auto kTrampolines = makeTrampolines(std::make_index_sequence<kSlotCount>());

}  // namespace

const Class* registerModuleClass(std::string name, CreateFunction create) {
  static std::mutex mutex;
  static size_t used = 0;
  size_t index;
  {
    std::lock_guard lock(mutex);
    if (used == kSlotCount) {
      std::fprintf(stderr, "modules: more than %zu module classes registered at run time (\"%s\")\n",
                   kSlotCount, name.c_str());
      std::fflush(stderr);
      std::abort();
    }
    index = used++;
  }
  Slot& slot = slots()[index];
  slot.create.store(new CreateFunction(std::move(create)), std::memory_order_release);
  slot.table.create = kTrampolines[index];
  return registerClass(std::move(name), Module::classObject(), Class::Factory(),
                       {ProtocolConformance{kModuleProtocol, &slot.table}});
}
