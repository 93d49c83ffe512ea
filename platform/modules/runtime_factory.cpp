// The framework's runtime factory: handlers before the delegate at start-up, and the registry's
// modules after each initialization of the JavaScript runtime.

#include "platform/modules/modules.h"

// Puts the runtime-delegate handlers in front of the application's delegate in the root-view
// callbacks, and fills the app context with the registry's modules whenever a JavaScript runtime
// has been initialized. Each callback fetches the handler list when it is called and stops at the
// first handler with a non-null answer; the delegate is asked only when none has one. A single app
// context, created with the factory, is handed each new runtime before the modules are registered
// in it.
PLATFORM_CLASS(ModulesRuntimeFactoryDelegate, DefaultRuntimeFactoryDelegate)
PLATFORM_CLASS(ModulesRuntimeFactory, RuntimeFactory)

ModulesRuntimeFactory::ModulesRuntimeFactory(std::shared_ptr<DefaultRuntimeFactoryDelegate> delegate)
    : RuntimeFactory(std::move(delegate)), appContext_(AppContext::create()) {}

RootViewFactoryConfiguration ModulesRuntimeFactory::rootViewFactoryConfiguration() {
  RootViewFactoryConfiguration config = RuntimeFactory::rootViewFactoryConfiguration();
  // The application delegate owns the runtime delegate; the callbacks must not keep it alive.
  std::weak_ptr<DefaultRuntimeFactoryDelegate> weakDelegate = delegate();

  config.bundleURL = [weakDelegate]() -> std::shared_ptr<const NSURL> {
    for (const auto& handler : RuntimeDelegateHandlerManager::handlers()) {
      if (auto url = handler->bundleURL()) return url;
    }
    auto delegate = weakDelegate.lock();
    return delegate ? delegate->bundleURL() : nullptr;
  };

  config.createRootView = [weakDelegate](const std::string& moduleName) -> std::shared_ptr<UIView> {
    std::shared_ptr<UIView> view;
    for (const auto& handler : RuntimeDelegateHandlerManager::handlers()) {
      if ((view = handler->createRootView(moduleName))) break;
    }
    if (!view) {
      if (auto delegate = weakDelegate.lock()) view = delegate->createRootView(moduleName);
    }
    // Applies to a view from either source, a handler or the delegate; with no view at all the
    // subscribers are not called.
    if (view) AppDelegateSubscriberManager::customizeRootView(*view);
    return view;
  };

  config.createRootViewController = [weakDelegate]() -> std::shared_ptr<UIViewController> {
    for (const auto& handler : RuntimeDelegateHandlerManager::handlers()) {
      if (auto controller = handler->createRootViewController()) return controller;
    }
    auto delegate = weakDelegate.lock();
    return delegate ? delegate->createRootViewController() : nullptr;
  };
  return config;
}

void ModulesRuntimeFactory::runtimeDidInitialize(JSRuntime& runtime) {
  RuntimeFactory::runtimeDidInitialize(runtime);
  appContext_->setRuntime(runtime.shared_from_this());
  registerModules(ModulesProvider::find()->getModuleClasses(), appContext_);
}

void ModulesRuntimeFactory::registerModules(const std::vector<ModuleClassEntry>& entries,
                                            const std::weak_ptr<AppContext>& appContext) {
  for (const ModuleClassEntry& entry : entries) {
    // Locked anew for each entry and released at the end of its turn, so the loop does not keep
    // the context alive from one entry to the next.
    auto context = appContext.lock();
    if (!context) return;  // every later entry would be skipped as well
    auto module = createModule(entry.moduleClass, context);
    if (!module) {
      sim::note("modules: " + NSStringFromClass(entry.moduleClass) +
                " does not adopt the module protocol; skipped");
      continue;
    }
    // The registry's own name wins; the module's definition is asked only when the entry has none.
    std::optional<std::string> name = entry.jsName ? entry.jsName : module->definition().name();
    if (!name) {
      sim::note("modules: " + NSStringFromClass(entry.moduleClass) + " gives no module name; skipped");
      continue;
    }
    context->registerModule(*name, std::move(module));
  }
}
