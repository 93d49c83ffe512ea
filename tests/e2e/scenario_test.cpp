// The built application driven by scenarios: start-up errors, the bound on a run, the end of a run
// and the playback of events, seen from outside the process.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/app_runner.h"

namespace {

using Lines = std::vector<std::string>;

// ---------------------------------------------------------------------------------------------
// Usage and scenario errors: status 2, one `sim:` line, nothing started.

struct StartError {
  const char* name;
  std::optional<std::string> scenario;
  std::vector<std::string> args;  // "{scenario}" is the scenario file's path
  std::string expected;           // the whole of standard error; "{file}" is the scenario file's path
  bool prefixOnly = false;        // the parser's own wording follows the position
};

class ScenarioErrorTest : public testing::TestWithParam<StartError> {};

TEST_P(ScenarioErrorTest, ExitsWith2AndNamesTheProblem) {
  const auto& c = GetParam();
  e2e::AppSandbox app;
  app.setBundle(e2e::fixture("linking.jsbundle"));
  auto run = app.run({.scenario = c.scenario, .args = c.args});
  ASSERT_FALSE(run.timedOut) << run.describe();
  EXPECT_EQ(run.exitStatus, 2) << run.describe();
  EXPECT_EQ(run.stdoutText, "");  // the bundle never ran

  std::string expected = c.expected;
  if (auto at = expected.find("{file}"); at != std::string::npos) {
    expected.replace(at, 6, app.root() + "/scenario.json");
  }
  if (c.prefixOnly) {
    EXPECT_EQ(run.stderrText.rfind(expected, 0), 0u) << run.stderrText;
    EXPECT_EQ(run.simNotes().size(), 1u) << run.stderrText;
  } else {
    EXPECT_EQ(run.stderrText, expected + "\n");
  }
}

const StartError kStartErrors[] = {
    {"BadJson", R"({"events": [)", {}, "sim: scenario {file}: invalid JSON at line 1, column 13: ", true},
    {"UnknownKey",
     R"({"screen": {"width": 390, "depth": 2}})",
     {},
     "sim: scenario {file}: screen.depth: unknown key"},
    {"UnknownTopKey", R"({"maxRunMS": 10})", {}, "sim: scenario {file}: maxRunMS: unknown key"},
    {"WrongType", R"({"maxRunMs": "fast"})", {}, "sim: scenario {file}: maxRunMs: must be a positive number"},
    {"WrongTypeInList",
     R"({"installedApps": ["alipay", false]})",
     {},
     "sim: scenario {file}: installedApps[1]: must be a string"},
    {"BadEventUrl",
     R"({"events": [{"at": 0, "openURL": "a b"}]})",
     {},
     "sim: scenario {file}: events[0].openURL: must be a valid URL"},
    {"BadEventKinds",
     R"({"events": [{"at": 0, "openURL": "x:y", "lifecycle": "didBecomeActive"}]})",
     {},
     "sim: scenario {file}: events[0]: must have exactly one of openURL, continueUserActivity, lifecycle"},
    {"EventsOutOfOrder",
     R"({"events": [{"at": 5, "lifecycle": "memoryWarning"}, {"at": 4, "lifecycle": "memoryWarning"}]})",
     {},
     "sim: scenario {file}: events[1].at: must not be earlier than the event before"},
    {"BadDelivery",
     R"({"paymentService": {"pay": [{"delivery": "now"}]}})",
     {},
     "sim: scenario {file}: paymentService.pay[0].delivery: must be one of inline, later, appSwitch, never"},
    {"UnreadableFile",
     std::nullopt,
     {"--scenario", "/nonexistent/scenario.json"},
     "sim: scenario /nonexistent/scenario.json: cannot be read: No such file or directory"},
    {"MissingValue", std::nullopt, {"--scenario"}, "sim: usage: App [--scenario FILE]"},
    {"UnknownOption", std::nullopt, {"--fast"}, "sim: usage: App [--scenario FILE]"},
    {"ExtraArgument", "{}", {"--scenario", "{scenario}", "extra"}, "sim: usage: App [--scenario FILE]"},
};

INSTANTIATE_TEST_SUITE_P(Table, ScenarioErrorTest, testing::ValuesIn(kStartErrors),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The end of a run.

TEST(RunEnd, WorkThatNeverEndsRunsIntoMaxRunMs) {
  auto run = e2e::runApp({.bundle = e2e::fixture("interval.jsbundle"), .scenario = R"({"maxRunMs": 1500})"});
  ASSERT_FALSE(run.timedOut) << run.describe();
  EXPECT_EQ(run.exitStatus, 3) << run.describe();
  EXPECT_EQ(run.stdoutLines(), Lines{"ticking"});
  EXPECT_EQ(run.simNotes(),
            (Lines{"sim: window 390 x 844 is key and visible", "sim: run exceeded maxRunMs (1500 ms)"}));
}

TEST(RunEnd, IdleRunTerminatesWithStatus0) {
  auto run = e2e::runApp({.bundle = e2e::fixture("linking.jsbundle"), .scenario = R"({"trace": true})"});
  ASSERT_FALSE(run.timedOut) << run.describe();
  EXPECT_EQ(run.exitStatus, 0) << run.describe();
  EXPECT_EQ(run.stdoutLines(), Lines{"started"});
  auto notes = run.simNotes();
  ASSERT_FALSE(notes.empty()) << run.describe();
  EXPECT_NE(std::find(notes.begin(), notes.end(), "sim: deliver application:didFinishLaunchingWithOptions:"),
            notes.end())
      << run.stderrText;
  EXPECT_EQ(notes.back(), "sim: deliver applicationWillTerminate:");
}

TEST(RunEnd, WithoutScenarioTheEmbeddedDefaultRunsToTheEnd) {
  auto run = e2e::runApp({.bundle = e2e::fixture("linking.jsbundle")});
  ASSERT_FALSE(run.timedOut) << run.describe();
  EXPECT_EQ(run.exitStatus, 0) << run.describe();
  // The embedded default opens a URL and continues a web-browsing activity.
  EXPECT_EQ(run.stdoutLines(), (Lines{"started", "url paymenthost://orders/42?tab=receipt",
                                      "url https://pay.example.com/orders/42"}));
  EXPECT_EQ(run.simNotes(), Lines{"sim: window 390 x 844 is key and visible"}) << run.stderrText;
}

// ---------------------------------------------------------------------------------------------
// Playback: every event, in order, never before its time.

// Opens, switches away and back, and continues a web activity; the first event leaves the engine
// ample time to start and add its listener.
const char* const kPlaybackScenario = R"({
  "trace": true,
  "events": [
    {"at": 1000, "openURL": "paymenthost://first?n=1"},
    {"at": 1050, "lifecycle": "willResignActive"},
    {"at": 1050, "lifecycle": "didEnterBackground"},
    {"at": 1200, "lifecycle": "willEnterForeground"},
    {"at": 1200, "lifecycle": "didBecomeActive"},
    {"at": 1300, "openURL": "PaymentHost://Second"},
    {"at": 1400, "continueUserActivity": {"activityType": "NSUserActivityTypeBrowsingWeb",
                                          "webpageURL": "https://example.com/third"}},
    {"at": 1400, "lifecycle": "memoryWarning"}
  ]})";

