// The simulated payment SDK against scenarios of the tests' own: each delivery, the order in which
// outcomes are used and the defaults after them, H5 interception, the trip through the payment
// application and back by URL, and the device it talks to. No engine is started here.
#include "platform/payment-service/simulated_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/payment-service/simulated_payment_service.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// A bound for waiting on other threads, never an expectation of speed.
constexpr auto kPatience = 20s;

// Wraps the text under the "paymentService" key, so tests write just that part of a scenario. A
// text that does not parse marks the test as failed but lets it go on with a default scenario,
// since a function that returns a value cannot use ASSERT.
sim::PaymentServiceScenario serviceScenario(const std::string& json) {
  auto parsed = sim::parseScenario(R"({"paymentService": )" + json + "}");
  if (!parsed) {
    ADD_FAILURE() << json << ": " << parsed.error();
    return {};
  }
  return parsed.value().paymentService;
}

// The result callbacks' calls, as the SDK makes them.
class Recorder {
 public:
  // One callback call as it was seen on arrival. An empty `result` means that the SDK called back
  // without a dictionary.
  struct Call {
    std::optional<Dictionary> result;
    std::thread::id thread;
    bool duringOperation;
  };

  // The callback holds a plain pointer to this recorder, so the recorder has to outlive the
  // service's last call to it. Tests with local recorders get there by waiting for the calls or by
  // shutting the service down.
  PaymentResultCallback callback() {
    return [this](const std::optional<Dictionary>& result) {
      // Notified under the lock: the waiter may destroy the recorder as soon as it has the lock.
      std::lock_guard lock(mutex_);
      calls_.push_back({result, std::this_thread::get_id(), duringOperation.load()});
      changed_.notify_all();
    };
  }
  // Returns true as soon as at least `n` calls are in, or false after kPatience. It does not
  // notice surplus calls, so tests that care about the exact number check the size of calls() as
  // well.
  bool waitFor(size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return calls_.size() >= n; });
  }
  // Hands out a copy, since the timer thread may append to the list at the same time. References
  // into the result live only as long as that copy.
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // Set by the fixture's request() around the operation and copied into each call. It is atomic
  // because a callback on the timer thread can read it while the test thread changes it.
  std::atomic<bool> duringOperation{false};

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
};

// The device as the service sees it: records the events and notes; hands each opened URL to the
// service's payment-result operation at once, as the app delegate does with "safepay" URLs.
class FakeSystem : public SimulatedPaymentService::System {
 public:
  // Works in two steps: the whole batch is recorded under the lock, then the opened URLs go to the
  // service with the lock released. The mutex is not recursive, so a note() made by the service
  // from inside processPaymentResult would otherwise deadlock.
  void deliver(std::vector<sim::ScenarioEvent> events) override {
    std::vector<std::string> opened;
    {
      std::lock_guard lock(mutex_);
      for (const auto& event : events) {
        if (event.kind == sim::ScenarioEvent::Kind::OpenURL) {
          // Records a fixed word in place of the URL, so that the order of events can be compared
          // with kRoundTrip. The URL itself goes to urls_.
          events_.push_back("openURL");
          urls_.push_back(event.url);
          opened.push_back(event.url);
        } else {
          events_.push_back(event.lifecycle);
        }
      }
    }
    for (const auto& url : opened) {
      // If the service is already gone, the URL stays recorded but is handed to nobody.
      if (auto target = service.lock())
        target->processPaymentResult(NSURL::URLWithString(url), standby.callback());
    }
    // Waiters are woken after the results have been passed on. One that checks its condition
    // earlier can already see the events, so waitForEvents() does not prove that the callbacks
    // have run.
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  }
  // Compares exactly, including case. With `registeredToo` a test can have a scheme that passes
  // this check and still cannot form a URL.
  bool registersScheme(const std::string& scheme) const override {
    return scheme == "paymenthost" || scheme == registeredToo;
  }
  void note(const std::string& message) override {
    std::lock_guard lock(mutex_);
    notes_.push_back(message);
  }

  bool waitForEvents(size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return events_.size() >= n; });
  }
  Strings events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  Strings urls() const {
    std::lock_guard lock(mutex_);
    return urls_;
  }
  Strings notes() const {
    std::lock_guard lock(mutex_);
    return notes_;
  }

  // Weak because the service is given this system as a shared pointer, and a strong pointer back
  // would keep both alive.
  std::weak_ptr<SimulatedPaymentService> service;
  // Collects results for which the service found no waiting request. Tests expect it to stay empty
  // when a request is answered by its own URL.
  Recorder standby;
  std::string registeredToo = "pay_host";  // registered, yet no valid URL scheme ('_')

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Strings events_;
  Strings urls_;
  Strings notes_;
};

enum class Op { Pay, Auth, H5 };
// These names are the keys of the outcome lists in the scenario JSON, so tests can build the list
// for an operation from its enumerator.
const char* listName(Op op) { return op == Op::Pay ? "pay" : op == Op::Auth ? "auth" : "h5"; }

