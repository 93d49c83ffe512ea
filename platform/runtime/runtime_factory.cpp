// The runtime factory, its default delegate, the bridge and the dependency providers.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/runtime/runtime.h"

// Brings a JavaScript application up in a window in two stages. On the calling thread,
// startApplication gets the bundle URL, root view and view controller through callbacks that reach
// the weakly held delegate, and puts them in the window. It then creates a runtime and posts one
// item to its thread, which lets the factory set the runtime up, reads the bundle, evaluates it
// and runs the application. Tests can watch object creation or replace the start through observers
// kept in one mutex-guarded struct.
PLATFORM_CLASS(RuntimeBridge, NSObject)
PLATFORM_CLASS(DependencyProvider, NSObject)
PLATFORM_CLASS(GeneratedDependencyProvider, DependencyProvider)
PLATFORM_CLASS(DefaultRuntimeFactoryDelegate, NSObject)
PLATFORM_CLASS(RuntimeFactory, NSObject)

namespace {

// An empty function here means that no observer is installed.
struct Seams {
  std::mutex mutex;
  std::function<void()> providerCreated;
  RuntimeFactory::StartObserver start;
  std::function<void(RuntimeFactory&, const std::shared_ptr<DefaultRuntimeFactoryDelegate>&)> factoryCreated;
};

Seams& seams() {
  static Seams* const instance = new Seams;  // never destroyed: factories may die at exit
  return *instance;
}

// Returns a copy taken under the lock, so the observer runs after the mutex is released. An
// observer can therefore install or clear observers itself; calling it with this non-recursive
// mutex held would deadlock.
template <class F>
F seam(F Seams::*member) {
  std::lock_guard lock(seams().mutex);
  return seams().*member;
}

// The whole bundle, or the reason it cannot be read.
Expected<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Expected<std::string>::failure(std::strerror(errno));
  std::string text;
  struct stat info {};
  // The size is only a hint for the allocation. The loop reads until end of file, so a file that
  // grows meanwhile or reports size 0 is still read whole.
  if (::fstat(fd, &info) == 0 && info.st_size > 0) text.reserve(static_cast<size_t>(info.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close() may overwrite errno.
      int error = errno;
      ::close(fd);
      return Expected<std::string>::failure(std::strerror(error));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

// ---- dependency providers ------------------------------------------------------------------

GeneratedDependencyProvider::GeneratedDependencyProvider() {
  if (auto observer = seam(&Seams::providerCreated)) observer();
}

std::vector<std::string> GeneratedDependencyProvider::thirdPartyComponents() const {
  return {"HostRootView", "HostTextView", "HostImageView"};
}

std::vector<std::string> GeneratedDependencyProvider::moduleProviders() const {
  return {"HostLinkingModuleProvider", "HostTimingModuleProvider", "HostDeviceInfoModuleProvider"};
}

void GeneratedDependencyProvider::setCreationObserverForTesting(std::function<void()> observer) {
  std::lock_guard lock(seams().mutex);
  seams().providerCreated = std::move(observer);
}

// ---- default delegate ----------------------------------------------------------------------

std::shared_ptr<const NSURL> DefaultRuntimeFactoryDelegate::sourceURLForBridge(
    const std::shared_ptr<RuntimeBridge>& bridge) {
  // A bridge's own URL wins; a null bridge or one without a URL falls through to the virtual
  // bundleURL(), which a subclass overrides.
  if (bridge) {
    if (auto url = bridge->bundleURL()) return url;
  }
  return bundleURL();
}

// With no override, this null reaches startApplication, which ends the run with status 1.
std::shared_ptr<const NSURL> DefaultRuntimeFactoryDelegate::bundleURL() { return nullptr; }

std::shared_ptr<UIView> DefaultRuntimeFactoryDelegate::createRootView(const std::string&) {
  return std::make_shared<UIView>();
}

std::shared_ptr<UIViewController> DefaultRuntimeFactoryDelegate::createRootViewController() {
  return std::make_shared<UIViewController>();
}

// ---- factory -------------------------------------------------------------------------------

RuntimeFactory::RuntimeFactory(std::shared_ptr<DefaultRuntimeFactoryDelegate> delegate) : delegate_(delegate) {
  // Runs inside the constructor: the part of a subclass does not exist yet, so virtual calls made
  // by the observer reach this class's versions.
  if (auto observer = seam(&Seams::factoryCreated)) observer(*this, delegate);
}

RuntimeFactory::~RuntimeFactory() {
  // The start item may still be running on the JavaScript thread with this factory.
  if (runtime_) runtime_->invalidate();
}

void RuntimeFactory::setStartObserverForTesting(StartObserver observer) {
  std::lock_guard lock(seams().mutex);
  seams().start = std::move(observer);
}

void RuntimeFactory::setCreationObserverForTesting(
    std::function<void(RuntimeFactory&, const std::shared_ptr<DefaultRuntimeFactoryDelegate>&)> observer) {
  std::lock_guard lock(seams().mutex);
  seams().factoryCreated = std::move(observer);
}

// The callbacks capture the weak delegate and not `this`, so a configuration neither depends on
// the factory's lifetime nor prolongs the delegate's.
RootViewFactoryConfiguration RuntimeFactory::rootViewFactoryConfiguration() {
  std::weak_ptr<DefaultRuntimeFactoryDelegate> weak = delegate_;
  RootViewFactoryConfiguration config;
  config.bundleURL = [weak]() -> std::shared_ptr<const NSURL> {
    auto delegate = weak.lock();
    if (!delegate) return nullptr;
    // This bridge carries no URL, so the default sourceURLForBridge answers with the delegate's
    // bundleURL().
    return delegate->sourceURLForBridge(std::make_shared<RuntimeBridge>());
  };
  config.createRootView = [weak](const std::string& moduleName) -> std::shared_ptr<UIView> {
    auto delegate = weak.lock();
    return delegate ? delegate->createRootView(moduleName) : nullptr;
  };
  config.createRootViewController = [weak]() -> std::shared_ptr<UIViewController> {
    auto delegate = weak.lock();
    return delegate ? delegate->createRootViewController() : nullptr;
  };
  return config;
}

void RuntimeFactory::runtimeDidInitialize(JSRuntime&) {}

void RuntimeFactory::startApplication(const std::string& moduleName, std::shared_ptr<UIWindow> window,
                                      const std::optional<Dictionary>& startOptions) {
  if (auto observer = seam(&Seams::start)) {
    observer(*this, moduleName, window, startOptions);
    return;
  }

  RootViewFactoryConfiguration config = rootViewFactoryConfiguration();
  // A subclass may leave a callback empty, and calling an empty std::function throws, so each one
  // is tested before use.
  std::shared_ptr<const NSURL> url = config.bundleURL ? config.bundleURL() : nullptr;
  // Checked before any view or runtime is made, so a failed start leaves the window untouched.
  if (!url) {
    sim::note("no bundle URL: the runtime delegate gave none");
    sim::requestExit(1);
    return;
  }

  std::shared_ptr<UIView> rootView = config.createRootView ? config.createRootView(moduleName) : nullptr;
  if (!rootView) rootView = std::make_shared<UIView>();
  std::shared_ptr<UIViewController> controller =
      config.createRootViewController ? config.createRootViewController() : nullptr;
  if (!controller) controller = std::make_shared<UIViewController>();
  if (window) {
    CGRect frame = window->frame();
    // The frame is relative to the window, so the origin is dropped: a window at (10, 20) sized
    // 390 by 844 gives a root view at (0, 0) sized 390 by 844.
    rootView->setFrame(CGRect{0, 0, frame.width, frame.height});
  }
  controller->setView(rootView);
  if (window) {
    window->setRootViewController(controller);
    window->makeKeyAndVisible();
  }

  runtime_ = JSRuntime::create();
  // Shared ownership keeps the factory (and its subclass) whole while the start runs; a factory
  // that nobody shares is kept safe by its destructor, which waits for the start to finish.
  std::weak_ptr<NSObject> weakSelf = weak_from_this();
  // Recorded now because an expired pointer inside the item could mean either a factory that was
  // never shared or a shared one already destroyed. Only the second case must return without
  // touching `this`.
  bool shared = !weakSelf.expired();
  // The runtime outlives its own items (stopping it waits for the running one), so the item holds it
  // by pointer rather than reading runtime_, which a later start may replace on the main thread.
  JSRuntime* started = runtime_.get();
  runtime_->post([this, weakSelf, shared, started, url, moduleName, startOptions] {
    std::shared_ptr<NSObject> keepAlive = weakSelf.lock();
    if (shared && !keepAlive) return;
    JSRuntime& runtime = *started;
    // Comes before evaluation so that the bundle's top-level code already finds the registered
    // modules.
    runtimeDidInitialize(runtime);

    if (!url->isFileURL()) {
      sim::note("cannot read bundle " + url->absoluteString() + ": not a file URL");
      sim::requestExit(1);
      return;
    }
    const std::string& path = url->path();
    Expected<std::string> source = readFile(path);
    if (!source) {
      sim::note("cannot read bundle " + path + ": " + source.error());
      sim::requestExit(1);
      return;
    }
    // evaluateScript has already ended the run when it answers false, so nothing more is reported
    // here.
    if (!runtime.evaluateScript(source.value(), url->absoluteString())) return;
    runtime.runApplication(moduleName, startOptions);
  });
}
