// The JavaScript thread, its engine context and the globals every bundle sees: console, timers
// and the `host` object.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>

#include "platform/runtime/runtime_impl.h"

using jsrt::asObject;
using jsrt::getProperty;
using jsrt::makeError;
using jsrt::makeFunction;
using jsrt::makeString;
using jsrt::makeTypeError;
using jsrt::Protected;
using jsrt::setProperty;

namespace {

// The runtime whose context this thread owns. One context per JavaScript thread, so the globals'
// callbacks need no private data.
thread_local JSRuntime::Impl* tCurrent = nullptr;

// Entries are erased by address: locking another runtime's weak reference under the mutex could
// make this the last owner and run its destructor, which takes the mutex again.
struct Registry {
  // The weak reference means that being listed here does not keep a runtime alive.
  struct Entry {
    // Only compared, in invalidate(). The destructor gets there after the weak reference has
    // expired, so the address is what still identifies the entry.
    const JSRuntime* address;
    std::weak_ptr<JSRuntime> runtime;
  };
  std::mutex mutex;
  std::vector<Entry> runtimes;
};

// Made on first use. Initialisation of a local static is thread-safe in C++, so the first callers
// may come from different threads.
Registry& registry() {
  static Registry* const instance = new Registry;  // never destroyed: runtimes may die at exit
  return *instance;
}

// Ends the process rather than returning an error: the callers go on to use engine state that has
// no lock and belongs to one thread.
[[noreturn]] void misuse(const char* what) {
  std::fprintf(stderr, "JSRuntime::%s must be called on the JavaScript thread\n", what);
  std::abort();
}

// A native callback throws by filling `*exception`; the engine then ignores the returned value, so
// callers can return this result directly.
JSValueRef undefinedWithException(JSContextRef ctx, JSValueRef* exception, JSObjectRef error) {
  *exception = error;
  return JSValueMakeUndefined(ctx);
}

// ---- console -------------------------------------------------------------------------------

JSValueRef consoleWrite(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                        JSValueRef*) {
  // The whole line is built before the stream is locked. Pieces "a" and "b" give "a b" and a
  // newline; no arguments give an empty line.
  std::string line;
  for (size_t i = 0; i < argc; ++i) {
    if (i > 0) line += ' ';
    line += jsrt::consoleText(ctx, argv[i]);
  }
  line += '\n';
  // Flushed at once so that the line keeps its place among the log lines on standard error.
  flockfile(stdout);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  funlockfile(stdout);
  return JSValueMakeUndefined(ctx);
}

// ---- timers --------------------------------------------------------------------------------

std::chrono::milliseconds delayArgument(JSContextRef ctx, size_t argc, const JSValueRef argv[]) {
  if (argc < 2) return std::chrono::milliseconds(0);
  // With no exception slot, a value that cannot be converted comes back as NaN, which the next
  // test turns into 0.
  double ms = JSValueToNumber(ctx, argv[1], nullptr);
  if (!(ms > 0)) return std::chrono::milliseconds(0);  // NaN and negatives too
  constexpr double kMax = 2147483647.0;  // what other hosts clamp to
  // The clamp also keeps the cast in range: Infinity becomes 2147483647. Fractions are cut, so 1.9
  // becomes 1.
  return std::chrono::milliseconds(static_cast<int64_t>(std::min(ms, kMax)));
}

// Common body of setTimeout and setInterval: checks the callback, stores the timer under a new id,
// then queues it. The returned number is the id that clearTimeout and clearInterval accept.
JSValueRef addTimer(JSContextRef ctx, size_t argc, const JSValueRef argv[], JSValueRef* exception,
                    bool repeats, const char* name) {
  JSRuntime::Impl* impl = tCurrent;
  if (argc < 1 || !JSValueIsObject(ctx, argv[0]) || !JSObjectIsFunction(ctx, asObject(argv[0]))) {
    std::string got = argc < 1 ? "nothing" : jsrt::kindName(ctx, argv[0]);
    return undefinedWithException(ctx, exception,
                                  makeTypeError(ctx, std::string(name) + ": the callback must be a function, got " + got));
  }
  JSRuntime::Impl::Timer timer;
  // The timer outlives this call and sits in native memory that the engine's collector does not
  // scan, so the function and its arguments must be protected.
  timer.function = Protected(ctx, argv[0]);
  // Arguments after the delay are kept for the callback: setTimeout(f, 10, "a", "b") later calls
  // f("a", "b").
  for (size_t i = 2; i < argc; ++i) timer.arguments.emplace_back(ctx, argv[i]);
  timer.repeats = repeats;
  auto delay = delayArgument(ctx, argc, argv);
  // An interval of 0 would keep the thread busy; other hosts clamp it too.
  timer.interval = repeats ? std::max(delay, std::chrono::milliseconds(1)) : delay;
  // Stored before it is armed, because arm() looks the id up and writes the queue's own id into
  // the entry.
  uint64_t id = impl->schedule(std::move(timer));
  // The interval is read back from the map since `timer` has been moved from. setInterval(f, 0) is
  // armed with 1 ms, setTimeout(f, 0) with 0.
  impl->arm(id, repeats ? impl->timers[id].interval : delay);
  return JSValueMakeNumber(ctx, static_cast<double>(id));
}

JSValueRef setTimeoutCallback(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                              JSValueRef* exception) {
  return addTimer(ctx, argc, argv, exception, false, "setTimeout");
}

JSValueRef setIntervalCallback(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                               JSValueRef* exception) {
  return addTimer(ctx, argc, argv, exception, true, "setInterval");
}

// Serves clearTimeout and clearInterval alike, as both kinds of timer share one map and one run of
// ids. A missing or non-numeric argument is ignored without an exception.
JSValueRef clearTimerCallback(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                              JSValueRef*) {
  if (argc >= 1 && JSValueIsNumber(ctx, argv[0])) {
    double id = JSValueToNumber(ctx, argv[0], nullptr);
    // NaN, 0, negatives and fractions are dropped before the cast; otherwise 1.5 would cancel
    // timer 1.
    if (id >= 1 && id == std::trunc(id)) tCurrent->cancelTimer(static_cast<uint64_t>(id));
  }
  return JSValueMakeUndefined(ctx);
}

// ---- host ----------------------------------------------------------------------------------

bool isFunction(JSContextRef ctx, JSValueRef v) {
  return JSValueIsObject(ctx, v) && JSObjectIsFunction(ctx, asObject(v));
}

JSValueRef registerApplicationCallback(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                       const JSValueRef argv[], JSValueRef* exception) {
  if (argc < 1 || !JSValueIsString(ctx, argv[0])) {
    std::string got = argc < 1 ? "nothing" : jsrt::kindName(ctx, argv[0]);
    return undefinedWithException(
        ctx, exception, makeTypeError(ctx, "host.registerApplication: argument 1 must be a string, got " + got));
  }
  if (argc < 2 || !isFunction(ctx, argv[1])) {
    std::string got = argc < 2 ? "nothing" : jsrt::kindName(ctx, argv[1]);
    return undefinedWithException(
        ctx, exception, makeTypeError(ctx, "host.registerApplication: argument 2 must be a function, got " + got));
  }
  // Registering a name again replaces the earlier function. Nothing is called here:
  // runApplication() looks the name up later.
  tCurrent->applications[jsrt::stringValue(ctx, argv[0])] = Protected(ctx, argv[1]);
  return JSValueMakeUndefined(ctx);
}

JSValueRef moduleCallback(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                          JSValueRef* exception) {
  if (argc < 1 || !JSValueIsString(ctx, argv[0])) {
    std::string got = argc < 1 ? "nothing" : jsrt::kindName(ctx, argv[0]);
    return undefinedWithException(ctx, exception,
                                  makeTypeError(ctx, "host.module: argument 1 must be a string, got " + got));
  }
  std::string name = jsrt::stringValue(ctx, argv[0]);
  // Modules must be registered before the script asks for them; an unknown name throws instead of
  // giving undefined.
  auto it = tCurrent->modulesByName.find(name);
  if (it == tCurrent->modulesByName.end()) {
    return undefinedWithException(ctx, exception,
                                  makeError(ctx, "host.module: no native module registered under \"" + name + "\""));
  }
  return tCurrent->moduleObject(*it->second);
}

JSValueRef moduleNamesCallback(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                               JSValueRef*) {
  std::vector<JSValueRef> names;
  names.reserve(tCurrent->moduleOrder.size());
  // Names appear in the order of their first registration, and a module that was replaced keeps
  // its place.
  for (const std::string& name : tCurrent->moduleOrder) names.push_back(makeString(ctx, name));
  return JSObjectMakeArray(ctx, names.size(), names.data(), nullptr);
}

// addListener(event, fn): validates, then subscribes under `key`.
JSValueRef addListenerTo(JSContextRef ctx, const std::string& owner, const std::string& key, size_t argc,
                         const JSValueRef argv[], JSValueRef* exception) {
  if (argc < 2 || !isFunction(ctx, argv[1])) {
    std::string got = argc < 2 ? "nothing" : jsrt::kindName(ctx, argv[1]);
    return undefinedWithException(ctx, exception,
                                  makeTypeError(ctx, owner + ".addListener: argument 2 must be a function, got " + got));
  }
  // The script gets an object whose remove() ends this subscription.
  return tCurrent->subscribe(key, argv[1]);
}

JSValueRef linkingAddListenerCallback(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                      const JSValueRef argv[], JSValueRef* exception) {
  // `event` stays empty when the argument is missing or not a string, so stringValue() is applied
  // to strings only.
  std::string event = argc >= 1 && JSValueIsString(ctx, argv[0]) ? jsrt::stringValue(ctx, argv[0]) : std::string();
  if (argc < 1 || !JSValueIsString(ctx, argv[0]) || event != "url") {
    // Shows the value itself rather than its kind, so that a misspelt event name can be seen in
    // the message.
    std::string shown = argc < 1 ? std::string("nothing") : jsrt::toText(ctx, argv[0]);
    return undefinedWithException(
        ctx, exception, makeError(ctx, "host.linking.addListener: unknown event \"" + shown + "\" (only \"url\")"));
  }
  return addListenerTo(ctx, "host.linking", linkingKey(), argc, argv, exception);
}

// One callback serves the addListener of every module; moduleObject() stored the module's entry as
// the function object's private data.
JSValueRef moduleAddListenerCallback(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t argc,
                                     const JSValueRef argv[], JSValueRef* exception) {
  auto* entry = static_cast<jsrt::ModuleEntry*>(JSObjectGetPrivate(function));
  if (argc < 1 || !JSValueIsString(ctx, argv[0])) {
    std::string got = argc < 1 ? "nothing" : jsrt::kindName(ctx, argv[0]);
    return undefinedWithException(
        ctx, exception, makeTypeError(ctx, entry->name + ".addListener: argument 1 must be a string, got " + got));
  }
  std::string event = jsrt::stringValue(ctx, argv[0]);
  // An undeclared event is refused here, so a misspelt name fails at once instead of leaving a
  // listener that is never called.
  if (!entry->events.count(event)) {
    return undefinedWithException(
        ctx, exception, makeError(ctx, entry->name + ".addListener: the module declares no event \"" + event + "\""));
  }
  return addListenerTo(ctx, entry->name, eventKey(entry->name, event), argc, argv, exception);
}

JSValueRef removeCallback(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t, const JSValueRef[],
                          JSValueRef*) {
  // The private data is the subscription id itself, cast to a pointer by subscribe(), and must not
  // be dereferenced. A second remove() finds no such id and does nothing.
  tCurrent->unsubscribe(reinterpret_cast<uintptr_t>(JSObjectGetPrivate(function)));
  return JSValueMakeUndefined(ctx);
}

JSValueRef nativeFunctionCallback(JSContextRef, JSObjectRef function, JSObjectRef, size_t argc,
                                  const JSValueRef argv[], JSValueRef* exception) {
  // The binding carries its runtime as well as the function, so this path needs no lookup by name.
  auto* binding = static_cast<const jsrt::FunctionBinding*>(JSObjectGetPrivate(function));
  return binding->impl->callFunction(*binding, argc, argv, exception);
}

// The caller owns the returned class and must release it, as teardown() does for all three. The
// attribute stops the engine from making a prototype for the class; makeCallable() sets
// Function.prototype instead.
JSClassRef callableClass(JSObjectCallAsFunctionCallback callback) {
  JSClassDefinition definition = kJSClassDefinitionEmpty;
  definition.className = "Function";
  definition.attributes = kJSClassAttributeNoAutomaticPrototype;
  definition.callAsFunction = callback;
  return JSClassCreate(&definition);
}

// Puts a newline and four spaces before each non-empty line: "a\n\nb" becomes "\n    a\n    b". An
// empty stack gives an empty string, so the result can be appended to a message as it is.
std::string indentedStack(const std::string& stack) {
  std::string out;
  size_t start = 0;
  while (start < stack.size()) {
    size_t end = stack.find('\n', start);
    if (end == std::string::npos) end = stack.size();
    if (end > start) {
      out += "\n    ";
      out.append(stack, start, end - start);
    }
    // Steps over the newline. After the last line this lies past the end, which ends the loop.
    start = end + 1;
  }
  return out;
}

}  // namespace