class SimulatedServiceTest : public testing::Test {
 protected:
  // Creates the service from the scenario and links the fake system to it. A test may call this
  // repeatedly; each call starts with a new service and unused outcome lists, while system_ keeps
  // its records unless the test replaces it too.
  void start(const std::string& json) {
    service_ = std::make_shared<SimulatedPaymentService>(serviceScenario(json), system_);
    system_->service = service_;
  }
  // Also runs when an ASSERT left the test early, so scheduled deliveries do not reach into the
  // next test. Some tests have already shut the service down by then, which makes this a second
  // call.
  void TearDown() override {
    if (service_) service_->shutdown();
  }
  // One request; the H5 interception's answer for H5.
  std::optional<bool> request(Op op, Recorder& recorder, const std::string& scheme = "paymenthost",
                              const std::string& text = "order") {
    // The flag is up just while the operation runs, which is how a recorder tells an inline call
    // from a later one.
    recorder.duringOperation = true;
    // Stays empty for Pay and Auth, which give no answer of their own.
    std::optional<bool> answer;
    switch (op) {
      case Op::Pay: service_->pay(text, scheme, recorder.callback()); break;
      case Op::Auth: service_->authorize(text, scheme, recorder.callback()); break;
      case Op::H5: answer = service_->interceptH5Payment(text, scheme, recorder.callback()); break;
    }
    recorder.duringOperation = false;
    return answer;
  }

  // Shared with the service. Tests that loop over several cases put a new one here, so that
  // events, URLs, notes and standby calls start from nothing.
  std::shared_ptr<FakeSystem> system_ = std::make_shared<FakeSystem>();
  Recorder calls_;
  // Last: it goes first, while the recorders its callbacks point at still exist.
  std::shared_ptr<SimulatedPaymentService> service_;
};

// ---------------------------------------------------------------------------------------------
// Deliveries, for each operation. A later delivery with no delay follows each case's outcome: the
// timer thread runs its items in due order, so once it has arrived the case's own calls are all in.

struct DeliveryCase {
  const char* name;
  // The JSON object that becomes the first entry of the operation's list.
  const char* outcome;
  // The exact number expected, not a minimum: 2 for the "twice" rows and 0 for "never".
  size_t calls;
  bool inlineCall;  // before the operation returns, on the calling thread
  bool noResult;    // the calls carry no dictionary
};

class DeliveryTest : public SimulatedServiceTest, public testing::WithParamInterface<DeliveryCase> {};

// Requests use up a list in order, so the first one gets the outcome under test and the second the
// sentinel. In the "Later" row the case's call is due after 5 ms and the sentinel's after 50 ms,
// so waiting for the sentinel also bounds how long "Never" has to be watched.
TEST_P(DeliveryTest, CallsBackAsTheOutcomeSays) {
  const auto& c = GetParam();
  const Dictionary expected{{Value("resultStatus"), Value("4000")}, {Value("memo"), Value("declined")}};
  for (Op op : {Op::Pay, Op::Auth, Op::H5}) {
    SCOPED_TRACE(listName(op));
    Recorder calls;
    Recorder sentinel;
    start(std::string(R"({")") + listName(op) + R"(": [)" + c.outcome +
          R"(, {"delivery": "later", "delayMs": 50, "result": {"sentinel": true}}]})");
    request(op, calls);
    request(op, sentinel);
    ASSERT_TRUE(sentinel.waitFor(1));
    // Ends the deliveries before the counts are read and before the recorders of this round go out
    // of scope. The next round then starts a service of its own.
    service_->shutdown();

    auto got = calls.calls();
    ASSERT_EQ(got.size(), c.calls);
    for (const auto& call : got) {
      // A later call may come while the operation is still returning, but never on its thread.
      if (c.inlineCall) {
        EXPECT_TRUE(call.duringOperation);
      }
      // Works in both directions: an inline call has to be on the test's thread and a later one
      // must not be.
      EXPECT_EQ(call.thread == std::this_thread::get_id(), c.inlineCall);
      if (c.noResult) {
        EXPECT_FALSE(call.result.has_value());
      } else {
        ASSERT_TRUE(call.result.has_value());
        EXPECT_EQ(*call.result, expected);
      }
    }
    // None of these deliveries involves the payment application, so the device must have seen no
    // lifecycle event and no URL.
    EXPECT_TRUE(system_->events().empty());
  }
}

// In the rows with "result": null the null is explicit and stands for a call without a dictionary.
// Leaving the key out means something else, namely the default result, which has its own test
// below.
const DeliveryCase kDeliveries[] = {
    {"Inline", R"({"delivery": "inline", "result": {"resultStatus": "4000", "memo": "declined"}})", 1, true,
     false},
    {"InlineTwice",
     R"({"delivery": "inline", "twice": true, "result": {"resultStatus": "4000", "memo": "declined"}})", 2,
     true, false},
    {"InlineNull", R"({"delivery": "inline", "result": null})", 1, true, true},
    {"Later",
     R"({"delivery": "later", "delayMs": 5, "result": {"resultStatus": "4000", "memo": "declined"}})", 1,
     false, false},
    {"LaterIsTheDefaultDelivery", R"({"result": {"resultStatus": "4000", "memo": "declined"}})", 1, false,
     false},
    {"LaterTwiceNull", R"({"delivery": "later", "twice": true, "result": null})", 2, false, true},
    {"Never", R"({"delivery": "never", "result": {"resultStatus": "4000", "memo": "declined"}})", 0, false,
     false},
};

// The row's name becomes part of the test's name, so it has to be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, DeliveryTest, testing::ValuesIn(kDeliveries),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Outcome order and defaults.

Dictionary numbered(int n) {
  // Builds the result that a listed outcome with this "n" gives, so a comparison shows which list
  // entry answered.
  return Dictionary{{Value("resultStatus"), Value("4000")}, {Value("n"), Value(n)}};
}

// Mixes the operations to show that the lists advance separately. The first auth request takes n 3
// and leaves the pay list untouched, so the pay requests get n 1, n 2 and then the default. The
// second auth request finds its list used up and gets the default as well.
TEST_F(SimulatedServiceTest, EachOperationUsesItsOwnListInRequestOrderThenTheDefault) {
  start(R"({"pay": [{"delivery": "inline", "result": {"resultStatus": "4000", "n": 1}},
                    {"delivery": "inline", "result": {"resultStatus": "4000", "n": 2}}],
            "auth": [{"delivery": "inline", "result": {"resultStatus": "4000", "n": 3}}]})");
  Recorder pays, auths;
  request(Op::Auth, auths);
  request(Op::Pay, pays);
  request(Op::Pay, pays);
  request(Op::Pay, pays);
  request(Op::Auth, auths);
  // The listed outcomes are inline and already in. The waiting is for the defaults, which come
  // from the timer thread.
  ASSERT_TRUE(pays.waitFor(3));
  ASSERT_TRUE(auths.waitFor(2));

  auto pay = pays.calls();
  EXPECT_EQ(pay[0].result, numbered(1));
  EXPECT_EQ(pay[1].result, numbered(2));
  // The default outcome: delivered later, on the timer thread, with the default success result.
  EXPECT_NE(pay[2].thread, std::this_thread::get_id());
  EXPECT_EQ(pay[2].result, SimulatedPaymentService::defaultPayResult());
  auto auth = auths.calls();
  EXPECT_EQ(auth[0].result, numbered(3));
  EXPECT_NE(auth[1].thread, std::this_thread::get_id());
  EXPECT_EQ(auth[1].result, SimulatedPaymentService::defaultAuthResult());
}

