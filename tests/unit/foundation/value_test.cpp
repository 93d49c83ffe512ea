/*
 * Checks how Value classifies, prints, compares and hashes its contents, and how Dictionary uses
 * it for keys. The description cases come from a table, and the equality cases are run in both
 * directions with a hash check for equal pairs. Key identity in Dictionary follows the same
 * equality, so the integer 2 and the double 2.0 name one entry while the string "2" names another.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "platform/foundation/foundation.h"

namespace {

struct DescriptionCase {
  // Forms the test name's suffix, so it has to be a unique identifier-like word.
  const char* behaviour;
  Value value;
  const char* expected;
};

void PrintTo(const DescriptionCase& c, std::ostream* os) { *os << c.behaviour; }

class ValueDescription : public testing::TestWithParam<DescriptionCase> {};

TEST_P(ValueDescription, RendersAsThePlatform) { EXPECT_EQ(GetParam().value.description(), GetParam().expected); }

// A string is printed bare at top level, but inside a container it is quoted unless it is a
// non-empty run of ASCII letters, digits and underscores: x_1 stays bare, while "a.b", "" and
// accented text get quotes. Each nesting level indents by four spaces. Commas separate array
// elements, with none after the last, whereas each dictionary entry ends in a semicolon.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValueDescription,
    testing::Values(
        DescriptionCase{"TopLevelStringAsIs", Value("a b \"c\""), "a b \"c\""},
        DescriptionCase{"EmptyTopLevelString", Value(""), ""},
        DescriptionCase{"Integer", Value(3), "3"},
        DescriptionCase{"NegativeInteger", Value(int64_t{-9000000000}), "-9000000000"},
        DescriptionCase{"IntegralDoubleShortest", Value(3.0), "3"},
        DescriptionCase{"DoubleShortest", Value(2.5), "2.5"},
        DescriptionCase{"DoubleRoundTrip", Value(0.1), "0.1"},
        DescriptionCase{"True", Value(true), "1"},
        DescriptionCase{"False", Value(false), "0"},
        DescriptionCase{"Null", Value(), "<null>"},
        DescriptionCase{"Url", Value(NSURL::URLWithString("demo://x/y?z")), "demo://x/y?z"},
        DescriptionCase{"EmptyArray", Value(Array{}), "(\n)"},
        DescriptionCase{"Array", Value(Array{1, "a", true}), "(\n    1,\n    a,\n    1\n)"},
        DescriptionCase{"EmptyDictionary", Value(Dictionary{}), "{\n}"},
        DescriptionCase{"Dictionary", Value(Dictionary{{"resultStatus", "9000"}, {"memo", ""}}),
                        "{\n    resultStatus = 9000;\n    memo = \"\";\n}"},
        DescriptionCase{"QuotesNonWordStringsInContainers",
                        Value(Array{"a b", "x_1", "\"q\"", "a.b", "caf\xc3\xa9"}),
                        "(\n    \"a b\",\n    x_1,\n    \"\\\"q\\\"\",\n    \"a.b\",\n    \"caf\xc3\xa9\"\n)"},
        DescriptionCase{"KeysOfAnyKind", Value(Dictionary{{1, Value()}, {Value(), "n"}, {"a-b", 2.5}}),
                        "{\n    1 = <null>;\n    <null> = n;\n    \"a-b\" = 2.5;\n}"},
        DescriptionCase{"NestedIndentation",
                        Value(Dictionary{{"list", Array{1, Dictionary{{"k", "v"}}}}, {"d", Dictionary{}}}),
                        "{\n    list = (\n        1,\n        {\n            k = v;\n        }\n    );\n"
                        "    d = {\n    };\n}"}),
    [](const testing::TestParamInfo<DescriptionCase>& info) { return info.param.behaviour; });

TEST(Value, DescribeMissingIsNull) {
  // A missing value and a present null print differently, so the two can be told apart in output.
  EXPECT_EQ(describe(std::nullopt), "(null)");
  EXPECT_EQ(describe(Value()), "<null>");
  EXPECT_EQ(describe(Value("x")), "x");
}

TEST(Value, KindsAndAccessors) {
  Value i(7);
  EXPECT_EQ(i.kind(), Value::Kind::Integer);
  ASSERT_NE(i.integerValue(), nullptr);
  EXPECT_EQ(*i.integerValue(), 7);
  // The typed accessors answer null for any other kind, even between the two number kinds.
  // numberValue is the one that converts, giving 7.0 for the integer 7.
  EXPECT_EQ(i.doubleValue(), nullptr);
  EXPECT_EQ(i.numberValue(), 7.0);
  EXPECT_EQ(i.stringValue(), nullptr);
  EXPECT_EQ(Value("s").numberValue(), std::nullopt);
  EXPECT_FALSE(Value(true).isNumber()) << "booleans are their own kind";

  auto url = NSURL::URLWithString("demo://a");
  std::shared_ptr<NSURL> mutableUrl = std::const_pointer_cast<NSURL>(url);
  Value fromMutable(mutableUrl);  // must not be ambiguous between the URL and object constructors
  EXPECT_EQ(fromMutable.kind(), Value::Kind::URL);
  // The static type here is only NSObject, so the kind has to come from the object's dynamic type.
  EXPECT_EQ(Value(std::shared_ptr<NSObject>(mutableUrl)).kind(), Value::Kind::URL);

  // An empty pointer of either type becomes the null kind, not a URL or object that holds nothing.
  EXPECT_TRUE(Value(std::shared_ptr<const NSURL>()).isNull());
  EXPECT_TRUE(Value(std::shared_ptr<NSObject>()).isNull());
  auto object = std::make_shared<NSObject>();
  EXPECT_EQ(Value(object).objectValue(), object);
  EXPECT_EQ(Value(object).urlValue(), nullptr);
}

TEST(Value, EqualityAndHashAgree) {
  auto object = std::make_shared<NSObject>();
  struct Pair {
    Value a, b;
    bool equal;
  };
  // Integers and doubles compare by exact value. 9007199254740993 is 2^53 + 1, which a double
  // cannot hold; converting it would round to 9007199254740992 and wrongly report a match.
  // Booleans stay apart from numbers, arrays compare in order, and dictionaries compare without
  // regard to order.
  const Pair pairs[] = {
      {Value(1), Value(1.0), true},
      {Value(int64_t{-3}), Value(-3.0), true},
      {Value(0.0), Value(-0.0), true},
      {Value(1), Value(1.5), false},
      {Value(int64_t{9007199254740993}), Value(9007199254740992.0), false},  // not equal by rounding
      {Value(1), Value(true), false},
      {Value(), Value(nullptr), true},
      {Value(), Value(false), false},
      {Value("1"), Value(1), false},
      {Value(Array{1, 2}), Value(Array{1.0, 2}), true},
      {Value(Array{1, 2}), Value(Array{2, 1}), false},
      {Value(Dictionary{{"a", 1}, {"b", 2}}), Value(Dictionary{{"b", 2.0}, {"a", 1}}), true},
      {Value(Dictionary{{"a", 1}}), Value(Dictionary{{"a", 1}, {"b", 2}}), false},
      {Value(Dictionary{{"a", 1}}), Value(Dictionary{{"a", 2}}), false},
      {Value(NSURL::URLWithString("demo://a")), Value(NSURL::URLWithString("demo://a")), true},
      {Value(NSURL::URLWithString("demo://a")), Value(NSURL::URLWithString("demo://A")), false},
      {Value(object), Value(object), true},
      {Value(object), Value(std::make_shared<NSObject>()), false},
  };
  for (const auto& [a, b, equal] : pairs) {
    EXPECT_EQ(a == b, equal) << a.description() << " vs " << b.description();
    EXPECT_EQ(b == a, equal) << b.description() << " vs " << a.description();
    if (equal) {
      // Hashed containers would miss equal values if their hashes differed. 0.0 and -0.0 have
      // different bits, and equal dictionaries may differ in order, so neither may influence the
      // hash. Unequal values are allowed to collide, so nothing is checked for them.
      EXPECT_EQ(a.hash(), b.hash()) << a.description();
    }
  }
  std::unordered_set<Value, ValueHash> set{Value(1), Value(Dictionary{{"a", 1}, {"b", 2}})};
  // The lookups use 1.0 for a stored 1, and a dictionary with another order and another number
  // kind, so they succeed only if hash and equality agree through nesting.
  EXPECT_TRUE(set.count(Value(1.0)));
  EXPECT_TRUE(set.count(Value(Dictionary{{"b", 2}, {"a", 1.0}})));
}

TEST(Dictionary, KeepsInsertionOrderAndReplacesEqualKeysInPlace) {
  Dictionary d;
  d.set("b", 1);
  d.set(2, "two");
  d.set("a", 3);
  d.set(2.0, "TWO");  // equal to the integer key 2
  ASSERT_EQ(d.size(), 3u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : d) keys.push_back(k.description());
  // The replaced entry keeps its second place. Since 2.0 also prints as "2", this shows the
  // position but not which of the two equal keys is stored.
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "2", "a"}));
  EXPECT_EQ(*d.find(Value(2)), Value("TWO"));
  EXPECT_EQ(*d.find("a"), Value(3));
  EXPECT_EQ(*d.find(std::string("a")), Value(3));
  EXPECT_EQ(d.find("2"), nullptr) << "the string \"2\" is not the number 2";
  EXPECT_TRUE(d.erase(Value("b")));
  EXPECT_FALSE(d.erase(Value("b")));
  EXPECT_FALSE(d.contains(Value("b")));
  // Erasing "b" moves the next entry to the front, so the remaining order is intact.
  EXPECT_EQ(d.begin()->first, Value(2));

  // List construction follows the same rule as set: the later of two equal keys supplies the
  // value, and one entry remains.
  Dictionary fromList{{"k", 1}, {"k", 2}};
  EXPECT_EQ(fromList.size(), 1u);
  EXPECT_EQ(*fromList.find("k"), Value(2));
}

}  // namespace