// ---- Core ----------------------------------------------------------------------------------

void jsrt::post(const std::shared_ptr<Core>& core, std::function<void(JSRuntime::Impl&)> work) {
  // A null core is allowed, so callers can pass the result of weak_ptr::lock() directly.
  if (!core || core->dead.load()) return;
  auto queue = core->queue.lock();
  if (!queue) return;
  // The item owns the core, so `dead` can still be read when the runtime itself is gone.
  queue->async([core, work = std::move(work)] {
    // Checked again because the runtime may be invalidated between queueing and running. Teardown
    // runs on this same thread, so no other thread can free the context while `work` uses it.
    if (!core->dead.load()) work(*core->impl);
  });
}

// ---- Impl ----------------------------------------------------------------------------------

void JSRuntime::Impl::start() {
  // Until this has run `ctx` is null, which is why the public methods test it before they touch
  // the engine.
  ctx = JSGlobalContextCreate(nullptr);
  // Must be set before any script runs: the global callbacks find their runtime through it alone.
  tCurrent = this;
  // These three kinds of function need private data to know which native function, module or
  // subscription they stand for, hence classes of their own.
  functionClass = callableClass(&nativeFunctionCallback);
  addListenerClass = callableClass(&moduleAddListenerCallback);
  removeClass = callableClass(&removeCallback);

  JSObjectRef global = JSContextGetGlobalObject(ctx);
  JSValueRef functionCtor = getProperty(ctx, global, "Function");
  // Fetched before any bundle runs, so a script that later replaces the global Function does not
  // change what makeCallable() uses.
  functionPrototype = Protected(ctx, getProperty(ctx, asObject(functionCtor), "prototype"));

  JSObjectRef console = JSObjectMake(ctx, nullptr, nullptr);
  for (const char* level : {"log", "info", "warn", "error", "debug"}) {
    // The five levels share one callback, so they all write to standard output in the same form,
    // with no level shown.
    setProperty(ctx, console, level, makeFunction(ctx, level, &consoleWrite));
  }
  // DontEnum keeps the added globals out of for...in loops over the global object.
  setProperty(ctx, global, "console", console, kJSPropertyAttributeDontEnum);

  setProperty(ctx, global, "setTimeout", makeFunction(ctx, "setTimeout", &setTimeoutCallback),
              kJSPropertyAttributeDontEnum);
  setProperty(ctx, global, "setInterval", makeFunction(ctx, "setInterval", &setIntervalCallback),
              kJSPropertyAttributeDontEnum);
  setProperty(ctx, global, "clearTimeout", makeFunction(ctx, "clearTimeout", &clearTimerCallback),
              kJSPropertyAttributeDontEnum);
  setProperty(ctx, global, "clearInterval", makeFunction(ctx, "clearInterval", &clearTimerCallback),
              kJSPropertyAttributeDontEnum);

  JSObjectRef host = JSObjectMake(ctx, nullptr, nullptr);
  setProperty(ctx, host, "registerApplication",
              makeFunction(ctx, "registerApplication", &registerApplicationCallback));
  setProperty(ctx, host, "module", makeFunction(ctx, "module", &moduleCallback));
  setProperty(ctx, host, "moduleNames", makeFunction(ctx, "moduleNames", &moduleNamesCallback));
  JSObjectRef linking = JSObjectMake(ctx, nullptr, nullptr);
  setProperty(ctx, linking, "addListener", makeFunction(ctx, "addListener", &linkingAddListenerCallback));
  setProperty(ctx, host, "linking", linking);
  setProperty(ctx, global, "host", host, kJSPropertyAttributeDontEnum);
}

