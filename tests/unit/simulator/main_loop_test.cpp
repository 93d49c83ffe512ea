// UIApplicationMain with a recording delegate: the launch, the playback of the scenario's events in
// order and not before their time, and each way a run ends. No engine is started here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "platform/simulator/simulator.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::ElementsAre;
using testing::HasSubstr;

// One entry per recorded callback. The tests find entries by position, so the order in the list
// carries meaning: in a full run entries 0 to 2 are the launch callbacks and the scenario's events
// start at index 3.
struct Call {
  std::string name;
  std::string detail;
  UIApplicationState state;
  Clock::time_point at;
  bool onMainThread;
};

// What the delegate that UIApplicationMain creates by name hears, and how it behaves. The delegate
// is created inside the run, so the test talks to it through this one shared place.
struct Script {
  // Guards calls and answered. It is not recursive, and both record() and respondsToSelector()
  // take it, so a hook must run while it is not held; a hook that leads back into either of them
  // would otherwise deadlock.
  std::mutex mutex;
  std::vector<Call> calls;
  // Selectors for which respondsToSelector() says yes. A test narrows this set to make the
  // delegate look as if it lacked the other methods.
  std::set<AppDelegateSelector> answered;
  // Runs before didFinishLaunching is recorded, so the entry and its time mark the end of the
  // hook's work. The other two hooks run after their callback has been recorded.
  std::function<void()> onDidFinishLaunching;
  std::function<void()> onOpenURL;
  std::function<void(RestorationHandler)> onContinueUserActivity;
  // Two levels of optional: the outer one is empty until didFinishLaunching has run, the inner one
  // is empty when the launch carried no options.
  std::optional<LaunchOptions> launchOptionsSeen;
  CGRect screenAtLaunch;

  // May be called from any thread. The state, the time and the thread are sampled here, inside the
  // callback, because the application state moves on with later events and could not be recovered
  // after the run.
  void record(std::string name, std::string detail = {}) {
    auto app = UIApplication::sharedApplication();
    std::lock_guard lock(mutex);
    calls.push_back(
        {std::move(name), std::move(detail), app->applicationState(), Clock::now(), isMainThread()});
  }
  // Returns a copy made under the lock, so a test can match the names without holding the mutex.
  std::vector<std::string> names() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.name);
    return out;
  }
  // Brings the shared object back to a delegate that answers everything and has no hooks. The
  // script outlives a single test, so without this call the previous test's calls and hooks would
  // leak into the next one.
  void reset() {
    std::lock_guard lock(mutex);
    calls.clear();
    answered.clear();
    // Walks the enumerators by number from 0 to continueUserActivity. This relies on them being
    // consecutive and on continueUserActivity being the last; a selector added after it would stay
    // unanswered until the bound is moved.
    for (int s = 0; s <= static_cast<int>(AppDelegateSelector::continueUserActivity); ++s) {
      answered.insert(static_cast<AppDelegateSelector>(s));
    }
    onDidFinishLaunching = nullptr;
    onOpenURL = nullptr;
    onContinueUserActivity = nullptr;
    launchOptionsSeen.reset();
  }
};

// Built on first use and kept until the process ends, so a delegate held by the shared application
// can still reach it after a test body has returned.
Script& script() {
  static Script s;
  return s;
}

