/*
 * Drives the payment module inside one process, with a fake service that records each request and
 * its callback, promises that record how they settle, and a log sink that keeps every line. A
 * payment or authorization passes through the main queue, so a test makes the call, runs the queue
 * on its own thread and then invokes the recorded callback to settle the promise. H5 interception
 * answers directly, and the result handlers are also called without any service. The fixture
 * replaces the process-wide service and log sink for each test and clears them afterwards, so its
 * tests must not overlap within a process.
 */
#include "payment-bridge/ExpoAlipayModule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_payment_service.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// Collects the settlement of a recording promise.
struct Settlement {
  // Both pointers are shared with the promise's callback, which may therefore outlive this object,
  // as it does when promise() is called on a temporary. The mutex is needed because a result may
  // be delivered from another thread.
  std::shared_ptr<std::vector<Promise::Outcome>> outcomes = std::make_shared<std::vector<Promise::Outcome>>();
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  Promise promise() const {
    return Promise::recording([outcomes = outcomes, mutex = mutex](const Promise::Outcome& o) {
      std::lock_guard lock(*mutex);
      // Outcomes are appended and not overwritten, so a size of 1 proves that the promise settled
      // exactly once.
      outcomes->push_back(o);
    });
  }
  std::vector<Promise::Outcome> get() const {
    std::lock_guard lock(*mutex);
    return *outcomes;
  }
};

class ExpoAlipayModuleTest : public ::testing::Test {
 protected:
  // Binding the main queue to the test's thread lets drain() run its items here, so a test decides
  // when queued work happens. The sink takes a lock because a line may be logged from whichever
  // thread delivers a result.
  void SetUp() override {
    DispatchQueue::main().bindToCurrentThread();
    setLogSinkForTesting([this](const std::string& message) {
      std::lock_guard lock(logMutex_);
      log_.push_back(message);
    });
    PaymentService::setDefaultService(service_);
  }
  void TearDown() override {
    DispatchQueue::main().shutdown();  // work items a test left behind must not reach the next one
    PaymentService::setDefaultService(nullptr);
    // The sink captures this fixture, so it must be gone before the fixture is destroyed.
    setLogSinkForTesting(nullptr);
  }
  std::vector<std::string> log() {
    std::lock_guard lock(logMutex_);
    return log_;
  }
  // Runs the main queue's items until `done` holds (bounded).
  void runMainQueueUntil(const std::function<bool()>& done) {
    // A timeout after five seconds is not reported here; the assertions after the call have to
    // notice that the condition was not reached.
    DispatchQueue::main().drain(done, std::chrono::steady_clock::now() + 5s);
  }
  // Runs every item that is on the main queue now (FIFO: a marker queued last runs last).
  void runMainQueue() {
    // The flag is shared because the marker could stay queued after a timeout and run when this
    // function has already returned.
    auto ran = std::make_shared<bool>(false);
    DispatchQueue::main().async([ran] { *ran = true; });
    runMainQueueUntil([ran] { return *ran; });
  }

  // The fixture has to own the context, since the module holds it weakly. It is declared before
  // the module because members are initialized in order of declaration.
  std::shared_ptr<AppContext> context_ = std::make_shared<AppContext>(AppCodeSignEntitlements{});
  std::shared_ptr<ExpoAlipayModule> module_ = std::make_shared<ExpoAlipayModule>(context_);
  std::shared_ptr<FakePaymentService> service_ = std::make_shared<FakePaymentService>();
  std::mutex logMutex_;
  std::vector<std::string> log_;
};

// --- the class and its definition -----------------------------------------------------------