void JSRuntime::Impl::teardown() {
  // The context is null when the runtime was invalidated before start() had its turn; then there
  // is nothing to undo.
  if (!ctx) return;
  // Every protected value goes before the context does.
  listeners.clear();
  subscriptionKeys.clear();
  // The queue holds its own item for each armed timer, so clearing the map alone would leave those
  // items waiting.
  for (auto& [id, timer] : timers) queue->cancel(timer.queueId);
  timers.clear();
  promises.clear();
  applications.clear();
  // Only the JavaScript objects are let go here; the entries themselves must last until the
  // context is released.
  for (auto& entry : modules) entry->object.reset();
  modulesByName.clear();
  functionPrototype.reset();
  JSGlobalContextRelease(ctx);
  ctx = nullptr;
  JSClassRelease(functionClass);
  JSClassRelease(addListenerClass);
  JSClassRelease(removeClass);
  functionClass = addListenerClass = removeClass = nullptr;
  // Freed after the context, because the functions made by moduleObject() hold raw pointers to
  // these entries and their bindings.
  modules.clear();
  if (tCurrent == this) tCurrent = nullptr;
}

// Takes whatever the script threw, which need not be an Error, writes it with its stack as a note
// and asks for exit status 1.
void JSRuntime::Impl::reportUncaught(JSValueRef exception) {
  std::string message = jsrt::toText(ctx, exception);
  std::string stack;
  if (JSValueIsObject(ctx, exception)) {
    JSObjectRef error = asObject(exception);
    JSValueRef s = getProperty(ctx, error, "stack");
    // A script can throw an object whose `stack` is anything, so only a string is used.
    if (JSValueIsString(ctx, s)) stack = jsrt::stringValue(ctx, s);
    if (stack.empty()) {
      // Syntax errors carry no stack, only where they are.
      JSValueRef url = getProperty(ctx, error, "sourceURL");
      JSValueRef line = getProperty(ctx, error, "line");
      if (JSValueIsNumber(ctx, line)) {
        stack = "at " + (JSValueIsString(ctx, url) ? jsrt::stringValue(ctx, url) : std::string("<anonymous>")) +
                ":" + jsrt::toText(ctx, line);
      }
    }
  }
  sim::note("uncaught JavaScript error: " + message + indentedStack(stack));
  sim::requestExit(1);
}