// Here the "result" key is missing, which selects the default for the operation. An explicit null
// would give a call without a dictionary.
TEST_F(SimulatedServiceTest, AListedOutcomeWithoutResultGivesTheDefaultResult) {
  start(R"({"pay": [{"delivery": "inline"}], "auth": [{"delivery": "inline"}]})");
  Recorder pays, auths;
  request(Op::Pay, pays);
  request(Op::Auth, auths);
  // No wait is needed, because inline outcomes call back before the request returns.
  ASSERT_EQ(pays.calls().size(), 1u);
  ASSERT_EQ(auths.calls().size(), 1u);
  EXPECT_EQ(pays.calls()[0].result, SimulatedPaymentService::defaultPayResult());
  EXPECT_EQ(auths.calls()[0].result, SimulatedPaymentService::defaultAuthResult());
}

TEST(DefaultResults, SucceedInThePaymentServicesUsualForm) {
  // Turns a missing key or a value of another kind into a visible marker, so the comparison fails
  // with a readable text and nothing is dereferenced that is not there.
  auto text = [](const Dictionary& d, const char* key) {
    const Value* v = d.find(key);
    return v && v->stringValue() ? *v->stringValue() : std::string("(not a string)");
  };
  Dictionary pay = SimulatedPaymentService::defaultPayResult();
  EXPECT_EQ(text(pay, "resultStatus"), "9000");
  EXPECT_EQ(text(pay, "memo"), "");
  // Searching backwards from position 0 can match at the very start only, so a result of 0 means
  // "begins with". The rest of the text is left open.
  EXPECT_EQ(
      text(pay, "result").rfind(R"({"alipay_trade_app_pay_response":{"code":"10000","msg":"Success")", 0),
      0u);

  Dictionary auth = SimulatedPaymentService::defaultAuthResult();
  EXPECT_EQ(text(auth, "resultStatus"), "9000");
  EXPECT_EQ(text(auth, "memo"), "");
  EXPECT_EQ(text(auth, "resultCode"), "200");
  ASSERT_FALSE(text(auth, "authCode").empty());
  ASSERT_FALSE(text(auth, "alipayOpenId").empty());
  // The result text agrees with the separate keys.
  const std::string result = text(auth, "result");
  EXPECT_EQ(result.rfind("success=true&result_code=200&", 0), 0u) << result;
  // The "&" on both sides pins the whole value, so a longer code that merely begins with the same
  // characters would not match.
  EXPECT_NE(result.find("&auth_code=" + text(auth, "authCode") + "&"), std::string::npos) << result;
  EXPECT_NE(result.find("alipay_open_id=" + text(auth, "alipayOpenId")), std::string::npos) << result;
}