// Holds no state of its own: what it hears and how it behaves both live in script(). The test
// never constructs it; the factory registered under kDelegateClass does so during the run.
class RecordingDelegate : public NSObject, public UIApplicationDelegate {
 public:
  // Consulted before optional callbacks are made. It reads the set at the time of the question, so
  // what a test puts there before run() takes effect for that run.
  bool respondsToSelector(AppDelegateSelector selector) const override {
    std::lock_guard lock(script().mutex);
    return script().answered.count(selector) > 0;
  }
  bool application_willFinishLaunchingWithOptions(UIApplication&, const LaunchOptions& options) override {
    script().record("willFinishLaunching", describeOptions(options));
    return true;
  }
  bool application_didFinishLaunchingWithOptions(UIApplication&, const LaunchOptions& options) override {
    // Stored before the hook runs, along with the screen bounds, so both are available even when
    // the hook asks for the run to end.
    script().launchOptionsSeen = options;
    script().screenAtLaunch = UIScreen::mainScreen()->bounds();
    if (script().onDidFinishLaunching) script().onDidFinishLaunching();
    script().record("didFinishLaunching", describeOptions(options));
    return true;
  }
  void applicationDidBecomeActive(UIApplication&) override { script().record("didBecomeActive"); }
  void applicationWillResignActive(UIApplication&) override { script().record("willResignActive"); }
  void applicationDidEnterBackground(UIApplication&) override { script().record("didEnterBackground"); }
  void applicationWillEnterForeground(UIApplication&) override { script().record("willEnterForeground"); }
  void applicationDidReceiveMemoryWarning(UIApplication&) override { script().record("memoryWarning"); }
  void applicationWillTerminate(UIApplication&) override { script().record("willTerminate"); }
  bool application_openURL_options(UIApplication&, const std::shared_ptr<const NSURL>& url,
                                   const OpenURLOptions& options) override {
    // Recorded before the hook, so the entry exists even if the hook requests an exit.
    script().record("openURL", url->absoluteString() + " " + options.description());
    if (script().onOpenURL) script().onOpenURL();
    return true;
  }
  bool application_continueUserActivity_restorationHandler(UIApplication&,
                                                           const std::shared_ptr<NSUserActivity>& activity,
                                                           RestorationHandler handler) override {
    script().record("continueUserActivity",
                    activity->activityType + " " +
                        (activity->webpageURL ? activity->webpageURL->absoluteString() : "(none)"));
    // The handler is moved into the hook, which may copy it, keep it or call it from another
    // thread. With no hook set it is dropped without being called.
    if (script().onContinueUserActivity) script().onContinueUserActivity(std::move(handler));
    return true;
  }

 private:
  // Gives "(none)" for a launch without options, so the two launch callbacks can be compared as
  // plain text.
  static std::string describeOptions(const LaunchOptions& options) {
    return options ? options->description() : "(none)";
  }
};

// Registered in the class table but without UIApplicationDelegate, so looking up its name succeeds
// and the failure comes at the next step, the check for the protocol.
class NotADelegate : public NSObject {};

const char* const kDelegateClass = "SimulatorTestRecordingDelegate";

// SetUp calls this for each test, but the class table belongs to the process. The initializer of
// the function-local static runs once, so the names are registered a single time.
void registerTestClasses() {
  static const bool registered = [] {
    registerClass(kDelegateClass, NSObject::classObject(),
                  [] { return std::make_shared<RecordingDelegate>(); });
    registerClass("SimulatorTestNotADelegate", NSObject::classObject(),
                  [] { return std::make_shared<NotADelegate>(); });
    return true;
  }();
  (void)registered;
}

struct RunResult {
  int status;
  std::string stderrText;
};

