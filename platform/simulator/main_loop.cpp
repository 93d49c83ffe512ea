// UIApplicationMain: the application main loop of the simulated device. It reads the stand-in's
// options, applies the scenario, creates the delegate by name, delivers the launch and the
// scenario's events on the main queue, and decides how the run ends.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/modules/modules.h"
#include "platform/payment-service/simulated_payment_service.h"
#include "platform/runtime/runtime.h"
#include "platform/simulator/simulator.h"
#include "platform/uikit/uikit.h"

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kUsageStatus = 2;
constexpr int kSetupFailureStatus = 1;
constexpr int kTimeoutStatus = 3;

struct ShutdownHooks {
  std::mutex mutex;
  std::vector<std::function<void()>> hooks;
};

ShutdownHooks& shutdownHooks() {
  static ShutdownHooks* const instance = new ShutdownHooks;  // never destroyed: used up to exit
  return *instance;
}

// Stops every thread that the run started, so that nothing runs while static destructors do.
void shutDownThreads() {
  JSRuntime::invalidateAll();
  shutDownAsyncFunctionQueue();
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(shutdownHooks().mutex);
    hooks.swap(shutdownHooks().hooks);
  }
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) (*it)();
}

// JavaScript that never yields keeps the engine's thread busy, and stopping that thread waits for
// it: the run must still end, with its status, within `bound`.
void shutDownThreadsWithin(std::chrono::seconds bound, int status) {
  struct Watch {
    std::mutex mutex;
    std::condition_variable stopped;
    bool done = false;
  };
  auto watch = std::make_shared<Watch>();
  std::thread([watch, bound, status] {
    std::unique_lock lock(watch->mutex);
    if (!watch->stopped.wait_for(lock, bound, [&] { return watch->done; })) {
      note("the run's threads do not stop (JavaScript that never yields?); the run ends without them");
      std::fflush(nullptr);
      std::_Exit(status);
    }
  }).detach();
  shutDownThreads();
  {
    std::lock_guard lock(watch->mutex);
    watch->done = true;
  }
  watch->stopped.notify_all();
}

struct Options {
  std::optional<std::string> scenarioPath;
};

std::optional<Options> readOptions(int argc, char* argv[]) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i] ? argv[i] : "";
    if (arg == "--scenario" && !options.scenarioPath && i + 1 < argc && argv[i + 1]) {
      options.scenarioPath = argv[++i];
      continue;
    }
    return std::nullopt;
  }
  return options;
}

Expected<std::string> readFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return Expected<std::string>::failure(std::string("cannot be read: ") + std::strerror(errno));
  std::string text;
  char buffer[8192];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  int error = std::ferror(file) ? errno : 0;
  std::fclose(file);
  if (error) return Expected<std::string>::failure(std::string("cannot be read: ") + std::strerror(error));
  return text;
}

// The delegate object named by the class table, checked to adopt the protocol; a `sim:` note and
// nullptr otherwise.
std::shared_ptr<NSObject> createDelegate(const std::optional<std::string>& className) {
  if (!className) {
    note("no application delegate class given");
    return nullptr;
  }
  const Class* cls = NSClassFromString(*className);
  if (!cls) {
    note("application delegate class " + *className + " is not in the class table");
    return nullptr;
  }
  auto object = cls->allocInit();
  if (!object) {
    note("application delegate class " + *className + " has no plain initializer");
    return nullptr;
  }
  if (!dynamic_cast<UIApplicationDelegate*>(object.get())) {
    note("application delegate class " + *className + " does not adopt UIApplicationDelegate");
    return nullptr;
  }
  return object;
}

// Notes a delegate callback about to be delivered, when the scenario asks for a trace.
void trace(const char* selector) {
  if (currentScenario().trace) note(std::string("deliver ") + selector);
}

// The scenario's events, delivered one after the other. Each is queued only once the one before it
// has been delivered, so events with equal times keep their order whatever the queue's tie-breaking.
// Main thread only.
struct Playback {
  std::vector<ScenarioEvent> events;
  Clock::time_point base;
  size_t delivered = 0;
  std::optional<DispatchQueue::TimerId> pendingTimer;
  bool stopped = false;

  bool finished() const { return delivered == events.size(); }
};

