// Calls from JavaScript into the payment bridge module, through the runtime, in one run:
//  - sync-call: `setAlipayScheme(s)` in a JavaScript loop against a bare engine callback that copies
//    the same string; prints `ratio sync-call = X (goal <= 1.5)` (ratio of the medians per call);
//  - is-installed round trip: `isAlipayInstalled()` from the call to the settled promise; prints
//    `time is-installed-roundtrip = X us` (median).
// The script times its own loop with a native clock and reports the time per call back to native,
// so the cost of posting work to the JavaScript thread stays out of the numbers.
#include <JavaScriptCore/JavaScript.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench_support.h"

#include "payment-bridge/ExpoAlipayModule.h"
#include "platform/modules/modules.h"
#include "platform/runtime/runtime.h"

namespace {

constexpr int kSyncCallsPerLoop = 100000;
constexpr int kRoundTripsPerLoop = 500;
// 30 loops of each, in 10 short rounds of 3 in shuffled order: a burst of load elsewhere on the
// machine then hits both sides alike.
constexpr int kRepetitions = 10;
constexpr int kIterations = 3;

// The same loops run on both sides; only `target` and `clock` differ.
constexpr const char* kLoops = R"JS(
globalThis.benchSyncLoop = function (target, clock, n) {
  var scheme = "paymenthost";
  var start = clock.now();
  for (var i = 0; i < n; i++) target.setAlipayScheme(scheme);
  clock.report((clock.now() - start) / n);
};
globalThis.benchRoundTrip = function (target, clock, n) {
  var left = n;
  var start = clock.now();
  function next() {
    if (left-- === 0) {
      clock.report((clock.now() - start) / n);
      return;
    }
    target.isAlipayInstalled().then(next);
  }
  next();
};
)JS";

// Nanoseconds since the first call: small enough to stay exact in a double.
double nowNs() {
  static const auto base = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - base).count();
}

// What the scripts report (nanoseconds per call), handed from the JavaScript thread to the
// benchmark thread.
class Reports {
 public:
  void push(double ns) {
    std::lock_guard lock(mutex_);
    values_.push_back(ns);
    ready_.notify_one();
  }
  double next() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !values_.empty(); });
    double v = values_.front();
    values_.pop_front();
    return v;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<double> values_;
};

Reports& reports() {
  static Reports r;
  return r;
}

struct Samples {
  std::vector<double> bare, module, roundTrip;
  bool failed = false;
};
Samples& samples() {
  static Samples s;
  return s;
}

// Runs one loop (which reports once) per benchmark iteration and records its time per call.
template <class RunLoop>
void timeLoops(benchmark::State& state, std::vector<double>& out, RunLoop runLoop) {
  runLoop();  // lets the engine compile the loop before it is timed
  reports().next();
  for (auto _ : state) {
    runLoop();
    double ns = reports().next();
    state.SetIterationTime(ns * 1e-9);
    out.push_back(ns);
  }
}

// ---------------------------------------------------------------------------------------------
// The bare side: a context of our own with plain callbacks.

JSStringRef jsString(const char* text) { return JSStringCreateWithUTF8CString(text); }

std::string copied;

JSValueRef bareCopyString(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                          JSValueRef* exception) {
  if (argc < 1) return JSValueMakeUndefined(ctx);
  JSStringRef s = JSValueToStringCopy(ctx, argv[0], exception);
  if (!s) return JSValueMakeUndefined(ctx);
  std::string text(JSStringGetMaximumUTF8CStringSize(s), '\0');
  text.resize(JSStringGetUTF8CString(s, text.data(), text.size()) - 1);
  JSStringRelease(s);
  copied = std::move(text);
  return JSValueMakeUndefined(ctx);
}

JSValueRef bareNow(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
  return JSValueMakeNumber(ctx, nowNs());
}

JSValueRef bareReport(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                      JSValueRef* exception) {
  if (argc >= 1) reports().push(JSValueToNumber(ctx, argv[0], exception));
  return JSValueMakeUndefined(ctx);
}

void setFunction(JSContextRef ctx, JSObjectRef object, const char* name, JSObjectCallAsFunctionCallback fn) {
  JSStringRef key = jsString(name);
  JSObjectSetProperty(ctx, object, key, JSObjectMakeFunctionWithCallback(ctx, key, fn), kJSPropertyAttributeNone,
                      nullptr);
  JSStringRelease(key);
}

bool bareEvaluate(JSGlobalContextRef ctx, const char* source) {
  JSStringRef s = jsString(source);
  JSValueRef exception = nullptr;
  JSEvaluateScript(ctx, s, nullptr, nullptr, 1, &exception);
  JSStringRelease(s);
  return exception == nullptr;
}

