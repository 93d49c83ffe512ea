// The built application, run as a user runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "e2e/app_runner.h"

namespace {

// The tests run the built program in fresh sandboxes and judge it from outside, by its exit
// status, its standard output and its messages on standard error. What a bundle logs with
// console.log arrives on standard output, so that is where a test reads what its JavaScript saw.
// ASSERT guards the steps that later checks depend on, such as a list being non-empty before front
// or back is used. This helper matches a whole line, not a part of one.
bool contains(const std::vector<std::string>& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

TEST(AppEndToEnd, TheDemoRunsWithTheDefaultScenario) {
  e2e::AppSandbox app;
  // With no options the copy keeps its built main.jsbundle and no --scenario argument is passed.
  auto run = app.run({});
  ASSERT_EQ(run.exitStatus, 0) << run.describe();
  auto out = run.stdoutLines();
  ASSERT_FALSE(out.empty()) << run.describe();
  // Position is checked for the first and last lines; those between are looked up by presence, so
  // their order is left open.
  EXPECT_EQ(out.front(), "[demo] application \"main\" started");
  EXPECT_TRUE(contains(out, "[demo] payment application installed: true")) << run.describe();
  // The default scenario pays through the payment application and back, authorizes, and gets one
  // invalid payment result; it also opens a URL and continues a web-browsing activity.
  EXPECT_TRUE(contains(out, "[demo] payment result: status 9000, memo \"\"")) << run.describe();
  EXPECT_TRUE(contains(out, "[demo] payment refused: E_ALIPAY_ERROR Invalid result from Alipay")) << run.describe();
  EXPECT_TRUE(contains(out, "[demo] URL opened: paymenthost://orders/42?tab=receipt")) << run.describe();
  EXPECT_EQ(out.back(), "[demo] URL opened: https://pay.example.com/orders/42");
  EXPECT_TRUE(contains(run.stderrMessages(),
                       "[ExpoAlipay] setSandboxEnabled: the payment SDK on iOS has no sandbox switch, so the call "
                       "is ignored"))
      << run.describe();
}

TEST(AppEndToEnd, JavaScriptSeesThe56ModulesWithThePaymentBridgeSecond) {
  // The loop requests every listed module, so one that cannot be obtained throws uncaught and the
  // run does not end with status 0. The unknown name is expected to throw, and its message becomes
  // the second line.
  auto run = e2e::runApp({.bundle = R"(
    host.registerApplication("main", () => {
      const names = host.moduleNames();
      console.log(names.length, new Set(names).size, names[1]);
      for (const name of names) host.module(name);
      try { host.module("NoSuchModule"); } catch (e) { console.log(e.message); }
    });)",
                          .scenario = "{}"});
  ASSERT_EQ(run.exitStatus, 0) << run.describe();
  auto out = run.stdoutLines();
  ASSERT_EQ(out.size(), 2u) << run.describe();
  // The length and the size of the set agree only when no name is listed twice; names[1] is the
  // second module.
  EXPECT_EQ(out[0], "56 56 ExpoAlipay");
  EXPECT_NE(out[1].find("NoSuchModule"), std::string::npos);
}

TEST(AppEndToEnd, LaunchOptionsReachTheApplicationAsAPlainObject) {
  const char* bundle = R"(host.registerApplication("main", (props) => console.log(props.launchOptions));)";
  struct Case {
    const char* name;
    const char* scenario;
    const char* expected;
  };
  // Absent options must arrive as null and empty ones as {}, so the two stay distinguishable. In
  // the last case the {"$url": ...} wrapper becomes a plain string, while numbers, booleans, null
  // and lists keep their types. The comparison is textual, so key order counts too.
  const Case cases[] = {
      {"none", "{}", "null"},
      {"empty", R"({"launchOptions": {}})", "{}"},
      {"values as given",
       R"({"launchOptions": {"UIApplicationLaunchOptionsURLKey": {"$url": "paymenthost://open?x=1"},
                             "count": 3, "ratio": 0.5, "flag": true, "nothing": null, "list": [1, "a"]}})",
       R"({"UIApplicationLaunchOptionsURLKey":"paymenthost://open?x=1","count":3,"ratio":0.5,"flag":true,)"
       R"("nothing":null,"list":[1,"a"]})"},
  };
  for (const Case& c : cases) {
    auto run = e2e::runApp({.bundle = bundle, .scenario = c.scenario});
    ASSERT_EQ(run.exitStatus, 0) << c.name << "\n" << run.describe();
    EXPECT_EQ(run.stdoutLines(), std::vector<std::string>{c.expected}) << c.name;
  }
}