// Callers get no exception to handle: it is reported here and they see false. The function's own
// result is dropped. A null `thisObject` makes the engine use the global object.
bool JSRuntime::Impl::call(JSObjectRef function, JSObjectRef thisObject, size_t argc, const JSValueRef argv[]) {
  JSValueRef exception = nullptr;
  JSObjectCallAsFunction(ctx, function, thisObject, argc, argv, &exception);
  if (exception) {
    reportUncaught(exception);
    return false;
  }
  return true;
}

// `data` is borrowed: the engine object keeps the raw pointer, so it must stay valid for as long
// as a script can call the function.
JSObjectRef JSRuntime::Impl::makeCallable(JSClassRef cls, void* data, const std::string& name) {
  JSObjectRef object = JSObjectMake(ctx, cls, data);
  // Defined while the prototype is still a plain object: Function.prototype.name is read-only
  // and would refuse an ordinary assignment.
  setProperty(ctx, object, "name", makeString(ctx, name),
              kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontEnum);
  // With Function.prototype behind it, the object has call, apply and bind like an ordinary
  // function.
  JSObjectSetPrototype(ctx, object, functionPrototype.get());
  return object;
}

// The JavaScript side of a module is made when the script first asks for it: an application
// registers dozens of modules at start-up and uses a few.
JSObjectRef JSRuntime::Impl::moduleObject(jsrt::ModuleEntry& entry) {
  // Later requests get the same object, so properties a script has put on it are still there.
  if (entry.object.get()) return entry.object.object();
  JSObjectRef object = JSObjectMake(ctx, nullptr, nullptr);
  for (const NativeFunction& function : entry.module.functions) {
    // Each binding has its own allocation so that its address stays the same when `bindings`
    // grows. `&function` points into the entry's function list, which therefore must not change
    // afterwards.
    auto binding = std::make_unique<jsrt::FunctionBinding>(
        jsrt::FunctionBinding{this, &function, entry.name + "." + function.name});
    JSObjectRef callable = makeCallable(functionClass, binding.get(), function.name);
    jsrt::JSString key(function.name);
    JSObjectSetProperty(ctx, object, key.get(), callable, kJSPropertyAttributeNone, nullptr);
    entry.bindings.push_back(std::move(binding));
  }
  setProperty(ctx, object, "addListener", makeCallable(addListenerClass, &entry, "addListener"));
  // Protected so that the cached object survives collection even when the script keeps no
  // reference to it.
  entry.object = Protected(ctx, object);
  return object;
}