TEST(ExpoAlipayModuleClass, IsAModuleClassCreatedWithTheContext) {
  // Looking the class up by its name and then creating it from the class object takes the route of
  // a caller that knows no C++ type; the cast shows that the right class was built.
  const Class* cls = NSClassFromString("ExpoAlipayModule");
  ASSERT_EQ(cls, ExpoAlipayModule::classObject());
  EXPECT_TRUE(cls->isSubclassOfClass(Module::classObject()));
  auto context = std::make_shared<AppContext>(AppCodeSignEntitlements{});
  auto module = std::dynamic_pointer_cast<ExpoAlipayModule>(createModule(cls, context));
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->appContext(), context);
  EXPECT_EQ(module->alipayScheme(), "");
  EXPECT_EQ(module->appId(), "");
}

TEST(ExpoAlipayModuleClass, HoldsTheContextWeakly) {
  auto context = std::make_shared<AppContext>(AppCodeSignEntitlements{});
  auto module = std::make_shared<ExpoAlipayModule>(context);
  // Drops the last strong reference. A module that owned its context would keep it alive, and the
  // two could form a cycle once the context holds the module.
  context.reset();
  EXPECT_EQ(module->appContext(), nullptr);
}

TEST_F(ExpoAlipayModuleTest, DefinitionListsTheNineEntriesInOrder) {
  ModuleDefinition definition = module_->definition();
  const auto& entries = definition.entries();
  // The name, the events and seven functions make nine. The count must hold before the entries are
  // indexed.
  ASSERT_EQ(entries.size(), 9u);
  ASSERT_TRUE(std::holds_alternative<NameEntry>(entries[0]));
  EXPECT_EQ(std::get<NameEntry>(entries[0]).name, "ExpoAlipay");
  ASSERT_TRUE(std::holds_alternative<EventsEntry>(entries[1]));
  EXPECT_EQ(std::get<EventsEntry>(entries[1]).names, std::vector<std::string>{"onH5PayResult"});

  struct Expected {
    const char* name;
    bool isAsync;
    std::vector<NativeType> arguments;
    NativeType result;
  };
  // The promise of an asynchronous function is not listed among its arguments, and its result type
  // is None because the value comes through the promise. payInterceptorWithUrl is synchronous and
  // so declares Bool.
  const Expected functions[] = {
      {"setAlipayScheme", false, {NativeType::String}, NativeType::None},
      {"setAppId", false, {NativeType::String}, NativeType::None},
      {"setSandboxEnabled", false, {NativeType::Bool}, NativeType::None},
      {"pay", true, {NativeType::String}, NativeType::None},
      {"auth", true, {NativeType::String}, NativeType::None},
      {"payInterceptorWithUrl", false, {NativeType::String}, NativeType::Bool},
      {"isAlipayInstalled", true, {}, NativeType::None},
  };
  for (size_t i = 0; i < std::size(functions); ++i) {
    // The functions follow the name and the events, hence the offset of 2: i = 3 checks "pay" at
    // entries[5].
    ASSERT_TRUE(std::holds_alternative<NativeFunction>(entries[i + 2])) << i;
    const auto& fn = std::get<NativeFunction>(entries[i + 2]);
    EXPECT_EQ(fn.name, functions[i].name);
    EXPECT_EQ(fn.isAsync, functions[i].isAsync) << fn.name;
    EXPECT_EQ(fn.argumentTypes, functions[i].arguments) << fn.name;
    EXPECT_EQ(fn.resultType, functions[i].result) << fn.name;
  }
}

// --- the setters and the sandbox switch -----------------------------------------------------

TEST_F(ExpoAlipayModuleTest, SettersReplaceTheValueUnchangedAndLogNothing) {
  // Spaces are kept and an empty string replaces the old value, so nothing is trimmed and empty
  // does not mean "leave as it is".
  module_->setAlipayScheme("firstscheme");
  module_->setAlipayScheme(" second scheme ");
  EXPECT_EQ(module_->alipayScheme(), " second scheme ");
  module_->setAlipayScheme("");
  EXPECT_EQ(module_->alipayScheme(), "");
  module_->setAppId("2021000000000000");
  module_->setAppId("x");
  EXPECT_EQ(module_->appId(), "x");
  EXPECT_TRUE(log().empty());
}

