// The inside of JSRuntime, private to the runtime.
//
// Threads: `Core` is the one piece other threads may hold (promises, events, posted work); it
// outlives the engine so that a late settlement or event finds the runtime gone and is dropped.
// Everything in `JSRuntime::Impl` beyond `queue` and `core` is touched on the JavaScript thread
// only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/runtime/js_engine.h"
#include "platform/runtime/runtime.h"

namespace jsrt {

struct Core {
  std::weak_ptr<DispatchQueue> queue;
  std::atomic<bool> dead{false};
  // Valid on the JavaScript thread while `dead` is false: the engine is torn down on that
  // thread, after `dead` is set, before the Impl dies.
  JSRuntime::Impl* impl = nullptr;
};

// Runs `work` on the JavaScript thread, unless the runtime is gone by then.
void post(const std::shared_ptr<Core>& core, std::function<void(JSRuntime::Impl&)> work);

// A module function as JavaScript holds it: the engine object's private data.
struct FunctionBinding {
  JSRuntime::Impl* impl;
  const NativeFunction* function;
  std::string qualifiedName;  // "Module.function", for messages
};

struct ModuleEntry {
  std::string name;
  NativeModule module;
  std::unordered_set<std::string> events;
  std::vector<std::unique_ptr<FunctionBinding>> bindings;
  Protected object;
};

}  // namespace jsrt

struct Promise::State {
  virtual ~State() = default;
  // Called once, by the first settlement, on the settling thread.
  virtual void deliver(Outcome outcome) = 0;
  std::atomic<bool> settled{false};
};

struct JSRuntime::Impl {
  struct Listener {
    uint64_t id;
    jsrt::Protected function;
  };
  struct Timer {
    jsrt::Protected function;
    std::vector<jsrt::Protected> arguments;
    std::chrono::milliseconds interval{0};
    bool repeats = false;
    DispatchQueue::TimerId queueId = 0;
  };
  struct PendingPromise {
    jsrt::Protected resolve;
    jsrt::Protected reject;
  };

  std::shared_ptr<DispatchQueue> queue;
  std::shared_ptr<jsrt::Core> core;

  JSGlobalContextRef ctx = nullptr;
  JSClassRef functionClass = nullptr;     // module functions: private data is a FunctionBinding
  JSClassRef addListenerClass = nullptr;  // a module's addListener: private data is its ModuleEntry
  JSClassRef removeClass = nullptr;       // a subscription's remove: private data is its id
  jsrt::Protected functionPrototype;

  // Every module ever registered stays until teardown: JavaScript may still hold the functions of
  // one that a later registration replaced.
  std::vector<std::unique_ptr<jsrt::ModuleEntry>> modules;
  std::unordered_map<std::string, jsrt::ModuleEntry*> modulesByName;
  std::vector<std::string> moduleOrder;

  std::unordered_map<std::string, jsrt::Protected> applications;

  // Listener lists by key: "module\nevent", or "\nurl" for host.linking.
  std::unordered_map<std::string, std::vector<Listener>> listeners;
  std::unordered_map<uint64_t, std::string> subscriptionKeys;
  uint64_t nextSubscriptionId = 1;

  std::unordered_map<uint64_t, Timer> timers;
  uint64_t nextTimerId = 1;

  std::unordered_map<uint64_t, PendingPromise> promises;
  uint64_t nextPromiseId = 1;

  // JavaScript thread.
  void start();
  void teardown();
  void reportUncaught(JSValueRef exception);
  // Calls a function; an exception is reported as uncaught. Answers whether it returned.
  bool call(JSObjectRef function, JSObjectRef thisObject, size_t argc, const JSValueRef argv[]);
  JSObjectRef makeCallable(JSClassRef cls, void* data, const std::string& name);

  void registerModule(const std::string& name, NativeModule module);
  // The module's JavaScript object, made on first use.
  JSObjectRef moduleObject(jsrt::ModuleEntry& entry);
  JSObjectRef subscribe(const std::string& key, JSValueRef function);
  void unsubscribe(uint64_t id);
  void dispatch(const std::string& key, JSValueRef body);

  uint64_t schedule(Timer timer);
  void arm(uint64_t id, std::chrono::milliseconds delay);
  void fire(uint64_t id);
  void cancelTimer(uint64_t id);

  // Module functions (native_modules.cpp).
  JSValueRef callFunction(const jsrt::FunctionBinding& binding, size_t argc, const JSValueRef argv[],
                          JSValueRef* exception);
  void settle(uint64_t promiseId, const Promise::Outcome& outcome);
  void releasePromise(uint64_t promiseId) { promises.erase(promiseId); }
};

// Listener keys.
inline std::string eventKey(const std::string& module, const std::string& event) { return module + '\n' + event; }
inline const std::string& linkingKey() {
  static const std::string key = "\nurl";
  return key;
}