void JSRuntime::Impl::registerModule(const std::string& name, NativeModule module) {
  auto entry = std::make_unique<jsrt::ModuleEntry>();
  entry->name = name;
  entry->module = std::move(module);
  // Kept as a set for the check that moduleAddListenerCallback makes on each subscription.
  entry->events.insert(entry->module.events.begin(), entry->module.events.end());

  // A new name is also appended to the order; a known one is only pointed at the new entry.
  // Registering "a", "b", "a" leaves the order "a", "b", with "a" leading to the third entry.
  auto [it, inserted] = modulesByName.try_emplace(name, entry.get());
  if (inserted) {
    moduleOrder.push_back(name);
  } else {
    it->second = entry.get();
  }
  // A replaced entry stays here until teardown(), because a script may still hold its object,
  // whose functions point into it.
  modules.push_back(std::move(entry));
}

// Records the listener twice: by key for dispatch() and by id for removal. The two maps must
// change together, since dispatch() takes a missing id to mean that the listener was removed.
JSObjectRef JSRuntime::Impl::subscribe(const std::string& key, JSValueRef function) {
  uint64_t id = nextSubscriptionId++;
  listeners[key].push_back(Listener{id, Protected(ctx, function)});
  subscriptionKeys.emplace(id, key);
  JSObjectRef subscription = JSObjectMake(ctx, nullptr, nullptr);
  // The id travels inside the function's data pointer, so there is no allocation to free.
  setProperty(ctx, subscription, "remove",
              makeCallable(removeClass, reinterpret_cast<void*>(static_cast<uintptr_t>(id)), "remove"));
  return subscription;
}