TEST(Playback, EventsArriveInOrderAndNotBeforeTheirTime) {
  auto run = e2e::runApp({.bundle = e2e::fixture("linking.jsbundle"), .scenario = kPlaybackScenario});
  ASSERT_FALSE(run.timedOut) << run.describe();
  ASSERT_EQ(run.exitStatus, 0) << run.describe();

  std::vector<std::pair<std::string, int64_t>> delivered;  // the trace after the launch
  bool launched = false;
  for (const auto& line : run.stderrTimed) {
    if (line.text.rfind("sim: deliver ", 0) != 0) continue;
    if (line.text == "sim: deliver applicationDidBecomeActive:" && !launched) {
      launched = true;  // the launch's own activation
      continue;
    }
    if (launched) delivered.emplace_back(line.text.substr(13), line.at.count());
  }
  const std::pair<const char*, int64_t> expected[] = {
      {"application:openURL:options:", 1000},
      {"applicationWillResignActive:", 1050},
      {"applicationDidEnterBackground:", 1050},
      {"applicationWillEnterForeground:", 1200},
      {"applicationDidBecomeActive:", 1200},
      {"application:openURL:options:", 1300},
      {"application:continueUserActivity:restorationHandler:", 1400},
      {"applicationDidReceiveMemoryWarning:", 1400},
      {"applicationWillTerminate:", 1400},
  };
  ASSERT_EQ(delivered.size(), std::size(expected)) << run.stderrText;
  for (size_t i = 0; i < delivered.size(); ++i) {
    EXPECT_EQ(delivered[i].first, expected[i].first) << i;
    // Read by the harness no earlier than written, and written no earlier than due: counted from
    // the process start, which precedes the launch that the times count from.
    EXPECT_GE(delivered[i].second, expected[i].second) << delivered[i].first;
  }
  // The stand-in's notes never show a URL.
  EXPECT_EQ(run.stderrText.find("paymenthost://"), std::string::npos) << run.stderrText;
}

TEST(Playback, OpenedUrlsReachJavaScriptAsOpenedAndInOrder) {
  auto run = e2e::runApp({.bundle = e2e::fixture("linking.jsbundle"), .scenario = kPlaybackScenario});
  ASSERT_FALSE(run.timedOut) << run.describe();
  ASSERT_EQ(run.exitStatus, 0) << run.describe();
  EXPECT_EQ(run.stdoutLines(), (Lines{"started", "url paymenthost://first?n=1", "url PaymentHost://Second",
                                      "url https://example.com/third"}))
      << run.describe();
  const int64_t due[] = {1000, 1300, 1400};
  for (size_t i = 1; i < run.stdoutTimed.size() && i <= std::size(due); ++i) {
    EXPECT_GE(run.stdoutTimed[i].at.count(), due[i - 1]) << run.stdoutTimed[i].text;
  }
}

}  // namespace
