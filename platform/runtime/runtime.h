// The JavaScript UI runtime of the simulated device, on JavaScriptCore.
//
// One JavaScript thread owns the engine context; every engine call happens there and other threads
// post work to it. No engine handle leaves this folder: native code sees the runtime through the
// types below and values through the foundation's Value.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/foundation.h"
#include "platform/uikit/uikit.h"

class JSRuntime;

// ---------------------------------------------------------------------------------------------
// The native-module interface of the runtime: what the JavaScript side of a module looks like.

// The native kinds that a function's arguments and result are declared with. Arguments are checked
// against them before the native body runs.
enum class NativeType {
  None,        // results only: no value (undefined)
  Any,         // any value, null included
  Bool,
  Number,      // any finite or infinite number
  Integer,     // a number without a fractional part, within 2^53
  String,
  Array,
  Dictionary,  // a plain object with string keys
};
const char* nativeTypeName(NativeType type);

// The framework's promise: settles the JavaScript promise of an asynchronous call. Copies share
// one state. It may be settled from any thread; the first settlement wins and later ones are
// ignored. JavaScript receives a rejection as an Error with `code` and `message`.
class Promise {
 public:
  struct State;
  explicit Promise(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void resolve(Value value) const;
  void resolve() const;  // undefined
  void reject(std::string code, std::string message) const;
  bool isSettled() const;

  // A promise that is not tied to JavaScript: records its settlement, for tests of native bodies.
  struct Outcome {
    bool settled = false;
    bool rejected = false;
    std::optional<Value> value;  // empty for undefined
    std::string code;
    std::string message;
  };
  static Promise recording(std::function<void(const Outcome&)> onSettle);

 private:
  std::shared_ptr<State> state_;
};

struct NativeFunction {
  std::string name;
  bool isAsync = false;
  std::vector<NativeType> argumentTypes;  // for async functions without the promise
  NativeType resultType = NativeType::None;
  // Synchronous body: runs on the JavaScript thread inside the call, with checked arguments.
  std::function<std::optional<Value>(std::vector<Value>& arguments)> syncBody;
  // Asynchronous body: called on the JavaScript thread with checked arguments and the promise;
  // it decides where the work runs (the framework moves it to its queue).
  std::function<void(std::vector<Value> arguments, Promise promise)> asyncBody;
};

struct NativeModule {
  std::string name;
  std::vector<std::string> events;
  std::vector<NativeFunction> functions;
};

// ---------------------------------------------------------------------------------------------
// Bridge, dependency provider, factory delegate, factory.

// The runtime's bridge. It may carry a bundle URL of its own.
class RuntimeBridge : public NSObject {
 public:
  PLATFORM_CLASS_DECL();
  RuntimeBridge() = default;
  explicit RuntimeBridge(std::shared_ptr<const NSURL> bundleURL) : bundleURL_(std::move(bundleURL)) {}
  std::shared_ptr<const NSURL> bundleURL() const { return bundleURL_; }

 private:
  std::shared_ptr<const NSURL> bundleURL_;
};

// Lists the native components and modules of the runtime libraries that the application links.
class DependencyProvider : public NSObject {
 public:
  PLATFORM_CLASS_DECL();
  virtual std::vector<std::string> thirdPartyComponents() const { return {}; }
  virtual std::vector<std::string> moduleProviders() const { return {}; }
};

// The generated dependency provider of this application's runtime libraries.
class GeneratedDependencyProvider : public DependencyProvider {
 public:
  PLATFORM_CLASS_DECL();
  GeneratedDependencyProvider();
  std::vector<std::string> thirdPartyComponents() const override;
  std::vector<std::string> moduleProviders() const override;

  // Test seam: called each time a provider is created.
  static void setCreationObserverForTesting(std::function<void()> observer);
};

// The runtime's default factory delegate. Subclasses answer where the code lies.
class DefaultRuntimeFactoryDelegate : public NSObject {
 public:
  PLATFORM_CLASS_DECL();
  // The source of a bridge's code. Default: the bridge's own bundle URL, else bundleURL().
  virtual std::shared_ptr<const NSURL> sourceURLForBridge(const std::shared_ptr<RuntimeBridge>& bridge);
  // The URL of the JavaScript bundle; the default knows none.
  virtual std::shared_ptr<const NSURL> bundleURL();

  std::shared_ptr<DependencyProvider> dependencyProvider() const { return dependencyProvider_; }
  void setDependencyProvider(std::shared_ptr<DependencyProvider> provider) {
    dependencyProvider_ = std::move(provider);
  }

  // Root view and root view controller of a started application.
  virtual std::shared_ptr<UIView> createRootView(const std::string& moduleName);
  virtual std::shared_ptr<UIViewController> createRootViewController();

 private:
  std::shared_ptr<DependencyProvider> dependencyProvider_;
};

// How the factory's root-view factory is configured: each callback answers a value or none.
struct RootViewFactoryConfiguration {
  std::function<std::shared_ptr<const NSURL>()> bundleURL;
  std::function<std::shared_ptr<UIView>(const std::string& moduleName)> createRootView;
  std::function<std::shared_ptr<UIViewController>()> createRootViewController;
};

// The runtime factory: starts a named JavaScript application in a window.
class RuntimeFactory : public NSObject {
 public:
  PLATFORM_CLASS_DECL();
  explicit RuntimeFactory(std::shared_ptr<DefaultRuntimeFactoryDelegate> delegate);
  ~RuntimeFactory() override;

