// The payment bridge as JavaScript sees it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "payment-bridge/ExpoAlipayModule.h"
#include "support/fake_payment_service.h"
#include "support/js_harness.h"

namespace {

// Fixture that runs scripts against a real module while the C++ side inspects what reached the
// fake service. The service and the log sink are installed process-wide, so TearDown has to take
// both out again. The exit request it checks there is how an uncaught script error becomes a test
// failure.
class ExpoAlipayJsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink captures this and must be removed before the fixture dies. It takes the lock
    // because a log line may come from another thread, for example when a result callback runs on
    // a std::thread.
    setLogSinkForTesting([this](const std::string& message) {
      std::lock_guard lock(logMutex_);
      log_.push_back(message);
    });
    PaymentService::setDefaultService(service_);
    js_.registerModule("ExpoAlipay", module_);
  }
  void TearDown() override {
    PaymentService::setDefaultService(nullptr);
    setLogSinkForTesting(nullptr);
    // Checked before the reset below, which would wipe the evidence. The reset then keeps one
    // test's failure from spreading to the next.
    EXPECT_FALSE(sim::exitRequested().has_value()) << "an uncaught JavaScript error ended the run";
    sim::resetExitRequestForTesting();
  }
  // Returns a copy made under the lock, so a test can examine it while the sink may still be
  // appending.
  std::vector<std::string> log() {
    std::lock_guard lock(logMutex_);
    return log_;
  }

  JsHarness js_;
  // Has to stay below js_: members are initialised in declaration order, and this initialiser
  // already uses the harness's context.
  std::shared_ptr<ExpoAlipayModule> module_ = std::make_shared<ExpoAlipayModule>(js_.context());
  std::shared_ptr<FakePaymentService> service_ = std::make_shared<FakePaymentService>();
  std::mutex logMutex_;
  std::vector<std::string> log_;
};

TEST_F(ExpoAlipayJsTest, WrongArgumentsAreRefusedBeforeAnyBodyRuns) {
  // Each call sends exactly one report whether or not it throws, so an accepted argument shows up
  // as "no error" instead of as a missing report. The cases cover wrong types, a missing argument,
  // a surplus one, null and undefined.
  js_.evaluate(R"(
    const m = host.module("ExpoAlipay");
    const probe = host.module("Probe");
    const calls = [
      () => m.setAlipayScheme(1),
      () => m.setAlipayScheme(),
      () => m.setAlipayScheme("a", "b"),
      () => m.setAlipayScheme(null),
      () => m.setAppId({}),
      () => m.setSandboxEnabled("yes"),
      () => m.setSandboxEnabled(0),
      () => m.payInterceptorWithUrl(undefined),
    ];
    for (const call of calls) {
      try { call(); probe.report("no error"); }
      catch (e) { probe.report(e instanceof TypeError ? e.message : "not a TypeError: " + e); }
    }
  )");
  auto reports = js_.waitForReports(8);
  ASSERT_EQ(reports.size(), 8u);
  // Parallel to the calls array in the script: the first four calls go to setAlipayScheme, so
  // index 4 is the setAppId call and index 7 the interceptor.
  const char* functions[] = {"setAlipayScheme", "setAlipayScheme", "setAlipayScheme", "setAlipayScheme",
                             "setAppId",        "setSandboxEnabled", "setSandboxEnabled", "payInterceptorWithUrl"};
  for (size_t i = 0; i < reports.size(); ++i) {
    ASSERT_TRUE(reports[i].isString()) << i;
    const std::string& message = *reports[i].stringValue();
    EXPECT_NE(message.find("ExpoAlipay"), std::string::npos) << message;
    EXPECT_NE(message.find(functions[i]), std::string::npos) << message;
    EXPECT_NE(message.find("argument"), std::string::npos) << message;
  }
  // An error alone would not prove that the body was skipped. No log line, unchanged fields and no
  // request at the service show that the refusal came first.
  EXPECT_TRUE(log().empty());
  EXPECT_EQ(module_->alipayScheme(), "");
  EXPECT_EQ(module_->appId(), "");
  EXPECT_EQ(service_->count(), 0u);
}