class MainLoopTest : public testing::Test {
 protected:
  // The exit request and the shared application are process-wide, so they are cleared before each
  // test: an exit request left by an earlier test would end the next run early.
  void SetUp() override {
    registerTestClasses();
    script().reset();
    sim::resetExitRequestForTesting();
    UIApplication::resetForTesting();
    // The process id and the test name keep test processes running side by side apart. A
    // parameterised test's name contains a slash, as in
    // "ReportsAndEndsWithoutLaunching/MissingValue", so the path can be nested and needs
    // create_directories.
    dir_ = fs::temp_directory_path() / ("main-loop-test-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    DispatchQueue::main().shutdown();  // clears what a failed run left behind
    sim::resetExitRequestForTesting();
    UIApplication::resetForTesting();
    fs::remove_all(dir_);
  }

  std::string writeScenario(const std::string& json) {
    auto path = (dir_ / "scenario.json").string();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the path is handed to the run.
    std::ofstream(path) << json;
    return path;
  }

  // Calls UIApplicationMain as a real main() would and returns when the run has ended. By default
  // it names the recording delegate and no principal class.
  RunResult run(std::vector<std::string> args, std::optional<std::string> delegateClass = kDelegateClass,
                std::optional<std::string> principal = std::nullopt) {
    // The program name goes in before any pointer is taken, since inserting moves the strings and
    // would leave earlier pointers dangling. For {"--scenario", path} argc is 3 and argv has a
    // fourth, null entry.
    args.insert(args.begin(), "App");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Capturing starts just before the call and stops right after it, so stderrText holds what was
    // written during the run and can be compared exactly.
    testing::internal::CaptureStderr();
    int status = UIApplicationMain(static_cast<int>(args.size()), argv.data(), principal, delegateClass);
    return {status, testing::internal::GetCapturedStderr()};
  }
  RunResult runScenario(const std::string& json) { return run({"--scenario", writeScenario(json)}); }

  fs::path dir_;
};

TEST_F(MainLoopTest, LaunchThenEventsInOrderThenTermination) {
  // Pairs of events share a time (30, 60 and 90 ms) to show that equal times keep the order of the
  // list.
  auto result = runScenario(R"({
    "screen": {"width": 320, "height": 568},
    "launchOptions": {"UIApplicationLaunchOptionsURLKey": {"$url": "demo://launch"}},
    "events": [
      {"at": 30, "openURL": "demo://open?a=1",
       "options": {"UIApplicationOpenURLOptionsSourceApplicationKey": "x"}},
      {"at": 30, "continueUserActivity": {"activityType": "NSUserActivityTypeBrowsingWeb",
                                          "webpageURL": "https://example.com/p"}},
      {"at": 60, "lifecycle": "willResignActive"},
      {"at": 60, "lifecycle": "didEnterBackground"},
      {"at": 90, "lifecycle": "willEnterForeground"},
      {"at": 90, "lifecycle": "didBecomeActive"},
      {"at": 95, "continueUserActivity": {"activityType": "custom"}},
      {"at": 100, "lifecycle": "memoryWarning"}
    ]
  })");
  ASSERT_EQ(result.status, 0) << result.stderrText;
  EXPECT_EQ(result.stderrText, "");
  EXPECT_THAT(script().names(), ElementsAre("willFinishLaunching", "didFinishLaunching", "didBecomeActive",
                                            "openURL", "continueUserActivity", "willResignActive",
                                            "didEnterBackground", "willEnterForeground", "didBecomeActive",
                                            "continueUserActivity", "memoryWarning", "willTerminate"));
  const auto& calls = script().calls;
  // Both launch callbacks must be given the same options.
  EXPECT_EQ(calls[0].detail, calls[1].detail);
  EXPECT_THAT(calls[1].detail, HasSubstr("demo://launch"));
  EXPECT_THAT(calls[3].detail, HasSubstr("demo://open?a=1"));
  EXPECT_THAT(calls[3].detail, HasSubstr("UIApplicationOpenURLOptionsSourceApplicationKey"));
  EXPECT_EQ(calls[4].detail, "NSUserActivityTypeBrowsingWeb https://example.com/p");
  EXPECT_EQ(calls[9].detail, "custom (none)");
  EXPECT_EQ(script().screenAtLaunch, (CGRect{0, 0, 320, 568}));

  // The application state as each callback sees it.
  const UIApplicationState expectedStates[] = {
      UIApplicationState::Inactive,   UIApplicationState::Inactive, UIApplicationState::Active,
      UIApplicationState::Active,     UIApplicationState::Active,   UIApplicationState::Inactive,
      UIApplicationState::Background, UIApplicationState::Inactive, UIApplicationState::Active,
      UIApplicationState::Active,     UIApplicationState::Active,   UIApplicationState::Active};
  // The twelve expected states line up with the twelve names above. The state has already changed
  // when a callback runs: willResignActive sees Inactive and didBecomeActive sees Active.
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].state, expectedStates[i]) << calls[i].name;
    EXPECT_TRUE(calls[i].onMainThread) << calls[i].name;
  }
  // No event arrives before its time (measured from the end of the launch).
  const auto launched = calls[1].at;
  // One offset for each of the eight events, matched with calls 3 to 10. Only the lower bound is
  // tested, because a busy machine may deliver an event late but it must not come early.
  const int64_t atMs[] = {30, 30, 60, 60, 90, 90, 95, 100};
  for (size_t i = 0; i < std::size(atMs); ++i) {
    EXPECT_GE(calls[3 + i].at - launched, std::chrono::milliseconds(atMs[i])) << calls[3 + i].name;
  }
}

