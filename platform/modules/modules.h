// The native-module framework of the simulated device: module base class, definitions and their
// builders, the application context, application-delegate subscribers and their fan-out, the
// application-delegate base class, runtime-delegate handlers, the registry base class and its
// look-up, and the framework's runtime factory and factory delegate.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/foundation/foundation.h"
#include "platform/runtime/runtime.h"
#include "platform/uikit/uikit.h"

class AppContext;
class Module;

// ---------------------------------------------------------------------------------------------
// Definitions and their builders.
//
//   ModuleDefinition definition() override {
//     auto self = this->self<MyModule>();
//     return ModuleDefinition(
//         Name("My"),
//         Events("onThing"),
//         Function("set", [self](std::string text) { self->text = text; }),
//         AsyncFunction("load", [self](std::string key, Promise promise) { ... }));
//   }
//
// Argument and result types are read off the body's signature: std::string, bool, double,
// int64_t, Value (any), Array and Dictionary. An asynchronous body takes the Promise last and
// runs on the framework's shared serial queue for asynchronous functions.

struct NameEntry {
  std::string name;
};
struct EventsEntry {
  std::vector<std::string> names;
};
using DefinitionEntry = std::variant<NameEntry, EventsEntry, NativeFunction>;

class ModuleDefinition {
 public:
  template <class... Entries>
  explicit ModuleDefinition(Entries&&... entries) : entries_{DefinitionEntry(std::forward<Entries>(entries))...} {}
  // For definitions assembled at run time (table-driven modules).
  explicit ModuleDefinition(std::vector<DefinitionEntry> entries) : entries_(std::move(entries)) {}

  const std::vector<DefinitionEntry>& entries() const { return entries_; }
  // The name entry's name, if there is one.
  std::optional<std::string> name() const;
  std::vector<std::string> events() const;
  std::vector<const NativeFunction*> functions() const;
  // What the runtime publishes to JavaScript, under `name`.
  NativeModule toNativeModule(const std::string& name) const;

 private:
  std::vector<DefinitionEntry> entries_;
};

inline NameEntry Name(std::string name) { return NameEntry{std::move(name)}; }
template <class... Names>
EventsEntry Events(Names&&... names) {
  return EventsEntry{{std::string(std::forward<Names>(names))...}};
}

// The framework's shared serial queue for asynchronous functions (user-initiated; one body at a
// time; shared by every module).
DispatchQueue& asyncFunctionQueue();
// Stops that queue at the end of the run (drops what is queued), if it was ever started.
void shutDownAsyncFunctionQueue();

namespace detail {

template <class T>
struct Arg;
template <>
struct Arg<std::string> {
  static constexpr NativeType type = NativeType::String;
  static std::string from(Value& v) { return std::move(*const_cast<std::string*>(v.stringValue())); }
};
template <>
struct Arg<bool> {
  static constexpr NativeType type = NativeType::Bool;
  static bool from(Value& v) { return *v.boolValue(); }
};
template <>
struct Arg<double> {
  static constexpr NativeType type = NativeType::Number;
  static double from(Value& v) { return *v.numberValue(); }
};
template <>
struct Arg<int64_t> {
  static constexpr NativeType type = NativeType::Integer;
  static int64_t from(Value& v) {
    return v.integerValue() ? *v.integerValue() : static_cast<int64_t>(*v.doubleValue());
  }
};
template <>
struct Arg<Value> {
  static constexpr NativeType type = NativeType::Any;
  static Value from(Value& v) { return std::move(v); }
};
template <>
struct Arg<Array> {
  static constexpr NativeType type = NativeType::Array;
  static Array from(Value& v) { return *v.arrayValue(); }
};
template <>
struct Arg<Dictionary> {
  static constexpr NativeType type = NativeType::Dictionary;
  static Dictionary from(Value& v) { return *v.dictionaryValue(); }
};

template <class R>
constexpr NativeType resultType() {
  if constexpr (std::is_void_v<R>) {
    return NativeType::None;
  } else {
    return Arg<R>::type;
  }
}

template <class F>
struct Signature : Signature<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const> {
  using Result = R;
  using Args = std::tuple<std::decay_t<A>...>;
};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...)> : Signature<R (C::*)(A...) const> {};

template <class Tuple, size_t... I>
std::vector<NativeType> argumentTypes(std::index_sequence<I...>) {
  return {Arg<std::tuple_element_t<I, Tuple>>::type...};
}

