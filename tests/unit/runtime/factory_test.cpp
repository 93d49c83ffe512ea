// The runtime factory's start, the default delegate, the dependency provider, the linking manager
// and the runtime's classes in the class table.

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

#include "runtime_test_support.h"

using runtime_test::CapturedFd;
using runtime_test::onJS;
using runtime_test::Reports;
using ::testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

// Supplies a bundle URL that a test can set or change after the factory exists, because bundleURL
// reads the field on each call. Left null, it stands for a delegate that has no bundle.
class URLDelegate : public DefaultRuntimeFactoryDelegate {
 public:
  std::shared_ptr<const NSURL> url;
  std::shared_ptr<const NSURL> bundleURL() override { return url; }
};

// A factory that registers the probe module, as the framework registers its modules.
class ProbeFactory : public RuntimeFactory {
 public:
  // The factory keeps only a reference to reports, so the Reports object must outlive it.
  ProbeFactory(std::shared_ptr<DefaultRuntimeFactoryDelegate> delegate, Reports& reports)
      : RuntimeFactory(std::move(delegate)), reports_(reports) {}
  // Atomic because it is incremented on the runtime's thread and read on the test's thread.
  std::atomic<int> initialized{0};

 protected:
  // Runs on the runtime's own thread. The module has to be registered before the bundle is
  // evaluated, since the first line writeBundle puts in each bundle looks up 'Test'.
  void runtimeDidInitialize(JSRuntime& runtime) override {
    EXPECT_TRUE(runtime.isCurrentThread());
    ++initialized;
    runtime.registerModule("Test", runtime_test::probeModule(reports_));
  }

 private:
  Reports& reports_;
};

class FactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The exit request outlives a single test, so it is cleared both before and after each one;
    // otherwise a failure case could make a later check of exitRequested wrong.
    sim::resetExitRequestForTesting();
    // The process id keeps parallel runs apart and the test name keeps tests apart. Names of
    // parameterized tests contain a slash, which makes this a nested path, so create_directories
    // is needed to make the parents too.
    dir = fs::temp_directory_path() / ("runtime-factory-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    delegate = std::make_shared<URLDelegate>();
    factory = std::make_shared<ProbeFactory>(delegate, reports);
    window = UIWindow::initWithFrame(CGRect{0, 0, 320, 480});
  }
  void TearDown() override {
    // The factory is dropped while the directory and reports still exist.
    factory.reset();
    fs::remove_all(dir);
    sim::resetExitRequestForTesting();
  }

  std::shared_ptr<const NSURL> writeBundle(const std::string& source) {
    fs::path path = dir / "main.jsbundle";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anyone gets the URL. The added first line gives every bundle the Test variable.
    std::ofstream(path) << "var Test = host.module('Test');\n" << source;
    return NSURL::fileURLWithPath(path.string());
  }
  // Waits until the start posted to the JavaScript thread has run.
  void settle() {
    // There is no runtime when the start was refused for want of a URL, so settle is only for
    // starts that got as far as creating one.
    ASSERT_TRUE(factory->runtime());
    onJS(*factory->runtime(), [] {});
  }

  fs::path dir;
  // Declared before factory, and so destroyed after it, because the factory's probe module refers
  // to it.
  Reports reports;
  // This is the owning reference; the factory does not keep the delegate alive.
  std::shared_ptr<URLDelegate> delegate;
  std::shared_ptr<ProbeFactory> factory;
  std::shared_ptr<UIWindow> window;
};

