/*
 * Exercises the class table from lookup to instantiation: classes entered by the record macros are
 * found by name, followed through their superclass links, constructed through allocInit and asked
 * for protocol conformances. The records at namespace scope form the chain TestDog, TestAnimal,
 * NSObject that most of the tests walk. Registrations made by registerClass outlive the test that
 * makes them, so the run-time test keeps its class in a static and the duplicate-name test
 * registers inside death-test child processes.
 */
#include <gtest/gtest.h>

#include "platform/foundation/foundation.h"

namespace {

constexpr int kAnimalTable = 1;
constexpr int kDogTable = 2;
// A pair of nulls closes both arrays, as no count is handed to the record macro with them. The
// tests compare the addresses of the two ints, not their values, so the tables must stay distinct
// objects.
constexpr ProtocolConformance kAnimalProtocols[] = {{"Speaking", &kAnimalTable}, {nullptr, nullptr}};
constexpr ProtocolConformance kDogProtocols[] = {{"Fetching", &kDogTable}, {nullptr, nullptr}};

}  // namespace

class TestAnimal : public NSObject {
 public:
  PLATFORM_CLASS_DECL();
};
class TestDog : public TestAnimal {
 public:
  PLATFORM_CLASS_DECL();
  std::string description() const override { return "dog"; }
};
// The pure virtual speak() rules out construction, which makes this the case where allocInit has
// to answer null.
class TestAbstract : public NSObject {
 public:
  PLATFORM_CLASS_DECL();
  virtual void speak() = 0;
};

PLATFORM_CLASS_RECORD(TestAnimal, "TestAnimal", &NSObject::classObject, kAnimalProtocols)
PLATFORM_CLASS_RECORD(TestDog, "TestRenamedDog", &TestAnimal::classObject, kDogProtocols)
PLATFORM_CLASS(TestAbstract, NSObject)

TEST(ClassTable, RecordsFormSuperclassChainsFromTheSection) {
  const Class* dog = NSClassFromString("TestRenamedDog");
  ASSERT_NE(dog, nullptr);
  EXPECT_EQ(dog, TestDog::classObject());
  EXPECT_EQ(dog->superclass(), TestAnimal::classObject());
  EXPECT_EQ(dog->superclass()->superclass(), NSObject::classObject());
  EXPECT_EQ(NSObject::classObject()->superclass(), nullptr);
  EXPECT_EQ(NSStringFromClass(dog), "TestRenamedDog");
  EXPECT_EQ(NSClassFromString("TestDog"), nullptr) << "found under its C++ name, not only its record name";

  EXPECT_TRUE(dog->isSubclassOfClass(dog));
  EXPECT_TRUE(dog->isSubclassOfClass(NSObject::classObject()));
  EXPECT_FALSE(TestAnimal::classObject()->isSubclassOfClass(dog));
  // The walk up from dog ends at a null superclass, and that end must not be taken as a match for
  // a null argument.
  EXPECT_FALSE(dog->isSubclassOfClass(nullptr));
}

TEST(ClassTable, FoundationClassesAreRegistered) {
  for (const char* name : {"NSObject", "NSURL", "NSBundle", "NSFileManager"}) {
    const Class* cls = NSClassFromString(name);
    ASSERT_NE(cls, nullptr) << name;
    EXPECT_TRUE(cls->isSubclassOfClass(NSObject::classObject())) << name;
  }
  EXPECT_EQ(NSClassFromString("NSURL"), NSURL::classObject());
  EXPECT_EQ(NSClassFromString("NSBundle"), NSBundle::classObject());
}

TEST(ClassTable, UnknownNamesAreNotFound) {
  // Names match exactly: a different case, a trailing space or a trailing newline is enough to
  // miss a class that exists.
  for (const char* name : {"", "NoSuchClass", "nsobject", "NSObject ", "TestAnimal\n"}) {
    EXPECT_EQ(NSClassFromString(name), nullptr) << '"' << name << '"';
  }
}

TEST(ClassTable, AllocInitMakesAnInstanceOnlyWithAPlainInitializer) {
  auto dog = TestDog::classObject()->allocInit();
  ASSERT_NE(dog, nullptr);
  EXPECT_EQ(dog->description(), "dog");
  EXPECT_NE(dynamic_cast<TestDog*>(dog.get()), nullptr);

  EXPECT_FALSE(TestAbstract::classObject()->hasPlainInitializer());
  EXPECT_EQ(TestAbstract::classObject()->allocInit(), nullptr);
  EXPECT_FALSE(NSURL::classObject()->hasPlainInitializer());  // no default constructor

  auto animal = TestAnimal::classObject()->allocInit();
  // With position 0, rfind can match only at the start, so this is a prefix test that leaves out
  // the address digits, which vary from run to run.
  EXPECT_EQ(animal->description().rfind("<TestAnimal: 0x", 0), 0u) << animal->description();
}

TEST(ClassTable, ConformanceIsSearchedUpTheChain) {
  const Class* dog = TestDog::classObject();
  EXPECT_EQ(dog->conformance("Fetching"), &kDogTable);
  EXPECT_EQ(dog->conformance("Speaking"), &kAnimalTable) << "inherited from the superclass";
  EXPECT_EQ(TestAnimal::classObject()->conformance("Fetching"), nullptr) << "not inherited downwards";
  EXPECT_EQ(dog->conformance("Flying"), nullptr);
}

TEST(ClassTable, RunTimeRegistrationsAreFoundByName) {
  static int made = 0;
  // Once per process, so that repeated runs do not register a second class under the name.
  static const Class* const cls = registerClass("TestRunTimeClass", TestAnimal::classObject(), [] {
    ++made;
    return std::make_shared<TestAnimal>();
  });
  // The static class survives a repeated run in one process, and so does the counter. Without this
  // reset a second pass would start at 1 and end at 2.
  made = 0;
  EXPECT_EQ(NSClassFromString("TestRunTimeClass"), cls);
  EXPECT_TRUE(cls->isSubclassOfClass(TestAnimal::classObject()));
  // No protocols were given at registration, so this answer has to come from TestAnimal.
  EXPECT_EQ(cls->conformance("Speaking"), &kAnimalTable);
  EXPECT_NE(cls->allocInit(), nullptr);
  EXPECT_EQ(made, 1);
}

TEST(ClassTableDeathTest, DuplicateNameAbortsNamingIt) {
  // The threadsafe style starts the test binary anew for the child instead of only forking, so
  // threads left by other tests cannot upset it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(registerClass("NSBundle", nullptr, nullptr), "NSBundle");
  EXPECT_DEATH(
      {
        registerClass("TestTwice", nullptr, nullptr);
        registerClass("TestTwice", nullptr, nullptr);
      },
      "TestTwice");
}
