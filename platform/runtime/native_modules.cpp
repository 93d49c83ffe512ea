// Module functions as JavaScript calls them: argument checks, synchronous bodies, and the
// promises of asynchronous ones.
//
// The synchronous path is the hot one: the engine object's private data leads straight to the
// NativeFunction, and a call allocates only the argument vector and the argument strings.

#include <cmath>
#include <exception>

#include "platform/runtime/runtime_impl.h"

namespace {

// Up to this size a double holds every integer exactly; beyond it neighbouring integers share one
// value.
constexpr double kMaxSafeInteger = 9007199254740992.0;  // 2^53

// Goes with the words of nativeTypeName(): Dictionary takes "an " because it is shown as "object",
// while "nothing" and "any value" take no article.
const char* article(NativeType type) {
  switch (type) {
    case NativeType::Integer:
    case NativeType::Array:
    case NativeType::Dictionary: return "an ";
    case NativeType::None:
    case NativeType::Any: return "";
    default: return "a ";
  }
}

// `index` counts from 0 and the message from 1: index 0 of m.f, a Number given NaN, reads "m.f:
// argument 1 must be a number, got NaN".
std::string mismatch(const jsrt::FunctionBinding& b, size_t index, NativeType type, const std::string& got) {
  return b.qualifiedName + ": argument " + std::to_string(index + 1) + " must be " + article(type) +
         nativeTypeName(type) + ", got " + got;
}

std::string countMismatch(const jsrt::FunctionBinding& b, size_t expected, size_t got) {
  return b.qualifiedName + ": expected " + std::to_string(expected) + (expected == 1 ? " argument" : " arguments") +
         ", got " + std::to_string(got);
}

Value numberValue(double d) {
  // JavaScript has one number type, so whole values are passed on as integers: 3 becomes an
  // int64_t, 2.5 stays a double. Negative zero stays a double because an integer would lose its
  // sign, and infinities fail the size test.
  if (d == std::trunc(d) && std::fabs(d) <= kMaxSafeInteger && !(d == 0 && std::signbit(d))) {
    return Value(static_cast<int64_t>(d));
  }
  return Value(d);
}

// Converts argument `i` to `type`, or explains why not.
bool checkArgument(JSContextRef ctx, const jsrt::FunctionBinding& b, size_t i, NativeType type, JSValueRef v,
                   std::vector<Value>& out, std::string& error) {
  // A `break` means the value is of the wrong kind and leads to the common message at the end;
  // cases with a more exact reason set `error` and return. No value is coerced: the string "1" is
  // not accepted as a number.
  switch (type) {
    case NativeType::String:
      if (!JSValueIsString(ctx, v)) break;
      out.emplace_back(jsrt::stringValue(ctx, v));
      return true;
    case NativeType::Bool:
      if (!JSValueIsBoolean(ctx, v)) break;
      out.emplace_back(JSValueToBoolean(ctx, v));
      return true;
    case NativeType::Number: {
      if (!JSValueIsNumber(ctx, v)) break;
      double d = JSValueToNumber(ctx, v, nullptr);
      if (std::isnan(d)) {
        error = mismatch(b, i, type, "NaN");
        return false;
      }
      out.push_back(numberValue(d));
      return true;
    }
    case NativeType::Integer: {
      if (!JSValueIsNumber(ctx, v)) break;
      double d = JSValueToNumber(ctx, v, nullptr);
      // NaN differs from itself, so the first comparison catches it; infinities are caught by the
      // second. 2.5 is refused rather than rounded.
      if (d != std::trunc(d) || std::fabs(d) > kMaxSafeInteger) {  // NaN and infinities too
        error = mismatch(b, i, type, "number " + jsrt::toText(ctx, v));
        return false;
      }
      out.emplace_back(static_cast<int64_t>(d));
      return true;
    }
    case NativeType::Array:
      if (!JSValueIsArray(ctx, v)) break;
      [[fallthrough]];
    case NativeType::Dictionary:
      // An array that passed its own check also comes through here, hence the test of `type`.
      // Arrays and functions are objects to the engine and have to be excluded by hand.
      if (type == NativeType::Dictionary &&
          (!JSValueIsObject(ctx, v) || JSValueIsArray(ctx, v) || JSObjectIsFunction(ctx, jsrt::asObject(v)))) {
        break;
      }
      [[fallthrough]];
    case NativeType::Any:
    case NativeType::None: {
      std::optional<Value> converted;
      std::string why;
      // Conversion can fail inside an accepted array or object, so the message gives the reason
      // instead of an expected type.
      if (!jsrt::toValue(ctx, v, converted, why)) {
        error = b.qualifiedName + ": argument " + std::to_string(i + 1) + " cannot be passed: " + why;
        return false;
      }
      // An empty result without an error is passed as a default Value, which keeps the later
      // arguments at their positions.
      out.push_back(converted ? std::move(*converted) : Value());
      return true;
    }
  }
  error = mismatch(b, i, type, jsrt::kindName(ctx, v));
  return false;
}

bool checkArguments(JSContextRef ctx, const jsrt::FunctionBinding& b, size_t argc, const JSValueRef argv[],
                    std::vector<Value>& args, std::string& error) {
  const std::vector<NativeType>& types = b.function->argumentTypes;
  // The count must match exactly: there are no optional arguments, and an explicit undefined
  // counts as one.
  if (argc != types.size()) {
    error = countMismatch(b, types.size(), argc);
    return false;
  }
  args.reserve(argc);
  for (size_t i = 0; i < argc; ++i) {
    // Stops at the first bad argument. `args` may then be partly filled and must not be used.
    if (!checkArgument(ctx, b, i, types[i], argv[i], args, error)) return false;
  }
  return true;
}

// A promise tied to one pending JavaScript promise of a runtime.
struct JSPromiseState final : Promise::State {
  JSPromiseState(std::weak_ptr<jsrt::Core> core, uint64_t id) : core(std::move(core)), id(id) {}
  ~JSPromiseState() override {
    // A settled promise has already posted its outcome, and settle() removes the pending entry.
    if (settled.load()) return;
    // Nobody can settle it any more: let the engine have the resolve and reject functions back.
    jsrt::post(core.lock(), [id = id](JSRuntime::Impl& impl) { impl.releasePromise(id); });
  }
  // May run on any thread; the engine is touched only in the posted item. If the runtime is gone,
  // lock() gives null and the outcome is dropped.
  void deliver(Promise::Outcome outcome) override {
    jsrt::post(core.lock(), [id = id, outcome = std::move(outcome)](JSRuntime::Impl& impl) {
      impl.settle(id, outcome);
    });
  }
  // Weak, so native code that holds on to a promise does not keep the core alive.
  std::weak_ptr<jsrt::Core> core;
  uint64_t id;
};

// Passes the outcome to a native function instead of a script. It runs inside resolve() or
// reject(), on the caller's thread.
struct RecordingState final : Promise::State {
  explicit RecordingState(std::function<void(const Promise::Outcome&)> onSettle) : onSettle(std::move(onSettle)) {}
  void deliver(Promise::Outcome outcome) override {
    if (onSettle) onSettle(outcome);
  }
  std::function<void(const Promise::Outcome&)> onSettle;
};

}  // namespace