// ---------------------------------------------------------------------------------------------
// H5 interception.

TEST_F(SimulatedServiceTest, H5AnswersAsListedAndCallsBackEvenWithoutInterceptingThenLeavesPagesAlone) {
  // Three outcomes are listed and four requests follow, so the last one meets an empty list.
  // Whether a page is intercepted and how the result is delivered are set independently.
  start(R"({"h5": [{"intercept": true, "delivery": "inline", "result": {"resultStatus": "9000", "n": 1}},
                   {"intercept": false, "delivery": "inline", "result": {"resultStatus": "4000", "n": 2}},
                   {"intercept": true, "delivery": "never"}]})");
  Recorder first, second, third, unlisted;
  EXPECT_EQ(request(Op::H5, first), true);
  // The answer false tells the app to load the page itself, yet the callback of this request still
  // runs, as the check on `second` shows.
  EXPECT_EQ(request(Op::H5, second), false);
  EXPECT_EQ(request(Op::H5, third), true);
  // H5 differs from pay and auth once its list is used up: the answer is false and no default
  // result follows. A default success here would report payment for an ordinary page.
  EXPECT_EQ(request(Op::H5, unlisted), false);
  service_->shutdown();  // whatever was scheduled would be dropped now; nothing should have been

  ASSERT_EQ(first.calls().size(), 1u);
  EXPECT_EQ(first.calls()[0].result,
            (Dictionary{{Value("resultStatus"), Value("9000")}, {Value("n"), Value(1)}}));
  ASSERT_EQ(second.calls().size(), 1u);
  EXPECT_EQ(second.calls()[0].result, numbered(2));
  EXPECT_TRUE(third.calls().empty());
  EXPECT_TRUE(unlisted.calls().empty());
}

TEST_F(SimulatedServiceTest, AnInterceptingH5OutcomeWithoutResultSucceedsWithTheOrdersReturnUrl) {
  start(R"({"h5": [{"intercept": true, "delivery": "inline"}, {"intercept": true, "delivery": "inline"}]})");
  // For H5 the request text is the page's URL. The return_url parameter is percent-decoded before
  // it goes into the result, so %3A%2F%2F becomes "://" and the ending %3Fo%3D7 becomes "?o=7".
  Recorder withReturn, without;
  request(Op::H5, withReturn, "paymenthost",
          "https://m.example.com/pay?order=7&return_url=https%3A%2F%2Fshop.example.com%2Fdone%3Fo%3D7");
  request(Op::H5, without, "paymenthost", "https://m.example.com/pay?order=8");
  ASSERT_EQ(withReturn.calls().size(), 1u);
  ASSERT_EQ(without.calls().size(), 1u);
  EXPECT_EQ(withReturn.calls()[0].result,
            (Dictionary{{Value("resultStatus"), Value("9000")},
                        {Value("result"), Value("")},
                        {Value("memo"), Value("")},
                        {Value("returnUrl"), Value("https://shop.example.com/done?o=7")}}));
  // Without a return_url parameter the "returnUrl" key is left out altogether. Dictionary equality
  // would reject a key with an empty value.
  EXPECT_EQ(without.calls()[0].result, (Dictionary{{Value("resultStatus"), Value("9000")},
                                                   {Value("result"), Value("")},
                                                   {Value("memo"), Value("")}}));
}

// ---------------------------------------------------------------------------------------------
// The trip through the payment application.

const Strings kRoundTrip{"willResignActive", "didEnterBackground", "willEnterForeground", "openURL",
                         "didBecomeActive"};

// Follows one request per operation through the whole trip: the app leaves, comes back, is handed
// a URL that carries the result, and the service matches that URL to the waiting request.
TEST_F(SimulatedServiceTest, AppSwitchLeavesAndComesBackWithTheResultInTheUrl) {
  for (Op op : {Op::Pay, Op::Auth, Op::H5}) {
    SCOPED_TRACE(listName(op));
    system_ = std::make_shared<FakeSystem>();
    start(std::string(R"({")") + listName(op) + R"(": [{"delivery": "appSwitch", "delayMs": 5,
        "result": {"resultStatus": "9000", "memo": "secret-memo"}}]})");
    Recorder calls;
    request(op, calls);
    ASSERT_TRUE(calls.waitFor(1));
    // The callback runs while the URL is being handled, and "didBecomeActive" comes after
    // "openURL" in the trip. So the result alone does not show that all five events are in.
    ASSERT_TRUE(system_->waitForEvents(kRoundTrip.size()));
    EXPECT_EQ(system_->events(), kRoundTrip);
    EXPECT_EQ(calls.calls()[0].result,
              (Dictionary{{Value("resultStatus"), Value("9000")}, {Value("memo"), Value("secret-memo")}}));
    // FakeSystem passes the URL to the service on the thread that delivers the events, which is
    // not the test's thread.
    EXPECT_NE(calls.calls()[0].thread, std::this_thread::get_id());
    ASSERT_EQ(system_->urls().size(), 1u);
    auto url = NSURL::URLWithString(system_->urls()[0]);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "paymenthost");
    EXPECT_EQ(url->host(), "safepay");
    // No note, because the scheme is registered and valid; no standby call, because the waiting
    // request was found and its own callback used.
    EXPECT_TRUE(system_->notes().empty());
    EXPECT_TRUE(system_->standby.calls().empty());
    service_->shutdown();
    // Shutting down must not answer the request a second time.
    EXPECT_EQ(calls.calls().size(), 1u);
  }
}

