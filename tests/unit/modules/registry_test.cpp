/*
 * Checks how ModulesProvider::find() picks the application's registry class. It looks for a class
 * named after the main bundle, then after each framework bundle in order, and settles for the
 * empty base registry when no candidate qualifies. The candidate classes are registered once for
 * the process, so the tests steer the lookup by changing the bundles around them.
 */
#include <gtest/gtest.h>

#include "platform/modules/modules.h"
#include "tests/unit/modules/test_support.h"

namespace {

using modules_test::makeBundle;
using modules_test::TempDir;

// A registry that tells which class was found by the one module-name entry it lists.
class TaggedRegistry : public ModulesProvider {
 public:
  explicit TaggedRegistry(std::string tag) : tag(std::move(tag)) {}
  // The null class is never instantiated here; the entry is there to carry the tag.
  std::vector<ModuleClassEntry> getModuleClasses() override { return {{nullptr, tag}}; }
  std::string tag;
};

class NotARegistry : public NSObject {};

// Answers "base" for whatever is not a TaggedRegistry, which is how the table below expresses the
// fallback.
std::string tagOf(const std::shared_ptr<ModulesProvider>& registry) {
  auto tagged = std::dynamic_pointer_cast<TaggedRegistry>(registry);
  return tagged ? tagged->tag : "base";
}

// The class name doubles as the tag, so the tag of a found registry names the class that made it.
// The lambda copies the name because it runs later.
void registerTagged(const std::string& name) {
  registerClass(name, ModulesProvider::classObject(),
                [name] { return std::make_shared<TaggedRegistry>(name); });
}

// Registered once for the process: the class table refuses a second class under a taken name.
void registerTestClasses() {
  // SetUp calls this for each test, but the initializer of a local static runs once.
  static const bool once = [] {
    registerTagged("MainApp.ExpoModulesProvider");
    registerTagged("FrameworkB.ExpoModulesProvider");
    registerTagged("FrameworkC.ExpoModulesProvider");
    // Under the plain name, a class of another kind is no registry.
    registerClass("ExpoModulesProvider", NSObject::classObject(),
                  [] { return std::make_shared<NotARegistry>(); });
    registerClass("Impostor.ExpoModulesProvider", NSObject::classObject(),
                  [] { return std::make_shared<NotARegistry>(); });
    // A registry subclass that cannot be created with a plain initializer does not count either.
    registerClass("NoInit.ExpoModulesProvider", ModulesProvider::classObject(), Class::Factory());
    return true;
  }();
  (void)once;
}

class RegistryLookup : public ::testing::Test {
 protected:
  void SetUp() override { registerTestClasses(); }

  // The main bundle named `mainName`, and framework bundles with the given names.
  void install(const std::string& mainName, const std::vector<std::string>& frameworkNames) {
    // The bundle's name is independent of its directory, so App.app can carry whatever name the
    // case needs.
    NSBundle::setMainBundleForTesting(makeBundle(dir_.path() / "App.app", mainName));
    std::vector<std::shared_ptr<NSBundle>> frameworks;
    for (const std::string& name : frameworkNames) {
      frameworks.push_back(makeBundle(dir_.path() / (name + ".framework"), name));
    }
    // Replaces the previous list as a whole, so a case with no frameworks does not inherit those
    // of the case before.
    NSBundle::setFrameworksForTesting(frameworks);
  }

  // Declared before dir_ and so destroyed after it.
  modules_test::BundleSeamGuard restore_;
  TempDir dir_;
};

TEST_F(RegistryLookup, FindsTheRegistryQualifiedByTheMainBundleOrAFrameworkBundle) {
  struct Case {
    const char* what;
    std::string mainName;
    std::vector<std::string> frameworks;
    std::string found;
  };
  // FrameworkA has no registered class, so in the second case the search goes on to FrameworkC and
  // stops there, although FrameworkB would match too. Impostor and NoInit do have classes under
  // the right name, but one is no registry and the other cannot be created, so the search moves
  // past them.
  const Case cases[] = {
      {"the application's own name comes first", "MainApp", {"FrameworkB"}, "MainApp.ExpoModulesProvider"},
      {"then the frameworks in load order",
       "Unmatched",
       {"FrameworkA", "FrameworkC", "FrameworkB"},
       "FrameworkC.ExpoModulesProvider"},
      {"a qualifier that matches no bundle is never found", "Unmatched", {"FrameworkA"}, "base"},
      {"a class that is not a registry is passed over",
       "Impostor",
       {"FrameworkB"},
       "FrameworkB.ExpoModulesProvider"},
      {"a registry without a plain initializer is passed over", "NoInit", {}, "base"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    install(c.mainName, c.frameworks);
    EXPECT_EQ(tagOf(ModulesProvider::find()), c.found);
  }
}

TEST_F(RegistryLookup, FallsBackToTheEmptyBaseRegistry) {
  install("Unmatched", {});
  auto registry = ModulesProvider::find();
  ASSERT_NE(registry, nullptr);
  const ModulesProvider& found = *registry;
  // An exact type check, since a found subclass would also be a ModulesProvider.
  EXPECT_EQ(typeid(found), typeid(ModulesProvider));
  EXPECT_TRUE(registry->getModuleClasses().empty());
  EXPECT_TRUE(registry->getAppDelegateSubscribers().empty());
  EXPECT_TRUE(registry->getRuntimeDelegateHandlers().empty());
  EXPECT_EQ(registry->getAppCodeSignEntitlements(), AppCodeSignEntitlements{});
}

TEST_F(RegistryLookup, AnswersANewInstanceEachTime) {
  install("MainApp", {});
  auto first = ModulesProvider::find();
  auto second = ModulesProvider::find();
  EXPECT_EQ(tagOf(first), "MainApp.ExpoModulesProvider");
  // find() does not cache: the same class is found twice but instantiated anew, so callers that
  // need one registry must keep it.
  EXPECT_NE(first, second);
}

TEST(ModulesProviderClass, IsKnownToTheClassTableByItsName) {
  // Needs no fixture, because the base class is in the table without any registration by the
  // tests.
  EXPECT_EQ(NSClassFromString("ModulesProvider"), ModulesProvider::classObject());
  EXPECT_TRUE(ModulesProvider::classObject()->hasPlainInitializer());
}

}  // namespace