void BM_SyncCallBareEngine(benchmark::State& state) {
  JSGlobalContextRef ctx = JSGlobalContextCreate(nullptr);
  JSObjectRef global = JSContextGetGlobalObject(ctx);
  JSObjectRef target = JSObjectMake(ctx, nullptr, nullptr);
  JSObjectRef clock = JSObjectMake(ctx, nullptr, nullptr);
  setFunction(ctx, target, "setAlipayScheme", bareCopyString);
  setFunction(ctx, clock, "now", bareNow);
  setFunction(ctx, clock, "report", bareReport);
  JSStringRef name = jsString("bare");
  JSObjectSetProperty(ctx, global, name, target, kJSPropertyAttributeNone, nullptr);
  JSStringRelease(name);
  name = jsString("clock");
  JSObjectSetProperty(ctx, global, name, clock, kJSPropertyAttributeNone, nullptr);
  JSStringRelease(name);

  std::string loop = "benchSyncLoop(bare, clock, " + std::to_string(kSyncCallsPerLoop) + ");";
  if (!bareEvaluate(ctx, kLoops)) {
    state.SkipWithError("the bare engine's script threw");
    samples().failed = true;
  } else {
    timeLoops(state, samples().bare, [&] { bareEvaluate(ctx, loop.c_str()); });
  }
  JSGlobalContextRelease(ctx);
}

// ---------------------------------------------------------------------------------------------
// The subject: the runtime with the payment bridge module and a clock module.

NativeModule clockModule() {
  return ModuleDefinition(Name("BenchClock"), Function("now", []() -> double { return nowNs(); }),
                          Function("report", [](double ns) { reports().push(ns); }))
      .toNativeModule("BenchClock");
}

// One runtime for every subject benchmark, with the modules registered and the loops defined.
struct Subject {
  std::shared_ptr<JSRuntime> runtime;
  std::shared_ptr<AppContext> appContext;
  std::shared_ptr<ExpoAlipayModule> module;
  bool ready = false;

  Subject() {
    runtime = JSRuntime::create();
    appContext = std::make_shared<AppContext>(AppCodeSignEntitlements{});
    module = std::make_shared<ExpoAlipayModule>(appContext);
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    runtime->post([&] {
      runtime->registerModule("ExpoAlipay", module->definition().toNativeModule("ExpoAlipay"));
      runtime->registerModule("BenchClock", clockModule());
      bool ok = runtime->evaluateScript(kLoops, "bench-loops.js");
      std::lock_guard lock(m);
      ready = ok;
      done = true;
      cv.notify_one();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
  }
  ~Subject() { runtime->invalidate(); }

  void run(const std::string& call) {
    runtime->post([this, call] { runtime->evaluateScript(call, "bench-call.js"); });
  }
};

// Created on first use and destroyed at the end of main, while the platform is still whole.
std::unique_ptr<Subject> theSubject;
Subject& subject() {
  if (!theSubject) theSubject = std::make_unique<Subject>();
  return *theSubject;
}

constexpr const char* kModules = "host.module(\"ExpoAlipay\"), host.module(\"BenchClock\")";

// Times `loopFunction(modules, count)` in the subject's runtime into `out`.
void timeSubjectLoops(benchmark::State& state, std::vector<double>& out, const char* loopFunction, int count) {
  if (!subject().ready) {
    state.SkipWithError("the runtime could not define the loops");
    samples().failed = true;
    return;
  }
  std::string loop = std::string(loopFunction) + "(" + kModules + ", " + std::to_string(count) + ");";
  timeLoops(state, out, [&] { subject().run(loop); });
}

void BM_SyncCallModule(benchmark::State& state) {
  timeSubjectLoops(state, samples().module, "benchSyncLoop", kSyncCallsPerLoop);
}

void BM_IsInstalledRoundTrip(benchmark::State& state) {
  timeSubjectLoops(state, samples().roundTrip, "benchRoundTrip", kRoundTripsPerLoop);
}

BENCHMARK(BM_SyncCallBareEngine)->Iterations(kIterations)->UseManualTime()->Unit(benchmark::kNanosecond);
BENCHMARK(BM_SyncCallModule)->Iterations(kIterations)->UseManualTime()->Unit(benchmark::kNanosecond);
BENCHMARK(BM_IsInstalledRoundTrip)->Iterations(kIterations)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (!bench::runInterleaved(argc, argv, kRepetitions)) return 1;
  theSubject.reset();
  const Samples& s = samples();
  if (s.failed) return 1;
  if (!s.bare.empty() && !s.module.empty()) {
    std::printf("median sync call: module %.1f ns, bare engine %.1f ns\n", bench::median(s.module), bench::median(s.bare));
    std::printf("ratio sync-call = %.2f (goal <= 1.5)\n", bench::median(s.module) / bench::median(s.bare));
  }
  if (!s.roundTrip.empty()) std::printf("time is-installed-roundtrip = %.2f us\n", bench::median(s.roundTrip) / 1e3);
  return 0;
}
