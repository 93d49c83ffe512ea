// The globals a bundle sees: console, timers, host, and the uncaught-error path.

#include <gmock/gmock.h>

#include "runtime_test_support.h"

using runtime_test::CapturedFd;
using runtime_test::onJS;
using runtime_test::RuntimeTest;
using runtime_test::syncFunction;
using ::testing::HasSubstr;

namespace {

using GlobalsTest = RuntimeTest;

// Runs scripts in a live JSRuntime and checks what leaves it by three routes: values given to
// Test.report, text captured from descriptors 1 and 2, and the status held by sim::exitRequested.
// The fixture's eval waits for the script itself, so synchronous effects are visible once it
// returns, while timer results need reports.waitFor. Calls that belong on the runtime's thread go
// through onJS. The uncaught-error cases come from a table run by one parameterized test, and the
// last tests create their own runtimes to cover shutdown.
TEST_F(GlobalsTest, ConsoleWritesOneLinePerCallToStandardOutput) {
  CapturedFd out(1);
  ASSERT_TRUE(eval(R"(
    console.log("text", 1, 2.5, {k: [1, "v"]}, null, undefined, true, function named() {});
    console.info("info");
    console.warn("warn", "two");
    console.error();
    console.debug("multi\nline");
  )"));
  // The five console methods share descriptor 1, so console.error() contributes the bare newline
  // here. Objects print as compact JSON, and the raw string leaves \n for JavaScript to decode
  // into a real line break.
  EXPECT_EQ(out.finish(),
            "text 1 2.5 {\"k\":[1,\"v\"]} null undefined true [Function named]\n"
            "info\n"
            "warn two\n"
            "\n"
            "multi\nline\n");
}

TEST_F(GlobalsTest, TimersRunInDelayOrderAndClearedOnesNever) {
  // finish() reports once both conditions hold, whichever comes last: three ticks and the 30 ms
  // callback. The timer cleared at 5 ms would have run before that callback, so a failed clear
  // shows up in order. The extra arguments "-" and 1 turn "b" into "b-1".
  ASSERT_TRUE(eval(R"(
    var order = [], ticks = [], sawLast = false;
    function finish() { if (ticks.length === 3 && sawLast) Test.report({order: order, ticks: ticks}); }
    setTimeout(function () { order.push("c"); sawLast = true; finish(); }, 30);
    setTimeout(function () { order.push("a1"); }, 0);
    setTimeout(function () { order.push("a2"); }, 0);
    setTimeout(function (x, y) { order.push("b" + x + y); }, 10, "-", 1);
    var cleared = setTimeout(function () { order.push("cleared"); }, 5);
    clearTimeout(cleared);
    var interval = setInterval(function (tag) {
      ticks.push(tag);
      if (ticks.length === 3) { clearInterval(interval); finish(); }
    }, 1, "t");
    var neverInterval = setInterval(function () { order.push("cleared interval"); }, 1);
    clearInterval(neverInterval);
    clearTimeout(undefined);
    clearTimeout(12345);
  )"));
  auto r = reports.waitFor(1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], Value(Dictionary{{Value("order"), Value(Array{Value("a1"), Value("a2"), Value("b-1"), Value("c")})},
                                   {Value("ticks"), Value(Array{Value("t"), Value("t"), Value("t")})}}));
}

TEST_F(GlobalsTest, PendingTimersCountAsActivity) {
  // Read from inside one item of the runtime's thread, so that the items around it cannot blur
  // the count.
  size_t before = 0, armed = 0, cleared = 0;
  // The delay of 100000 ms keeps the timer from firing between the readings, so the drop in the
  // last count comes from clearTimeout.
  onJS(*runtime, [&] {
    before = activity::pending();
    runtime->evaluateScript("var id = setTimeout(function () {}, 100000);", "test.js");
    armed = activity::pending();
    runtime->evaluateScript("clearTimeout(id);", "test.js");
    cleared = activity::pending();
  });
  // Counts are compared with the starting value because other activity may already be pending.
  EXPECT_EQ(armed, before + 1);
  EXPECT_EQ(cleared, before);
}

TEST_F(GlobalsTest, TimerWithoutAFunctionThrowsTypeError) {
  ASSERT_TRUE(eval(R"(
    try { setTimeout("code", 1); } catch (e) { Test.report([e instanceof TypeError, e.message]); }
  )"));
  auto r = reports.waitFor(1);
  EXPECT_EQ(r[0], Value(Array{Value(true), Value("setTimeout: the callback must be a function, got string")}));
}

TEST_F(GlobalsTest, HostModuleLooksUpRegisteredModulesAndNamesTheMissingOne) {
  registerModule(NativeModule{"First", {}, {syncFunction("which", {}, NativeType::String, [](auto&) {
                                return Value("old");
                              })}});
  registerModule(NativeModule{"Second", {}, {}});
  // Registering a name again replaces the module but keeps its place: which() answers "new", and
  // the list stays Test, First, Second. Test leads because the fixture registered it in SetUp.
  registerModule(NativeModule{"First", {}, {syncFunction("which", {}, NativeType::String, [](auto&) {
                                return Value("new");
                              })}});
  std::vector<std::string> names;
  onJS(*runtime, [&] { names = runtime->moduleNames(); });
  EXPECT_EQ(names, (std::vector<std::string>{"Test", "First", "Second"}));
  ASSERT_TRUE(eval(R"(
    Test.report(host.moduleNames());
    Test.report(host.module("First").which());
    Test.report(host.module("First") === host.module("First"));
    try { host.module("Absent"); } catch (e) { Test.report([e instanceof Error, e.message]); }
  )"));
  auto r = reports.waitFor(4);
  EXPECT_EQ(r[0], Value(Array{Value("Test"), Value("First"), Value("Second")}));
  EXPECT_EQ(r[1], Value("new"));
  EXPECT_EQ(r[2], Value(true));
  // Stops the test before the lines below dereference the result of arrayValue().
  ASSERT_TRUE(r[3].arrayValue());
  EXPECT_EQ((*r[3].arrayValue())[0], Value(true));
  EXPECT_THAT(*(*r[3].arrayValue())[1].stringValue(), HasSubstr("\"Absent\""));
}

TEST_F(GlobalsTest, ApplicationRunsWithLaunchOptionsOrNull) {
  ASSERT_TRUE(eval(R"(
    host.registerApplication("main", function (props) { Test.report(props.launchOptions); });
  )"));
  // The NSURL must reach JavaScript as its plain string, which the second report checks.
  Dictionary options{{Value("url"), Value(NSURL::URLWithString("demo://open"))}, {Value("n"), Value(3)}};
  onJS(*runtime, [&] {
    runtime->runApplication("main", std::nullopt);
    runtime->runApplication("main", options);
  });
  auto r = reports.waitFor(2);
  EXPECT_TRUE(r[0].isNull());
  EXPECT_EQ(r[1], Value(Dictionary{{Value("url"), Value("demo://open")}, {Value("n"), Value(3)}}));
  EXPECT_FALSE(sim::exitRequested());
}

TEST_F(GlobalsTest, UnregisteredApplicationEndsTheRunNamingIt) {
  CapturedFd err(2);
  // Registering a different name makes the failure depend on the lookup of "main", not on an empty
  // registry.
  ASSERT_TRUE(eval("host.registerApplication('other', function () {});"));
  onJS(*runtime, [&] { runtime->runApplication("main", std::nullopt); });
  EXPECT_THAT(err.finish(), HasSubstr("sim: no JavaScript application registered under \"main\"\n"));
  EXPECT_EQ(sim::exitRequested(), 1);
}

// Each place where native code calls into JavaScript reports an uncaught error and ends the run.
struct UncaughtCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and made of
  // characters GoogleTest accepts.
  const char* name;
  // Evaluated under the name test.js, which is why the test looks for "test.js:" in the stack.
  const char* script;
  // Native follow-up that makes the throwing code run; the runtime's thread is drained after it.
  void (*trigger)(JSRuntime&);
};

// A null trigger means that the script throws by itself or arms a timer that does. The interval
// clears itself before throwing, so it fails once. runApplication is posted to the runtime's
// thread, while the two event calls are made straight from the test's thread.
const UncaughtCase kUncaughtCases[] = {
    {"Evaluation", "function thrower() { throw new Error('boom'); }\nthrower();", nullptr},
    {"Timer", "setTimeout(function inTimer() { throw new Error('boom'); }, 0);", nullptr},
    {"Interval", "var i = setInterval(function () { clearInterval(i); throw new Error('boom'); }, 1);", nullptr},
    {"LinkingListener", "host.linking.addListener('url', function () { throw new Error('boom'); });",
     [](JSRuntime& rt) { rt.emitURL("demo://x"); }},
    {"ModuleListener", "host.module('Pinger').addListener('ping', function () { throw new Error('boom'); });",
     [](JSRuntime& rt) { rt.sendEvent("Pinger", "ping", Value()); }},
    {"ApplicationRun", "host.registerApplication('main', function () { throw new Error('boom'); });",
     [](JSRuntime& rt) { rt.post([&rt] { rt.runApplication("main", std::nullopt); }); }},
};

class UncaughtError : public RuntimeTest, public ::testing::WithParamInterface<UncaughtCase> {};

TEST_P(UncaughtError, IsReportedWithItsStackAndEndsTheRunWithStatusOne) {
  // Registered for all cases, though just ModuleListener uses it. The event has to be declared,
  // since addListener refuses names the module does not list.
  NativeModule withEvent{"Pinger", {"ping"}, {}};
  registerModule(std::move(withEvent));
  CapturedFd err(2);
  // The result is ignored because it differs by case: Evaluation fails here, while the others load
  // cleanly and throw later.
  eval(GetParam().script);
  if (GetParam().trigger) GetParam().trigger(*runtime);
  // Timers that are due run before later posts, so one round trip after a short wait suffices.
  for (int i = 0; i < 2000 && !sim::exitRequested(); ++i) {
    onJS(*runtime, [] {});
    // Checked again so that an exit requested during the round trip ends the loop without another
    // sleep.
    if (!sim::exitRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string text = err.finish();
  // The line break and four spaces after the message require an indented stack to follow it.
  EXPECT_THAT(text, HasSubstr("sim: uncaught JavaScript error: Error: boom\n    "));
  EXPECT_THAT(text, HasSubstr("test.js:"));
  EXPECT_EQ(sim::exitRequested(), 1);
}

INSTANTIATE_TEST_SUITE_P(Sources, UncaughtError, ::testing::ValuesIn(kUncaughtCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GlobalsTest, SyntaxErrorIsReportedWithItsPlace) {
  CapturedFd err(2);
  EXPECT_FALSE(eval("var ok = 1;\nvar = ;"));
  std::string text = err.finish();
  EXPECT_THAT(text, HasSubstr("sim: uncaught JavaScript error: SyntaxError:"));
  // The faulty statement is on the second line of the source, hence test.js:2.
  EXPECT_THAT(text, HasSubstr("test.js:2"));
  EXPECT_EQ(sim::exitRequested(), 1);
}

TEST_F(GlobalsTest, ThrownNonErrorIsReportedAsItsText) {
  CapturedFd err(2);
  EXPECT_FALSE(eval("throw 'plain words';"));
  // The newline directly after the text shows that a thrown string gets neither an "Error:" prefix
  // nor a stack.
  EXPECT_THAT(err.finish(), HasSubstr("sim: uncaught JavaScript error: plain words\n"));
}

TEST(RuntimeLifetime, InvalidateStopsTheThreadAndDropsLaterWork) {
  auto a = JSRuntime::create();
  auto b = JSRuntime::create();
  // Searches a fresh result of JSRuntime::all() on each call, so the same check works before and
  // after invalidation.
  auto listed = [&](const std::shared_ptr<JSRuntime>& rt) {
    auto all = JSRuntime::all();
    return std::find(all.begin(), all.end(), rt) != all.end();
  };
  EXPECT_TRUE(listed(a));
  EXPECT_TRUE(listed(b));
  // Work left on the queue and pending timers must neither run nor keep the run alive.
  onJS(*a, [&] { a->evaluateScript("setInterval(function () {}, 1); setTimeout(function () {}, 100000);", "t.js"); });
  JSRuntime::invalidateAll();
  EXPECT_FALSE(listed(a));
  EXPECT_FALSE(listed(b));
  bool ran = false;
  // These calls reach a runtime that is already invalidated; they must return quietly, and the
  // posted lambda must not set ran.
  a->post([&] { ran = true; });
  a->sendEvent("Test", "x", Value());
  a->emitURL("demo://late");
  a->invalidate();  // idempotent
  EXPECT_FALSE(ran);
}

TEST(RuntimeLifetime, RuntimeReleasedOnItsOwnThreadDoesNotHang) {
  auto rt = JSRuntime::create();
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  // The lambda's capture empties rt, so the call needs a pointer taken beforehand.
  JSRuntime* raw = rt.get();
  raw->post([rt = std::move(rt), done]() mutable {
    rt.reset();  // the last owner lets go from inside one of the runtime's own items
    done->set_value();
  });
  // If the release blocked on its own thread, set_value would not be reached and this wait would
  // time out after 20 seconds.
  EXPECT_EQ(future.wait_for(runtime_test::kWaitBound), std::future_status::ready);
}

}  // namespace