template <class R, class Tuple, class F, size_t... I>
std::optional<Value> callSync(F& body, std::vector<Value>& args, std::index_sequence<I...>) {
  if constexpr (std::is_void_v<R>) {
    body(Arg<std::tuple_element_t<I, Tuple>>::from(args[I])...);
    return std::nullopt;
  } else {
    return Value(body(Arg<std::tuple_element_t<I, Tuple>>::from(args[I])...));
  }
}

template <class Tuple, class F, size_t... I>
void callAsync(F& body, std::vector<Value>& args, Promise promise, std::index_sequence<I...>) {
  body(Arg<std::tuple_element_t<I, Tuple>>::from(args[I])..., std::move(promise));
}

template <class Tuple, size_t... I>
auto dropLast(std::index_sequence<I...>) -> std::tuple<std::tuple_element_t<I, Tuple>...>;

}  // namespace detail

template <class F>
NativeFunction Function(std::string name, F body) {
  using Sig = detail::Signature<F>;
  using Args = typename Sig::Args;
  constexpr size_t n = std::tuple_size_v<Args>;
  NativeFunction fn;
  fn.name = std::move(name);
  fn.isAsync = false;
  fn.argumentTypes = detail::argumentTypes<Args>(std::make_index_sequence<n>());
  fn.resultType = detail::resultType<typename Sig::Result>();
  fn.syncBody = [body = std::move(body)](std::vector<Value>& args) mutable -> std::optional<Value> {
    return detail::callSync<typename Sig::Result, Args>(body, args, std::make_index_sequence<n>());
  };
  return fn;
}

template <class F>
NativeFunction AsyncFunction(std::string name, F body) {
  using Sig = detail::Signature<F>;
  using All = typename Sig::Args;
  constexpr size_t total = std::tuple_size_v<All>;
  static_assert(total >= 1 && std::is_same_v<std::tuple_element_t<total - 1, All>, Promise>,
                "an asynchronous function takes the Promise as its last argument");
  using Args = decltype(detail::dropLast<All>(std::make_index_sequence<total - 1>()));
  constexpr size_t n = total - 1;
  NativeFunction fn;
  fn.name = std::move(name);
  fn.isAsync = true;
  fn.argumentTypes = detail::argumentTypes<Args>(std::make_index_sequence<n>());
  fn.resultType = NativeType::None;
  auto shared = std::make_shared<F>(std::move(body));
  fn.asyncBody = [shared](std::vector<Value> args, Promise promise) {
    asyncFunctionQueue().async([shared, args = std::move(args), promise = std::move(promise)]() mutable {
      detail::callAsync<Args>(*shared, args, std::move(promise), std::make_index_sequence<n>());
    });
  };
  return fn;
}

// ---------------------------------------------------------------------------------------------
// Entitlements and the application context.

struct AppCodeSignEntitlements {
  std::optional<std::vector<std::string>> appGroups;
  // Decodes the JSON text: an object with the optional key "appGroups", an array of strings.
  // Other keys are ignored. An error names what is wrong.
  static Expected<AppCodeSignEntitlements> fromJSON(std::string_view json);
  friend bool operator==(const AppCodeSignEntitlements&, const AppCodeSignEntitlements&) = default;
};

class AppContext : public NSObject {
 public:
  PLATFORM_CLASS_DECL();
  // Takes the entitlements and keeps the application groups' shared containers that exist.
  explicit AppContext(AppCodeSignEntitlements entitlements);
  // A context with the registry's entitlements.
  static std::shared_ptr<AppContext> create();

  const AppCodeSignEntitlements& entitlements() const { return entitlements_; }
  const std::vector<std::shared_ptr<const NSURL>>& appGroupContainers() const { return containers_; }

  // The modules registered in this context, by name. JavaScript thread.
  std::shared_ptr<Module> module(const std::string& name) const;
  std::vector<std::string> moduleNames() const;  // registration order
  // Registers `module` under `name`, replacing a module under a taken name, and publishes it to
  // the runtime when there is one.
  void registerModule(const std::string& name, std::shared_ptr<Module> module);

  // The runtime that modules' events go to; held weakly.
  void setRuntime(const std::shared_ptr<JSRuntime>& runtime);
  // Sends an event body from `module` to JavaScript under the module's registered name; dropped
  // when there is no runtime or the module is not registered here. Any thread.
  void sendEvent(const Module& module, const std::string& eventName, Value body);