TEST_F(ExpoAlipayModuleTest, SandboxSwitchLogsOneLineWithoutTheValueAndChangesNothing) {
  module_->setAlipayScheme("scheme");
  module_->setSandboxEnabled(true);
  module_->setSandboxEnabled(false);
  // Turning the switch on and off gives the same line twice, which shows that the value is not
  // part of it.
  const std::string line =
      "[ExpoAlipay] setSandboxEnabled: the payment SDK on iOS has no sandbox switch, so the call is ignored";
  EXPECT_EQ(log(), (std::vector<std::string>{line, line}));
  EXPECT_EQ(module_->alipayScheme(), "scheme");
}

// --- the installation check -----------------------------------------------------------------

TEST_F(ExpoAlipayModuleTest, InstallationCheckResolvesWithWhatTheSystemCanOpen) {
  // iOS answers whether a scheme can be opened just for schemes listed under
  // LSApplicationQueriesSchemes, so the test needs a main bundle that declares "alipay".
  TempDir bundle;
  bundle.write("Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>LSApplicationQueriesSchemes</key><array><string>alipay</string></array></dict></plist>)");
  NSBundle::setMainBundleForTesting(NSBundle::bundleWithPath(bundle.path().string()));
  struct Case {
    std::vector<std::string> installed;
    bool expected;
  };
  for (const Case& c : {Case{{"alipay"}, true}, Case{{}, false}, Case{{"weixin"}, false}}) {
    UIApplication::sharedApplication()->setInstalledApplicationSchemes(c.installed);
    // The scheme is set against the expected answer: empty when the application is installed,
    // "alipay" when it is not. An answer derived from it would be wrong in every round.
    module_->setAlipayScheme(c.expected ? "" : "alipay");  // the scheme plays no part
    Settlement settlement;
    // Static, and settled before it returns: the outcome is read at once without running the main
    // queue.
    ExpoAlipayModule::isAlipayInstalled(settlement.promise());
    auto outcomes = settlement.get();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].rejected);
    ASSERT_TRUE(outcomes[0].value.has_value());
    EXPECT_EQ(*outcomes[0].value, Value(c.expected));
  }
  EXPECT_TRUE(log().empty());
  EXPECT_EQ(service_->count(), 0u);
  // This test's own process-wide changes, which TearDown does not undo, are reset here so that
  // later tests do not see them.
  UIApplication::resetForTesting();
  NSBundle::setMainBundleForTesting(nullptr);
}

// --- pay and auth requests ------------------------------------------------------------------

TEST_F(ExpoAlipayModuleTest, PayLogsTheStartThenCallsTheServiceOnTheMainQueue) {
  Settlement settlement;
  module_->setAlipayScheme("myapp");
  module_->pay("order=1&total=0.01", settlement.promise());
  EXPECT_EQ(log(), std::vector<std::string>{"[ExpoAlipay] Starting payment with scheme: myapp"});
  EXPECT_EQ(service_->count(), 0u);  // not before the main queue runs the work item

  runMainQueueUntil([&] { return service_->count() == 1; });
  auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].operation, "pay");
  EXPECT_EQ(requests[0].text, "order=1&total=0.01");
  EXPECT_EQ(requests[0].scheme, "myapp");
  // The main queue is bound to this thread, so a matching id shows that the service was called
  // from a queued item run by the drain.
  EXPECT_EQ(requests[0].thread, std::this_thread::get_id());
  // Reaching the service settles nothing; the promise waits for the callback, which this test
  // never invokes.
  EXPECT_TRUE(settlement.get().empty());
}