TEST_F(FactoryTest, StartsTheBundleInAPresentedWindow) {
  delegate->url = writeBundle(R"(
    host.registerApplication("main", function (props) {
      Test.report(["main", props.launchOptions, host.moduleNames()]);
    });
  )");
  Dictionary options{{Value("source"), Value("scenario")}};
  factory->startApplication("main", window, options);
  // The window is checked without waiting, so the root view must be in place when startApplication
  // returns. Only the script's own report has to be waited for.
  ASSERT_TRUE(window->rootViewController());
  ASSERT_TRUE(window->rootViewController()->view());
  EXPECT_EQ(window->rootViewController()->view()->frame(), (CGRect{0, 0, 320, 480}));
  EXPECT_TRUE(window->isKeyWindow());
  EXPECT_FALSE(window->isHidden());
  auto r = reports.waitFor(1);
  // The report shows that the launch options crossed into JavaScript unchanged and that "Test" is
  // the only module name listed.
  EXPECT_EQ(r[0], Value(Array{Value("main"), Value(options), Value(Array{Value("Test")})}));
  // Reading the counter after the report ensures that initialization has already happened.
  EXPECT_EQ(factory->initialized.load(), 1);
  EXPECT_FALSE(sim::exitRequested());
}

TEST_F(FactoryTest, WithoutStartOptionsLaunchOptionsAreNull) {
  delegate->url = writeBundle("host.registerApplication('main', function (p) { Test.report(p.launchOptions); });");
  factory->startApplication("main", window, std::nullopt);
  // Leaving out the options gives the script a launchOptions that reports as null, not an empty
  // dictionary.
  EXPECT_TRUE(reports.waitFor(1)[0].isNull());
}

// The ways a start can fail: each ends the run with status 1 and a note that says which.
struct FailureCase {
  const char* name;
  // Selects what the delegate returns: no URL, an absent file, a directory, a URL that is not a
  // file, or a written bundle.
  enum class URL { None, Missing, Directory, NotFile, Bundle } url;
  // Used only when url is Bundle.
  const char* bundle;
  // A part of the text expected on standard error, not all of it.
  const char* note;
};

// The temporary directory is known only at run time, so the file rows hold just the end of their
// message. For MissingFile the test checks the beginning separately.
const FailureCase kFailures[] = {
    {"NoBundleURL", FailureCase::URL::None, "", "sim: no bundle URL: the runtime delegate gave none\n"},
    {"MissingFile", FailureCase::URL::Missing, "", "/absent.jsbundle: No such file or directory\n"},
    {"Directory", FailureCase::URL::Directory, "", ": Is a directory\n"},
    {"NotAFileURL", FailureCase::URL::NotFile, "", "sim: cannot read bundle https://example.com/main.jsbundle: not a file URL\n"},
    {"BundleThrows", FailureCase::URL::Bundle, "throw new Error('boom');", "sim: uncaught JavaScript error: Error: boom\n"},
    {"NoMainRegistered", FailureCase::URL::Bundle, "host.registerApplication('other', function () {});",
     "sim: no JavaScript application registered under \"main\"\n"},
};