void scheduleNext(const std::shared_ptr<Playback>& playback) {
  playback->pendingTimer.reset();
  if (playback->stopped || playback->finished()) return;
  const auto due = playback->base + std::chrono::milliseconds(playback->events[playback->delivered].atMs);
  // Rounded up: an event never arrives before its time.
  auto delay = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
  delay = std::max(delay, std::chrono::milliseconds(0));
  playback->pendingTimer = DispatchQueue::main().asyncAfter(delay, [playback] {
    playback->pendingTimer.reset();
    if (playback->stopped) return;
    const ScenarioEvent& event = playback->events[playback->delivered];
    deliverEvent(event);
    ++playback->delivered;
    scheduleNext(playback);
  });
}

void stopPlayback(Playback& playback) {
  playback.stopped = true;
  if (playback.pendingTimer) DispatchQueue::main().cancel(*playback.pendingTimer);
  playback.pendingTimer.reset();
}

void deliverLifecycle(UIApplication& application, UIApplicationDelegate& delegate, const std::string& name) {
  struct Transition {
    const char* name;
    std::optional<UIApplicationState> state;
    AppDelegateSelector selector;
    const char* selectorName;
    void (UIApplicationDelegate::*callback)(UIApplication&);
  };
  static constexpr Transition kTransitions[] = {
      {"willResignActive", UIApplicationState::Inactive, AppDelegateSelector::willResignActive,
       "applicationWillResignActive:", &UIApplicationDelegate::applicationWillResignActive},
      {"didEnterBackground", UIApplicationState::Background, AppDelegateSelector::didEnterBackground,
       "applicationDidEnterBackground:", &UIApplicationDelegate::applicationDidEnterBackground},
      {"willEnterForeground", UIApplicationState::Inactive, AppDelegateSelector::willEnterForeground,
       "applicationWillEnterForeground:", &UIApplicationDelegate::applicationWillEnterForeground},
      {"didBecomeActive", UIApplicationState::Active, AppDelegateSelector::didBecomeActive,
       "applicationDidBecomeActive:", &UIApplicationDelegate::applicationDidBecomeActive},
      {"memoryWarning", std::nullopt, AppDelegateSelector::didReceiveMemoryWarning,
       "applicationDidReceiveMemoryWarning:", &UIApplicationDelegate::applicationDidReceiveMemoryWarning},
  };
  for (const auto& transition : kTransitions) {
    if (name != transition.name) continue;
    if (transition.state) application.setApplicationState(*transition.state);
    if (!delegate.respondsToSelector(transition.selector)) return;
    trace(transition.selectorName);
    (delegate.*transition.callback)(application);
    return;
  }
  note("unknown lifecycle event " + name);
}

}  // namespace

void deliverEvent(const ScenarioEvent& event) {
  auto application = UIApplication::sharedApplication();
  // Held for the call: a callback may replace the delegate, but not destroy the one being called.
  auto delegateObject = application->delegateObject();
  UIApplicationDelegate* delegate = application->delegate();
  if (!delegate) return;
  switch (event.kind) {
    case ScenarioEvent::Kind::OpenURL: {
      auto url = NSURL::URLWithString(event.url);
      if (url && delegate->respondsToSelector(AppDelegateSelector::openURL)) {
        trace("application:openURL:options:");
        delegate->application_openURL_options(*application, url, event.options);
      }
      break;
    }
    case ScenarioEvent::Kind::ContinueUserActivity: {
      if (!delegate->respondsToSelector(AppDelegateSelector::continueUserActivity)) break;
      auto activity = std::make_shared<NSUserActivity>(event.activityType);
      if (event.webpageURL) activity->webpageURL = NSURL::URLWithString(*event.webpageURL);
      // The system's handler restores nothing here; it may be kept and called from any thread.
      RestorationHandler handler = [](RestorableObjects) {};
      trace("application:continueUserActivity:restorationHandler:");
      delegate->application_continueUserActivity_restorationHandler(*application, activity,
                                                                    std::move(handler));
      break;
    }
    case ScenarioEvent::Kind::Lifecycle:
      deliverLifecycle(*application, *delegate, event.lifecycle);
      break;
  }
}

void atShutdown(std::function<void()> hook) {
  std::lock_guard lock(shutdownHooks().mutex);
  shutdownHooks().hooks.push_back(std::move(hook));
}

}  // namespace sim