TEST_F(ExpoAlipayModuleTest, TheServiceGetsTheSchemeCurrentWhenTheWorkItemRuns) {
  Settlement settlement;
  // The scheme is read twice: the log line shows the empty one at the time of the call, while the
  // queued item reads it again and hands "later" to the service.
  module_->pay("", settlement.promise());  // before any scheme, and with an empty order string
  module_->setAlipayScheme("later");
  runMainQueueUntil([&] { return service_->count() == 1; });
  EXPECT_EQ(log(), std::vector<std::string>{"[ExpoAlipay] Starting payment with scheme: "});
  EXPECT_EQ(service_->requests()[0].scheme, "later");
  EXPECT_EQ(service_->requests()[0].text, "");
}

TEST_F(ExpoAlipayModuleTest, WithoutADefaultServiceOnlyTheStartLineIsWritten) {
  PaymentService::setDefaultService(nullptr);
  Settlement settlement;
  module_->auth("info", settlement.promise());
  // With no service there is no request to count, so a marker at the end of the queue tells when
  // the item has run. The promise is then still open, neither resolved nor rejected.
  runMainQueue();
  EXPECT_EQ(log(), std::vector<std::string>{"[ExpoAlipay] Starting auth with scheme: "});
  EXPECT_TRUE(settlement.get().empty());
}

TEST_F(ExpoAlipayModuleTest, RequestsReachTheServiceInOrderAndEachSettlesItsOwnPromise) {
  Settlement first, second;
  module_->setAlipayScheme("s");
  module_->pay("one", first.promise());
  module_->auth("two", second.promise());
  runMainQueueUntil([&] { return service_->count() == 2; });
  // These are copies, callbacks included, so they can be invoked from any thread without holding
  // the service's lock.
  auto requests = service_->requests();
  EXPECT_EQ(requests[0].operation, "pay");
  EXPECT_EQ(requests[0].text, "one");
  EXPECT_EQ(requests[1].operation, "authorize");
  EXPECT_EQ(requests[1].text, "two");

  // The second result arrives first, from another thread.
  std::thread([&] { requests[1].callback(Dictionary{{Value("resultStatus"), Value("6001")}}); }).join();
  // The thread has been joined and the main queue has not run since, so the callback settles its
  // promise directly on the thread that delivers the result.
  ASSERT_EQ(second.get().size(), 1u);
  EXPECT_TRUE(first.get().empty());
  requests[0].callback(Dictionary{{Value("resultStatus"), Value("9000")}});
  ASSERT_EQ(first.get().size(), 1u);
  EXPECT_EQ(first.get()[0].value->dictionaryValue()->find("resultStatus")->description(), "9000");
  EXPECT_EQ(second.get()[0].value->dictionaryValue()->find("resultStatus")->description(), "6001");
}

TEST_F(ExpoAlipayModuleTest, AResultGivenBeforeTheOperationReturnsSettlesThePromise) {
  // The outer optional says that the service answers inline, the inner one is the answer itself.
  // Naming the inner type keeps the two apart, because an empty inner value would mean "no
  // result".
  service_->inlineResult = std::optional<Dictionary>(Dictionary{{Value("resultStatus"), Value("9000")}});
  Settlement settlement;
  module_->pay("order", settlement.promise());
  // The callback fires inside the queued item, before pay returns from the service, so the wait is
  // for the settlement and not for a recorded request.
  runMainQueueUntil([&] { return !settlement.get().empty(); });
  ASSERT_EQ(settlement.get().size(), 1u);
  EXPECT_FALSE(settlement.get()[0].rejected);
}

TEST_F(ExpoAlipayModuleTest, APercentSignInALoggedValueIsWrittenUnchanged) {
  // If the message were used as a format string, %@, %% and %d would be replaced or shortened.
  module_->setAlipayScheme("a%@b%%c%d");
  // The queued item is never run here; TearDown discards it. The start line is written before
  // queueing, so the log is already complete.
  module_->pay("o", Settlement().promise());
  EXPECT_EQ(log(), std::vector<std::string>{"[ExpoAlipay] Starting payment with scheme: a%@b%%c%d"});
}

// --- results --------------------------------------------------------------------------------