  // The factory holds its delegate weakly; the application delegate owns it.
  std::shared_ptr<DefaultRuntimeFactoryDelegate> delegate() const { return delegate_.lock(); }

  // Starts application `moduleName` in `window` with the start options (none or a dictionary).
  // On the main thread: resolves the bundle URL, creates the root view and view controller, sets
  // the window's root view controller and makes the window key and visible. The bundle is then read
  // and evaluated on the JavaScript thread, and the application registered under `moduleName` is
  // run with `props.launchOptions`. A missing URL, an unreadable bundle, an uncaught error or an
  // application that is not registered ends the run with status 1 and a `sim:` note.
  void startApplication(const std::string& moduleName, std::shared_ptr<UIWindow> window,
                        const std::optional<Dictionary>& startOptions);

  // The running JavaScript runtime, once started.
  std::shared_ptr<JSRuntime> runtime() const { return runtime_; }

  // Test seam: replaces the whole start with the observer (no engine is started).
  using StartObserver = std::function<void(RuntimeFactory&, const std::string& moduleName,
                                           const std::shared_ptr<UIWindow>& window,
                                           const std::optional<Dictionary>& startOptions)>;
  static void setStartObserverForTesting(StartObserver observer);
  // Test seam: called with each new factory and its delegate.
  static void setCreationObserverForTesting(
      std::function<void(RuntimeFactory&, const std::shared_ptr<DefaultRuntimeFactoryDelegate>&)> observer);

 protected:
  // The root-view factory's configuration; a subclass may replace callbacks. The default asks the
  // delegate (held weakly) for sourceURLForBridge with the runtime's bridge.
  virtual RootViewFactoryConfiguration rootViewFactoryConfiguration();
  // Called on the JavaScript thread each time a runtime has been initialized, before the bundle is
  // evaluated. The framework registers its modules here.
  virtual void runtimeDidInitialize(JSRuntime& runtime);

 private:
  std::weak_ptr<DefaultRuntimeFactoryDelegate> delegate_;
  std::shared_ptr<JSRuntime> runtime_;
};

// ---------------------------------------------------------------------------------------------
// The JavaScript runtime: one engine context on its own thread.

class JSRuntime : public std::enable_shared_from_this<JSRuntime> {
 public:
  // Creates the context on a new JavaScript thread, with console, timers and the `host` object.
  static std::shared_ptr<JSRuntime> create();
  ~JSRuntime();

  // Runs `work` on the JavaScript thread.
  void post(std::function<void()> work);
  bool isCurrentThread() const;

  // JavaScript thread only. Registers a module under `name` (a later module under a taken name
  // replaces the earlier one); JavaScript reaches it through host.module(name).
  void registerModule(const std::string& name, NativeModule module);
  std::vector<std::string> moduleNames() const;

  // Any thread: delivers an event body to the listeners of `moduleName`'s `eventName`.
  void sendEvent(const std::string& moduleName, const std::string& eventName, Value body);

  // JavaScript thread only: evaluates a script; an uncaught error ends the run (status 1).
  bool evaluateScript(const std::string& source, const std::string& sourceURL);
  // JavaScript thread only: runs the application registered under `name` with
  // props.launchOptions; an unknown name ends the run (status 1).
  void runApplication(const std::string& name, const std::optional<Dictionary>& launchOptions);

  // Any thread: the linking manager's URL events, delivered to host.linking listeners.
  void emitURL(const std::string& urlText);

  // Stops the thread and destroys the context; pending work is dropped. Idempotent.
  void invalidate();

  // Every runtime created in the process that is still alive (the linking manager posts to them).
  static std::vector<std::shared_ptr<JSRuntime>> all();
  // Invalidates every runtime (the end of the run).
  static void invalidateAll();

  struct Impl;
  explicit JSRuntime(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------------------------
// The linking manager: turns URL opens and user activities into "url" events for JavaScript.

class LinkingManager {
 public:
  // Sends the URL's text to every runtime's host.linking "url" listeners; answers true.
  static bool application_openURL_options(UIApplication& application,
                                          const std::shared_ptr<const NSURL>& url,
                                          const OpenURLOptions& options);
  // For a web-browsing activity with a webpage URL: sends that URL and answers true; otherwise
  // answers false.
  static bool application_continueUserActivity_restorationHandler(
      UIApplication& application, const std::shared_ptr<NSUserActivity>& activity,
      const RestorationHandler& restorationHandler);

  // Test seam: a recording fake in place of the manager; nullptr restores it.
  struct Fake {
    virtual ~Fake() = default;
    virtual bool openURL(UIApplication&, const std::shared_ptr<const NSURL>&, const OpenURLOptions&) = 0;
    virtual bool continueUserActivity(UIApplication&, const std::shared_ptr<NSUserActivity>&,
                                      const RestorationHandler&) = 0;
  };
  static void setFakeForTesting(std::shared_ptr<Fake> fake);
};
