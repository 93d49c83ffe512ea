// The scenario reader: defaults, the value forms, and exact error messages that name the field.
#include <gtest/gtest.h>

#include "platform/simulator/simulator.h"

namespace {

// Pins the value used for each absent top-level key. Scenarios that leave keys out depend on these
// values, so changing a default here changes what they mean.
TEST(ScenarioDefaults, EmptyObjectGivesContractDefaults) {
  auto scenario = sim::parseScenario("{}");
  ASSERT_TRUE(scenario.ok()) << scenario.error();
  EXPECT_EQ(scenario->screen, (CGRect{0, 0, 390, 844}));
  EXPECT_EQ(scenario->installedApps, std::vector<std::string>{"alipay"});
  // Absent launch options stay absent and do not turn into an empty dictionary, which lets the
  // launch tell "none" from "empty".
  EXPECT_FALSE(scenario->launchOptions.has_value());
  EXPECT_TRUE(scenario->paymentService.available);
  EXPECT_TRUE(scenario->paymentService.pay.empty());
  EXPECT_TRUE(scenario->events.empty());
  EXPECT_EQ(scenario->maxRunMs, 30000);
}

// The embedded text is parsed by the same reader as a file, so a typing error in it would break
// each run started without a scenario. On failure the message names the field.
TEST(ScenarioDefaults, EmbeddedDefaultScenarioIsValid) {
  auto scenario = sim::parseScenario(sim::kDefaultScenario);
  ASSERT_TRUE(scenario.ok()) << scenario.error();
}

TEST(ScenarioRead, EveryKeyIsRead) {
  // The top-level values differ from the defaults (320.5 by 568 against 390 by 844, 1500 against
  // 30000), so a key that is accepted but not stored makes a check below fail.
  auto scenario = sim::parseScenario(R"({
    "screen": {"width": 320.5, "height": 568},
    "installedApps": ["alipay", "weixin"],
    "launchOptions": {"b": 1, "a": {"$url": "demo://x"}},
    "paymentService": {
      "available": false,
      "pay": [{"result": {"resultStatus": "6001"}, "delivery": "inline", "twice": true},
              {"result": null, "delivery": "appSwitch", "delayMs": 40}],
      "auth": [{"delivery": "never"}],
      "h5": [{"intercept": true, "result": {"$entries": [[1, "one"]]}}]
    },
    "events": [
      {"at": 0, "openURL": "demo://open?x=1", "options": {"k": "v"}},
      {"at": 0, "continueUserActivity": {"activityType": "NSUserActivityTypeBrowsingWeb",
                                         "webpageURL": "https://example.com/p"}},
      {"at": 25.4, "lifecycle": "memoryWarning"}
    ],
    "maxRunMs": 1500
  })");
  ASSERT_TRUE(scenario.ok()) << scenario.error();
  // The screen width keeps its fraction, unlike event times further down.
  EXPECT_EQ(scenario->screen, (CGRect{0, 0, 320.5, 568}));
  EXPECT_EQ(scenario->installedApps, (std::vector<std::string>{"alipay", "weixin"}));
  ASSERT_TRUE(scenario->launchOptions);
  // Keys keep the order in which the scenario lists them.
  EXPECT_EQ(scenario->launchOptions->begin()->first, Value("b"));
  // The {"$url": ...} form has become a URL value, not a dictionary with a "$url" key; urlValue()
  // would have nothing to return for the latter.
  EXPECT_EQ(scenario->launchOptions->find(std::string_view("a"))->urlValue()->absoluteString(), "demo://x");

  const auto& service = scenario->paymentService;
  EXPECT_FALSE(service.available);
  ASSERT_EQ(service.pay.size(), 2u);
  EXPECT_EQ(service.pay[0].delivery, sim::Delivery::Inline);
  EXPECT_TRUE(service.pay[0].twice);
  // result is an optional inside an optional. Both levels are checked with ASSERT before the
  // double dereference on the next step, which would be undefined on an empty one.
  ASSERT_TRUE(service.pay[0].result.has_value() && service.pay[0].result->has_value());
  EXPECT_EQ(**service.pay[0].result, (Dictionary{{"resultStatus", "6001"}}));
  // "result": null is a callback without a dictionary, unlike an absent result (default outcome).
  ASSERT_TRUE(service.pay[1].result.has_value());
  EXPECT_FALSE(service.pay[1].result->has_value());
  EXPECT_EQ(service.pay[1].delivery, sim::Delivery::AppSwitch);
  EXPECT_EQ(service.pay[1].delayMs, 40);
  ASSERT_EQ(service.auth.size(), 1u);
  // No "result" key leaves the outer optional empty, in contrast to the explicit null in pay[1].
  EXPECT_FALSE(service.auth[0].result.has_value());
  EXPECT_EQ(service.auth[0].delivery, sim::Delivery::Never);
  ASSERT_EQ(service.h5.size(), 1u);
  EXPECT_TRUE(service.h5[0].intercept);
  // The h5 outcome names no delivery, so this also pins the default, Later.
  EXPECT_EQ(service.h5[0].delivery, sim::Delivery::Later);
  // The key is the integer 1, which a plain JSON object cannot express; the $entries form supplied
  // it.
  EXPECT_EQ(**service.h5[0].result, (Dictionary{{Value(1), "one"}}));