TEST_F(ExpoAlipayJsTest, AsynchronousFunctionsRejectWrongArguments) {
  // The calls stand in the array literal outside any try, so a synchronous throw would end the
  // script before a handler is attached. The test therefore demands a rejected promise, not an
  // exception.
  js_.evaluate(R"(
    const m = host.module("ExpoAlipay");
    const probe = host.module("Probe");
    for (const p of [m.pay(), m.pay(5), m.auth("a", "b"), m.isAlipayInstalled(1)]) {
      p.then(() => probe.report("resolved"), (e) => probe.report((e instanceof TypeError) + " " + e.message));
    }
  )");
  auto reports = js_.waitForReports(4);
  ASSERT_EQ(reports.size(), 4u);
  for (const Value& r : reports) {
    ASSERT_TRUE(r.isString());
    // rfind with position 0 is a prefix test. The leading "true" is the script's instanceof
    // TypeError result, followed by the start of the message.
    EXPECT_EQ(r.stringValue()->rfind("true ExpoAlipay.", 0), 0u) << *r.stringValue();
  }
  EXPECT_TRUE(log().empty());
  EXPECT_EQ(service_->count(), 0u);
}

TEST_F(ExpoAlipayJsTest, SettersAndInterceptionWorkFromJavaScript) {
  // Source of the true expected in the second report. The H5 test leaves this flag alone and
  // expects false.
  service_->interceptAnswer = true;
  js_.evaluate(R"(
    const m = host.module("ExpoAlipay");
    const probe = host.module("Probe");
    probe.report(m.setAlipayScheme("myapp") === undefined);
    m.setAppId("2021");
    probe.report(m.payInterceptorWithUrl("https://h5.example.com/pay?a=%20b"));
  )");
  auto reports = js_.waitForReports(2);
  ASSERT_EQ(reports.size(), 2u);
  // The script compares the setter's result with undefined, so true here means that the setter
  // returned nothing.
  EXPECT_EQ(reports[0], Value(true));
  EXPECT_EQ(reports[1], Value(true));
  EXPECT_EQ(module_->alipayScheme(), "myapp");
  EXPECT_EQ(module_->appId(), "2021");
  auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 1u);
  // The %20 must arrive as written, neither decoded nor escaped a second time. The scheme checked
  // below comes from the earlier setter call, not from an argument of the interceptor.
  EXPECT_EQ(requests[0].text, "https://h5.example.com/pay?a=%20b");
  EXPECT_EQ(requests[0].scheme, "myapp");
}

TEST_F(ExpoAlipayJsTest, PayResolvesWithTheMapAndRejectsWithCodeAndMessage) {
  js_.evaluate(R"(
    const m = host.module("ExpoAlipay");
    const probe = host.module("Probe");
    m.setAlipayScheme("myapp");
    m.pay("order-1").then((r) => probe.report(r), (e) => probe.report("rejected " + e.message));
    m.auth("info-1").then(() => probe.report("resolved"),
                          (e) => probe.report([e instanceof Error, e.code, e.message]));
  )");
  // Both requests reach the service on the main queue, then the results come from another thread.
  DispatchQueue::main().drain([&] { return service_->count() == 2; },
                              std::chrono::steady_clock::now() + std::chrono::seconds(5));
  // The order follows the script: index 0 is the pay request and index 1 the auth request. The
  // callbacks below rely on it.
  auto requests = service_->requests();
  ASSERT_EQ(requests.size(), 2u);
  // The lambda borrows the local requests by reference, which the immediate join keeps valid. Both
  // results have been handed over before the wait for reports starts.
  std::thread([&] {
    requests[0].callback(Dictionary{{Value("resultStatus"), Value("9000")}, {Value("memo"), Value()},
                                    {Value("extra"), Value(1)}});
    requests[1].callback(std::nullopt);
  }).join();
  auto reports = js_.waitForReports(2);
  ASSERT_EQ(reports.size(), 2u);
  // The map is rebuilt from fixed keys rather than passed through: the absent result becomes an
  // empty string, the null memo stays null and the unknown key "extra" is dropped.
  EXPECT_EQ(reports[0], Value(Dictionary{{Value("resultStatus"), Value("9000")}, {Value("result"), Value("")},
                                         {Value("memo"), Value()}}));
  // An absent result rejects the promise with a real Error that carries a code as well as a
  // message.
  EXPECT_EQ(reports[1], Value(Array{Value(true), Value("E_ALIPAY_ERROR"), Value("Invalid result from Alipay")}));
}