TEST_F(SimulatedServiceTest, AppSwitchTwiceAndWithoutResult) {
  // "twice" holds for the trip by URL too: one request is called twice with the same dictionary. A
  // null result survives the trip as a call without a dictionary and is not replaced by the
  // default.
  start(R"({"pay": [{"delivery": "appSwitch", "twice": true, "result": {"resultStatus": "6001"}},
                    {"delivery": "appSwitch", "result": null}]})");
  Recorder twice, none;
  request(Op::Pay, twice);
  ASSERT_TRUE(twice.waitFor(2));
  request(Op::Pay, none);
  ASSERT_TRUE(none.waitFor(1));
  service_->shutdown();
  ASSERT_EQ(twice.calls().size(), 2u);
  for (const auto& call : twice.calls())
    EXPECT_EQ(call.result, (Dictionary{{Value("resultStatus"), Value("6001")}}));
  ASSERT_EQ(none.calls().size(), 1u);
  EXPECT_FALSE(none.calls()[0].result.has_value());
}

// Values of every kind that a scenario can give come back from the URL as they went in.
const char* const kEveryKind = R"({
    "resultStatus": 9000,
    "ratio": 2.0,
    "small": -1.5e-7,
    "text": "a \"quoted\" & = + % ? # / text\nwith a line break, \u00e9 and \u4e2d",
    "empty": "",
    "none": null,
    "flag": false,
    "list": [1, "two", [3.5], {"$url": "https://example.com/a?b=c&d=e"}],
    "keys": {"$entries": [[1, "number key"], [null, "null key"], [true, {"$entries": []}], ["$dollar", 1]]},
    "nested": {"inner": {"deeper": []}}})";

// Parses the same text twice: once as the outcome that travels through the URL, and once directly
// as the expected value. A difference between the two therefore comes from writing the URL or
// reading it back.
TEST_F(SimulatedServiceTest, TheResultSurvivesTheUrlWithItsKindsAndKeys) {
  start(std::string(R"({"pay": [{"delivery": "appSwitch", "result": )") + kEveryKind + "}]}");
  Recorder calls;
  request(Op::Pay, calls);
  ASSERT_TRUE(calls.waitFor(1));
  auto expected =
      serviceScenario(std::string(R"({"pay": [{"result": )") + kEveryKind + "}]}").pay.at(0).result;
  // The result has two layers: the outer one is empty when the key is missing, the inner one when
  // it is null. Both must be filled before the double dereference below.
  ASSERT_TRUE(expected && *expected);
  // calls() returns a copy, and `got` refers into it. Without this local the reference would
  // outlive the list it points into.
  const auto recorded = calls.calls();
  const auto& got = recorded[0].result;
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, **expected) << got->description();
  // Equality takes 2 and 2.0 for the same number; the kinds must survive too.
  EXPECT_EQ(got->find("resultStatus")->kind(), Value::Kind::Integer);
  EXPECT_EQ(got->find("ratio")->kind(), Value::Kind::Double);
  const Array& list = *got->find("list")->arrayValue();
  // The entry written as a "$url" object has to arrive as a URL value, not as a dictionary with
  // that key or as plain text.
  EXPECT_EQ(list[3].kind(), Value::Kind::URL);
  EXPECT_EQ(list[3].urlValue()->absoluteString(), "https://example.com/a?b=c&d=e");
}