void JSRuntime::Impl::unsubscribe(uint64_t id) {
  auto key = subscriptionKeys.find(id);
  if (key == subscriptionKeys.end()) return;
  auto list = listeners.find(key->second);
  if (list != listeners.end()) {
    auto& v = list->second;
    std::erase_if(v, [id](const Listener& l) { return l.id == id; });
    // Empty lists are erased so that sendEvent() and emitURL() can learn from count(key) whether
    // there is a listener.
    if (v.empty()) listeners.erase(list);
  }
  subscriptionKeys.erase(key);
}

void JSRuntime::Impl::dispatch(const std::string& key, JSValueRef body) {
  auto list = listeners.find(key);
  if (list == listeners.end()) return;
  // Listeners added while dispatching wait for the next event; removed ones are skipped.
  std::vector<std::pair<uint64_t, JSObjectRef>> snapshot;
  // The copy is needed because a callback may add or remove listeners, which can move the vector
  // or erase it.
  snapshot.reserve(list->second.size());
  for (const Listener& l : list->second) snapshot.emplace_back(l.id, l.function.object());
  for (const auto& [id, function] : snapshot) {
    // If listener 1 removes listener 2, the id of 2 is gone by now. Its function is no longer
    // protected either, so the pointer in the snapshot must not be used.
    if (!subscriptionKeys.count(id)) continue;
    // All listeners receive the same body object, so a change made by one is seen by the next. An
    // exception in one does not stop the loop.
    call(function, nullptr, 1, &body);
  }
}