struct ResultCase {
  const char* name;
  // Empty stands for a callback without a result, which is different from an empty dictionary: the
  // first rejects, the second resolves with empty strings.
  std::optional<Dictionary> result;
  bool rejected;
  Dictionary payMap;  // the pay variant's map; auth adds its three keys (given or the empty string)
};

// Keys are always strings here while values may be numbers or null. Cases that need a key of
// another type build their Dictionary directly.
Dictionary strings(std::initializer_list<std::pair<const char*, Value>> entries) {
  Dictionary d;
  for (const auto& [k, v] : entries) d.set(Value(k), v);
  return d;
}

// A missing key becomes the empty string, but a key that is present keeps its value and type, so
// 9000 stays a number and null stays null. Keys outside the map, such as "x", are dropped. The
// status never decides between resolving and rejecting: 6001 resolves, while a single non-string
// key rejects the whole result even beside a status of 9000.
const ResultCase kResultCases[] = {
    {"no dictionary", std::nullopt, true, {}},
    {"empty dictionary", Dictionary{}, false, strings({{"resultStatus", ""}, {"result", ""}, {"memo", ""}})},
    {"only the status", strings({{"resultStatus", "9000"}}), false,
     strings({{"resultStatus", "9000"}, {"result", ""}, {"memo", ""}})},
    {"status as a number stays a number", strings({{"resultStatus", 9000}}), false,
     strings({{"resultStatus", 9000}, {"result", ""}, {"memo", ""}})},
    {"null value stays null", strings({{"resultStatus", "4000"}, {"memo", Value()}}), false,
     strings({{"resultStatus", "4000"}, {"result", ""}, {"memo", Value()}})},
    {"a cancelled payment resolves", strings({{"resultStatus", "6001"}, {"result", "r"}, {"memo", "cancelled"}, {"x", 1}}),
     false, strings({{"resultStatus", "6001"}, {"result", "r"}, {"memo", "cancelled"}})},
    {"a key that is not a string", Dictionary{{Value("resultStatus"), Value("9000")}, {Value(7), Value("x")}}, true, {}},
};

struct Variant {
  const char* name;
  // Plain function pointers suffice because both handlers are static, which lets one loop drive
  // them without a module object.
  void (*handler)(const std::optional<Dictionary>&, const Promise&);
  // The received and resolving texts are beginnings that a dictionary's description is appended
  // to; the invalid text is a complete line.
  const char* received;
  const char* resolving;
  const char* invalid;
  std::vector<const char*> extraKeys;
};

const Variant kVariants[] = {
    {"pay", &ExpoAlipayModule::handlePayResult, "[ExpoAlipay] Payment result received: ",
     "[ExpoAlipay] Resolving payment promise with: ", "[ExpoAlipay] ERROR: Invalid payment result type", {}},
    {"auth", &ExpoAlipayModule::handleAuthResult, "[ExpoAlipay] Auth result received: ",
     "[ExpoAlipay] Resolving auth promise with: ", "[ExpoAlipay] ERROR: Invalid auth result type",
     {"resultCode", "authCode", "alipayOpenId"}},
};