 private:
  AppCodeSignEntitlements entitlements_;
  std::vector<std::shared_ptr<const NSURL>> containers_;
  struct Registered {
    std::string name;
    std::shared_ptr<Module> module;
  };
  // Modules send events from any thread while the JavaScript thread registers: the table and the
  // runtime reference are read and written under this mutex.
  mutable std::mutex mutex_;
  std::vector<Registered> modules_;
  std::weak_ptr<JSRuntime> runtime_;
};

// ---------------------------------------------------------------------------------------------
// Modules.

// The module base class: keeps the application context weakly and sends events.
class Module : public NSObject {
 public:
  PLATFORM_CLASS_DECL();
  explicit Module(const std::shared_ptr<AppContext>& appContext) : appContext_(appContext) {}
  // The module protocol's second requirement.
  virtual ModuleDefinition definition() = 0;

  std::shared_ptr<AppContext> appContext() const { return appContext_.lock(); }
  // Delivers the body to the JavaScript listeners of `eventName`; dropped silently when the
  // application context is gone.
  void sendEvent(const std::string& eventName, Value body);

 private:
  std::weak_ptr<AppContext> appContext_;
};

// The module protocol's creation requirement, as a class table conformance.
inline constexpr const char* kModuleProtocol = "ModuleProtocol";
struct ModuleProtocolTable {
  std::shared_ptr<Module> (*create)(const ModuleProtocolTable& table, const std::shared_ptr<AppContext>& appContext);
  // What `create` needs besides the context (a run-time registered class keeps its creation
  // function here); nullptr for classes defined with MODULE_CLASS.
  const void* data = nullptr;
};
// Creates an instance of a class that adopts the module protocol; nullptr for another class.
std::shared_ptr<Module> createModule(const Class* cls, const std::shared_ptr<AppContext>& appContext);

namespace detail {
template <class T>
std::shared_ptr<Module> createWithContext(const ModuleProtocolTable&, const std::shared_ptr<AppContext>& appContext) {
  return std::make_shared<T>(appContext);
}
template <class T>
inline constexpr ModuleProtocolTable kModuleTable{&createWithContext<T>, nullptr};
template <class T>
inline constexpr ProtocolConformance kModuleConformance[] = {{kModuleProtocol, &kModuleTable<T>},
                                                             {nullptr, nullptr}};
}  // namespace detail