uint64_t JSRuntime::Impl::schedule(Timer timer) {
  uint64_t id = nextTimerId++;
  timers.emplace(id, std::move(timer));
  return id;
}

void JSRuntime::Impl::arm(uint64_t id, std::chrono::milliseconds delay) {
  auto it = timers.find(id);
  if (it == timers.end()) return;
  // Captures the core and the id instead of the entry, as the item may come due after the timer
  // was cleared or the runtime invalidated.
  it->second.queueId = queue->asyncAfter(delay, [core = core, id] {
    if (!core->dead.load()) core->impl->fire(id);
  });
}

void JSRuntime::Impl::fire(uint64_t id) {
  auto it = timers.find(id);
  // A timer cleared in the meantime is no longer in the map.
  if (it == timers.end()) return;
  std::vector<JSValueRef> argv;
  argv.reserve(it->second.arguments.size());
  for (const Protected& a : it->second.arguments) argv.push_back(a.get());
  if (!it->second.repeats) {
    // A one-shot timer leaves the map before its call, so clearing itself from the callback does
    // nothing. The local keeps the function and arguments protected until the call returns.
    Timer timer = std::move(it->second);
    timers.erase(it);
    call(timer.function.object(), nullptr, argv.size(), argv.data());
    return;
  }
  // The interval stays registered while it runs, so that it may clear itself; the engine keeps
  // the running function and its arguments alive even then.
  auto interval = it->second.interval;
  call(it->second.function.object(), nullptr, argv.size(), argv.data());
  // Looked up again because the callback may have cleared the timer, which makes `it` invalid. The
  // next wait starts only now: an interval of 100 ms whose callback takes 30 ms fires about every
  // 130 ms.
  if (timers.count(id)) arm(id, interval);
}

void JSRuntime::Impl::cancelTimer(uint64_t id) {
  auto it = timers.find(id);
  if (it == timers.end()) return;
  queue->cancel(it->second.queueId);
  timers.erase(it);
}

// ---- JSRuntime -----------------------------------------------------------------------------

JSRuntime::JSRuntime(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::shared_ptr<JSRuntime> JSRuntime::create() {
  auto impl = std::make_unique<Impl>();
  impl->queue = DispatchQueue::create("js");
  impl->core = std::make_shared<jsrt::Core>();
  impl->core->queue = impl->queue;
  // A raw pointer, which stays right when the unique_ptr moves below because the Impl itself does
  // not move. `dead` tells when it may no longer be followed.
  impl->core->impl = impl.get();
  auto runtime = std::make_shared<JSRuntime>(std::move(impl));
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Entries whose runtime has expired are dropped whenever a new one is added.
    std::erase_if(r.runtimes, [](const Registry::Entry& e) { return e.runtime.expired(); });
    r.runtimes.push_back({runtime.get(), runtime});
  }
  // The context is made on its own thread, first in line; the creator does not wait for it.
  jsrt::post(runtime->impl_->core, [](Impl& impl) { impl.start(); });
  return runtime;
}

// Does nothing more if invalidate() was already called. The last owner may let go on the
// JavaScript thread, a case invalidate() handles.
JSRuntime::~JSRuntime() { invalidate(); }

// May be called from other threads; work posted after invalidation is dropped without notice.
void JSRuntime::post(std::function<void()> work) {
  jsrt::post(impl_->core, [work = std::move(work)](Impl&) { work(); });
}

bool JSRuntime::isCurrentThread() const { return impl_->queue->isCurrent(); }

void JSRuntime::registerModule(const std::string& name, NativeModule module) {
  if (!isCurrentThread()) misuse("registerModule");
  // After invalidation, or before start() has run, the module is dropped silently.
  if (!impl_->ctx) return;
  impl_->registerModule(name, std::move(module));
}

std::vector<std::string> JSRuntime::moduleNames() const {
  if (!isCurrentThread()) misuse("moduleNames");
  return impl_->moduleOrder;
}

void JSRuntime::sendEvent(const std::string& moduleName, const std::string& eventName, Value body) {
  jsrt::post(impl_->core, [key = eventKey(moduleName, eventName), body = std::move(body)](Impl& impl) {
    // With no listener the event is dropped, not kept for a later one, and the body is not
    // converted.
    if (!impl.ctx || !impl.listeners.count(key)) return;
    impl.dispatch(key, jsrt::toJS(impl.ctx, body));
  });
}

