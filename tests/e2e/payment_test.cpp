// Payments, authorizations and H5 interception from JavaScript through the simulated payment SDK,
// as the scenario's paymentService describes it, seen from outside the process.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/app_runner.h"

namespace {

using Lines = std::vector<std::string>;

// Compared as a whole line, while the other permitted notes are matched by their beginnings, so a
// note with another window size fails the check below.
const char* const kWindowNote = "sim: window 390 x 844 is key and visible";

// The stand-in's notes may name delegate callbacks and an unregistered scheme, and nothing else:
// never a result, nor a URL that carries one.
void expectNotesCarryNoResult(const e2e::RunResult& run) {
  // The permitted beginnings leave the rest of a line open, so each note is also searched for
  // fragments of a result or its URL. Scenarios below put the word secret into memos to make a
  // leaked memo recognizable. EXPECT lets the loop go on and report every offending note.
  for (const auto& note : run.simNotes()) {
    const bool known = note == kWindowNote || note.rfind("sim: deliver ", 0) == 0 ||
                       note.rfind("sim: the payment application cannot open the app: URL scheme \"", 0) == 0;
    EXPECT_TRUE(known) << note;
    for (const char* fragment : {"safepay", "resultStatus", "9000", "6001", "memo", "secret"}) {
      EXPECT_EQ(note.find(fragment), std::string::npos) << note;
    }
  }
}

// The delegate callbacks delivered after the launch's own activation, from a traced run.
Lines deliveriesAfterLaunch(const e2e::RunResult& run) {
  // Stays empty if the launch's activation never shows up. Just the first
  // applicationDidBecomeActive: is dropped, so the one after a return from the payment application
  // is kept.
  Lines delivered;
  bool launched = false;
  for (const auto& note : run.simNotes()) {
    if (note.rfind("sim: deliver ", 0) != 0) continue;
    if (!launched) {
      launched = note == "sim: deliver applicationDidBecomeActive:";
      continue;
    }
    // 13 is the length of "sim: deliver ", so "sim: deliver applicationWillTerminate:" becomes
    // "applicationWillTerminate:".
    delivered.push_back(note.substr(13));
  }
  return delivered;
}

// Holds what every scenario here must satisfy: the run ends by itself with status 0, even with a
// promise still open, and its notes give no result away. It uses EXPECT because gtest's ASSERT
// needs a void function, so after a failure the caller still compares the output.
e2e::RunResult runPayments(const std::string& scenario) {
  auto run = e2e::runApp({.bundle = e2e::fixture("payments.jsbundle"), .scenario = scenario});
  EXPECT_FALSE(run.timedOut) << run.describe();
  EXPECT_EQ(run.exitStatus, 0) << run.describe();
  expectNotesCarryNoResult(run);
  return run;
}

// ---------------------------------------------------------------------------------------------
// What JavaScript gets for each kind of outcome.

struct PaymentCase {
  const char* name;
  const char* scenario;
  // The whole of standard output in order, so a missing, extra or early line fails the case. The
  // number after an operation is its zero-based place in "calls", counted over all operations:
  // with ["pay", "auth"] the authorization is auth 1.
  Lines stdoutLines;
};

class PaymentOutcomeTest : public testing::TestWithParam<PaymentCase> {};

TEST_P(PaymentOutcomeTest, JavaScriptSeesTheOutcome) {
  const auto& c = GetParam();
  auto run = runPayments(c.scenario);
  EXPECT_EQ(run.stdoutLines(), c.stdoutLines) << run.describe();
}

// Each entry of a "pay", "auth" or "h5" list answers one call of that kind in turn, and a call
// past the end gets the default: with two h5 calls and one entry, one event arrives. Missing
// result, memo and authorization keys come out as empty strings, and an unknown key such as
// "extra" is dropped. A status of 4000 or 6001 still resolves; a null result rejects a promise but
// gives H5 an error event. That event follows both intercepted lines even with inline delivery.
const PaymentCase kPaymentCases[] = {
    {"ACancelledPaymentStillResolves",
     R"({"launchOptions": {"scheme": "paymenthost", "calls": ["pay"]},
         "paymentService": {"pay": [{"result": {"resultStatus": "6001",
                                                "memo": "secret: cancelled by the user"}}]}})",
     {"started",
      R"(pay 0 resolved {"resultStatus":"6001","result":"","memo":"secret: cancelled by the user"})"}},
    {"NoResultRejects",
     R"({"launchOptions": {"scheme": "paymenthost", "calls": ["pay", "auth"]},
         "paymentService": {"pay": [{"delivery": "inline", "result": null}], "auth": [{"result": null}]}})",
     {"started", "pay 0 rejected E_ALIPAY_ERROR Invalid result from Alipay",
      "auth 1 rejected E_ALIPAY_ERROR Invalid result from Alipay"}},
    {"EachRequestGetsItsOwnOutcomeWhateverOrderTheyArriveIn",
     R"({"launchOptions": {"scheme": "paymenthost", "calls": ["pay", "pay"]},
         "paymentService": {"pay": [{"delayMs": 1000, "result": {"resultStatus": "9000", "memo": "first"}},
                                    {"delivery": "inline",
                                     "result": {"resultStatus": "4000", "memo": "second"}}]}})",
     {"started", R"(pay 1 resolved {"resultStatus":"4000","result":"","memo":"second"})",
      R"(pay 0 resolved {"resultStatus":"9000","result":"","memo":"first"})"}},
    {"ASecondCallbackDoesNotSettleAgain",
     R"({"launchOptions": {"scheme": "paymenthost", "calls": ["auth"]},
         "paymentService": {"auth": [{"twice": true, "result": {"resultStatus": "9000", "authCode": "A1",
                                                                "alipayOpenId": "O1", "extra": 1}}]}})",
     {"started",
      std::string(R"(auth 0 resolved {"resultStatus":"9000","result":"","memo":"","resultCode":"",)") +
          R"("authCode":"A1","alipayOpenId":"O1"})"}},
    {"NeverLeavesThePromiseOpenAndTheRunEnds",
     R"({"launchOptions": {"scheme": "paymenthost", "calls": ["pay"]},
         "paymentService": {"pay": [{"delivery": "never"}]}})",
     {"started"}},
    {"UnavailableServiceNeverSettlesAndInterceptsNothing",
     R"({"launchOptions": {"scheme": "paymenthost", "calls": ["pay", "h5"]},
         "paymentService": {"available": false, "h5": [{"intercept": true, "delivery": "inline"}]}})",
     {"started", "h5 1 intercepted false"}},
    {"H5ResultWithReturnUrlArrivesAsEvent",
     R"({"launchOptions": {"scheme": "paymenthost", "calls": ["h5"]},
         "paymentService": {"h5": [{"intercept": true, "delayMs": 50,
                                    "result": {"resultStatus": "9000",
                                               "returnUrl": "https://shop.example.com/done"}}]}})",
     {"started", "h5 0 intercepted true",
      std::string(R"(h5 event {"resultStatus":"9000","result":"","memo":"",)") +
          R"("returnUrl":"https://shop.example.com/done"})"}},
    {"H5NotInterceptedStillCallsBackWhenItsDeliverySays",
     R"({"launchOptions": {"scheme": "paymenthost", "calls": ["h5", "h5"]},
         "paymentService": {"h5": [{"intercept": false, "delivery": "inline", "result": null}]}})",
     {"started", "h5 0 intercepted false", "h5 1 intercepted false",
      R"(h5 event {"resultStatus":"error","memo":"Payment result is null"})"}},
    {"H5DefaultTakesNoPageOver",
     R"({"launchOptions": {"scheme": "paymenthost", "calls": ["h5"]}})",
     {"started", "h5 0 intercepted false"}},
};

