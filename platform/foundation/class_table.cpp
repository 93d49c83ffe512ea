// The class table: classes from the records in the "platform_classes" section plus classes
// registered at run time.
//
// A record's class is made on first request (classForRecord), after its superclass chain; the whole
// section is walked at the first lookup by name. No lock is held while a record's superclass
// accessor runs: that accessor initializes another class's function-local static, whose guard
// another thread may hold while it waits for this table.
//
// The section is read as a plain array of records. Neither GCC nor clang puts sanitizer redzones
// around globals in a section named like a C identifier (that is what keeps __start_/__stop_
// arrays usable), so the array is unpadded in AddressSanitizer builds too; the scan checks it.

#include <cxxabi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <typeinfo>
#include <unordered_map>

#include "platform/foundation/foundation.h"

// Bounds of the section, defined by the linker when at least one record exists; weak so that a
// binary without any record still links (both are then null).
extern "C" {
extern const ClassRecord __start_platform_classes[] __attribute__((weak));
extern const ClassRecord __stop_platform_classes[] __attribute__((weak));
}

namespace {

static_assert(sizeof(ClassRecord) % 8 == 0, "records must tile the section without padding");

struct Table {
  std::mutex mutex;
  std::vector<std::unique_ptr<Class>> classes;
  std::map<std::string, const Class*, std::less<>> byName;
  std::unordered_map<const ClassRecord*, const Class*> byRecord;
  std::atomic<bool> sectionScanned{false};
};

Table& table() {
  // Never destroyed: classes are looked up from static destructors and other threads at exit.
  static Table* const t = new Table;
  return *t;
}

[[noreturn]] void duplicateClass(const std::string& name) {
  std::fprintf(stderr, "class table: a second class named \"%s\" is a programming error\n", name.c_str());
  std::fflush(stderr);
  std::abort();
}

// Adds a class under its name; the caller holds the table's mutex.
const Class* insertLocked(Table& t, std::unique_ptr<Class> cls) {
  if (t.byName.count(cls->name()) != 0) duplicateClass(cls->name());
  const Class* raw = cls.get();
  t.byName.emplace(cls->name(), raw);
  t.classes.push_back(std::move(cls));
  return raw;
}

std::vector<ProtocolConformance> protocolsOf(const ClassRecord& record) {
  std::vector<ProtocolConformance> out;
  for (const ProtocolConformance* p = record.protocols; p != nullptr && p->protocol != nullptr; ++p) {
    out.push_back(*p);
  }
  return out;
}

const Class* resolve(const ClassRecord& record) {
  Table& t = table();
  {
    std::lock_guard lock(t.mutex);
    if (auto it = t.byRecord.find(&record); it != t.byRecord.end()) return it->second;
  }
  // Outside the lock (see the top of the file).
  const Class* super = record.superclass != nullptr ? record.superclass() : nullptr;
  Class::Factory factory;
  if (record.allocInit != nullptr) factory = record.allocInit;
  auto cls = std::make_unique<Class>(record.name, super, std::move(factory), protocolsOf(record));

  std::lock_guard lock(t.mutex);
  // Another thread may have made it meanwhile; that one wins.
  if (auto it = t.byRecord.find(&record); it != t.byRecord.end()) return it->second;
  const Class* raw = insertLocked(t, std::move(cls));
  t.byRecord.emplace(&record, raw);
  return raw;
}

void scanSection() {
  Table& t = table();
  if (t.sectionScanned.load(std::memory_order_acquire)) return;
  const ClassRecord* begin = __start_platform_classes;
  const ClassRecord* end = __stop_platform_classes;
  if (begin != nullptr && end != nullptr) {
    auto bytes = reinterpret_cast<const char*>(end) - reinterpret_cast<const char*>(begin);
    if (bytes % static_cast<std::ptrdiff_t>(sizeof(ClassRecord)) != 0) {
      std::fprintf(stderr, "class table: section platform_classes is padded (%td bytes)\n", bytes);
      std::abort();
    }
    for (const ClassRecord* r = begin; r < end; ++r) {
      if (r->name == nullptr) {
        std::fprintf(stderr, "class table: section platform_classes holds a record without a name\n");
        std::abort();
      }
      resolve(*r);
    }
  }
  // Concurrent scans are harmless: resolve() is idempotent.
  t.sectionScanned.store(true, std::memory_order_release);
}

}  // namespace

Class::Class(std::string name, const Class* superclass, Factory allocInit,
             std::vector<ProtocolConformance> protocols)
    : name_(std::move(name)),
      superclass_(superclass),
      allocInit_(std::move(allocInit)),
      protocols_(std::move(protocols)) {}

bool Class::isSubclassOfClass(const Class* other) const {
  for (const Class* c = this; c != nullptr; c = c->superclass_) {
    if (c == other) return true;
  }
  return false;
}

std::shared_ptr<NSObject> Class::allocInit() const {
  if (!allocInit_) return nullptr;
  return allocInit_();
}

const void* Class::conformance(std::string_view protocol) const {
  for (const Class* c = this; c != nullptr; c = c->superclass_) {
    for (const ProtocolConformance& p : c->protocols_) {
      if (p.protocol != nullptr && protocol == p.protocol) return p.table;
    }
  }
  return nullptr;
}

const Class* NSClassFromString(std::string_view name) {
  scanSection();
  Table& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.byName.find(name);
  return it == t.byName.end() ? nullptr : it->second;
}

std::string NSStringFromClass(const Class* cls) { return cls != nullptr ? cls->name() : std::string(); }

const Class* classForRecord(const ClassRecord& record) { return resolve(record); }

const Class* registerClass(std::string name, const Class* superclass, Class::Factory allocInit,
                           std::vector<ProtocolConformance> protocols) {
  // The section first, so a clash with a record is caught whichever comes first.
  scanSection();
  auto cls = std::make_unique<Class>(std::move(name), superclass, std::move(allocInit), std::move(protocols));
  Table& t = table();
  std::lock_guard lock(t.mutex);
  return insertLocked(t, std::move(cls));
}

// ---------------------------------------------------------------------------------------------

PLATFORM_CLASS_RECORD(NSObject, "NSObject", nullptr, nullptr)

// "<TypeName: 0x...>", as the platform describes an object without a description of its own.
std::string NSObject::description() const {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(typeid(*this).name(), nullptr, nullptr, &status), std::free);
  std::string type = status == 0 && demangled ? demangled.get() : typeid(*this).name();
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  return "<" + type + ": " + address + ">";
}