TEST_F(MainLoopTest, WithoutLaunchOptionsTheLaunchGetsNone) {
  // An empty scenario has no events, so the run goes straight from the launch to termination.
  auto result = runScenario("{}");
  ASSERT_EQ(result.status, 0) << result.stderrText;
  ASSERT_TRUE(script().launchOptionsSeen.has_value());
  // The callback did run, as the outer optional shows, and was told that there are no options.
  EXPECT_FALSE(script().launchOptionsSeen->has_value());
  EXPECT_THAT(script().names(),
              ElementsAre("willFinishLaunching", "didFinishLaunching", "didBecomeActive", "willTerminate"));
}

TEST_F(MainLoopTest, WithoutScenarioTheEmbeddedDefaultRuns) {
  auto expected = sim::parseScenario(sim::kDefaultScenario);
  ASSERT_TRUE(expected.ok());
  auto result = run({});
  ASSERT_EQ(result.status, 0) << result.stderrText;
  // Three launch callbacks, one call per event and the final willTerminate; a default scenario
  // with two events would give 3 + 2 + 1 = 6. The count comes from the parsed scenario, so editing
  // the default does not break the test.
  EXPECT_EQ(script().calls.size(), 3 + expected->events.size() + 1);
  EXPECT_EQ(script().names().back(), "willTerminate");
}

TEST_F(MainLoopTest, OnlyAnsweredCallbacksAreCalled) {
  // Replaces the full set that SetUp installed. willFinishLaunching and didBecomeActive are left
  // out too, so didEnterBackground becomes entry 1.
  script().answered = {AppDelegateSelector::didFinishLaunchingWithOptions,
                       AppDelegateSelector::didEnterBackground, AppDelegateSelector::willTerminate};
  auto result = runScenario(R"({"events": [
      {"at": 0, "openURL": "demo://x"}, {"at": 0, "continueUserActivity": {"activityType": "t"}},
      {"at": 0, "lifecycle": "willResignActive"}, {"at": 0, "lifecycle": "didEnterBackground"},
      {"at": 0, "lifecycle": "memoryWarning"}]})");
  ASSERT_EQ(result.status, 0) << result.stderrText;
  EXPECT_THAT(script().names(), ElementsAre("didFinishLaunching", "didEnterBackground", "willTerminate"));
  // The state follows the events even when the delegate does not answer them.
  EXPECT_EQ(script().calls[1].state, UIApplicationState::Background);
}

TEST_F(MainLoopTest, RunWaitsForWorkElsewhereBeforeTerminating) {
  std::thread worker;
  script().onDidFinishLaunching = [&] {
    // Taken on the main thread before the worker starts, so there is no moment at which the run
    // could find nothing left to wait for.
    activity::hold();
    worker = std::thread([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      // Posted before release(). In the opposite order the run could see no held work and
      // terminate before this item is queued.
      DispatchQueue::main().async([] { script().record("lateWork"); });
      activity::release();
    });
  };
  auto result = runScenario(R"({"events": [{"at": 5, "lifecycle": "memoryWarning"}]})");
  // The worker may still be returning from release() when the run ends, and a std::thread must be
  // joined before it is destroyed.
  worker.join();
  ASSERT_EQ(result.status, 0) << result.stderrText;
  EXPECT_THAT(script().names(), ElementsAre("willFinishLaunching", "didFinishLaunching", "didBecomeActive",
                                            "memoryWarning", "lateWork", "willTerminate"));
  EXPECT_TRUE(script().calls[4].onMainThread);
}

TEST_F(MainLoopTest, ExitRequestEndsTheRunWithItsStatusAndNoTermination) {
  // The exit is requested in the middle of the playback, so the event at 50 ms is not delivered
  // and willTerminate is not sent. The status 7 comes back unchanged as the run's result.
  script().onOpenURL = [] { sim::requestExit(7); };
  auto result = runScenario(R"({"events": [{"at": 0, "openURL": "demo://x"},
                                          {"at": 50, "lifecycle": "willResignActive"}]})");
  EXPECT_EQ(result.status, 7);
  EXPECT_THAT(script().names(),
              ElementsAre("willFinishLaunching", "didFinishLaunching", "didBecomeActive", "openURL"));
}