TEST(AppEndToEnd, ABundleThatRegistersNoMainFailsNamingIt) {
  auto run = e2e::runApp({.bundle = R"(host.registerApplication("other", () => console.log("wrong"));)",
                          .scenario = "{}"});
  EXPECT_EQ(run.exitStatus, 1) << run.describe();
  // Empty output shows that "other" was not started in place of the missing "main".
  EXPECT_TRUE(run.stdoutLines().empty());
  ASSERT_FALSE(run.simNotes().empty()) << run.describe();
  EXPECT_NE(run.simNotes().back().find("\"main\""), std::string::npos) << run.describe();
}

TEST(AppEndToEnd, AnAppBundleWithoutMainJsbundleGetsNoBundleURL) {
  e2e::AppSandbox app;
  app.removeFile("App.app/main.jsbundle");
  // A valid bundle under another name is the bait: if it were picked up as a fallback, "wrong"
  // would be printed.
  app.writeFile("App.app/index.jsbundle", R"(host.registerApplication("main", () => console.log("wrong"));)");
  auto run = app.run({.scenario = "{}"});
  EXPECT_EQ(run.exitStatus, 1) << run.describe();
  EXPECT_TRUE(run.stdoutLines().empty());
  ASSERT_FALSE(run.simNotes().empty());
  EXPECT_NE(run.simNotes().back().find("no bundle URL"), std::string::npos) << run.describe();
}

TEST(AppEndToEnd, AnUncaughtErrorEndsTheRunWithStatusOne) {
  auto run = e2e::runApp({.bundle = R"(host.registerApplication("main", () => { throw new Error("broken start"); });)",
                          .scenario = "{}"});
  EXPECT_EQ(run.exitStatus, 1) << run.describe();
  // The prefix and the message are searched for separately, so the text between them may vary.
  EXPECT_NE(run.stderrText.find("sim: uncaught JavaScript error: "), std::string::npos) << run.describe();
  EXPECT_NE(run.stderrText.find("broken start"), std::string::npos) << run.describe();
}

TEST(AppEndToEnd, TheApplicationRunsInAWindowAsLargeAsTheScreen) {
  // The size differs from the default screen of 390 x 844, so finding it in the note that
  // makeKeyAndVisible writes shows that the scenario's screen reached the window.
  auto run = e2e::runApp({.bundle = R"(host.registerApplication("main", () => console.log("up"));)",
                          .scenario = R"({"screen": {"width": 428, "height": 926}})"});
  ASSERT_EQ(run.exitStatus, 0) << run.describe();
  bool shown = false;
  for (const std::string& note : run.simNotes()) {
    shown = shown || note.find("428 x 926") != std::string::npos;
  }
  EXPECT_TRUE(shown) << run.describe();
}

TEST(AppEndToEnd, JavaScriptThatNeverYieldsStillEndsTheRunAtMaxRunMs) {
  // The first bundle blocks inside a timer callback after the application has started; the second
  // blocks while the bundle itself is being evaluated, before anything is registered.
  for (const char* bundle : {R"(host.registerApplication("main", () => setTimeout(() => { for (;;) {} }, 10));)",
                             R"(for (;;) {})"}) {
    auto run = e2e::runApp({.bundle = bundle, .scenario = R"({"maxRunMs": 300})", .timeout = std::chrono::seconds(30)});
    // The 30-second timeout is a backstop. Status 3 without timedOut shows that the program
    // enforced its 300 ms limit itself and was not killed by the harness.
    EXPECT_FALSE(run.timedOut) << bundle;
    EXPECT_EQ(run.exitStatus, 3) << bundle << "\n" << run.describe();
  }
}

TEST(AppEndToEnd, APaymentResultURLNeverReachesJavaScript) {
  // The second URL is the control: its delivery shows that linking works in this run, so the
  // absence of the first means it was held back and not that no URL gets through.
  auto run = e2e::runApp({.bundle = e2e::fixture("linking.jsbundle"),
                          .scenario = R"({"paymentService": {"available": false}, "events": [
                              {"at": 10, "openURL": "paymenthost://safepay/?resultStatus=9000"},
                              {"at": 20, "openURL": "paymenthost://SafePay/?x=1"}]})"});
  ASSERT_EQ(run.exitStatus, 0) << run.describe();
  // The extra parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_EQ(run.stdoutLines(), (std::vector<std::string>{"started", "url paymenthost://SafePay/?x=1"}));
}

}  // namespace