// Defines the class object of module class T (derived from Module, created with an application
// context).
#define MODULE_CLASS(T) \
  PLATFORM_CLASS_RECORD(T, #T, &::Module::classObject, ::detail::kModuleConformance<T>)

// Registers a module class at run time (table-driven classes).
const Class* registerModuleClass(std::string name,
                                 std::function<std::shared_ptr<Module>(const std::shared_ptr<AppContext>&)> create);

// ---------------------------------------------------------------------------------------------
// Application-delegate subscribers and the fan-out.

// The subscriber base class. A subscriber answers the callbacks for which respondsToSelector is
// true; the base class answers none.
class BaseAppDelegateSubscriber : public NSObject, public UIApplicationDelegate {
 public:
  PLATFORM_CLASS_DECL();
  bool respondsToSelector(AppDelegateSelector) const override { return false; }
  // The framework's registration notice.
  virtual bool respondsToRegistrationNotice() const { return false; }
  virtual void subscriberDidRegister() {}
  // The framework's root-view customisation call.
  virtual bool respondsToCustomizeRootView() const { return false; }
  virtual void customizeRootView(UIView& /*rootView*/) {}
};

// The framework's own wrapper of the legacy application-delegate interface, always the first
// subscriber. It forwards to the legacy delegates registered with it (none in this application).
class LegacyAppDelegateWrapper : public BaseAppDelegateSubscriber {
 public:
  PLATFORM_CLASS_DECL();
};

// The subscriber list and the fan-out. Main thread.
class AppDelegateSubscriberManager {
 public:
  static std::vector<std::shared_ptr<BaseAppDelegateSubscriber>> subscribers();
  static void registerSubscriber(std::shared_ptr<BaseAppDelegateSubscriber> subscriber);
  // Test seam: replace the whole list (the load-time list is restored by restoreForTesting).
  static void setSubscribersForTesting(std::vector<std::shared_ptr<BaseAppDelegateSubscriber>> list);
  static void restoreForTesting();

  // Launch: each subscriber that answers it, in order; answers ignored; answers true.
  static bool application_didFinishLaunchingWithOptions(UIApplication&, const LaunchOptions&);
  static bool application_willFinishLaunchingWithOptions(UIApplication&, const LaunchOptions&);
  // True when at least one subscriber that answers it reports the URL handled.
  static bool application_openURL_options(UIApplication&, const std::shared_ptr<const NSURL>&,
                                          const OpenURLOptions&);
  // True when at least one subscriber reports the activity continued.
  static bool application_continueUserActivity_restorationHandler(UIApplication&,
                                                                  const std::shared_ptr<NSUserActivity>&,
                                                                  const RestorationHandler&);
  static void applicationDidBecomeActive(UIApplication&);
  static void applicationWillResignActive(UIApplication&);
  static void applicationDidEnterBackground(UIApplication&);
  static void applicationWillEnterForeground(UIApplication&);
  static void applicationWillTerminate(UIApplication&);
  static void applicationDidReceiveMemoryWarning(UIApplication&);
  // Completion handlers are called once, after every subscriber that answers has called its own.
  static void application_handleEventsForBackgroundURLSession_completionHandler(
      UIApplication&, const std::string& identifier, std::function<void()> completionHandler);
  static void application_didRegisterForRemoteNotificationsWithDeviceToken(UIApplication&,
                                                                           const std::vector<uint8_t>&);
  static void application_didFailToRegisterForRemoteNotificationsWithError(UIApplication&, const NSError&);
  static void application_didReceiveRemoteNotification_fetchCompletionHandler(
      UIApplication&, const Dictionary& userInfo,
      std::function<void(UIBackgroundFetchResult)> completionHandler);
  static bool application_willContinueUserActivityWithType(UIApplication&, const std::string&);
  static void application_didUpdateUserActivity(UIApplication&, const NSUserActivity&);
  static void application_didFailToContinueUserActivityWithType_error(UIApplication&, const std::string&,
                                                                      const NSError&);
  static void application_performActionForShortcutItem_completionHandler(
      UIApplication&, const UIApplicationShortcutItem&, std::function<void(bool)> completionHandler);
  static void application_performFetchWithCompletionHandler(
      UIApplication&, std::function<void(UIBackgroundFetchResult)> completionHandler);
  static UIInterfaceOrientationMask application_supportedInterfaceOrientationsForWindow(
      UIApplication&, const std::shared_ptr<UIWindow>&);
  static void customizeRootView(UIView& rootView);
};

// The framework's application-delegate base class: every callback goes to the fan-out.
class ModulesAppDelegate : public UIResponder, public UIApplicationDelegate {
 public:
  PLATFORM_CLASS_DECL();
  bool respondsToSelector(AppDelegateSelector) const override { return true; }

  bool application_willFinishLaunchingWithOptions(UIApplication&, const LaunchOptions&) override;
  bool application_didFinishLaunchingWithOptions(UIApplication&, const LaunchOptions&) override;
  void applicationDidBecomeActive(UIApplication&) override;
  void applicationWillResignActive(UIApplication&) override;
  void applicationDidEnterBackground(UIApplication&) override;
  void applicationWillEnterForeground(UIApplication&) override;
  void applicationWillTerminate(UIApplication&) override;
  void applicationDidReceiveMemoryWarning(UIApplication&) override;
  void application_handleEventsForBackgroundURLSession_completionHandler(UIApplication&, const std::string&,
                                                                        std::function<void()>) override;
  void application_didRegisterForRemoteNotificationsWithDeviceToken(UIApplication&,
                                                                   const std::vector<uint8_t>&) override;
  void application_didFailToRegisterForRemoteNotificationsWithError(UIApplication&, const NSError&) override;
  void application_didReceiveRemoteNotification_fetchCompletionHandler(
      UIApplication&, const Dictionary&, std::function<void(UIBackgroundFetchResult)>) override;
  bool application_willContinueUserActivityWithType(UIApplication&, const std::string&) override;
  void application_didUpdateUserActivity(UIApplication&, const NSUserActivity&) override;
  void application_didFailToContinueUserActivityWithType_error(UIApplication&, const std::string&,
                                                              const NSError&) override;
  void application_performActionForShortcutItem_completionHandler(UIApplication&,
                                                                 const UIApplicationShortcutItem&,
                                                                 std::function<void(bool)>) override;
  void application_performFetchWithCompletionHandler(UIApplication&,
                                                     std::function<void(UIBackgroundFetchResult)>) override;
  UIInterfaceOrientationMask application_supportedInterfaceOrientationsForWindow(
      UIApplication&, const std::shared_ptr<UIWindow>&) override;
  bool application_openURL_options(UIApplication&, const std::shared_ptr<const NSURL>&,
                                   const OpenURLOptions&) override;
  bool application_continueUserActivity_restorationHandler(UIApplication&, const std::shared_ptr<NSUserActivity>&,
                                                           RestorationHandler) override;
};

// ---------------------------------------------------------------------------------------------
// Runtime-delegate handlers.

// The handler base class: each hook answers a value or none (nullptr).
class RuntimeDelegateHandler : public NSObject {
 public:
  PLATFORM_CLASS_DECL();
  virtual std::shared_ptr<UIView> createRootView(const std::string& /*moduleName*/) { return nullptr; }
  virtual std::shared_ptr<const NSURL> bundleURL() { return nullptr; }
  virtual std::shared_ptr<UIViewController> createRootViewController() { return nullptr; }
};

// The package name of the framework's over-the-air-updates component.
inline constexpr const char* kUpdatesPackageName = "app-updates";

// The handlers in the framework's order (known tags first, higher priority first, unknown tags
// below all, equal ones in list order), created at load time.
class RuntimeDelegateHandlerManager {
 public:
  static std::vector<std::shared_ptr<RuntimeDelegateHandler>> handlers();
  // The priority of a known tag; none for a tag the framework does not know.
  static std::optional<int> priority(std::string_view tag);
  struct Entry {
    std::string tag;
    const Class* handlerClass;
  };
  // Orders entries by the priority table (stable).
  static std::vector<Entry> order(std::vector<Entry> entries);
  // Test seam: replace the handlers; {} restores the load-time ones.
  static void setHandlersForTesting(std::optional<std::vector<std::shared_ptr<RuntimeDelegateHandler>>> list);
};

// ---------------------------------------------------------------------------------------------
// The registry base class and its look-up.

struct ModuleClassEntry {
  const Class* moduleClass;
  std::optional<std::string> jsName;
};
using RuntimeDelegateHandlerEntry = RuntimeDelegateHandlerManager::Entry;

class ModulesProvider : public NSObject {
 public:
  PLATFORM_CLASS_DECL();
  virtual std::vector<ModuleClassEntry> getModuleClasses() { return {}; }
  virtual std::vector<const Class*> getAppDelegateSubscribers() { return {}; }
  virtual std::vector<RuntimeDelegateHandlerEntry> getRuntimeDelegateHandlers() { return {}; }
  virtual AppCodeSignEntitlements getAppCodeSignEntitlements() { return {}; }

  // Finds the registry by name and answers a new instance: "<CFBundleName>.ExpoModulesProvider",
  // "ExpoModulesProvider", each framework bundle's "<CFBundleName>.ExpoModulesProvider", else the
  // base class. A candidate counts only when it is a subclass of this class.
  static std::shared_ptr<ModulesProvider> find();
};

// ---------------------------------------------------------------------------------------------
// The framework's runtime factory and factory delegate.

class ModulesRuntimeFactoryDelegate : public DefaultRuntimeFactoryDelegate {
 public:
  PLATFORM_CLASS_DECL();
};

// Consults the handlers first for the root view, the bundle URL and the root view controller; the
// delegate's answer applies only when none supplies one. Creates the application context and, after
// each initialization of the JavaScript runtime, the registry's modules.
class ModulesRuntimeFactory : public RuntimeFactory {
 public:
  PLATFORM_CLASS_DECL();
  explicit ModulesRuntimeFactory(std::shared_ptr<DefaultRuntimeFactoryDelegate> delegate);
  std::shared_ptr<AppContext> appContext() const { return appContext_; }

  // Creates one instance of each entry's class with the context, in list order, and registers it
  // under the entry's name or its definition's name. Skipped entirely when the context is gone.
  static void registerModules(const std::vector<ModuleClassEntry>& entries,
                              const std::weak_ptr<AppContext>& appContext);

 protected:
  RootViewFactoryConfiguration rootViewFactoryConfiguration() override;
  void runtimeDidInitialize(JSRuntime& runtime) override;

 private:
  std::shared_ptr<AppContext> appContext_;
};