TEST_F(ExpoAlipayModuleTest, ResultsBecomeTheMapOrTheRejection) {
  for (const Variant& variant : kVariants) {
    for (const ResultCase& c : kResultCases) {
      SCOPED_TRACE(std::string(variant.name) + ": " + c.name);
      // Every combination starts with an empty log, because exactly two lines are expected from
      // each handler call.
      log_.clear();
      Settlement settlement;
      variant.handler(c.result, settlement.promise());
      auto outcomes = settlement.get();
      ASSERT_EQ(outcomes.size(), 1u);
      auto lines = log();
      ASSERT_EQ(lines.size(), 2u);
      // The first line describes the result as it came in, before missing keys are filled or extra
      // ones dropped; the second describes the map that is sent out.
      EXPECT_EQ(lines[0], variant.received + (c.result ? c.result->description() : "(null)"));
      if (c.rejected) {
        EXPECT_TRUE(outcomes[0].rejected);
        EXPECT_EQ(outcomes[0].code, "E_ALIPAY_ERROR");
        EXPECT_EQ(outcomes[0].message, "Invalid result from Alipay");
        EXPECT_EQ(lines[1], variant.invalid);
        // A rejection carries a code and a message but no map, so the checks below do not apply to
        // it.
        continue;
      }
      Dictionary expected = c.payMap;
      // None of the shared cases supplies an authorization key, so all three are expected as empty
      // strings; the pay variant has none to add.
      for (const char* key : variant.extraKeys) expected.set(Value(key), Value(""));
      EXPECT_FALSE(outcomes[0].rejected);
      ASSERT_TRUE(outcomes[0].value && outcomes[0].value->dictionaryValue());
      EXPECT_EQ(*outcomes[0].value->dictionaryValue(), expected);
      EXPECT_EQ(lines[1], variant.resolving + expected.description());
    }
  }
}

TEST_F(ExpoAlipayModuleTest, AuthKeysAreTakenOnlyFromTheirOwnKeys) {
  Settlement settlement;
  // The text in "result" says X while the key of its own says A1, so parsing the text would show
  // up as a wrong code. The numeric 200 checks that resultCode keeps its type too.
  ExpoAlipayModule::handleAuthResult(
      strings({{"resultStatus", "9000"}, {"result", "success=true&auth_code=X&alipay_open_id=Y"}, {"authCode", "A1"},
               {"resultCode", 200}}),
      settlement.promise());
  auto outcomes = settlement.get();
  ASSERT_EQ(outcomes.size(), 1u);
  // "authCode" and "alipayOpenId" are never parsed out of "result"; a missing one is the empty string.
  EXPECT_EQ(*outcomes[0].value->dictionaryValue(),
            strings({{"resultStatus", "9000"}, {"result", "success=true&auth_code=X&alipay_open_id=Y"}, {"memo", ""},
                     {"resultCode", 200}, {"authCode", "A1"}, {"alipayOpenId", ""}}));
}

// --- H5 interception ------------------------------------------------------------------------

TEST_F(ExpoAlipayModuleTest, InterceptionAnswersTheServicesAnswerOnTheCallingThread) {
  for (bool answer : {true, false}) {
    log_.clear();
    service_->interceptAnswer = answer;
    // The answer is returned by the call itself, with no run of the main queue in between. The
    // empty URL is passed on to the service and not refused.
    EXPECT_EQ(module_->payInterceptorWithUrl(""), answer);
    EXPECT_EQ(log(), (std::vector<std::string>{"[ExpoAlipay] Starting H5 payment with scheme: ",
                                               std::string("[ExpoAlipay] H5 Payment URL intercepted: ") +
                                                   (answer ? "true" : "false")}));
  }
  auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].text, "");
  EXPECT_EQ(requests[0].scheme, "");
  EXPECT_EQ(requests[0].thread, std::this_thread::get_id());
}

TEST_F(ExpoAlipayModuleTest, InterceptionWithoutADefaultServiceAnswersFalse) {
  PaymentService::setDefaultService(nullptr);
  module_->setAlipayScheme("app");
  // A missing service gives the same two log lines as a service that declines, so the caller needs
  // no separate case for it.
  EXPECT_FALSE(module_->payInterceptorWithUrl("https://pay.example.com/h5?x=1"));
  EXPECT_EQ(log(), (std::vector<std::string>{"[ExpoAlipay] Starting H5 payment with scheme: app",
                                             "[ExpoAlipay] H5 Payment URL intercepted: false"}));
}

