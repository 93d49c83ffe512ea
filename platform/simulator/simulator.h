// The operating-system stand-in: the scenario that describes one run (screen, installed
// applications, launch options, the simulated payment service, timed events) and its playback.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/foundation.h"
#include "platform/uikit/uikit.h"

namespace sim {

// The default scenario compiled into the application (app/default-scenario.json).
extern const char* const kDefaultScenario;

enum class Delivery { Inline, Later, AppSwitch, Never };

struct PaymentOutcome {
  // The result dictionary the SDK reports; none for `"result": null`; default outcome when unset.
  std::optional<std::optional<Dictionary>> result;
  Delivery delivery = Delivery::Later;
  int64_t delayMs = 0;
  bool twice = false;
  bool intercept = false;  // H5 outcomes only: the SDK's answer
};

struct PaymentServiceScenario {
  bool available = true;
  std::vector<PaymentOutcome> pay;
  std::vector<PaymentOutcome> auth;
  std::vector<PaymentOutcome> h5;
};

struct ScenarioEvent {
  enum class Kind { OpenURL, ContinueUserActivity, Lifecycle };
  int64_t atMs = 0;
  Kind kind = Kind::OpenURL;
  std::string url;                  // OpenURL: the URL's text exactly as given
  OpenURLOptions options;           // OpenURL
  std::string activityType;         // ContinueUserActivity
  std::optional<std::string> webpageURL;
  std::string lifecycle;            // Lifecycle: "willResignActive", ...
};

struct Scenario {
  CGRect screen{0, 0, 390, 844};
  std::vector<std::string> installedApps{"alipay"};
  std::optional<Dictionary> launchOptions;
  PaymentServiceScenario paymentService;
  std::vector<ScenarioEvent> events;
  int64_t maxRunMs = 30000;
  // "trace": true makes the stand-in note each delegate callback it delivers ("sim: deliver
  // applicationWillTerminate:"), names only, so that end-to-end tests can see the playback.
  bool trace = false;
};

// Parses a scenario; an error names the field and the problem ("events[2].at: must be a number").
Expected<Scenario> parseScenario(std::string_view json);

// Converts a scenario value (JSON plus the {"$entries": ...} and {"$url": ...} forms).
Expected<Value> scenarioValue(const std::string& jsonText);

// The scenario of the current run (the default one before a run starts). Safe on any thread; the
// reference stays valid for the process.
const Scenario& currentScenario();
// Makes `scenario` the current one (UIApplicationMain does so before the launch; tests may too).
void setCurrentScenario(Scenario scenario);

// Main thread: delivers one operating-system event to the shared application's delegate now, as
// the playback does (the application state follows lifecycle events; callbacks the delegate does not
// answer are skipped). For components that make the system act, such as a payment application that
// the app switches to and back from.
void deliverEvent(const ScenarioEvent& event);

// Registers work that stops a component's threads at the end of the run, before UIApplicationMain
// returns (after the JavaScript runtimes are invalidated). Hooks run once each, newest first.
void atShutdown(std::function<void()> hook);

}  // namespace sim