class StartFailure : public FactoryTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StartFailure, EndsTheRunWithStatusOneAndSaysWhy) {
  const FailureCase& c = GetParam();
  switch (c.url) {
    case FailureCase::URL::None: break;
    case FailureCase::URL::Missing: delegate->url = NSURL::fileURLWithPath((dir / "absent.jsbundle").string()); break;
    case FailureCase::URL::Directory: delegate->url = NSURL::fileURLWithPath(dir.string()); break;
    case FailureCase::URL::NotFile: delegate->url = NSURL::URLWithString("https://example.com/main.jsbundle"); break;
    case FailureCase::URL::Bundle: delegate->url = writeBundle(c.bundle); break;
  }
  // Capture of standard error must begin before the start, since the missing URL is reported
  // during startApplication itself.
  CapturedFd err(2);
  factory->startApplication("main", window, std::nullopt);
  // The other failures happen on the JavaScript thread, so the test waits for it before reading
  // the captured text. With no URL there is no runtime to wait for.
  if (c.url != FailureCase::URL::None) settle();
  std::string text = err.finish();
  EXPECT_THAT(text, HasSubstr(c.note));
  if (c.url == FailureCase::URL::Missing) {
    EXPECT_THAT(text, HasSubstr("sim: cannot read bundle " + dir.string()));
  }
  EXPECT_EQ(sim::exitRequested(), 1);
  // A missing URL is found before anything is built, so neither an engine nor a root view
  // controller is left behind.
  if (c.url == FailureCase::URL::None) {
    EXPECT_FALSE(factory->runtime()) << "no engine without code to run";
    EXPECT_FALSE(window->rootViewController());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, StartFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// The bundle is valid, so the failure at the end can come only from the lost delegate. Once the
// test drops its reference, delegate() gives null and a start reports the same note as a delegate
// without a URL.
TEST_F(FactoryTest, HoldsItsDelegateWeakly) {
  delegate->url = writeBundle("host.registerApplication('main', function () {});");
  EXPECT_EQ(factory->delegate(), delegate);
  delegate.reset();
  EXPECT_FALSE(factory->delegate());
  CapturedFd err(2);
  factory->startApplication("main", window, std::nullopt);
  EXPECT_THAT(err.finish(), HasSubstr("sim: no bundle URL"));
  EXPECT_EQ(sim::exitRequested(), 1);
}

TEST_F(FactoryTest, UsesTheDelegatesRootViewAndController) {
  // Creates its view and controller once and hands out the same objects, so the test can compare
  // identity and show that the factory made none of its own.
  struct ViewDelegate : URLDelegate {
    std::shared_ptr<UIView> view = std::make_shared<UIView>();
    std::shared_ptr<UIViewController> controller = std::make_shared<UIViewController>();
    std::string askedFor;
    std::shared_ptr<UIView> createRootView(const std::string& name) override {
      askedFor = name;
      return view;
    }
    std::shared_ptr<UIViewController> createRootViewController() override { return controller; }
  };
  auto own = std::make_shared<ViewDelegate>();
  own->url = writeBundle("host.registerApplication('app', function () { Test.report('ran'); });");
  auto f = std::make_shared<ProbeFactory>(own, reports);
  f->startApplication("app", window, std::nullopt);
  // Read directly after the start, with no wait: the root view is requested under the application
  // name within the call.
  EXPECT_EQ(own->askedFor, "app");
  EXPECT_EQ(window->rootViewController(), own->controller);
  EXPECT_EQ(own->controller->view(), own->view);
  EXPECT_EQ(reports.waitFor(1)[0], Value("ran"));
}

// The fixture's factory already exists when the observers are set, so only the one made here is
// recorded. The start observer takes the place of the real start, which is why no runtime and no
// root view controller appear at the end.
TEST_F(FactoryTest, SeamsObserveCreationAndReplaceTheStart) {
  std::vector<std::string> seen;
  RuntimeFactory::setCreationObserverForTesting(
      [&](RuntimeFactory&, const std::shared_ptr<DefaultRuntimeFactoryDelegate>& d) {
        seen.push_back(d == delegate ? "created with delegate" : "created");
      });
  RuntimeFactory::setStartObserverForTesting([&](RuntimeFactory&, const std::string& name,
                                                 const std::shared_ptr<UIWindow>& w,
                                                 const std::optional<Dictionary>& options) {
    seen.push_back("start " + name + (w == window ? " in window" : "") + (options ? " with options" : ""));
  });
  auto f = std::make_shared<RuntimeFactory>(delegate);
  f->startApplication("main", window, Dictionary{});
  // Both observers capture local variables by reference and are set on the class, so they must be
  // removed before this test returns.
  RuntimeFactory::setCreationObserverForTesting(nullptr);
  RuntimeFactory::setStartObserverForTesting(nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"created with delegate", "start main in window with options"}));
  EXPECT_FALSE(f->runtime());
  EXPECT_FALSE(window->rootViewController());
}