TEST_F(MainLoopTest, ExitRequestFromAnotherThreadDuringTheLaunch) {
  // Joining inside the hook makes sure the request is in place before didFinishLaunching returns.
  // The callback itself is still recorded, but the run ends before didBecomeActive and before the
  // event at 0 ms.
  script().onDidFinishLaunching = [] { std::thread([] { sim::requestExit(1); }).join(); };
  auto result = runScenario(R"({"events": [{"at": 0, "lifecycle": "memoryWarning"}]})");
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(script().names(), ElementsAre("willFinishLaunching", "didFinishLaunching"));
}

TEST_F(MainLoopTest, ExceedingMaxRunMsEndsWithStatus3) {
  // Work that never finishes: a main-queue item that keeps re-posting itself.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::function<void()> tick;
  // Captures itself by reference because a copy taken here would be of a function that is still
  // empty. The reference stays valid during the run, as tick is a local of the test.
  tick = [stop, &tick] {
    if (!stop->load()) DispatchQueue::main().asyncAfter(std::chrono::milliseconds(5), tick);
  };
  script().onDidFinishLaunching = [&] { DispatchQueue::main().async(tick); };
  auto result = runScenario(R"({"maxRunMs": 80, "events": [{"at": 10, "lifecycle": "memoryWarning"}]})");
  // Set before tick goes out of scope. Once it is true, a leftover queued copy returns without
  // touching the reference; the flag itself is shared, so such a copy can still read it.
  stop->store(true);
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.stderrText, "sim: run exceeded maxRunMs (80 ms)\n");
  // The event at 10 ms falls inside the 80 ms limit and is delivered. An overrun run then ends
  // without willTerminate.
  EXPECT_THAT(script().names(),
              ElementsAre("willFinishLaunching", "didFinishLaunching", "didBecomeActive", "memoryWarning"));
}

TEST_F(MainLoopTest, RestorationHandlerMayBeCalledAnyTimeFromAnyThread) {
  // Three calls in all: no list and a list of one object from a second thread, then an empty list
  // on the main thread. Repeated calls must be accepted, and the run must still end normally.
  script().onContinueUserActivity = [](RestorationHandler handler) {
    std::thread([handler] {
      handler(std::nullopt);
      handler(std::vector<std::shared_ptr<UIUserActivityRestoring>>{std::make_shared<NSObject>()});
    }).join();
    handler(std::vector<std::shared_ptr<UIUserActivityRestoring>>{});
  };
  auto result = runScenario(R"({"events": [{"at": 0, "continueUserActivity": {"activityType": "t"}}]})");
  ASSERT_EQ(result.status, 0) << result.stderrText;
  EXPECT_EQ(script().names().back(), "willTerminate");
}