  ASSERT_EQ(scenario->events.size(), 3u);
  // Events keep their list order, and the kind tells which of the other fields carry data: url and
  // options for OpenURL, activityType and webpageURL for ContinueUserActivity, lifecycle for
  // Lifecycle.
  const auto& open = scenario->events[0];
  EXPECT_EQ(open.kind, sim::ScenarioEvent::Kind::OpenURL);
  EXPECT_EQ(open.url, "demo://open?x=1");
  EXPECT_EQ(open.options, (Dictionary{{"k", "v"}}));
  const auto& activity = scenario->events[1];
  EXPECT_EQ(activity.kind, sim::ScenarioEvent::Kind::ContinueUserActivity);
  EXPECT_EQ(activity.activityType, NSUserActivityTypeBrowsingWeb);
  EXPECT_EQ(activity.webpageURL, "https://example.com/p");
  const auto& lifecycle = scenario->events[2];
  EXPECT_EQ(lifecycle.kind, sim::ScenarioEvent::Kind::Lifecycle);
  EXPECT_EQ(lifecycle.lifecycle, "memoryWarning");
  // Event times are held as whole milliseconds: 25.4 in the scenario is read as 25.
  EXPECT_EQ(lifecycle.atMs, 25);
  EXPECT_EQ(scenario->maxRunMs, 1500);
}

TEST(ScenarioRead, UrlTextIsKeptExactly) {
  // Mixed case in the scheme and host and the escape %41, which encodes "A", would each be altered
  // by a reader that normalised URLs. The event must hold the text as written, because the
  // delegate is to receive exactly that.
  auto scenario = sim::parseScenario(R"({"events": [{"at": 1, "openURL": "Demo://Host/%41?q=A"}]})");
  ASSERT_TRUE(scenario.ok()) << scenario.error();
  EXPECT_EQ(scenario->events[0].url, "Demo://Host/%41?q=A");
}

// ---------------------------------------------------------------------------------------------
// Values: JSON plus the $entries and $url forms.

TEST(ScenarioValue, EntriesFormTakesKeysOfAnyKind) {
  // A JSON object allows string keys alone, so dictionaries with other keys are written as a list
  // of pairs. The five pairs here use an integer, null, a double, a URL and a string as keys, and
  // the values are themselves read by the same rules, including nested lists and objects.
  auto value = sim::scenarioValue(R"({"$entries": [[1, "one"], [null, "none"], [2.5, [true]],
                                                   [{"$url": "demo://k"}, "url"], ["s", {"n": null}]]})");
  ASSERT_TRUE(value.ok()) << value.error();
  const Dictionary* d = value->dictionaryValue();
  // A missing key makes find() give no value to dereference, so the type and the size are asserted
  // first.
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->size(), 5u);
  EXPECT_EQ(*d->find(Value(1)), Value("one"));
  // Null is a key of its own, found with a default-constructed Value.
  EXPECT_EQ(*d->find(Value()), Value("none"));
  EXPECT_EQ(*d->find(Value(2.5)), Value(Array{true}));
  // The lookup uses a newly built URL object, so it succeeds because URLs compare by content and
  // not by identity.
  EXPECT_EQ(*d->find(Value(NSURL::URLWithString("demo://k"))), Value("url"));
  EXPECT_EQ(*d->find(Value("s")), Value(Dictionary{{"n", Value()}}));
}