// The standby callback given along with a URL is used when the URL matches no waiting request. In
// each case below it must be called exactly once, with the result if one can be read and with none
// otherwise.
TEST_F(SimulatedServiceTest, AResultUrlWithoutAWaitingRequestGoesToTheStandbyCallback) {
  start(R"({"pay": [{"delivery": "appSwitch", "result": {"resultStatus": "9000"}}]})");
  Recorder calls;
  request(Op::Pay, calls);
  ASSERT_TRUE(calls.waitFor(1));
  // The request that this URL belongs to has just been answered, so it no longer waits.
  const std::string url = system_->urls().at(0);

  struct Case {
    const char* name;
    std::string url;
    std::optional<Dictionary> standbyResult;
  };
  // The encoded texts decode to {"resultStatus":"6001"} in "NoRequest", {not-json in
  // "BrokenResult" and [1] in "NotADictionary". The last one is valid JSON but no dictionary, so
  // it counts as no result, like a text that does not parse. A URL without a query must not cause
  // a failure either.
  const Case cases[] = {
      {"TheSameUrlAgain", url, Dictionary{{Value("resultStatus"), Value("9000")}}},
      {"NoRequest", "paymenthost://safepay/?result=%7B%22resultStatus%22%3A%226001%22%7D",
       Dictionary{{Value("resultStatus"), Value("6001")}}},
      {"NoResult", "paymenthost://safepay/?request=1", std::nullopt},
      {"BrokenResult", "paymenthost://safepay/?request=1&result=%7Bnot-json", std::nullopt},
      {"NotADictionary", "paymenthost://safepay/?result=%5B1%5D", std::nullopt},
      {"NoQuery", "paymenthost://safepay/", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder standby;
    // The standby callback runs before this returns, so the count can be checked without waiting.
    service_->processPaymentResult(NSURL::URLWithString(c.url), standby.callback());
    ASSERT_EQ(standby.calls().size(), 1u);
    EXPECT_EQ(standby.calls()[0].result, c.standbyResult);
  }
  EXPECT_EQ(calls.calls().size(), 1u);  // the request was answered once, by its own URL
}

// When the app's scheme cannot lead back, the trip still takes place but without "openURL". The
// service leaves a note on the device saying why and keeps the request open.
TEST_F(SimulatedServiceTest, AnUnregisteredSchemeCannotBeOpenedAndTheRequestWaits) {
  struct Case {
    const char* scheme;
    const char* why;
  };
  // The first two fail the device's check of registered schemes. "pay_host" passes that check
  // through `registeredToo` and fails later, since an underscore is not allowed in a URL scheme.
  for (const Case& c : {Case{"otherapp", "is not registered"}, Case{"", "is not registered"},
                        Case{"pay_host", "does not make a valid URL"}}) {
    const char* scheme = c.scheme;
    SCOPED_TRACE(scheme);
    system_ = std::make_shared<FakeSystem>();
    start(R"({"auth": [{"delivery": "appSwitch",
                        "result": {"resultStatus": "9000", "memo": "secret-memo"}}]})");
    Recorder calls;
    request(Op::Auth, calls, scheme);
    // The user comes back by hand: no URL.
    ASSERT_TRUE(system_->waitForEvents(4));
    EXPECT_EQ(system_->events(),
              (Strings{"willResignActive", "didEnterBackground", "willEnterForeground", "didBecomeActive"}));
    ASSERT_EQ(system_->notes().size(), 1u);
    const std::string note = system_->notes()[0];
    // The scheme is expected in quotes, so for the empty scheme the note still reads "" is not
    // registered.
    EXPECT_NE(note.find(std::string("\"") + scheme + "\" " + c.why), std::string::npos) << note;
    // The note must name the cause without repeating the payment result; neither the memo nor the
    // status may show up in it.
    EXPECT_EQ(note.find("secret-memo"), std::string::npos) << note;
    EXPECT_EQ(note.find("9000"), std::string::npos) << note;
    EXPECT_TRUE(calls.calls().empty());

    // Still waiting: its own URL, however it arrives, answers it.
    Recorder standby;
    // The 1 is the request's number: each round starts a new service, and this was its first
    // request. Matching goes by that number, as the URL's scheme differs from the one the request
    // gave. The result is taken from the URL, so the callback gets n 5 and not the 9000 of the
    // scenario.
    service_->processPaymentResult(
        NSURL::URLWithString(SimulatedPaymentService::paymentResultURL("paymenthost", 1, numbered(5))),
        standby.callback());
    ASSERT_EQ(calls.calls().size(), 1u);
    EXPECT_EQ(calls.calls()[0].result, numbered(5));
    EXPECT_TRUE(standby.calls().empty());
  }
}

// ---------------------------------------------------------------------------------------------
// The end of a run.

TEST_F(SimulatedServiceTest, ScheduledDeliveriesKeepTheRunAliveUntilShutDownDropsThem) {
  // Both delays are 600000 ms, or ten minutes, far beyond kPatience. Neither delivery can come due
  // during the test, so what ends them is the shutdown.
  start(
      R"({"pay": [{"delivery": "later", "delayMs": 600000}, {"delivery": "appSwitch", "delayMs": 600000}]})");
  // A token to watch the callbacks' lifetime: each lambda holds a copy, and after alive.reset()
  // those copies are the only owners. `watch` expires exactly when both callbacks have been
  // destroyed.
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = alive;
  // Taken as a baseline, so that activity already pending from elsewhere does not disturb the
  // comparison.
  const size_t before = activity::pending();
  service_->pay("order", "paymenthost", [alive](const std::optional<Dictionary>&) {});
  service_->pay("order", "paymenthost", [alive](const std::optional<Dictionary>&) {});
  alive.reset();
  // Each scheduled delivery counts as one pending activity, for "later" and "appSwitch" alike.
  EXPECT_EQ(activity::pending(), before + 2);
  service_->shutdown();
  // Dropped deliveries must give their count back, or the run would seem busy after the service
  // has ended.
  EXPECT_EQ(activity::pending(), before);
  // Neither the scheduled callback nor the waiting one is kept.
  EXPECT_TRUE(watch.expired());
}