// The order of choice is the bridge's own URL, then bundleURL. A bridge without a URL and a null
// bridge both fall through to bundleURL, which is null for the plain delegate. The comparisons are
// of pointers, so the same URL object must come back.
TEST(DefaultDelegate, SourceOfABridgeIsItsOwnURLElseTheBundleURL) {
  auto own = NSURL::URLWithString("file:///bridge/own.jsbundle");
  auto fallback = NSURL::URLWithString("file:///delegate/main.jsbundle");
  DefaultRuntimeFactoryDelegate plain;
  EXPECT_EQ(plain.bundleURL(), nullptr);
  EXPECT_EQ(plain.sourceURLForBridge(nullptr), nullptr);
  EXPECT_EQ(plain.sourceURLForBridge(std::make_shared<RuntimeBridge>(own)), own);

  URLDelegate sub;
  sub.url = fallback;
  EXPECT_EQ(sub.sourceURLForBridge(std::make_shared<RuntimeBridge>(own)), own);
  EXPECT_EQ(sub.sourceURLForBridge(std::make_shared<RuntimeBridge>()), fallback);
  EXPECT_EQ(sub.sourceURLForBridge(nullptr), fallback);

  EXPECT_TRUE(plain.createRootView("main"));
  EXPECT_TRUE(plain.createRootViewController());
  auto provider = std::make_shared<GeneratedDependencyProvider>();
  plain.setDependencyProvider(provider);
  EXPECT_EQ(plain.dependencyProvider(), provider);
}

// The observer sees a and b but not c, which is created after its removal, hence the count of 2.
// Two providers give equal module lists, while the base class gives an empty one.
TEST(DependencyProvider, GeneratedProviderListsItsLibrariesAndIsObservable) {
  int created = 0;
  GeneratedDependencyProvider::setCreationObserverForTesting([&] { ++created; });
  GeneratedDependencyProvider a;
  GeneratedDependencyProvider b;
  GeneratedDependencyProvider::setCreationObserverForTesting(nullptr);
  GeneratedDependencyProvider c;
  EXPECT_EQ(created, 2);
  EXPECT_FALSE(a.thirdPartyComponents().empty());
  EXPECT_FALSE(a.moduleProviders().empty());
  EXPECT_EQ(a.moduleProviders(), b.moduleProviders());
  EXPECT_TRUE(DependencyProvider().moduleProviders().empty());
}

// The lookup goes by text, so renaming a class or changing its parent has to be matched in the
// class table.
TEST(ClassTable, RuntimeClassesAreKnownByName) {
  struct Case {
    const char* name;
    const char* superclass;
  } cases[] = {
      {"RuntimeBridge", "NSObject"},
      {"DependencyProvider", "NSObject"},
      {"GeneratedDependencyProvider", "DependencyProvider"},
      {"DefaultRuntimeFactoryDelegate", "NSObject"},
      {"RuntimeFactory", "NSObject"},
  };
  for (const auto& c : cases) {
    const Class* cls = NSClassFromString(c.name);
    // Both lookups stop the test on null, because the pointers are used straight afterwards.
    ASSERT_TRUE(cls) << c.name;
    ASSERT_TRUE(cls->superclass()) << c.name;
    EXPECT_EQ(cls->superclass()->name(), c.superclass);
  }
  // GeneratedDependencyProvider can be made without arguments, whereas RuntimeFactory is
  // constructed with a delegate.
  EXPECT_TRUE(NSClassFromString("GeneratedDependencyProvider")->hasPlainInitializer());
  EXPECT_FALSE(NSClassFromString("RuntimeFactory")->hasPlainInitializer());
}

// ---- linking manager ------------------------------------------------------------------------

class LinkingTest : public runtime_test::RuntimeTest {
 protected:
  void SetUp() override {
    // The base setup comes first, as eval needs its runtime. The listener is then in place before
    // a test delivers a URL, and it reports only the event's url.
    RuntimeTest::SetUp();
    ASSERT_TRUE(eval("host.linking.addListener('url', function (e) { Test.report(e.url); });"));
  }
  void TearDown() override {
    // Removed here as well as in the test, so that a test stopped by a failed assertion does not
    // leave its fake for the next one.
    LinkingManager::setFakeForTesting(nullptr);
    RuntimeTest::TearDown();
  }
  UIApplication& app() { return *UIApplication::sharedApplication(); }
};

