// The scenario reader: JSON text into a Scenario, with errors that name the field by its path
// ("events[1].openURL: must be a string") so that a scenario author can find the mistake at once.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/simulator/simulator.h"

namespace sim {
namespace {

// Ordered, so that dictionaries keep the order in which the scenario lists their keys.
using Json = nlohmann::ordered_json;

// Thrown inside the reader only; parseScenario turns it into an Expected failure.
struct ScenarioError {
  // The complete message, with the path already in front; the catch blocks in parseScenario and
  // scenarioValue pass it on unchanged.
  std::string text;
};

// Being noreturn lets value-returning functions such as toValue and readDelivery end in a call to
// this. An empty path means the top level, where the problem stands alone without a leading ": ".
[[noreturn]] void fail(const std::string& path, std::string_view problem) {
  throw ScenarioError{path.empty() ? std::string(problem) : path + ": " + std::string(problem)};
}

// The empty path is the root, so a top-level key gives "screen" and a nested one "screen.width",
// never ".screen".
std::string member(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

// Indexes count from 0, as in the scenario's arrays: element("events", 1) gives "events[1]".
std::string element(const std::string& path, size_t index) {
  return path + "[" + std::to_string(index) + "]";
}

void requireObject(const Json& j, const std::string& path) {
  if (!j.is_object()) fail(path, "must be an object");
}

// The first key of `j` (in document order) that is not allowed is an error naming it.
void checkKeys(const Json& j, const std::string& path, std::initializer_list<std::string_view> allowed) {
  for (const auto& [key, _] : j.items()) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
      fail(member(path, key), "unknown key");
  }
}

// Null means that the key is absent. A key written with the value null still gives a pointer, to a
// JSON null, which the readers treat differently (see "result" in readOutcome). The pointer refers
// into `j` and is good only while `j` lives and is unchanged.
const Json* field(const Json& j, std::string_view key) {
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

std::string stringField(const Json& j, const std::string& path) {
  // The type is tested before get, because get on the wrong type throws the library's own
  // exception, which carries no path and is not a ScenarioError.
  if (!j.is_string()) fail(path, "must be a string");
  return j.get<std::string>();
}

bool boolField(const Json& j, const std::string& path) {
  if (!j.is_boolean()) fail(path, "must be a boolean");
  return j.get<bool>();
}

// Milliseconds and points may be written with a fraction; far-out values are clamped so that the
// conversion to integers stays defined.
constexpr double kLargestMs = 1e15;

double nonNegativeNumber(const Json& j, const std::string& path) {
  // The order of the test matters: get<double> may run only once the value is known to be a
  // number. Zero passes here, unlike in positiveNumber.
  if (!j.is_number() || j.get<double>() < 0) fail(path, "must be a non-negative number");
  // 1e18 comes back as 1e15, which std::llround can still turn into an int64_t.
  return std::min(j.get<double>(), kLargestMs);
}

double positiveNumber(const Json& j, const std::string& path) {
  if (!j.is_number() || !(j.get<double>() > 0)) fail(path, "must be a positive number");
  return std::min(j.get<double>(), kLargestMs);
}

// Two different errors are possible: one for a value that is not a string and one for a string
// that NSURL does not accept. The result is never null.
std::shared_ptr<const NSURL> urlField(const Json& j, const std::string& path) {
  auto text = stringField(j, path);
  auto url = NSURL::URLWithString(text);
  if (!url) fail(path, "must be a valid URL");
  return url;
}

// Declared ahead because entriesForm and toValue call each other: entries may hold nested
// dictionaries, whose values may again be entries.
Value toValue(const Json& j, const std::string& path);

// {"$entries": [[KEY, VALUE], ...]}: a dictionary whose keys are values of any kind.
Dictionary entriesForm(const Json& list, const std::string& path) {
  if (!list.is_array()) fail(path, "must be a list of [key, value] pairs");
  Dictionary dictionary;
  dictionary.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    // With the path "options.$entries", a bad key in the second pair is reported at
    // "options.$entries[1][0]" and a bad value at "options.$entries[1][1]".
    const auto entryPath = element(path, i);
    const Json& entry = list[i];
    if (!entry.is_array() || entry.size() != 2) fail(entryPath, "must be a [key, value] pair");
    Value key = toValue(entry[0], element(entryPath, 0));
    // Two equal keys would silently become one entry: almost certainly a mistake in the scenario.
    if (dictionary.contains(key)) fail(entryPath, "duplicate key");
    // The key is given away here, so the duplicate test has to come before this line.
    dictionary.set(std::move(key), toValue(entry[1], element(entryPath, 1)));
  }
  return dictionary;
}

// Converts depth first and extends the path at each level, so that an error deep inside names its
// exact place. The first error ends the whole conversion; no partial value is returned.
Value toValue(const Json& j, const std::string& path) {
  switch (j.type()) {
    case Json::value_t::null:
      return Value();
    case Json::value_t::boolean:
      return Value(j.get<bool>());
    case Json::value_t::number_integer:
      return Value(j.get<int64_t>());
    // The parser stores integers without a minus sign as unsigned, so an ordinary 5 arrives here
    // and not in the case above.
    case Json::value_t::number_unsigned: {
      auto u = j.get<uint64_t>();
      // 9223372036854775807 is still an integer; 9223372036854775808 no longer fits int64_t and
      // becomes a double, which may lose the last digits.
      if (u <= static_cast<uint64_t>(INT64_MAX)) return Value(static_cast<int64_t>(u));
      return Value(static_cast<double>(u));
    }
    case Json::value_t::number_float:
      return Value(j.get<double>());
    case Json::value_t::string:
      return Value(j.get<std::string>());
    case Json::value_t::array: {
      Array array;
      array.reserve(j.size());
      for (size_t i = 0; i < j.size(); ++i) array.push_back(toValue(j[i], element(path, i)));
      return Value(std::move(array));
    }
    case Json::value_t::object: {
      // A key that starts with '$' marks one of the value forms; such an object holds that key only.
      for (const auto& [key, inner] : j.items()) {
        // The empty test guards key[0]. Ordinary keys are skipped rather than ending the search,
        // so {"a": 1, "$url": "x"} still reaches "$url" and is refused for having two keys. A
        // dictionary that needs a key starting with '$' can be written with $entries, where keys
        // are not checked for it.
        if (key.empty() || key[0] != '$') continue;
        if (key != "$entries" && key != "$url")
          fail(member(path, key), "unknown key (the forms are $entries and $url)");
        if (j.size() != 1) fail(path, key + " must be the only key");
        if (key == "$url") return Value(urlField(inner, member(path, key)));
        return Value(entriesForm(inner, member(path, key)));
      }
      // Reached only when no key starts with '$': each key becomes a string Value, and an empty
      // object gives an empty dictionary.
      Dictionary dictionary;
      dictionary.reserve(j.size());
      for (const auto& [key, inner] : j.items())
        dictionary.set(Value(key), toValue(inner, member(path, key)));
      return Value(std::move(dictionary));
    }
    case Json::value_t::binary:
    case Json::value_t::discarded:
      break;
  }
  fail(path, "is not a JSON value");
}

// A dictionary in either form; the operating system's option dictionaries have string keys only.
Dictionary dictionaryField(const Json& j, const std::string& path, bool stringKeys) {
  // Refuses non-objects before the conversion, so that a list is reported as the wrong type and
  // not by an error found inside one of its elements.
  requireObject(j, path);
  Value value = toValue(j, path);
  const Dictionary* dictionary = value.dictionaryValue();
  // Still needed after requireObject: {"$url": ...} is a JSON object, but it converts to a URL and
  // not to a dictionary.
  if (!dictionary) fail(path, "must be an object");
  if (stringKeys) {
    size_t index = 0;
    for (const auto& [key, _] : *dictionary) {
      // A plain object yields string keys only, so a key of another kind must have come from the
      // $entries form. That is why the path names "$entries" and the position of the pair.
      if (!key.isString()) fail(element(member(path, "$entries"), index), "key must be a string");
      ++index;
    }
  }
  // Returns a copy, since `dictionary` points into the local `value`.
  return *dictionary;
}

CGRect readScreen(const Json& j, const std::string& path) {
  requireObject(j, path);
  checkKeys(j, path, {"width", "height"});
  // The same size as the default in Scenario, so that either side may be left out: {"width": 320}
  // gives 320 by 844.
  CGRect screen{0, 0, 390, 844};
  if (auto* w = field(j, "width")) screen.width = positiveNumber(*w, member(path, "width"));
  if (auto* h = field(j, "height")) screen.height = positiveNumber(*h, member(path, "height"));
  return screen;
}

// An empty list is accepted and replaces the default list, so it means that no other application
// is installed. Schemes are kept as written; UIApplication::setInstalledApplicationSchemes
// lowercases those it is given.
std::vector<std::string> readSchemes(const Json& j, const std::string& path) {
  if (!j.is_array()) fail(path, "must be a list of URL schemes");
  std::vector<std::string> schemes;
  for (size_t i = 0; i < j.size(); ++i) {
    auto scheme = stringField(j[i], element(path, i));
    if (scheme.empty()) fail(element(path, i), "must not be empty");
    schemes.push_back(std::move(scheme));
  }
  return schemes;
}

Delivery readDelivery(const Json& j, const std::string& path) {
  static constexpr std::pair<std::string_view, Delivery> kNames[] = {{"inline", Delivery::Inline},
                                                                     {"later", Delivery::Later},
                                                                     {"appSwitch", Delivery::AppSwitch},
                                                                     {"never", Delivery::Never}};
  // A value that is not a string falls through to the same error as an unknown name. Names must
  // match exactly, including case.
  if (j.is_string()) {
    for (const auto& [name, delivery] : kNames) {
      if (j.get<std::string>() == name) return delivery;
    }
  }
  fail(path, "must be one of inline, later, appSwitch, never");
}

// `h5` says which list the outcome belongs to; it decides only whether "intercept" is an allowed
// key.
PaymentOutcome readOutcome(const Json& j, const std::string& path, bool h5) {
  requireObject(j, path);
  if (h5) {
    checkKeys(j, path, {"result", "delivery", "delayMs", "twice", "intercept"});
  } else {
    checkKeys(j, path, {"result", "delivery", "delayMs", "twice"});
  }
  PaymentOutcome outcome;
  if (auto* result = field(j, "result")) {
    if (result->is_null()) {
      // Sets the outer optional to an empty inner one: "report no result". Assigning std::nullopt
      // would clear the outer one instead, which means "use the default outcome", the same as
      // leaving the key out.
      outcome.result = std::optional<Dictionary>();
    } else {
      // Checked here and not left to dictionaryField, whose message would not mention that null is
      // allowed too.
      if (!result->is_object()) fail(member(path, "result"), "must be an object or null");
      // With false, the result may have keys of any kind through $entries, unlike launch and URL
      // options.
      outcome.result = std::optional<Dictionary>(dictionaryField(*result, member(path, "result"), false));
    }
  }
  if (auto* delivery = field(j, "delivery"))
    outcome.delivery = readDelivery(*delivery, member(path, "delivery"));
  if (auto* delay = field(j, "delayMs")) {
    // Rounds to the nearest millisecond, halves upwards: 0.4 becomes 0 and 0.5 becomes 1.
    outcome.delayMs = std::llround(nonNegativeNumber(*delay, member(path, "delayMs")));
  }
  if (auto* twice = field(j, "twice")) outcome.twice = boolField(*twice, member(path, "twice"));
  // Can be present only for H5 outcomes, because checkKeys has refused it for the others.
  if (auto* intercept = field(j, "intercept"))
    outcome.intercept = boolField(*intercept, member(path, "intercept"));
  return outcome;
}

std::vector<PaymentOutcome> readOutcomes(const Json& j, const std::string& path, bool h5) {
  if (!j.is_array()) fail(path, "must be a list of outcomes");
  std::vector<PaymentOutcome> outcomes;
  for (size_t i = 0; i < j.size(); ++i) outcomes.push_back(readOutcome(j[i], element(path, i), h5));
  return outcomes;
}

// Each key is optional: without it the service stays available and the outcome list stays empty.
PaymentServiceScenario readPaymentService(const Json& j, const std::string& path) {
  requireObject(j, path);
  checkKeys(j, path, {"available", "pay", "auth", "h5"});
  PaymentServiceScenario service;
  if (auto* available = field(j, "available"))
    service.available = boolField(*available, member(path, "available"));
  if (auto* pay = field(j, "pay")) service.pay = readOutcomes(*pay, member(path, "pay"), false);
  if (auto* auth = field(j, "auth")) service.auth = readOutcomes(*auth, member(path, "auth"), false);
  if (auto* h5 = field(j, "h5")) service.h5 = readOutcomes(*h5, member(path, "h5"), true);
  return service;
}

// The text of the error in readEvent repeats these names, so a change here needs the same change
// there.
constexpr std::string_view kLifecycleNames[] = {"willResignActive", "didEnterBackground",
                                                "willEnterForeground", "didBecomeActive", "memoryWarning"};

ScenarioEvent readEvent(const Json& j, const std::string& path) {
  requireObject(j, path);
  checkKeys(j, path, {"at", "openURL", "options", "continueUserActivity", "lifecycle"});
  ScenarioEvent event;
  const Json* at = field(j, "at");
  if (!at) fail(member(path, "at"), "is missing");
  event.atMs = std::llround(nonNegativeNumber(*at, member(path, "at")));

  const Json* openURL = field(j, "openURL");
  const Json* activity = field(j, "continueUserActivity");
  const Json* lifecycle = field(j, "lifecycle");
  // Counts the keys that are present, whatever their values: {"openURL": null} passes this test
  // and then fails in urlField as not being a string.
  int kinds = (openURL != nullptr) + (activity != nullptr) + (lifecycle != nullptr);
  if (kinds != 1) fail(path, "must have exactly one of openURL, continueUserActivity, lifecycle");
  if (field(j, "options") && !openURL) fail(member(path, "options"), "is allowed only with openURL");

  if (openURL) {
    event.kind = ScenarioEvent::Kind::OpenURL;
    // The NSURL serves to validate the text; the event stores a string, not the URL object.
    event.url = urlField(*openURL, member(path, "openURL"))->absoluteString();
    if (auto* options = field(j, "options"))
      event.options = dictionaryField(*options, member(path, "options"), true);
  } else if (activity) {
    event.kind = ScenarioEvent::Kind::ContinueUserActivity;
    const auto activityPath = member(path, "continueUserActivity");
    requireObject(*activity, activityPath);
    checkKeys(*activity, activityPath, {"activityType", "webpageURL"});
    const Json* type = field(*activity, "activityType");
    if (!type) fail(member(activityPath, "activityType"), "is missing");
    event.activityType = stringField(*type, member(activityPath, "activityType"));
    // Optional: without it webpageURL stays unset, which differs from an empty string.
    if (auto* webpage = field(*activity, "webpageURL")) {
      event.webpageURL = urlField(*webpage, member(activityPath, "webpageURL"))->absoluteString();
    }
  } else {
    event.kind = ScenarioEvent::Kind::Lifecycle;
    const auto lifecyclePath = member(path, "lifecycle");
    // Any other type leaves event.lifecycle empty, which is none of the names, so the check below
    // reports it with the same message.
    if (lifecycle->is_string()) event.lifecycle = lifecycle->get<std::string>();
    if (std::find(std::begin(kLifecycleNames), std::end(kLifecycleNames), event.lifecycle) ==
        std::end(kLifecycleNames)) {
      fail(lifecyclePath,
           "must be one of willResignActive, didEnterBackground, willEnterForeground, didBecomeActive, "
           "memoryWarning");
    }
  }
  return event;
}

std::vector<ScenarioEvent> readEvents(const Json& j, const std::string& path) {
  if (!j.is_array()) fail(path, "must be a list of events");
  std::vector<ScenarioEvent> events;
  for (size_t i = 0; i < j.size(); ++i) {
    // This has to run before the comparison below: it guarantees that "at" exists and is a number,
    // and the previous round did so for the event before.
    auto event = readEvent(j[i], element(path, i));
    // Compare the times as written: rounding must not hide an event that is out of order.
    if (i > 0 && j[i]["at"].get<double>() < j[i - 1]["at"].get<double>()) {
      // 10.4 followed by 10.2 is refused although both round to 10. Equal times are allowed, and
      // the events keep their order in the list.
      fail(member(element(path, i), "at"), "must not be earlier than the event before");
    }
    events.push_back(std::move(event));
  }
  return events;
}

// The parser's own message ("[json.exception.parse_error.101] parse error at line 1, column 5:
// syntax error ...") without its prefix, after our own statement of the position.
std::string describeParseError(const nlohmann::json::parse_error& error, std::string_view text) {
  size_t line = 1, column = 1;
  size_t end = std::min(error.byte > 0 ? error.byte - 1 : 0, text.size());
  for (size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  std::string reason = error.what();
  // Looks for the first ": " after the word "column", which skips the library's prefix. If either
  // is not found, the message is kept whole.
  if (auto colon = reason.find(": ", reason.find("column")); colon != std::string::npos) {
    reason = reason.substr(colon + 2);
  }
  return "invalid JSON at line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
         reason;
}

Json parseJson(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& error) {
    // Gives syntax errors the same type as field errors, so that the callers need a single catch.
    throw ScenarioError{describeParseError(error, text)};
  }
}

Scenario readScenario(const Json& j) {
  if (!j.is_object()) throw ScenarioError{"the scenario must be a JSON object"};
  // The root path is empty, so an unknown key is reported by its bare name. The check runs before
  // any field is read, so a misspelt key is reported ahead of bad values.
  checkKeys(j, "",
            {"screen", "installedApps", "launchOptions", "paymentService", "events", "maxRunMs", "trace"});
  // Starts from the defaults in Scenario; an absent key leaves its default in place, so {} is a
  // valid scenario.
  Scenario scenario;
  if (auto* screen = field(j, "screen")) scenario.screen = readScreen(*screen, "screen");
  if (auto* apps = field(j, "installedApps")) scenario.installedApps = readSchemes(*apps, "installedApps");
  if (auto* options = field(j, "launchOptions")) {
    // Without the key, launchOptions stays unset; {} gives a dictionary that is present but empty.
    scenario.launchOptions = dictionaryField(*options, "launchOptions", true);
  }
  if (auto* service = field(j, "paymentService")) {
    scenario.paymentService = readPaymentService(*service, "paymentService");
  }
  if (auto* events = field(j, "events")) scenario.events = readEvents(*events, "events");
  if (auto* maxRun = field(j, "maxRunMs")) {
    // Rounds up, so that a short limit does not become zero: 0.2 gives 1 and 1500.2 gives 1501.
    scenario.maxRunMs = std::max<int64_t>(1, std::llround(std::ceil(positiveNumber(*maxRun, "maxRunMs"))));
  }
  if (auto* trace = field(j, "trace")) scenario.trace = boolField(*trace, "trace");
  return scenario;
}

// Scenarios that have been current stay alive for the process: references that currentScenario()
// handed out (to threads of the payment service, say) must never dangle.
struct ScenarioStore {
  // Guards `kept` and makes writers of `current` take turns; readers of `current` do without it.
  std::mutex mutex;
  // A deque, because push_back leaves existing elements where they are. A vector would move them
  // when it grows and break the references already handed out.
  std::deque<Scenario> kept;
  // Null until the first scenario is installed, then points to the newest element of `kept`.
  std::atomic<const Scenario*> current{nullptr};
};

ScenarioStore& store() {
  static ScenarioStore* const instance = new ScenarioStore;  // never destroyed: read until exit
  return *instance;
}

}  // namespace

// A syntax error and a wrong field both come back as a failure holding the message; the first
// problem found is the only one reported.
Expected<Scenario> parseScenario(std::string_view json) {
  try {
    return readScenario(parseJson(json));
  } catch (const ScenarioError& error) {
    return Expected<Scenario>::failure(error.text);
  }
}

// Starts at the empty path, so errors are relative to the value itself: [{"$url": 1}] gives
// "[0].$url: must be a string".
Expected<Value> scenarioValue(const std::string& jsonText) {
  try {
    return toValue(parseJson(jsonText), "");
  } catch (const ScenarioError& error) {
    return Expected<Value>::failure(error.text);
  }
}

const Scenario& currentScenario() {
  auto& s = store();
  // The usual case takes no lock. The acquire pairs with the release stores below, so a thread
  // that sees the pointer also sees the finished scenario behind it.
  if (const Scenario* current = s.current.load(std::memory_order_acquire)) return *current;
  std::lock_guard lock(s.mutex);
  // Looks again under the lock: another thread may have installed a scenario in the meantime, and
  // without this test the default would replace it.
  if (const Scenario* current = s.current.load(std::memory_order_acquire)) return *current;
  auto parsed = parseScenario(kDefaultScenario);
  // If the default text does not parse, the error is dropped and the built-in defaults of Scenario
  // are used, so the function can always return a reference.
  s.kept.push_back(parsed.ok() ? std::move(parsed).value() : Scenario{});
  s.current.store(&s.kept.back(), std::memory_order_release);
  return s.kept.back();
}

// References obtained earlier keep showing the older scenario; code that wants the new one must
// call currentScenario() again. Each call adds an element that is kept until exit.
void setCurrentScenario(Scenario scenario) {
  auto& s = store();
  std::lock_guard lock(s.mutex);
  s.kept.push_back(std::move(scenario));
  // Published only after the element is in place, because readers that skip the lock may use the
  // pointer at once.
  s.current.store(&s.kept.back(), std::memory_order_release);
}

}  // namespace sim