const char* nativeTypeName(NativeType type) {
  switch (type) {
    case NativeType::None: return "nothing";
    case NativeType::Any: return "any value";
    case NativeType::Bool: return "boolean";
    case NativeType::Number: return "number";
    case NativeType::Integer: return "integer";
    case NativeType::String: return "string";
    case NativeType::Array: return "array";
    case NativeType::Dictionary: return "object";
  }
  // Reached only by a value outside the enumeration; every named type returns above.
  return "value";
}

// ---- Promise -------------------------------------------------------------------------------

void Promise::resolve(Value value) const {
  // The exchange makes the first resolve() or reject() win, even between threads, and later ones
  // do nothing. A handle without state ignores the call.
  if (!state_ || state_->settled.exchange(true)) return;
  Outcome outcome;
  outcome.settled = true;
  outcome.value = std::move(value);
  state_->deliver(std::move(outcome));
}

void Promise::resolve() const {
  if (!state_ || state_->settled.exchange(true)) return;
  Outcome outcome;
  outcome.settled = true;
  // The value is left as Outcome makes it, so the receiver sees that none was given.
  state_->deliver(std::move(outcome));
}

void Promise::reject(std::string code, std::string message) const {
  if (!state_ || state_->settled.exchange(true)) return;
  Outcome outcome;
  outcome.settled = true;
  outcome.rejected = true;
  outcome.code = std::move(code);
  outcome.message = std::move(message);
  state_->deliver(std::move(outcome));
}

