// Definitions: what a module tells the framework about itself, and the shared queue on which
// asynchronous function bodies run.

#include "platform/modules/modules.h"

#include <atomic>

std::optional<std::string> ModuleDefinition::name() const {
  for (const DefinitionEntry& entry : entries_) {
    if (const auto* name = std::get_if<NameEntry>(&entry)) return name->name;
  }
  return std::nullopt;
}

std::vector<std::string> ModuleDefinition::events() const {
  std::vector<std::string> out;
  for (const DefinitionEntry& entry : entries_) {
    if (const auto* events = std::get_if<EventsEntry>(&entry)) {
      out.insert(out.end(), events->names.begin(), events->names.end());
    }
  }
  return out;
}

std::vector<const NativeFunction*> ModuleDefinition::functions() const {
  std::vector<const NativeFunction*> out;
  for (const DefinitionEntry& entry : entries_) {
    if (const auto* fn = std::get_if<NativeFunction>(&entry)) out.push_back(fn);
  }
  return out;
}

NativeModule ModuleDefinition::toNativeModule(const std::string& name) const {
  NativeModule module;
  module.name = name;
  module.events = events();
  for (const NativeFunction* fn : functions()) module.functions.push_back(*fn);
  return module;
}

namespace {
std::atomic<DispatchQueue*> createdAsyncFunctionQueue{nullptr};
}  // namespace

DispatchQueue& asyncFunctionQueue() {
  // Never destroyed: bodies may still be queued while static destructors run at exit, and a queue
  // torn down then would join its thread from inside exit().
  static const auto* const queue = [] {
    auto* created = new std::shared_ptr<DispatchQueue>(DispatchQueue::create("modules.async-functions"));
    createdAsyncFunctionQueue.store(created->get());
    return created;
  }();
  return **queue;
}

void shutDownAsyncFunctionQueue() {
  // A run that called no asynchronous function never started the queue's thread.
  if (DispatchQueue* queue = createdAsyncFunctionQueue.load()) queue->shutdown();
}
