/*
 * Checks the builders that turn C++ lambdas into NativeFunction records, and the ModuleDefinition
 * that collects those records with names and events. A synchronous function is called directly and
 * returns its result, while an asynchronous one is handed to a single shared serial queue and
 * answers through a Promise. Tests of the asynchronous path must wait for the outcome before
 * returning, because the bodies write to locals of the test.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/modules/modules.h"
#include "tests/unit/modules/test_support.h"

namespace {

using modules_test::ready;

std::vector<std::string> functionNames(const ModuleDefinition& definition) {
  std::vector<std::string> names;
  for (const NativeFunction* fn : definition.functions()) names.push_back(fn->name);
  return names;
}

TEST(DefinitionBuilders, ReadArgumentAndResultTypesOffTheSignature) {
  struct Case {
    const char* what;
    NativeFunction fn;
    bool isAsync;
    std::vector<NativeType> arguments;
    NativeType result;
  };
  // The expected types follow from the lambda's signature alone; nothing is called. A trailing
  // Promise marks the place where the answer goes, so (std::string, int64_t, Promise) lists two
  // argument types, String and Integer, and its result type is None.
  const Case cases[] = {
      {"every argument kind, boolean result",
       Function("all", [](std::string, bool, double, int64_t, Value, Array, Dictionary) { return true; }),
       false,
       {NativeType::String, NativeType::Bool, NativeType::Number, NativeType::Integer, NativeType::Any,
        NativeType::Array, NativeType::Dictionary},
       NativeType::Bool},
      {"no arguments, no result", Function("none", [] {}), false, {}, NativeType::None},
      {"references are read as their values",
       Function("refs", [](const std::string&, const Dictionary&) { return std::string(); }),
       false,
       {NativeType::String, NativeType::Dictionary},
       NativeType::String},
      {"the promise is not an argument",
       AsyncFunction("load", [](std::string, int64_t, Promise) {}),
       true,
       {NativeType::String, NativeType::Integer},
       NativeType::None},
      {"promise only", AsyncFunction("ping", [](Promise) {}), true, {}, NativeType::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.fn.isAsync, c.isAsync);
    EXPECT_EQ(c.fn.argumentTypes, c.arguments);
    EXPECT_EQ(c.fn.resultType, c.result);
    // Exactly one of the two bodies is set, and isAsync tells which, so a caller can choose by the
    // flag.
    EXPECT_EQ(static_cast<bool>(c.fn.syncBody), !c.isAsync);
    EXPECT_EQ(static_cast<bool>(c.fn.asyncBody), c.isAsync);
  }
}

TEST(ModuleDefinition, KeepsEntriesInOrderAndPublishesThemUnderTheGivenName) {
  // Events may be given in several entries: onC comes after a function but is still appended to
  // onA and onB. Functions keep their order whether synchronous or not.
  ModuleDefinition definition(Name("Thing"), Events("onA", "onB"), Function("first", [] {}), Events("onC"),
                              AsyncFunction("second", [](Promise) {}),
                              Function("third", [](bool b) { return b; }));
  EXPECT_EQ(definition.name(), "Thing");
  EXPECT_EQ(definition.events(), (std::vector<std::string>{"onA", "onB", "onC"}));
  EXPECT_EQ(functionNames(definition), (std::vector<std::string>{"first", "second", "third"}));

  // The name passed here wins over the definition's own "Thing".
  NativeModule module = definition.toNativeModule("Published");
  EXPECT_EQ(module.name, "Published");
  EXPECT_EQ(module.events, definition.events());
  ASSERT_EQ(module.functions.size(), 3u);
  EXPECT_EQ(module.functions[1].name, "second");
  EXPECT_TRUE(module.functions[1].isAsync);
  std::vector<Value> args{Value(true)};
  // Index 2 is "third", which returns its argument, so true goes in and true comes back.
  EXPECT_EQ(module.functions[2].syncBody(args), Value(true));
}

TEST(ModuleDefinition, WithoutANameEntryHasNoName) {
  ModuleDefinition definition(Events("onA"), Function("f", [] {}));
  EXPECT_EQ(definition.name(), std::nullopt);
  // Entries collected in a vector build the same kind of definition as entries passed as
  // arguments.
  ModuleDefinition assembled(std::vector<DefinitionEntry>{NameEntry{"Built"}, EventsEntry{{"onX"}}});
  EXPECT_EQ(assembled.name(), "Built");
  EXPECT_EQ(assembled.events(), std::vector<std::string>{"onX"});
}

TEST(DefinitionBuilders, SyncBodyGetsConvertedArgumentsAndAnswersItsResult) {
  std::string seen;
  // Writes what it received into one string, so a single comparison covers the conversion of five
  // arguments. The last parameter is a plain Value and takes the null as it is.
  NativeFunction fn = Function("describe", [&seen](std::string s, bool b, double d, int64_t i, Value any) {
    seen = s + "|" + (b ? "yes" : "no") + "|" + Value(d).description() + "|" + std::to_string(i) + "|" +
           any.description();
    return i * 2;
  });
  // An integer argument may arrive as a whole floating-point number from JavaScript.
  std::vector<Value> args{Value("text"), Value(true), Value(1.5), Value(21.0), Value(nullptr)};
  std::optional<Value> result = fn.syncBody(args);
  EXPECT_EQ(seen, "text|yes|1.5|21|<null>");
  // 21.0 arrives as the integer 21, is doubled, and comes back as the integer 42.
  EXPECT_EQ(result, Value(int64_t{42}));

  NativeFunction noResult = Function("set", [](std::string) {});
  std::vector<Value> one{Value("x")};
  // A body that returns nothing gives nullopt, not a Value.
  EXPECT_EQ(noResult.syncBody(one), std::nullopt);
}

TEST(DefinitionBuilders, AsyncBodyRunsOnTheSharedQueueWithThePromise) {
  std::promise<std::string> ranWith;
  std::promise<bool> ranOnQueue;
  // Captures the test's locals by reference; this works because the test waits for the outcome.
  // The queue check is recorded before the promise resolves, so it is available once the outcome
  // is.
  NativeFunction fn = AsyncFunction("load", [&](std::string key, Promise promise) {
    ranOnQueue.set_value(asyncFunctionQueue().isCurrent());
    promise.resolve(Value(key + "!"));
  });
  std::promise<Promise::Outcome> settled;
  // The futures are taken before the call, since the body may already be running on another thread
  // when asyncBody returns.
  auto outcome = settled.get_future();
  auto onQueue = ranOnQueue.get_future();
  fn.asyncBody({Value("k")}, Promise::recording([&](const Promise::Outcome& o) { settled.set_value(o); }));

  ASSERT_TRUE(ready(outcome));
  Promise::Outcome o = outcome.get();
  EXPECT_TRUE(o.settled);
  EXPECT_FALSE(o.rejected);
  EXPECT_EQ(o.value, Value("k!"));
  ASSERT_TRUE(ready(onQueue));
  EXPECT_TRUE(onQueue.get());
  // The test's own thread is not the queue, which shows that the true recorded above came from the
  // switch of threads.
  EXPECT_FALSE(asyncFunctionQueue().isCurrent());
}

TEST(AsyncFunctionQueue, IsOneSerialQueueSharedByEveryModule) {
  DispatchQueue& queue = asyncFunctionQueue();
  EXPECT_EQ(&queue, &asyncFunctionQueue());
  EXPECT_EQ(queue.label(), "modules.async-functions");

  // Bodies of different functions run one at a time, in call order.
  std::mutex mutex;
  std::vector<int> order;
  std::promise<void> done;
  auto finished = done.get_future();
  // n is captured by value because it is a parameter that dies when record returns; the mutex, the
  // vector and the promise outlive the bodies and are captured by reference.
  auto record = [&](int n) {
    return AsyncFunction("f" + std::to_string(n), [&, n](Promise) {
      std::lock_guard lock(mutex);
      order.push_back(n);
      // The third body signals completion, whichever function it belongs to, so the order is
      // checked by the test and not assumed here.
      if (order.size() == 3) done.set_value();
    });
  };
  NativeFunction a = record(1), b = record(2), c = record(3);
  for (NativeFunction* fn : {&a, &b, &c})
    fn->asyncBody({}, Promise::recording([](const Promise::Outcome&) {}));
  ASSERT_TRUE(ready(finished));
  // The last body signals while still holding the mutex. Taking it here waits until that body has
  // let go, before the vector is read and the locals are destroyed.
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

}  // namespace
