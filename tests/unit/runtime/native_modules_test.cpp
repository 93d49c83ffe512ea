// Native modules as JavaScript sees them: argument checks, synchronous results, promises of
// asynchronous functions, and events.

#include <gmock/gmock.h>

#include <atomic>

#include "runtime_test_support.h"

using runtime_test::asyncFunction;
using runtime_test::onJS;
using runtime_test::RuntimeTest;
using runtime_test::syncFunction;
using ::testing::HasSubstr;

namespace {

// A module whose bodies count their runs: a refused call must never reach one.
class ModuleTest : public RuntimeTest {
 protected:
  // The base SetUp has to come first: it creates the runtime that registerModule posts to.
  void SetUp() override {
    RuntimeTest::SetUp();
    NativeModule m;
    m.name = "ExpoAlipay";
    m.events = {"onResult"};
    // Builds a function that echoes its arguments as one array, so a call with ('x', 9) answers
    // ["x", 9]. With no arguments it answers an empty optional, which JavaScript sees as
    // undefined. The inner lambda captures the fixture rather than this local helper, so it stays
    // valid after SetUp returns.
    auto sync = [this](std::string name, std::vector<NativeType> types) {
      m_functions.push_back(syncFunction(std::move(name), std::move(types), NativeType::Any, [this](std::vector<Value>& a) {
        ++runs;
        return a.empty() ? std::optional<Value>() : std::optional<Value>(Value(a)) ;
      }));
    };
    sync("setAlipayScheme", {NativeType::String});
    sync("takeInteger", {NativeType::Integer});
    sync("takeNumber", {NativeType::Number});
    sync("takeBool", {NativeType::Bool});
    sync("takeArray", {NativeType::Array});
    sync("takeObject", {NativeType::Dictionary});
    sync("takeAny", {NativeType::Any});
    sync("two", {NativeType::String, NativeType::Integer});
    sync("none", {});
    // Resolves at once with the bare argument, not with an array as the synchronous functions do.
    m_functions.push_back(asyncFunction("pay", {NativeType::String}, [this](std::vector<Value> a, Promise p) {
      ++runs;
      p.resolve(a[0]);
    }));
    m.functions = std::move(m_functions);
    registerModule(std::move(m));
  }