TEST_F(SimulatedServiceTest, AfterTheEndOfTheRunOnlyInlineOutcomesAnswer) {
  start(R"({"pay": [{"delivery": "later"}, {"delivery": "appSwitch"}, {"delivery": "inline"}]})");
  // Shutting down comes before the first request here. The requests still use up the list in
  // order: "later", "appSwitch", then "inline".
  service_->shutdown();
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = alive;
  service_->pay("order", "paymenthost", [alive](const std::optional<Dictionary>&) {});
  service_->pay("order", "paymenthost", [alive](const std::optional<Dictionary>&) {});
  alive.reset();
  // The two lambdas were the last owners of the token, so its expiry shows that the service let go
  // of both callbacks at once instead of queueing them.
  EXPECT_TRUE(watch.expired());  // neither request is held
  Recorder inlineCalls;
  // The third list entry. An inline outcome needs no timer, so it works after the shutdown as
  // well.
  request(Op::Pay, inlineCalls);
  EXPECT_EQ(inlineCalls.calls().size(), 1u);
  EXPECT_TRUE(system_->events().empty());  // the app never left for the payment application
}

// ---------------------------------------------------------------------------------------------
// Requests from several threads at once: each listed outcome is used exactly once.

TEST_F(SimulatedServiceTest, ConcurrentRequestsUseEachOutcomeOnce) {
  constexpr int kListed = 60;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 20;  // 80 requests: 60 listed, 20 default
  // Each listed outcome carries its index, 0 to 59, as "n", so every one can be recognised in the
  // results. The pay list answers inline on the requesting threads, while the auth list goes
  // through the URL and the service's matching of waiting requests.
  std::string pay, auth;
  for (int i = 0; i < kListed; ++i) {
    pay +=
        std::string(i ? "," : "") + R"({"delivery": "inline", "result": {"n": )" + std::to_string(i) + "}}";
    auth += std::string(i ? "," : "") + R"({"delivery": "appSwitch", "result": {"n": )" + std::to_string(i) +
            "}}";
  }
  start(R"({"pay": [)" + pay + R"(], "auth": [)" + auth + "]}");
  Recorder pays, auths;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The threads use the recorders and service_ by reference, so they have to be joined before
    // the test reads the results or leaves its scope.
    threads.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) {
        service_->pay("order", "paymenthost", pays.callback());
        service_->authorize("info", "paymenthost", auths.callback());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Joining ends just the requests. The default outcomes and all auth results arrive afterwards
  // from the timer thread.
  ASSERT_TRUE(pays.waitFor(kThreads * kPerThread));
  ASSERT_TRUE(auths.waitFor(kThreads * kPerThread));
  for (Recorder* recorder : {&pays, &auths}) {
    std::multiset<int64_t> listed;
    int defaults = 0;
    for (const auto& call : recorder->calls()) {
      // The default results have no "n", so its absence marks a default outcome.
      const Value* n = call.result ? call.result->find("n") : nullptr;
      if (n) {
        listed.insert(*n->integerValue());
      } else {
        ++defaults;
      }
    }
    EXPECT_EQ(listed.size(), static_cast<size_t>(kListed));
    // The multiset's size alone would miss a swap: if one outcome were used twice and another
    // lost, it would still hold 60 entries, but the set would hold 59.
    EXPECT_EQ(std::set<int64_t>(listed.begin(), listed.end()).size(), static_cast<size_t>(kListed));
    // 4 threads with 20 requests each make 80, less the 60 listed outcomes leaves 20 defaults.
    EXPECT_EQ(defaults, kThreads * kPerThread - kListed);
  }
}

// ---------------------------------------------------------------------------------------------
// The simulated device.

const char* const kInfoPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>CFBundleURLTypes</key>
  <array>
    <dict><key>CFBundleURLSchemes</key><array><string>firstapp</string></array></dict>
    <dict><key>CFBundleURLName</key><string>com.example.paymenthost</string>
          <key>CFBundleURLSchemes</key><array><string>paymenthost</string></array></dict>
  </array>
</dict></plist>
)";

class DeviceTest : public testing::Test {
 protected:
  // Makes a temporary directory with the property list above the main bundle, which is where the
  // device looks up the registered schemes.
  void SetUp() override {
    bundleDir_.write("Info.plist", kInfoPlist);
    NSBundle::setMainBundleForTesting(std::make_shared<NSBundle>(bundleDir_.path().string()));
  }
  // The main bundle and the default service belong to the whole process, so both are cleared here
  // to keep them out of later tests.
  void TearDown() override {
    NSBundle::setMainBundleForTesting(nullptr);
    PaymentService::setDefaultService(nullptr);
  }
  TempDir bundleDir_;
};

TEST_F(DeviceTest, RegisteredSchemesAreTheInfoPlistsURLSchemes) {
  auto system = SimulatedPaymentService::deviceSystem();
  EXPECT_TRUE(system->registersScheme("paymenthost"));
  // "firstapp" and "paymenthost" stand in separate CFBundleURLTypes entries, so the lookup has to
  // go through all entries.
  EXPECT_TRUE(system->registersScheme("firstapp"));
  // Case does not matter for schemes, but the whole name has to match: "paymenthos", one letter
  // short, is refused below.
  EXPECT_TRUE(system->registersScheme("PaymentHost"));
  EXPECT_FALSE(system->registersScheme("alipay"));
  EXPECT_FALSE(system->registersScheme("paymenthos"));
  EXPECT_FALSE(system->registersScheme(""));
}