// True as soon as a call has won, which can be before the script's promise is settled on its own
// thread.
bool Promise::isSettled() const { return state_ && state_->settled.load(); }

Promise Promise::recording(std::function<void(const Outcome&)> onSettle) {
  return Promise(std::make_shared<RecordingState>(std::move(onSettle)));
}

// ---- calls ---------------------------------------------------------------------------------

JSValueRef JSRuntime::Impl::callFunction(const jsrt::FunctionBinding& binding, size_t argc, const JSValueRef argv[],
                                         JSValueRef* exception) {
  const NativeFunction& function = *binding.function;
  std::vector<Value> args;
  std::string error;
  // Checked before the split because the two kinds report failure differently: a synchronous
  // function throws, an asynchronous one returns a rejected promise.
  bool ok = checkArguments(ctx, binding, argc, argv, args, error);

  if (!function.isAsync) {
    if (!ok) {
      *exception = jsrt::makeTypeError(ctx, error);
      return JSValueMakeUndefined(ctx);
    }
    if (!function.syncBody) {
      *exception = jsrt::makeError(ctx, binding.qualifiedName + ": the function has no body");
      return JSValueMakeUndefined(ctx);
    }
    try {
      std::optional<Value> result = function.syncBody(args);
      // A function declared to return nothing gives undefined, whatever its body returned.
      if (function.resultType == NativeType::None) return JSValueMakeUndefined(ctx);
      return jsrt::toJS(ctx, result);
    } catch (const std::exception& e) {
      // Native exceptions must not unwind through the engine's frames.
      *exception = jsrt::makeError(ctx, binding.qualifiedName + ": " + e.what());
      return JSValueMakeUndefined(ctx);
    }
  }

  JSObjectRef resolve = nullptr;
  JSObjectRef reject = nullptr;
  JSObjectRef promise = JSObjectMakeDeferredPromise(ctx, &resolve, &reject, exception);
  // On failure the engine has filled `*exception`, so the script sees a throw.
  if (!promise) return JSValueMakeUndefined(ctx);
  if (!ok || !function.asyncBody) {
    JSValueRef reason = ok ? static_cast<JSValueRef>(jsrt::makeError(ctx, binding.qualifiedName + ": the function has no body"))
                           : static_cast<JSValueRef>(jsrt::makeTypeError(ctx, error));
    // Rejected directly, without an entry in `promises`, since no native code will settle it
    // later.
    call(reject, nullptr, 1, &reason);
    return promise;
  }
  uint64_t id = nextPromiseId++;
  // Stored before the body runs, so that the outcome or the release finds the entry. The two
  // functions must be protected because they are held in native memory.
  promises.emplace(id, PendingPromise{jsrt::Protected(ctx, resolve), jsrt::Protected(ctx, reject)});
  Promise handle(std::make_shared<JSPromiseState>(core, id));
  try {
    // The body may copy the handle and settle it later from another thread. Even when it settles
    // at once, the outcome is queued, so the script receives its promise first.
    function.asyncBody(std::move(args), handle);
  } catch (const std::exception& e) {
    // Has no effect if the body settled the promise before it threw.
    handle.reject("ERR_NATIVE_EXCEPTION", e.what());
  }
  return promise;
}

void JSRuntime::Impl::settle(uint64_t promiseId, const Promise::Outcome& outcome) {
  auto it = promises.find(promiseId);
  // An id that is no longer pending is ignored.
  if (it == promises.end()) return;
  // Moved out and erased before the call, so the map no longer holds the entry while script runs;
  // the local keeps both functions protected until then.
  PendingPromise pending = std::move(it->second);
  promises.erase(it);
  if (outcome.rejected) {
    JSObjectRef error = jsrt::makeError(ctx, outcome.message);
    // The script gets an Error with the message and can tell cases apart by `code`, which is
    // "ERR_NATIVE_EXCEPTION" when the body threw.
    jsrt::setProperty(ctx, error, "code", jsrt::makeString(ctx, outcome.code));
    JSValueRef reason = error;
    call(pending.reject.object(), nullptr, 1, &reason);
  } else {
    JSValueRef value = jsrt::toJS(ctx, outcome.value);
    call(pending.resolve.object(), nullptr, 1, &value);
  }
}