  // Holds the functions while SetUp assembles them; they are then moved into the module, so tests
  // should not read this.
  std::vector<NativeFunction> m_functions;
  // Atomic because the bodies run on the runtime's thread while the test's thread reads the count.
  std::atomic<int> runs{0};
};

struct RefusalCase {
  const char* name;
  // Pasted into a try block and followed by a semicolon, so it has to form a complete statement.
  const char* call;  // an expression on the module `M`
  // Compared as a whole, so wording, argument position and singular or plural all count.
  const char* message;
};

// Arguments are not coerced: '1' is no number and 'true' is no boolean. An explicit undefined
// counts as an argument, so it fails on its kind and not on the count. 2 ** 54 is a whole number,
// yet it is refused as an integer because it lies beyond 2 ** 53.
const RefusalCase kRefusals[] = {
    {"WrongKind", "M.setAlipayScheme(1)", "ExpoAlipay.setAlipayScheme: argument 1 must be a string, got number"},
    {"TooFew", "M.setAlipayScheme()", "ExpoAlipay.setAlipayScheme: expected 1 argument, got 0"},
    {"TooMany", "M.setAlipayScheme('a', 'b')", "ExpoAlipay.setAlipayScheme: expected 1 argument, got 2"},
    {"ArgumentsToNone", "M.none(1)", "ExpoAlipay.none: expected 0 arguments, got 1"},
    {"Undefined", "M.setAlipayScheme(undefined)", "ExpoAlipay.setAlipayScheme: argument 1 must be a string, got undefined"},
    {"Fraction", "M.takeInteger(1.5)", "ExpoAlipay.takeInteger: argument 1 must be an integer, got number 1.5"},
    {"IntegerBeyond2To53", "M.takeInteger(2 ** 54)",
     "ExpoAlipay.takeInteger: argument 1 must be an integer, got number 18014398509481984"},
    {"NaN", "M.takeNumber(NaN)", "ExpoAlipay.takeNumber: argument 1 must be a number, got NaN"},
    {"NumericString", "M.takeNumber('1')", "ExpoAlipay.takeNumber: argument 1 must be a number, got string"},
    {"BoolFromString", "M.takeBool('true')", "ExpoAlipay.takeBool: argument 1 must be a boolean, got string"},
    {"ArrayFromObject", "M.takeArray({length: 0})", "ExpoAlipay.takeArray: argument 1 must be an array, got object"},
    {"ObjectFromArray", "M.takeObject([1])", "ExpoAlipay.takeObject: argument 1 must be an object, got array"},
    {"ObjectFromNull", "M.takeObject(null)", "ExpoAlipay.takeObject: argument 1 must be an object, got null"},
    {"ObjectFromFunction", "M.takeObject(function () {})",
     "ExpoAlipay.takeObject: argument 1 must be an object, got function"},
    {"SecondArgument", "M.two('a', 'b')", "ExpoAlipay.two: argument 2 must be an integer, got string"},
    {"Cycle", "(function () { var o = {}; o.o = o; return M.takeObject(o); })()",
     "ExpoAlipay.takeObject: argument 1 cannot be passed: it contains a cycle"},
};

class Refusal : public ModuleTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, SyncCallThrowsTypeErrorWithoutRunningTheBody) {
  // If the call is accepted, 'returned' is reported instead, so the test fails on the comparison
  // and does not sit out the wait.
  ASSERT_TRUE(eval(std::string("var M = host.module('ExpoAlipay');\n") + "try { " + GetParam().call +
                   "; Test.report('returned'); } catch (e) { Test.report([e instanceof TypeError, e.message]); }"));
  auto r = reports.waitFor(1);
  EXPECT_EQ(r[0], Value(Array{Value(true), Value(GetParam().message)}));
  EXPECT_EQ(runs.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, Refusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModuleTest, AsyncCallWithWrongArgumentsRejectsWithTypeError) {
  // note() holds both rejections back and reports them together, making two reports in all. The
  // instanceof check is reported synchronously, before any promise handler can run, so it is r[0].
  ASSERT_TRUE(eval(R"(
    var M = host.module('ExpoAlipay');
    var results = [];
    function note(e) { results.push([e instanceof TypeError, e.message]); if (results.length === 2) Test.report(results); }
    var p = M.pay();
    Test.report(p instanceof Promise);
    p.then(function () { Test.report('resolved'); }, note);
    M.pay(7).catch(note);
  )"));
  auto r = reports.waitFor(2);
  EXPECT_EQ(r[0], Value(true));
  EXPECT_EQ(r[1], Value(Array{Value(Array{Value(true), Value("ExpoAlipay.pay: expected 1 argument, got 0")}),
                              Value(Array{Value(true), Value("ExpoAlipay.pay: argument 1 must be a string, got number")})}));
  // Refusal happens before the body is entered, for asynchronous functions too.
  EXPECT_EQ(runs.load(), 0);
}

TEST_F(ModuleTest, AcceptedArgumentsReachTheBodyConverted) {
  ASSERT_TRUE(eval(R"(
    var M = host.module('ExpoAlipay');
    Test.report(M.setAlipayScheme('demo'));
    Test.report(M.takeInteger(-3));
    Test.report(M.takeNumber(Infinity));
    Test.report(M.takeArray([1, 'a', {b: null}]));
    Test.report(M.takeObject({z: 1, a: [true]}));
    Test.report(M.takeAny(null));
    Test.report(M.two('x', 9));
    Test.report(M.none() === undefined);
    Test.report(typeof M.setAlipayScheme + ' ' + M.setAlipayScheme.name);
    var detached = M.takeInteger;
    Test.report(detached.call(null, 4));
  )"));
  // There are ten reports but nine body runs, since the one with typeof and name inspects the
  // function without calling it.
  auto r = reports.waitFor(10);
  EXPECT_EQ(r[0], Value(Array{Value("demo")}));
  EXPECT_EQ(r[1], Value(Array{Value(-3)}));
  // Besides being equal to -3, the argument must be held as an integer.
  ASSERT_TRUE((*r[1].arrayValue())[0].integerValue());
  // Infinity passes as a number, unlike NaN, which the refusal table rejects.
  EXPECT_EQ(r[2], Value(Array{Value(std::numeric_limits<double>::infinity())}));
  EXPECT_EQ(r[3], Value(Array{Value(Array{Value(1), Value("a"), Value(Dictionary{{Value("b"), Value()}})})}));
  EXPECT_EQ(r[4], Value(Array{Value(Dictionary{{Value("z"), Value(1)}, {Value("a"), Value(Array{Value(true)})}})}));
  EXPECT_EQ(r[5], Value(Array{Value()}));
  EXPECT_EQ(r[6], Value(Array{Value("x"), Value(9)}));
  EXPECT_EQ(r[7], Value(true));
  EXPECT_EQ(r[8], Value("function setAlipayScheme"));
  // The function works with null as its this value, so it does not depend on being called through
  // the module object.
  EXPECT_EQ(r[9], Value(Array{Value(4)}));
  EXPECT_EQ(runs.load(), 9);
}

TEST_F(RuntimeTest, SyncResultOfNoneIsUndefinedAndNativeExceptionsBecomeErrors) {
  NativeModule m{"Sync", {}, {}};
  // The declared result type None wins over the returned value: "dropped" never reaches the
  // script.
  m.functions.push_back(syncFunction("ignored", {}, NativeType::None, [](auto&) { return Value("dropped"); }));
  // An empty optional becomes undefined even though the function declares a string result.
  m.functions.push_back(syncFunction("absent", {}, NativeType::String, [](auto&) { return std::nullopt; }));
  // The C++ exception must surface as a JavaScript error whose message is the module and function
  // name followed by what().
  m.functions.push_back(syncFunction("fails", {}, NativeType::String, [](auto&) -> std::optional<Value> {
    throw std::runtime_error("disk on fire");
  }));
  registerModule(std::move(m));
  ASSERT_TRUE(eval(R"(
    var S = host.module('Sync');
    Test.report([S.ignored() === undefined, S.absent() === undefined]);
    try { S.fails(); } catch (e) { Test.report(e.message); }
  )"));
  auto r = reports.waitFor(2);
  EXPECT_EQ(r[0], Value(Array{Value(true), Value(true)}));
  EXPECT_EQ(r[1], Value("Sync.fails: disk on fire"));
}

// An asynchronous module whose bodies hand their promise to other threads.
class AsyncTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    NativeModule m{"Async", {}, {}};
    m.functions.push_back(asyncFunction("resolveLater", {NativeType::Any}, [this](std::vector<Value> a, Promise p) {
      EXPECT_TRUE(runtime->isCurrentThread());
      // The arguments and the promise are captured by value, because the body returns before the
      // thread has finished with them.
      threads.emplace_back([a, p] {
        p.resolve(a[0]);
        p.resolve(Value("second"));  // ignored
        p.reject("E_LATE", "ignored too");
        // Settlement is visible on the settling thread at once, without waiting for JavaScript to
        // run its handlers.
        EXPECT_TRUE(p.isSettled());
      });
    }));
    m.functions.push_back(asyncFunction("rejectLater", {}, [this](std::vector<Value>, Promise p) {
      threads.emplace_back([p] {
        p.reject("E_CODE", "went wrong");
        p.resolve(Value("ignored"));
      });
    }));
    m.functions.push_back(asyncFunction("resolveEmpty", {}, [](std::vector<Value>, Promise p) { p.resolve(); }));
    // Runs on the runtime's thread. Tests read the vector after eval returns, by which time these
    // synchronous pushes are done.
    m.functions.push_back(asyncFunction("keep", {}, [this](std::vector<Value>, Promise p) { kept.push_back(p); }));
    // Lets the promise go unsettled as soon as the body returns.
    m.functions.push_back(asyncFunction("drop", {}, [](std::vector<Value>, Promise) {}));
    registerModule(std::move(m));
  }
  std::vector<Promise> kept;
};

TEST_F(AsyncTest, SettlesFromAnotherThreadOnceAndOnlyOnce) {
  ASSERT_TRUE(eval(R"(
    var A = host.module('Async');
    A.resolveLater({a: [1, 'x']}).then(function (v) { Test.report(['resolved', v]); },
                                        function (e) { Test.report(['rejected', e.message]); });
    A.rejectLater().then(function (v) { Test.report(['resolved', v]); },
                         function (e) { Test.report(['rejected', e instanceof Error, e.code, e.message]); });
    A.resolveEmpty().then(function (v) { Test.report(['empty', v === undefined]); });
  )"));
  auto r = reports.waitFor(3);
  // Joining first guarantees that the late resolve and reject calls have been made before the
  // round trip below flushes whatever they posted.
  for (auto& t : threads) t.join();
  // TearDown joins whatever is left in this vector, and joining a thread twice throws.
  threads.clear();
  onJS(*runtime, [] {});  // anything a second settlement might have posted has run by now
  r = reports.snapshot();
  // The exact count is what proves single settlement; waitFor alone would accept extra reports.
  ASSERT_EQ(r.size(), 3u);
  // Two separate threads settle the first two promises, so their order is not fixed.
  EXPECT_THAT(r, ::testing::UnorderedElementsAre(
                     Value(Array{Value("resolved"), Value(Dictionary{{Value("a"), Value(Array{Value(1), Value("x")})}})}),
                     Value(Array{Value("rejected"), Value(true), Value("E_CODE"), Value("went wrong")}),
                     Value(Array{Value("empty"), Value(true)})));
}

TEST_F(AsyncTest, PromisesThatOutliveTheirRuntimeAreDropped) {
  ASSERT_TRUE(eval("var A = host.module('Async'); A.keep(); A.keep(); A.drop();"));
  // The calls ran inside eval, so both promises are already here and no further wait is needed.
  ASSERT_EQ(kept.size(), 2u);
  kept[0].resolve(Value(1));  // may or may not arrive before the runtime goes; must not crash
  runtime->invalidate();
  kept[1].reject("E", "after the end");
  // A promise records its settlement even when its runtime can no longer deliver it.
  EXPECT_TRUE(kept[1].isSettled());
  // Destroys the promises after invalidation, so releasing them late is exercised as well.
  kept.clear();
}

TEST(PromiseRecording, RecordsTheFirstSettlementOnly) {
  std::vector<Promise::Outcome> outcomes;
  Promise p = Promise::recording([&](const Promise::Outcome& o) { outcomes.push_back(o); });
  // Copies share one settlement: rejecting the copy makes the later calls on p count for nothing,
  // leaving E_FIRST as the single outcome.
  Promise copy = p;
  EXPECT_FALSE(p.isSettled());
  copy.reject("E_FIRST", "first");
  p.resolve(Value(1));
  p.reject("E_SECOND", "second");
  EXPECT_TRUE(p.isSettled());
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(outcomes[0].settled);
  EXPECT_TRUE(outcomes[0].rejected);
  EXPECT_EQ(outcomes[0].code, "E_FIRST");
  EXPECT_EQ(outcomes[0].message, "first");

  outcomes.clear();
  // Resolving without an argument is recorded as a success with no value, which is distinct from
  // carrying an empty Value.
  Promise::recording([&](const Promise::Outcome& o) { outcomes.push_back(o); }).resolve();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_FALSE(outcomes[0].rejected);
  EXPECT_FALSE(outcomes[0].value.has_value());
}

TEST_F(ModuleTest, EventsReachListenersInOrderUntilRemoved) {
  // first is a global, so the later eval can still reach it to remove the listener.
  ASSERT_TRUE(eval(R"(
    var M = host.module('ExpoAlipay');
    var first = M.addListener('onResult', function (body) { Test.report(['first', body]); });
    M.addListener('onResult', function (body) { Test.report(['second', body]); });
    host.linking.addListener('url', function (event) { Test.report(['url', event]); });
  )"));
  Dictionary body{{Value("resultStatus"), Value("9000")}, {Value("nested"), Value(Array{Value(1.5)})}};
  // Sends from a thread that is not the runtime's, unlike the later calls, which come from the
  // test's own thread.
  threads.emplace_back([&] { runtime->sendEvent("ExpoAlipay", "onResult", Value(body)); });
  auto r = reports.waitFor(2);
  EXPECT_EQ(r[0], Value(Array{Value("first"), Value(body)}));
  EXPECT_EQ(r[1], Value(Array{Value("second"), Value(body)}));

  // Empties the earlier reports so that the indexes below start again from 0.
  reports.clear();
  // The second remove() must be harmless: it may not throw or take the other listener with it.
  ASSERT_TRUE(eval("first.remove(); first.remove();"));
  runtime->sendEvent("ExpoAlipay", "onResult", Value(1));
  runtime->sendEvent("ExpoAlipay", "undeclared", Value(2));  // no listeners: dropped
  runtime->sendEvent("Nobody", "onResult", Value(3));
  // Mixed case and the %41 escape must arrive exactly as sent, with no normalizing or decoding.
  runtime->emitURL("Demo://Host/P%41th?Q=1#Frag");
  r = reports.waitFor(2);
  // waitFor returns as soon as two reports exist; this round trip gives wrongly delivered events
  // time to appear before the exact count is checked.
  onJS(*runtime, [] {});
  r = reports.snapshot();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], Value(Array{Value("second"), Value(1)}));
  EXPECT_EQ(r[1], Value(Array{Value("url"), Value(Dictionary{{Value("url"), Value("Demo://Host/P%41th?Q=1#Frag")}})}));
}

TEST_F(ModuleTest, ListenerRemovedDuringDispatchIsNotCalled) {
  // second is declared up front because the first listener refers to it before it is assigned. It
  // holds its value by the time an event is dispatched.
  ASSERT_TRUE(eval(R"(
    var M = host.module('ExpoAlipay'), second;
    M.addListener('onResult', function () { Test.report('first'); second.remove(); });
    second = M.addListener('onResult', function () { Test.report('second'); });
    M.addListener('onResult', function () { Test.report('third'); });
  )"));
  runtime->sendEvent("ExpoAlipay", "onResult", Value());
  reports.waitFor(2);
  onJS(*runtime, [] {});
  // "third" must still be there: removing a listener in the middle of a dispatch may not skip the
  // one after it.
  EXPECT_EQ(reports.snapshot(), (std::vector<Value>{Value("first"), Value("third")}));
}

TEST_F(ModuleTest, AddListenerRefusesUndeclaredEventsAndNonFunctions) {
  // attempt() reports 'accepted' when nothing is thrown, so each call yields one report and a
  // missing refusal fails the comparison.
  ASSERT_TRUE(eval(R"(
    var M = host.module('ExpoAlipay');
    function attempt(f) { try { f(); Test.report('accepted'); } catch (e) { Test.report([e.name, e.message]); } }
    attempt(function () { M.addListener('onOther', function () {}); });
    attempt(function () { M.addListener('onResult', 'not a function'); });
    attempt(function () { host.linking.addListener('open', function () {}); });
  )"));
  auto r = reports.waitFor(3);
  // An undeclared event gives a plain Error, while a callback of the wrong kind gives a TypeError.
  EXPECT_EQ(r[0], Value(Array{Value("Error"), Value("ExpoAlipay.addListener: the module declares no event \"onOther\"")}));
  EXPECT_EQ(r[1], Value(Array{Value("TypeError"),
                              Value("ExpoAlipay.addListener: argument 2 must be a function, got string")}));
  ASSERT_TRUE(r[2].arrayValue());
  EXPECT_EQ((*r[2].arrayValue())[0], Value("Error"));
  // For linking, the check covers just the quoted event name, leaving the rest of the message free
  // to change.
  EXPECT_THAT(*(*r[2].arrayValue())[1].stringValue(), HasSubstr("\"open\""));
}

}  // namespace