TEST_F(ExpoAlipayJsTest, H5ResultsArriveAsEvents) {
  js_.evaluate(R"(
    const m = host.module("ExpoAlipay");
    const probe = host.module("Probe");
    const sub = m.addListener("onH5PayResult", (body) => probe.report(body));
    probe.report(m.payInterceptorWithUrl("https://h5.example.com/pay"));
    try { m.addListener("onSomethingElse", () => {}); probe.report("no error"); }
    catch (e) { probe.report("undeclared event refused"); }
  )");
  // Waiting for the two synchronous reports first guarantees that the interceptor call has run, so
  // request 0 exists when its callback is fetched.
  ASSERT_EQ(js_.waitForReports(2).size(), 2u);
  auto callback = service_->requests().at(0).callback;
  // One event per call of the result callback, also for a second call.
  callback(Dictionary{{Value("resultStatus"), Value(9000)}, {Value("returnUrl"), Value("https://shop.example.com/ok")}});
  callback(std::nullopt);
  auto reports = js_.waitForReports(4);
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[0], Value(false));
  EXPECT_EQ(reports[1], Value("undeclared event refused"));
  // Here the absent memo turns into an empty string, returnUrl is kept, and the status remains the
  // number 9000 instead of becoming text.
  EXPECT_EQ(reports[2], Value(Dictionary{{Value("resultStatus"), Value(9000)}, {Value("result"), Value("")},
                                         {Value("memo"), Value("")},
                                         {Value("returnUrl"), Value("https://shop.example.com/ok")}}));
  // A null result still produces an event, with the status "error" and no result key.
  EXPECT_EQ(reports[3], Value(Dictionary{{Value("resultStatus"), Value("error")},
                                         {Value("memo"), Value("Payment result is null")}}));
}

TEST_F(ExpoAlipayJsTest, WithTheContextGoneTheH5ResultIsLoggedButNoEventIsSent) {
  // A context separate from the harness's, so that it can be released while the script engine
  // keeps running.
  auto ownContext = std::make_shared<AppContext>(AppCodeSignEntitlements{});
  auto orphan = std::make_shared<ExpoAlipayModule>(ownContext);
  js_.registerModule("ExpoAlipay", orphan);  // reachable from JavaScript through the harness's context
  // Gives up the test's own reference. The case depends on the module not keeping its context
  // alive.
  ownContext.reset();
  js_.evaluate(R"(
    host.module("ExpoAlipay").addListener("onH5PayResult", (body) => host.module("Probe").report(body));
  )");
  orphan->handleH5PayResult(Dictionary{{Value("resultStatus"), Value("9000")}});
  // The absence of an event cannot be waited for, so a delayed marker is reported instead. An
  // event sent by the call above would arrive ahead of it and become the first report.
  js_.evaluate(R"(setTimeout(() => host.module("Probe").report("no event before this"), 50);)");
  auto reports = js_.waitForReports(1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], Value("no event before this"));
  EXPECT_EQ(log().size(), 2u);  // the callback line and the sending line
}

TEST_F(ExpoAlipayJsTest, InstallationCheckResolvesABoolean) {
  // With no scheme installed the answer is false, and the promise must still resolve with it
  // instead of rejecting. The application object is shared, hence the reset at the end.
  UIApplication::sharedApplication()->setInstalledApplicationSchemes({});
  js_.evaluate(R"(
    host.module("ExpoAlipay").isAlipayInstalled().then((v) => host.module("Probe").report(v),
                                                       (e) => host.module("Probe").report("rejected"));
  )");
  auto reports = js_.waitForReports(1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], Value(false));
  UIApplication::resetForTesting();
}

}  // namespace