INSTANTIATE_TEST_SUITE_P(Table, PaymentOutcomeTest, testing::ValuesIn(kPaymentCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Payments, DefaultOutcomesSucceed) {
  auto run = runPayments(R"({"launchOptions": {"scheme": "paymenthost", "calls": ["pay", "auth"]}})");
  auto out = run.stdoutLines();
  // One line for the start and one for each call. A wrong count must stop the test here because
  // out[1] and out[2] are read next.
  ASSERT_EQ(out.size(), 3u) << run.describe();
  const std::string& pay = out[1];
  // rfind with position 0 tests for a beginning. The result is itself JSON text, so its quotes
  // arrive escaped, and the rest of it is left out of the comparison.
  EXPECT_EQ(
      pay.rfind(R"(pay 0 resolved {"resultStatus":"9000","result":"{\"alipay_trade_app_pay_response\":)", 0),
      0u)
      << pay;
  EXPECT_EQ(pay.substr(pay.size() - 11), R"(,"memo":""})") << pay;
  const std::string& auth = out[2];
  EXPECT_EQ(
      auth.rfind(R"(auth 1 resolved {"resultStatus":"9000","result":"success=true&result_code=200&)", 0), 0u)
      << auth;
  // The pattern stops after the opening quote of authCode, leaving its value open; the next check
  // rules out an empty alipayOpenId.
  EXPECT_NE(auth.find(R"("memo":"","resultCode":"200","authCode":")"), std::string::npos) << auth;
  EXPECT_EQ(auth.find(R"("alipayOpenId":"")"), std::string::npos) << auth;
}

// ---------------------------------------------------------------------------------------------
// Leaving for the payment application and coming back.

TEST(Payments, AppSwitchGoesToThePaymentApplicationAndBackWithTheResult) {
  // The trace makes the run note each delegate callback, which the comparison of deliveries needs.
  auto run = runPayments(R"({"trace": true,
      "launchOptions": {"scheme": "paymenthost", "calls": ["pay"]},
      "paymentService": {"pay": [{"delivery": "appSwitch", "delayMs": 200,
                                  "result": {"resultStatus": "9000", "memo": "secret memo",
                                             "result": "done"}}]}})");
  EXPECT_EQ(
      run.stdoutLines(),
      (Lines{"started", R"(pay 0 resolved {"resultStatus":"9000","result":"done","memo":"secret memo"})"}))
      << run.describe();
  // The URL with the result comes between entering the foreground and becoming active. The last
  // callback belongs to the normal end of the run.
  EXPECT_EQ(deliveriesAfterLaunch(run),
            (Lines{"applicationWillResignActive:", "applicationDidEnterBackground:",
                   "applicationWillEnterForeground:", "application:openURL:options:",
                   "applicationDidBecomeActive:", "applicationWillTerminate:"}))
      << run.stderrText;
}

TEST(Payments, AnUnregisteredReturnSchemeStrandsTheRequestButTheUserComesBack) {
  // The return URL cannot be opened, so the callback never comes and the promise stays open, yet
  // the run must still end with status 0.
  auto run = runPayments(R"({"trace": true,
      "launchOptions": {"scheme": "otherapp", "calls": ["auth"]},
      "paymentService": {"auth": [{"delivery": "appSwitch",
                                   "result": {"resultStatus": "9000", "memo": "secret"}}]}})");
  EXPECT_EQ(run.stdoutLines(), Lines{"started"}) << run.describe();
  EXPECT_EQ(
      deliveriesAfterLaunch(run),
      (Lines{"applicationWillResignActive:", "applicationDidEnterBackground:",
             "applicationWillEnterForeground:", "applicationDidBecomeActive:", "applicationWillTerminate:"}))
      << run.stderrText;
  auto notes = run.simNotes();
  EXPECT_NE(
      std::find(notes.begin(), notes.end(),
                "sim: the payment application cannot open the app: URL scheme \"otherapp\" is not registered "
                "in its Info.plist"),
      notes.end())
      << run.stderrText;
}

TEST(Payments, APaymentResultUrlFromTheScenarioGoesToTheStandbyCallbackOnly) {
  // Opened by the scenario, not in answer to a request: the SDK takes it, and neither a promise nor
  // the linking listener hears of it.
  auto run = runPayments(R"({"trace": true,
      "launchOptions": {"scheme": "paymenthost", "calls": []},
      "events": [{"at": 100,
                  "openURL": "paymenthost://safepay/?result=%7B%22resultStatus%22%3A%229000%22%7D"}]})");
  EXPECT_EQ(run.stdoutLines(), Lines{"started"}) << run.describe();
  // Shows that the URL did reach the delegate, so the missing output means it was taken and not
  // lost. The app stays active throughout, hence no resign or foreground callbacks.
  EXPECT_EQ(deliveriesAfterLaunch(run), (Lines{"application:openURL:options:", "applicationWillTerminate:"}));
}

}  // namespace
