/*
 * Checks how entitlements JSON becomes an AppCodeSignEntitlements value, and how an AppContext
 * uses that value to find group containers and keeps modules by name. The module tests share a few
 * classes registered at run time, whose factories stamp each instance with its class name, so a
 * test can tell which class produced a module. The class table, the groups root and the main
 * bundle are process-wide: registrations therefore go through function-local statics, and the
 * group fixture clears its root after each test.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "platform/modules/modules.h"
#include "tests/unit/modules/test_support.h"

namespace {

using modules_test::TempDir;

TEST(AppCodeSignEntitlements, DecodesAnObjectWithOptionalApplicationGroups) {
  struct Case {
    const char* json;
    std::optional<std::vector<std::string>> groups;
  };
  // An absent key and an empty array are different results: the first gives nullopt, the second an
  // engaged but empty vector. Array order is kept as written, group.b before group.a, and other
  // keys are ignored.
  const Case cases[] = {
      {"{}", std::nullopt},
      {R"({"appGroups": []})", std::vector<std::string>{}},
      {R"({"appGroups": ["group.b", "group.a"], "other": {"x": 1}})",
       std::vector<std::string>{"group.b", "group.a"}},
      {R"( {"unrelated": null} )", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto decoded = AppCodeSignEntitlements::fromJSON(c.json);
    // Must be an ASSERT, since the next line dereferences the result.
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded->appGroups, c.groups);
  }
  EXPECT_EQ(AppCodeSignEntitlements::fromJSON("{}").value(), AppCodeSignEntitlements{});
}

TEST(AppCodeSignEntitlements, NamesWhatIsWrong) {
  struct Case {
    const char* json;
    const char* error;
  };
  // Byte positions count from 1. In {"appGroups": [} the brace that breaks the array is the 16th
  // byte, and the empty text fails at byte 1, just past its end. One element of the wrong type,
  // like the 7 below, rejects the whole list instead of being dropped.
  const Case cases[] = {
      {"", "entitlements: invalid JSON at byte 1"},
      {R"({"appGroups": [})", "entitlements: invalid JSON at byte 16"},
      {"{} {}", "entitlements: invalid JSON at byte 4"},
      {"[]", "entitlements: must be a JSON object"},
      {"\"text\"", "entitlements: must be a JSON object"},
      {"null", "entitlements: must be a JSON object"},
      {R"({"appGroups": "group.a"})", "entitlements: \"appGroups\" must be an array of strings"},
      {R"({"appGroups": ["group.a", 7]})", "entitlements: \"appGroups\" must be an array of strings"},
      {R"({"appGroups": null})", "entitlements: \"appGroups\" must be an array of strings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto decoded = AppCodeSignEntitlements::fromJSON(c.json);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error(), c.error);
  }
}

// Points the process-wide groups root at a temporary directory. TearDown clears the override while
// root_ still exists, so later tests do not see this fixture's path.
class AppContextGroups : public ::testing::Test {
 protected:
  void SetUp() override { NSFileManager::setApplicationGroupsRoot(root_.path().string()); }
  void TearDown() override { NSFileManager::setApplicationGroupsRoot(std::nullopt); }
  TempDir root_;
};

TEST_F(AppContextGroups, KeepsOnlyTheContainersThatExistInEntitlementOrder) {
  // Two of the three groups get a directory; group.missing gets none. The two are created in the
  // order a, c, so the expected order c, a can come only from the entitlements.
  std::filesystem::create_directory(root_.path() / "group.a");
  std::filesystem::create_directory(root_.path() / "group.c");
  AppContext context(
      AppCodeSignEntitlements{std::vector<std::string>{"group.c", "group.missing", "group.a"}});

  ASSERT_EQ(context.appGroupContainers().size(), 2u);
  EXPECT_EQ(context.appGroupContainers()[0]->path(), (root_.path() / "group.c").string());
  EXPECT_EQ(context.appGroupContainers()[1]->path(), (root_.path() / "group.a").string());
  // Filtering affects the containers alone; the stored entitlements still name three groups.
  EXPECT_EQ(context.entitlements().appGroups->size(), 3u);

  EXPECT_TRUE(AppContext(AppCodeSignEntitlements{}).appGroupContainers().empty());
}

// A module whose definition gives the name it was made with; it counts its instances.
class NamedModule : public Module {
 public:
  // The name is what the definition reports and may be absent; the kind is the registered class
  // name, which tells apart two classes whose definitions share a name.
  NamedModule(const std::shared_ptr<AppContext>& context, std::optional<std::string> name, std::string kind)
      : Module(context), name_(std::move(name)), kind(std::move(kind)) {}
  ModuleDefinition definition() override {
    // With no name the definition holds a function but no Name entry, so registration has to find
    // a name elsewhere.
    if (!name_) return ModuleDefinition(Function("f", [] {}));
    return ModuleDefinition(Name(*name_), Function("f", [] {}));
  }
  std::optional<std::string> name_;
  std::string kind;
};

// Raised by the factory in namedModuleClass, not by the constructor, so modules that a test makes
// directly do not count.
std::atomic<int> created{0};

// Registers a class whose factory builds a NamedModule. The lambda captures both strings by value
// because the factory is called long after this function has returned.
const Class* namedModuleClass(const std::string& className, std::optional<std::string> definitionName) {
  return registerModuleClass(className,
                             [className, definitionName](const std::shared_ptr<AppContext>& context) {
                               ++created;
                               return std::make_shared<NamedModule>(context, definitionName, className);
                             });
}

// Constructing this struct registers its classes as a side effect of the member initializers.
// Alpha and AlphaAgain deliberately share the definition name "Alpha", and Beta's definition name
// differs from the one its list entry will give.
struct ModuleClasses {
  const Class* alpha = namedModuleClass("ContextTestAlpha", "Alpha");
  const Class* beta = namedModuleClass("ContextTestBeta", "Ignored");
  const Class* alphaAgain = namedModuleClass("ContextTestAlphaAgain", "Alpha");
  const Class* nameless = namedModuleClass("ContextTestNameless", std::nullopt);
  const Class* gamma = namedModuleClass("ContextTestGamma", "Gamma");
};

// The local static makes the registrations happen once, on first use, whichever test runs first;
// constructing a second ModuleClasses would register the same names again.
const ModuleClasses& moduleClasses() {
  static const ModuleClasses classes;
  return classes;
}

// Answers an empty string for null or for another module type, so a failed lookup shows up as a
// mismatch rather than a null dereference.
std::string kindOf(const std::shared_ptr<Module>& module) {
  auto named = std::dynamic_pointer_cast<NamedModule>(module);
  return named ? named->kind : "";
}

TEST(ModuleClasses, RegisteredAtRunTimeAreModulesCreatedWithTheContext) {
  const Class* cls = moduleClasses().alpha;
  EXPECT_EQ(NSClassFromString("ContextTestAlpha"), cls);
  EXPECT_TRUE(cls->isSubclassOfClass(Module::classObject()));
  // The factory needs a context, so the class cannot be created with a plain initializer.
  EXPECT_FALSE(cls->hasPlainInitializer());

  auto context = std::make_shared<AppContext>(AppCodeSignEntitlements{});
  auto module = createModule(cls, context);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(kindOf(module), "ContextTestAlpha");
  EXPECT_EQ(module->appContext(), context);
  // The module holds its context weakly.
  std::weak_ptr<AppContext> weak = context;
  // Drops the last strong reference. If the module held its context strongly, the weak pointer
  // would not expire here.
  context.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(module->appContext(), nullptr);
  module->sendEvent("onThing", Value("dropped"));  // no context: dropped silently

  // A class that is not a module and a null class both give null rather than an error.
  EXPECT_EQ(createModule(NSObject::classObject(), nullptr), nullptr);
  EXPECT_EQ(createModule(nullptr, nullptr), nullptr);
}

TEST(AppContext, RegisterModuleReplacesUnderATakenNameInItsPlace) {
  AppContext context(AppCodeSignEntitlements{});
  auto a = std::make_shared<NamedModule>(nullptr, "A", "first");
  auto b = std::make_shared<NamedModule>(nullptr, "B", "second");
  auto a2 = std::make_shared<NamedModule>(nullptr, "A", "replacement");
  context.registerModule("A", a);
  context.registerModule("B", b);
  // Replaces the module stored first, yet "A" keeps its place ahead of "B" in the names.
  context.registerModule("A", a2);
  EXPECT_EQ(context.moduleNames(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(context.module("A"), a2);
  EXPECT_EQ(context.module("B"), b);
  EXPECT_EQ(context.module("C"), nullptr);
  // No runtime: an event of a registered module goes nowhere.
  context.sendEvent(*b, "onThing", Value(1));
}

TEST(RegisterModules, CreatesInListOrderAndNamesFromTheEntryOrTheDefinition) {
  const ModuleClasses& c = moduleClasses();
  auto context = std::make_shared<AppContext>(AppCodeSignEntitlements{});
  // Traced through the list: Alpha, Beta and Gamma are added in turn, then alphaAgain resolves to
  // "Alpha" and takes over the first place. Three names remain, the first now served by
  // ContextTestAlphaAgain.
  ModulesRuntimeFactory::registerModules(
      {
          {c.alpha, std::nullopt},
          {c.beta, "Beta"},                // the entry's name wins over the definition's
          {NSObject::classObject(), "X"},  // not a module: skipped
          {c.nameless, std::nullopt},      // no name anywhere: skipped
          {c.gamma, std::nullopt},
          {c.alphaAgain, std::nullopt},  // a later registration under a taken name replaces
      },
      context);
  EXPECT_EQ(context->moduleNames(), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
  EXPECT_EQ(kindOf(context->module("Alpha")), "ContextTestAlphaAgain");
  EXPECT_EQ(kindOf(context->module("Beta")), "ContextTestBeta");
  EXPECT_EQ(kindOf(context->module("Gamma")), "ContextTestGamma");
  EXPECT_EQ(context->module("Alpha")->appContext(), context);
}

TEST(RegisterModules, SkipsEveryEntryWhenTheContextIsGone) {
  const ModuleClasses& c = moduleClasses();
  std::weak_ptr<AppContext> gone;
  {
    auto context = std::make_shared<AppContext>(AppCodeSignEntitlements{});
    gone = context;
  }
  // Other tests in the same process raise the counter too, so the check compares before and after
  // instead of expecting zero.
  int before = created.load();
  ModulesRuntimeFactory::registerModules({{c.alpha, std::nullopt}, {c.gamma, "G"}}, gone);
  EXPECT_EQ(created.load(), before);
}

// A registry known under the main bundle's name, naming one application group.
class GroupRegistry : public ModulesProvider {
 public:
  AppCodeSignEntitlements getAppCodeSignEntitlements() override {
    return AppCodeSignEntitlements::fromJSON(R"({"appGroups": ["group.shared", "group.absent"]})").value();
  }
};

TEST_F(AppContextGroups, CreateTakesTheRegistrysEntitlements) {
  // The class name is the main bundle's name followed by ".ExpoModulesProvider", which is how the
  // lookup in create() reaches it. It is static because the class table outlives the test.
  static const Class* const registry =
      registerClass("ContextTest.ExpoModulesProvider", ModulesProvider::classObject(),
                    [] { return std::make_shared<GroupRegistry>(); });
  ASSERT_NE(registry, nullptr);
  // Declared ahead of the other locals, so it is in place before the main bundle is replaced and
  // is destroyed last.
  modules_test::BundleSeamGuard restore;
  TempDir bundleDir;
  NSBundle::setMainBundleForTesting(modules_test::makeBundle(bundleDir.path(), "ContextTest"));
  std::filesystem::create_directory(root_.path() / "group.shared");

  auto context = AppContext::create();
  EXPECT_EQ(context->entitlements(), GroupRegistry().getAppCodeSignEntitlements());
  // The registry names two groups, but only group.shared has a directory under the root.
  ASSERT_EQ(context->appGroupContainers().size(), 1u);
  EXPECT_EQ(context->appGroupContainers()[0]->path(), (root_.path() / "group.shared").string());
}

}  // namespace