void JSRuntime::emitURL(const std::string& urlText) {
  // The text is copied into the item, because the caller's string may be gone when it runs.
  jsrt::post(impl_->core, [urlText](Impl& impl) {
    if (!impl.ctx || !impl.listeners.count(linkingKey())) return;
    JSObjectRef body = JSObjectMake(impl.ctx, nullptr, nullptr);
    setProperty(impl.ctx, body, "url", makeString(impl.ctx, urlText));
    impl.dispatch(linkingKey(), body);
  });
}

bool JSRuntime::evaluateScript(const std::string& source, const std::string& sourceURL) {
  if (!isCurrentThread()) misuse("evaluateScript");
  Impl& impl = *impl_;
  if (!impl.ctx) return false;
  jsrt::JSString script(source);
  jsrt::JSString url(sourceURL);
  JSValueRef exception = nullptr;
  // The 1 is the number given to the script's first line, so the lines in error reports match the
  // source.
  JSEvaluateScript(impl.ctx, script.get(), nullptr, url.get(), 1, &exception);
  if (exception) {
    impl.reportUncaught(exception);
    return false;
  }
  return true;
}

void JSRuntime::runApplication(const std::string& name, const std::optional<Dictionary>& launchOptions) {
  if (!isCurrentThread()) misuse("runApplication");
  Impl& impl = *impl_;
  if (!impl.ctx) return;
  // The bundle must have been evaluated first, as that is when host.registerApplication fills this
  // map.
  auto app = impl.applications.find(name);
  if (app == impl.applications.end()) {
    sim::note("no JavaScript application registered under \"" + name + "\"");
    sim::requestExit(1);
    return;
  }
  JSObjectRef props = JSObjectMake(impl.ctx, nullptr, nullptr);
  // The property is always present, and null when there are no options, so the script can read it
  // without checking that it exists.
  setProperty(impl.ctx, props, "launchOptions",
              launchOptions ? static_cast<JSValueRef>(jsrt::toJSObject(impl.ctx, *launchOptions))
                            : JSValueMakeNull(impl.ctx));
  JSValueRef argument = props;
  impl.call(app->second.object(), nullptr, 1, &argument);
}

void JSRuntime::invalidate() {
  Impl& impl = *impl_;
  // The exchange lets one caller through. Another one returns at once, possibly before the
  // teardown has finished.
  if (impl.core->dead.exchange(true)) return;
  {
    // Taken off the list before the teardown, so all() stops handing this runtime out.
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::erase_if(r.runtimes, [this](const Registry::Entry& e) { return e.address == this; });
  }
  // Waiting for the queue on its own thread would block for good, so here the teardown runs
  // directly.
  if (impl.queue->isCurrent()) {
    impl.teardown();
    impl.queue->shutdown();  // the queue lets its thread go once this item returns
    return;
  }
  // `dead` makes every item still queued a no-op; the teardown itself must still run.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  // Goes straight to the queue because jsrt::post() drops work once `dead` is set. The reference
  // to `impl` holds since this call waits below.
  impl.queue->async([&impl, done] {
    impl.teardown();
    done->set_value();
  });
  finished.wait();  // a dropped item breaks the promise, which ends the wait too
  impl.queue->shutdown();
}

std::vector<std::shared_ptr<JSRuntime>> JSRuntime::all() {
  std::vector<std::shared_ptr<JSRuntime>> alive;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (const auto& entry : r.runtimes) {
    // Runtimes in the list are not yet invalidated, so a last owner here never re-enters.
    if (auto runtime = entry.runtime.lock()) {
      // Covers a runtime that invalidate() has marked dead but not yet taken off the list.
      if (!runtime->impl_->core->dead.load()) alive.push_back(std::move(runtime));
    }
  }
  return alive;
}

void JSRuntime::invalidateAll() {
  // all() returns strong references and has released the registry mutex by then, which matters
  // because invalidate() locks it.
  for (const auto& runtime : all()) runtime->invalidate();
}