TEST_F(LinkingTest, OpenedURLReachesListenersExactlyAsOpened) {
  // Mixed case in the scheme and host, %2F, a plus sign and an empty parameter would each reveal
  // rewriting or decoding of the URL on its way to the script.
  const char* text = "Demo-App://Some.Host/Path%2Fx?Q=A+B&empty=#Frag";
  EXPECT_TRUE(LinkingManager::application_openURL_options(app(), NSURL::URLWithString(text), OpenURLOptions{}));
  EXPECT_EQ(reports.waitFor(1)[0], Value(text));
}

// An activity needs both the web browsing type and a page. The first has a page but another type,
// the second has the type but no page, and the third is null; each is refused with false.
TEST_F(LinkingTest, OnlyWebBrowsingActivitiesWithAPageAreContinued) {
  auto other = std::make_shared<NSUserActivity>("com.example.handoff");
  other->webpageURL = NSURL::URLWithString("https://example.com/other");
  auto noPage = std::make_shared<NSUserActivity>(NSUserActivityTypeBrowsingWeb);
  auto web = std::make_shared<NSUserActivity>(NSUserActivityTypeBrowsingWeb);
  web->webpageURL = NSURL::URLWithString("https://Example.com/Pay?Order=7");
  int restored = 0;
  RestorationHandler handler = [&](RestorableObjects) { ++restored; };

  EXPECT_FALSE(LinkingManager::application_continueUserActivity_restorationHandler(app(), other, handler));
  EXPECT_FALSE(LinkingManager::application_continueUserActivity_restorationHandler(app(), noPage, handler));
  EXPECT_FALSE(LinkingManager::application_continueUserActivity_restorationHandler(app(), nullptr, handler));
  EXPECT_TRUE(LinkingManager::application_continueUserActivity_restorationHandler(app(), web, handler));
  reports.waitFor(1);
  // After the first report, one more pass through the JavaScript thread lets an event from a
  // refused call show up. The snapshot must then hold exactly one URL.
  onJS(*runtime, [] {});
  EXPECT_EQ(reports.snapshot(), (std::vector<Value>{Value("https://Example.com/Pay?Order=7")}));
  // The restoration handler is not called even for the activity that is accepted.
  EXPECT_EQ(restored, 0);
}

TEST_F(LinkingTest, FakeReplacesTheManager) {
  // Its two methods return different results, so the test can tell that the caller receives the
  // fake's answer.
  struct Recorder : LinkingManager::Fake {
    std::vector<std::string> calls;
    bool openURL(UIApplication&, const std::shared_ptr<const NSURL>& url, const OpenURLOptions& o) override {
      calls.push_back("open " + url->absoluteString() + " " + std::to_string(o.size()));
      return false;
    }
    bool continueUserActivity(UIApplication&, const std::shared_ptr<NSUserActivity>& a,
                              const RestorationHandler&) override {
      calls.push_back("continue " + a->activityType);
      return true;
    }
  };
  auto fake = std::make_shared<Recorder>();
  LinkingManager::setFakeForTesting(fake);
  EXPECT_FALSE(LinkingManager::application_openURL_options(app(), NSURL::URLWithString("demo://x"),
                                                           OpenURLOptions{{Value("k"), Value(1)}}));
  // The real manager would refuse the type "t", so true can come only from the fake.
  EXPECT_TRUE(LinkingManager::application_continueUserActivity_restorationHandler(
      app(), std::make_shared<NSUserActivity>("t"), RestorationHandler{}));
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"open demo://x 1", "continue t"}));
  LinkingManager::setFakeForTesting(nullptr);
  EXPECT_TRUE(LinkingManager::application_openURL_options(app(), NSURL::URLWithString("demo://real"), {}));
  EXPECT_EQ(reports.waitFor(1)[0], Value("demo://real"));
}

}  // namespace