int UIApplicationMain(int argc, char* argv[], const std::optional<std::string>& principalClassName,
                      const std::optional<std::string>& delegateClassName) {
  using sim::Clock;
  auto& mainQueue = DispatchQueue::main();
  mainQueue.bindToCurrentThread();
  // Every way out stops the threads that anything started, so that nothing runs during exit().
  auto shutDownWith = [](int status) {
    sim::shutDownThreadsWithin(std::chrono::seconds(2), status);
    return status;
  };

  auto options = sim::readOptions(argc, argv);
  if (!options) {
    sim::note("usage: App [--scenario FILE]");
    return shutDownWith(sim::kUsageStatus);
  }
  std::string scenarioText = sim::kDefaultScenario;
  const std::string scenarioName = options->scenarioPath.value_or("(embedded default)");
  if (options->scenarioPath) {
    auto text = sim::readFile(*options->scenarioPath);
    if (!text) {
      sim::note("scenario " + scenarioName + ": " + text.error());
      return shutDownWith(sim::kUsageStatus);
    }
    scenarioText = std::move(text).value();
  }
  auto parsed = sim::parseScenario(scenarioText);
  if (!parsed) {
    sim::note("scenario " + scenarioName + ": " + parsed.error());
    return shutDownWith(sim::kUsageStatus);
  }
  sim::setCurrentScenario(parsed.value());
  const sim::Scenario& scenario = sim::currentScenario();
  const auto runDeadline = Clock::now() + std::chrono::milliseconds(scenario.maxRunMs);

  if (principalClassName && *principalClassName != "UIApplication") {
    sim::note("principal class " + *principalClassName + " is not supported (only UIApplication)");
    return shutDownWith(sim::kSetupFailureStatus);
  }
  auto application = UIApplication::sharedApplication();
  UIScreen::mainScreen()->setBounds(scenario.screen);
  application->setInstalledApplicationSchemes(scenario.installedApps);
  installSimulatedPaymentService(scenario.paymentService);
  application->setApplicationState(UIApplicationState::Inactive);

  auto delegateObject = sim::createDelegate(delegateClassName);
  if (!delegateObject) return shutDownWith(sim::kSetupFailureStatus);
  application->setDelegate(delegateObject);
  auto* delegate = dynamic_cast<UIApplicationDelegate*>(delegateObject.get());

  // The launch, as the platform delivers it.
  if (delegate->respondsToSelector(AppDelegateSelector::willFinishLaunchingWithOptions)) {
    sim::trace("application:willFinishLaunchingWithOptions:");
    delegate->application_willFinishLaunchingWithOptions(*application, scenario.launchOptions);
  }
  if (auto status = sim::exitRequested()) return shutDownWith(*status);
  if (delegate->respondsToSelector(AppDelegateSelector::didFinishLaunchingWithOptions)) {
    sim::trace("application:didFinishLaunchingWithOptions:");
    delegate->application_didFinishLaunchingWithOptions(*application, scenario.launchOptions);
  }
  const auto launchReturned = Clock::now();
  if (auto status = sim::exitRequested()) return shutDownWith(*status);
  application->setApplicationState(UIApplicationState::Active);
  if (delegate->respondsToSelector(AppDelegateSelector::didBecomeActive)) {
    sim::trace("applicationDidBecomeActive:");
    delegate->applicationDidBecomeActive(*application);
  }

  auto playback = std::make_shared<sim::Playback>();
  playback->events = scenario.events;
  playback->base = launchReturned;
  sim::scheduleNext(playback);

  // The end of the run: every event delivered and nothing left to do anywhere, checked between main
  // queue items (the main thread is then idle). drain() wakes on every change of activity, the exit
  // request included, so waiting needs no polling.
  auto runIsOver = [&] { return playback->finished() && activity::pending() == 0; };
  auto stopLooking = [&] { return sim::exitRequested().has_value() || runIsOver(); };
  const bool ended = mainQueue.drain(stopLooking, runDeadline);
  sim::stopPlayback(*playback);
  if (auto status = sim::exitRequested()) return shutDownWith(*status);
  if (!ended) {
    sim::note("run exceeded maxRunMs (" + std::to_string(scenario.maxRunMs) + " ms)");
    return shutDownWith(sim::kTimeoutStatus);
  }

  if (delegate->respondsToSelector(AppDelegateSelector::willTerminate)) {
    sim::trace("applicationWillTerminate:");
    delegate->applicationWillTerminate(*application);
  }
  return shutDownWith(0);
}