TEST_F(MainLoopTest, TheDelegateIsKeptByTheSharedApplication) {
  auto result = runScenario("{}");
  ASSERT_EQ(result.status, 0);
  auto app = UIApplication::sharedApplication();
  ASSERT_NE(app->delegate(), nullptr);
  // The delegate outlives UIApplicationMain, and the cast shows it is the object made by the
  // registered factory.
  EXPECT_NE(dynamic_cast<RecordingDelegate*>(app->delegateObject().get()), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Start-up failures: usage and scenario errors (2), delegate errors (1).

struct StartFailure {
  // Becomes the suffix of the test's name.
  const char* name;
  std::vector<std::string> args;  // "@" stands for the scenario file
  // When null, no file is written and "@" stands for a path that does not exist.
  const char* scenario;           // written to the scenario file when set
  std::optional<std::string> delegateClass;
  // Empty means that no principal class is passed.
  std::optional<std::string> principal;
  int status;
  const char* stderrText;  // "@" stands for the scenario file's path
};

class StartFailureTest : public MainLoopTest, public testing::WithParamInterface<StartFailure> {};

// Each row must fail before any callback reaches the delegate, hence the final check that nothing
// was recorded.
TEST_P(StartFailureTest, ReportsAndEndsWithoutLaunching) {
  const auto& c = GetParam();
  std::string file = c.scenario ? writeScenario(c.scenario) : (dir_ / "missing.json").string();
  auto args = c.args;
  for (auto& a : args) {
    // An argument is replaced when it is exactly "@", in every position; in the expected text
    // below just the first "@" is replaced.
    if (a == "@") a = file;
  }
  auto result = run(args, c.delegateClass, c.principal);
  EXPECT_EQ(result.status, c.status);
  std::string expected = c.stderrText;
  if (auto at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, file);
  EXPECT_EQ(result.stderrText, expected);
  EXPECT_TRUE(script().names().empty());
}

// The usage rows with a surplus argument carry a valid scenario, so the argument list is the only
// thing that can be rejected. The delegate and principal rows pass no arguments and therefore run
// with the embedded scenario, which must be valid for them to reach the error they test.
const StartFailure kStartFailures[] = {
    {"MissingValue", {"--scenario"}, nullptr, kDelegateClass, {}, 2, "sim: usage: App [--scenario FILE]\n"},
    {"UnknownOption", {"--verbose"}, nullptr, kDelegateClass, {}, 2, "sim: usage: App [--scenario FILE]\n"},
    {"ExtraArgument",
     {"--scenario", "@", "more"},
     "{}",
     kDelegateClass,
     {},
     2,
     "sim: usage: App [--scenario FILE]\n"},
    {"TwoScenarios",
     {"--scenario", "@", "--scenario", "@"},
     "{}",
     kDelegateClass,
     {},
     2,
     "sim: usage: App [--scenario FILE]\n"},
    {"UnreadableFile",
     {"--scenario", "@"},
     nullptr,
     kDelegateClass,
     {},
     2,
     "sim: scenario @: cannot be read: No such file or directory\n"},
    {"UnknownKey",
     {"--scenario", "@"},
     R"({"colour": 1})",
     kDelegateClass,
     {},
     2,
     "sim: scenario @: colour: unknown key\n"},
    {"BadEvent",
     {"--scenario", "@"},
     R"({"events": [{"at": 0, "openURL": 1}]})",
     kDelegateClass,
     {},
     2,
     "sim: scenario @: events[0].openURL: must be a string\n"},
    {"UnknownDelegateClass",
     {},
     nullptr,
     std::string("NoSuchDelegate"),
     {},
     1,
     "sim: application delegate class NoSuchDelegate is not in the class table\n"},
    {"NotADelegate",
     {},
     nullptr,
     std::string("SimulatorTestNotADelegate"),
     {},
     1,
     "sim: application delegate class SimulatorTestNotADelegate does not adopt UIApplicationDelegate\n"},
    {"NoDelegateClass", {}, nullptr, std::nullopt, {}, 1, "sim: no application delegate class given\n"},
    {"OtherPrincipalClass",
     {},
     nullptr,
     kDelegateClass,
     std::string("MyApplication"),
     1,
     "sim: principal class MyApplication is not supported (only UIApplication)\n"},
};

// Names each case after its row, so the names must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, StartFailureTest, testing::ValuesIn(kStartFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainLoopTest, PrincipalClassUIApplicationIsAccepted) {
  // Naming UIApplication explicitly works like passing no principal class; the OtherPrincipalClass
  // row above covers the refusal of another name.
  auto result = run({"--scenario", writeScenario("{}")}, kDelegateClass, std::string("UIApplication"));
  EXPECT_EQ(result.status, 0) << result.stderrText;
}

TEST_F(MainLoopTest, ScenarioBecomesCurrentForOtherComponents) {
  auto result = runScenario(R"({"installedApps": ["weixin"], "paymentService": {"available": false}})");
  ASSERT_EQ(result.status, 0);
  // Read after the run has returned: the scenario stays current until something replaces it, so
  // components can consult it at any time during and after the run.
  EXPECT_EQ(sim::currentScenario().installedApps, std::vector<std::string>{"weixin"});
  EXPECT_FALSE(sim::currentScenario().paymentService.available);
}

}  // namespace