TEST_F(ExpoAlipayModuleTest, H5ResultLinesWithAndWithoutAReturnURL) {
  struct Case {
    const char* name;
    std::optional<Dictionary> result;
    std::vector<std::string> lines;
  };
  Dictionary withURL = strings({{"resultStatus", "9000"}, {"returnUrl", "https://shop.example.com/done"}});
  Dictionary mapWithURL = strings({{"resultStatus", "9000"}, {"result", ""}, {"memo", ""},
                                   {"returnUrl", "https://shop.example.com/done"}});
  // An empty returnUrl counts as a missing one: the line about loading it is not written and the
  // key is left out of the map, while the numeric status is kept.
  Dictionary emptyURL = strings({{"resultStatus", 9000}, {"returnUrl", ""}, {"other", 1}});
  Dictionary mapEmptyURL = strings({{"resultStatus", 9000}, {"result", ""}, {"memo", ""}});
  // There is no promise to reject here, so an unusable result is reported as an event with the
  // status "error". Its map has just these two keys, without an empty "result".
  Dictionary fallback = strings({{"resultStatus", "error"}, {"memo", "Payment result is null"}});
  Dictionary badKey{{Value("resultStatus"), Value("9000")}, {Value(), Value("x")}};
  const Case cases[] = {
      {"return URL", withURL,
       {"[ExpoAlipay] H5 Payment callback - result: " + withURL.description(),
        "[ExpoAlipay] Payment completed, should load returnUrl: https://shop.example.com/done",
        "[ExpoAlipay] Sending H5 payment result event: " + mapWithURL.description()}},
      {"empty return URL", emptyURL,
       {"[ExpoAlipay] H5 Payment callback - result: " + emptyURL.description(),
        "[ExpoAlipay] Sending H5 payment result event: " + mapEmptyURL.description()}},
      {"no result", std::nullopt,
       {"[ExpoAlipay] H5 Payment callback - result: (null)", "[ExpoAlipay] ERROR: Invalid H5 payment result type",
        "[ExpoAlipay] Sending H5 payment result event: " + fallback.description()}},
      {"a key that is not a string", badKey,
       {"[ExpoAlipay] H5 Payment callback - result: " + badKey.description(),
        "[ExpoAlipay] ERROR: Invalid H5 payment result type",
        "[ExpoAlipay] Sending H5 payment result event: " + fallback.description()}},
  };
  for (const Case& c : cases) {
    log_.clear();
    module_->handleH5PayResult(c.result);  // no runtime: the event itself is dropped
    // Comparing the whole list also fixes the order: the raw result, then the return URL or the
    // error, then the event.
    EXPECT_EQ(log(), c.lines) << c.name;
  }
}

// --- the return scheme across threads --------------------------------------------------------

TEST(ExpoAlipayModuleScheme, ReadersOnlyEverSeeWholeWrittenValues) {
  // The context is a temporary that the module does not keep alive, which is enough because
  // reading and writing the scheme does not need it.
  auto module = std::make_shared<ExpoAlipayModule>(std::make_shared<AppContext>(AppCodeSignEntitlements{}));
  std::vector<std::string> written;
  // Lengths around 15, 16 and 23 lie near the limits up to which common standard libraries store a
  // string inside the object, so writes switch between inline and heap storage. Each value repeats
  // a letter of its own, such as 7 times 'h' or 64 times 'm', so a mixture of two is not in the
  // set. The empty string is also the initial value, which allows a read before the first write.
  for (int n : {0, 1, 7, 15, 16, 23, 64, 300}) {
    written.push_back(std::string(static_cast<size_t>(n), static_cast<char>('a' + n % 26)));
  }
  const std::set<std::string> allowed(written.begin(), written.end());
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        // Readers just count mismatches, and the assertion is made once after they end. The set is
        // never changed while they run, so their lookups need no lock.
        if (allowed.count(module->alipayScheme()) == 0) ++bad;
      }
    });
  }
  for (int i = 0; i < 20000; ++i) {
    module->setAlipayScheme(written[static_cast<size_t>(i) % written.size()]);
  }
  // Must come before the joins, since the readers loop until they see it. Joining in turn must
  // finish before the locals they captured by reference go away.
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