TEST(ScenarioValue, PlainJsonKeepsKinds) {
  auto value =
      sim::scenarioValue(R"([null, true, 7, -7, 1.5, "t", 18446744073709551615, {"$url": "demo://u"}])");
  ASSERT_TRUE(value.ok()) << value.error();
  const Array& a = *value->arrayValue();
  ASSERT_EQ(a.size(), 8u);
  EXPECT_TRUE(a[0].isNull());
  EXPECT_EQ(a[1].kind(), Value::Kind::Bool);
  EXPECT_EQ(a[2].kind(), Value::Kind::Integer);
  // Negative integers stay integers and keep their sign.
  EXPECT_EQ(*a[3].integerValue(), -7);
  EXPECT_EQ(a[4].kind(), Value::Kind::Double);
  EXPECT_EQ(a[5], Value("t"));
  EXPECT_EQ(a[6].kind(), Value::Kind::Double);  // beyond int64: kept as a number, not wrapped
  ASSERT_NE(a[7].urlValue(), nullptr);
  EXPECT_EQ(a[7].urlValue()->absoluteString(), "demo://u");
}

// ---------------------------------------------------------------------------------------------
// Errors: each names the field by its path and the problem.

struct BadScenario {
  // Serves as the suffix of the test's name and plays no part in the check.
  const char* name;
  const char* json;
  // The complete message, compared for equality. Rewording an error in the reader therefore means
  // changing its row here.
  const char* error;
};

class ScenarioErrors : public testing::TestWithParam<BadScenario> {};

// parseScenario() knows nothing of the file it came from, so its message starts with the field
// path. The "sim: scenario FILE: " in front, seen in the start-up failures, is added by the run.
TEST_P(ScenarioErrors, NamesFieldAndProblem) {
  auto scenario = sim::parseScenario(GetParam().json);
  ASSERT_FALSE(scenario.ok());
  EXPECT_EQ(scenario.error(), GetParam().error);
}

const BadScenario kBadScenarios[] = {
    {"NotAnObject", "[1]", "the scenario must be a JSON object"},
    {"UnknownTopKey", R"({"screen": {}, "colour": 1})", "colour: unknown key"},
    {"UnknownNestedKey", R"({"screen": {"width": 1, "depth": 2}})", "screen.depth: unknown key"},
    {"ScreenNotObject", R"({"screen": 5})", "screen: must be an object"},
    {"ScreenWidthZero", R"({"screen": {"width": 0}})", "screen.width: must be a positive number"},
    {"ScreenHeightText", R"({"screen": {"height": "844"}})", "screen.height: must be a positive number"},
    {"InstalledAppsNotList", R"({"installedApps": "alipay"})",
     "installedApps: must be a list of URL schemes"},
    {"InstalledAppNotString", R"({"installedApps": ["alipay", 3]})", "installedApps[1]: must be a string"},
    {"LaunchOptionsNotObject", R"({"launchOptions": [1]})", "launchOptions: must be an object"},
    {"LaunchOptionsUrlForm", R"({"launchOptions": {"$url": "demo://x"}})",
     "launchOptions: must be an object"},
    {"LaunchOptionsNumberKey", R"({"launchOptions": {"$entries": [["a", 1], [2, 3]]}})",
     "launchOptions.$entries[1]: key must be a string"},
    {"UnknownForm", R"({"launchOptions": {"k": {"$uri": "demo://x"}}})",
     "launchOptions.k.$uri: unknown key (the forms are $entries and $url)"},
    {"FormWithOtherKeys", R"({"launchOptions": {"k": {"$url": "demo://x", "y": 1}}})",
     "launchOptions.k: $url must be the only key"},
    {"UrlFormNotString", R"({"launchOptions": {"k": {"$url": 5}}})",
     "launchOptions.k.$url: must be a string"},
    {"UrlFormInvalid", R"({"launchOptions": {"k": {"$url": "a b:"}}})",
     "launchOptions.k.$url: must be a valid URL"},
    {"EntriesNotList", R"({"launchOptions": {"k": {"$entries": {}}}})",
     "launchOptions.k.$entries: must be a list of [key, value] pairs"},
    {"EntryNotPair", R"({"launchOptions": {"k": {"$entries": [[1, 2, 3]]}}})",
     "launchOptions.k.$entries[0]: must be a [key, value] pair"},
    {"EntryDuplicateKey", R"({"launchOptions": {"k": {"$entries": [[1, "a"], [1.0, "b"]]}}})",
     "launchOptions.k.$entries[1]: duplicate key"},
    {"ServiceUnknownKey", R"({"paymentService": {"availble": true}})",
     "paymentService.availble: unknown key"},
    {"ServiceAvailableNotBool", R"({"paymentService": {"available": 1}})",
     "paymentService.available: must be a boolean"},
    {"PayNotList", R"({"paymentService": {"pay": {}}})", "paymentService.pay: must be a list of outcomes"},
    {"PayDelivery", R"({"paymentService": {"pay": [{"delivery": "soon"}]}})",
     "paymentService.pay[0].delivery: must be one of inline, later, appSwitch, never"},
    {"AuthDelayNegative", R"({"paymentService": {"auth": [{}, {"delayMs": -1}]}})",
     "paymentService.auth[1].delayMs: must be a non-negative number"},
    {"PayTwiceNotBool", R"({"paymentService": {"pay": [{"twice": "yes"}]}})",
     "paymentService.pay[0].twice: must be a boolean"},
    {"PayResultNotDict", R"({"paymentService": {"pay": [{"result": "9000"}]}})",
     "paymentService.pay[0].result: must be an object or null"},
    {"InterceptOnlyForH5", R"({"paymentService": {"pay": [{"intercept": true}]}})",
     "paymentService.pay[0].intercept: unknown key"},
    {"EventsNotList", R"({"events": {}})", "events: must be a list of events"},
    {"EventNotObject", R"({"events": [3]})", "events[0]: must be an object"},
    {"EventWithoutAt", R"({"events": [{"lifecycle": "didBecomeActive"}]})", "events[0].at: is missing"},
    {"EventAtNegative", R"({"events": [{"at": -5, "lifecycle": "didBecomeActive"}]})",
     "events[0].at: must be a non-negative number"},
    {"EventAtText", R"({"events": [{"at": "5", "lifecycle": "didBecomeActive"}]})",
     "events[0].at: must be a non-negative number"},
    {"EventWithoutKind", R"({"events": [{"at": 1}]})",
     "events[0]: must have exactly one of openURL, continueUserActivity, lifecycle"},
    {"EventWithTwoKinds", R"({"events": [{"at": 1, "openURL": "demo://x", "lifecycle": "didBecomeActive"}]})",
     "events[0]: must have exactly one of openURL, continueUserActivity, lifecycle"},
    {"EventUnknownKey", R"({"events": [{"at": 1, "lifecycle": "didBecomeActive", "when": 2}]})",
     "events[0].when: unknown key"},
    {"OpenURLNotString",
     R"({"events": [{"at": 0, "lifecycle": "didBecomeActive"}, {"at": 1, "openURL": 7}]})",
     "events[1].openURL: must be a string"},
    {"OpenURLInvalid", R"({"events": [{"at": 1, "openURL": "not a url"}]})",
     "events[0].openURL: must be a valid URL"},
    {"OpenURLOptionsNotObject", R"({"events": [{"at": 1, "openURL": "demo://x", "options": 1}]})",
     "events[0].options: must be an object"},
    {"OptionsWithoutOpenURL", R"({"events": [{"at": 1, "lifecycle": "didBecomeActive", "options": {}}]})",
     "events[0].options: is allowed only with openURL"},
    {"ActivityNotObject", R"({"events": [{"at": 1, "continueUserActivity": "web"}]})",
     "events[0].continueUserActivity: must be an object"},
    {"ActivityWithoutType", R"({"events": [{"at": 1, "continueUserActivity": {}}]})",
     "events[0].continueUserActivity.activityType: is missing"},
    {"ActivityBadWebpage",
     R"({"events": [{"at": 1, "continueUserActivity": {"activityType": "t", "webpageURL": "a b"}}]})",
     "events[0].continueUserActivity.webpageURL: must be a valid URL"},
    {"ActivityUnknownKey",
     R"({"events": [{"at": 1, "continueUserActivity": {"activityType": "t", "userInfo": {}}}]})",
     "events[0].continueUserActivity.userInfo: unknown key"},
    {"LifecycleUnknown", R"({"events": [{"at": 1, "lifecycle": "didLaunch"}]})",
     "events[0].lifecycle: must be one of willResignActive, didEnterBackground, willEnterForeground, "
     "didBecomeActive, memoryWarning"},
    {"EventsOutOfOrder",
     R"({"events": [{"at": 10, "lifecycle": "willResignActive"},
                    {"at": 10, "lifecycle": "didEnterBackground"},
                    {"at": 9.5, "lifecycle": "willEnterForeground"}]})",
     "events[2].at: must not be earlier than the event before"},
    {"MaxRunZero", R"({"maxRunMs": 0})", "maxRunMs: must be a positive number"},
    {"MaxRunBool", R"({"maxRunMs": true})", "maxRunMs: must be a positive number"},
};

// Uses the row's name as the suffix, so a failure points to its row; two rows with the same name
// would be rejected by the test framework.
INSTANTIATE_TEST_SUITE_P(Table, ScenarioErrors, testing::ValuesIn(kBadScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScenarioErrorsJson, BadJsonNamesThePosition) {
  auto scenario = sim::parseScenario("{\n  \"screen\": {\"width\": 3,}\n}");
  ASSERT_FALSE(scenario.ok());
  // rfind with start 0 can match only at the beginning, so this is a prefix test. The text after
  // the position comes from the JSON parser and is left open.
  EXPECT_EQ(scenario.error().rfind("invalid JSON at line 2, column 25: ", 0), 0u) << scenario.error();

  // The input has 12 characters and stops inside the list, so the position reported is one past
  // the end, column 13.
  auto truncated = sim::parseScenario(R"({"events": [)");
  ASSERT_FALSE(truncated.ok());
  EXPECT_EQ(truncated.error().rfind("invalid JSON at line 1, column 13: ", 0), 0u) << truncated.error();
}

}  // namespace