TEST_F(DeviceTest, NoURLTypesRegisterNothing) {
  TempDir empty;
  empty.write("Info.plist", R"(<?xml version="1.0"?><plist version="1.0"><dict/></plist>)");
  // Replaces the bundle from SetUp() with one whose property list is an empty dictionary. The
  // missing key must read as "no schemes", not as an error.
  NSBundle::setMainBundleForTesting(std::make_shared<NSBundle>(empty.path().string()));
  EXPECT_FALSE(SimulatedPaymentService::deviceSystem()->registersScheme("paymenthost"));
}

TEST_F(DeviceTest, InstallingFollowsAvailability) {
  // An unavailable service leaves the default empty, which is how the app finds out that it has
  // none. An empty scenario counts as available, as the second installation shows.
  installSimulatedPaymentService(serviceScenario(R"({"available": false})"));
  EXPECT_EQ(PaymentService::defaultService(), nullptr);
  installSimulatedPaymentService(serviceScenario("{}"));
  EXPECT_NE(std::dynamic_pointer_cast<SimulatedPaymentService>(PaymentService::defaultService()), nullptr);
}

// The app's side of the trip: a delegate that hears the events on the main thread and hands
// payment-result URLs to the default service, as the host does.
class RoundTripDelegate : public NSObject, public UIApplicationDelegate {
 public:
  bool respondsToSelector(AppDelegateSelector) const override { return true; }
  void applicationWillResignActive(UIApplication& app) override { record("willResignActive", app); }
  void applicationDidEnterBackground(UIApplication& app) override { record("didEnterBackground", app); }
  void applicationWillEnterForeground(UIApplication& app) override { record("willEnterForeground", app); }
  void applicationDidBecomeActive(UIApplication& app) override { record("didBecomeActive", app); }
  bool application_openURL_options(UIApplication& app, const std::shared_ptr<const NSURL>& url,
                                   const OpenURLOptions&) override {
    record("openURL " + url->host().value_or("(no host)"), app);
    // The callback passed here is the standby one and does nothing. The request's own callback is
    // expected to receive the result, and the test checks it through its recorder.
    PaymentService::defaultService()->processPaymentResult(url, [](const std::optional<Dictionary>&) {});
    return true;
  }
  void record(const std::string& name, UIApplication& app) {
    // A call on another thread changes the recorded name, so the comparison of the event list also
    // checks the thread. There is no lock, since the test reads these lists on the main thread
    // too.
    calls.push_back(name + (isMainThread() ? "" : " (not on the main thread)"));
    states.push_back(app.applicationState());
  }
  Strings calls;
  // Runs parallel to `calls`: the state at an index is the one the app was in when the call at
  // that index came.
  std::vector<UIApplicationState> states;
};

TEST_F(DeviceTest, TheRoundTripReachesTheAppOnTheMainThread) {
  // Makes the test's thread the main thread, so that work put on the main queue runs here while
  // drain() is active.
  DispatchQueue::main().bindToCurrentThread();
  auto app = UIApplication::sharedApplication();
  auto delegate = std::make_shared<RoundTripDelegate>();
  app->setDelegate(delegate);
  app->setApplicationState(UIApplicationState::Active);
  installSimulatedPaymentService(serviceScenario(R"({"pay": [{"delivery": "appSwitch", "delayMs": 10,
                                                   "result": {"resultStatus": "9000"}}]})"));
  Recorder calls;
  PaymentService::defaultService()->pay("order", "paymenthost", calls.callback());
  // Recorder::waitFor() would block this thread, and the events need it to run the main queue.
  // drain() runs the queued work until both the result and all five events are in, or until
  // kPatience has passed.
  bool done = DispatchQueue::main().drain(
      [&] { return !calls.calls().empty() && delegate->calls.size() == kRoundTrip.size(); },
      std::chrono::steady_clock::now() + kPatience);
  // Comes before the ASSERT, which may leave the test at once; the shared application must not
  // keep this delegate.
  app->setDelegate(nullptr);
  ASSERT_TRUE(done) << testing::PrintToString(delegate->calls);

  EXPECT_EQ(delegate->calls, (Strings{"willResignActive", "didEnterBackground", "willEnterForeground",
                                      "openURL safepay", "didBecomeActive"}));
  EXPECT_EQ(delegate->states.back(), UIApplicationState::Active);
  // Index 1 is "didEnterBackground". The state has to have changed by the time the delegate hears
  // of it.
  EXPECT_EQ(delegate->states[1], UIApplicationState::Background);
  ASSERT_EQ(calls.calls().size(), 1u);
  EXPECT_EQ(calls.calls()[0].result, (Dictionary{{Value("resultStatus"), Value("9000")}}));
  // The delegate handles the URL on the main thread and the service answers from there, so the
  // result arrives on this thread. With FakeSystem it came on another one.
  EXPECT_TRUE(calls.calls()[0].thread == std::this_thread::get_id());
}

}  // namespace
