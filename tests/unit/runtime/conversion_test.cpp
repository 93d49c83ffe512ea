// Value conversion between the engine and the foundation's Value, and how console.* prints values.
// These run on a context of the test's own thread: one context, one thread.

#include <gtest/gtest.h>

#include <cmath>

#include "platform/runtime/js_engine.h"

namespace {

// Holds the engine context that each conversion test runs in. Scripts go in through eval, the
// resulting JSValueRef goes through jsrt::toValue or jsrt::consoleText, and json turns values sent
// back by jsrt::toJS into text that can be compared. The context is created for each test and
// released after it, so a JSValueRef must not be kept beyond its test.
class EngineContext : public ::testing::Test {
 protected:
  void SetUp() override { ctx = JSGlobalContextCreate(nullptr); }
  void TearDown() override { JSGlobalContextRelease(ctx); }

  // A script that throws is reported as a test failure with the exception's text, but the call
  // still returns, with a null result. EXPECT is used because ASSERT needs a function returning
  // void.
  JSValueRef eval(const std::string& source) {
    jsrt::JSString script(source);
    JSValueRef exception = nullptr;
    JSValueRef result = JSEvaluateScript(ctx, script.get(), nullptr, nullptr, 1, &exception);
    EXPECT_EQ(exception, nullptr) << source << ": " << jsrt::toText(ctx, exception);
    return result;
  }
  std::string json(JSValueRef v) {
    // JSON has no text for undefined or a function, so the engine returns a null string for them,
    // and the table spells that as "undefined".
    jsrt::JSString text(JSValueCreateJSONString(ctx, v, 0, nullptr));
    return text ? jsrt::toUTF8(text.get()) : "undefined";
  }

  JSGlobalContextRef ctx = nullptr;
};

struct ToValueCase {
  const char* name;
  const char* js;
  // nullopt means the conversion succeeds but yields no value, as for undefined; Value() is a real
  // null.
  std::optional<Value> expected;
  const char* roundTripJSON;  // JSON of the value after native -> JavaScript again
};

Dictionary dict(std::initializer_list<Dictionary::Entry> entries) { return Dictionary(entries); }

// The number rows mark where kinds change: 9007199254740992 is 2^53 and stays an integer, while
// 9007199254740994 is expected as a double. Strings with a NUL pass an explicit length of 3,
// because a plain literal would end at the NUL. Literals such as "\xBF\xBD" "b" are split because
// b is a hex digit and would be read as part of the escape.
const ToValueCase kToValueCases[] = {
    {"Integer", "42", Value(42), "42"},
    {"NegativeInteger", "-7", Value(-7), "-7"},
    {"Fraction", "1.5", Value(1.5), "1.5"},
    {"LargestExactInteger", "9007199254740992", Value(int64_t{9007199254740992}), "9007199254740992"},
    {"BeyondExactIntegers", "9007199254740994", Value(9007199254740994.0), "9007199254740994"},
    {"String", "'plain'", Value("plain"), "\"plain\""},
    {"UnicodeString", "'h\\u00e9llo \\u20ac\\ud834\\udd1e'", Value("h\xC3\xA9llo \xE2\x82\xAC\xF0\x9D\x84\x9E"),
     "\"h\xC3\xA9llo \xE2\x82\xAC\xF0\x9D\x84\x9E\""},
    {"EmbeddedNul", "'a\\u0000b'", Value(std::string("a\0b", 3)), "\"a\\u0000b\""},
    {"LoneSurrogateBecomesReplacement", "'a\\ud800b'", Value("a\xEF\xBF\xBD" "b"), "\"a\xEF\xBF\xBD" "b\""},
    {"Null", "null", Value(), "null"},
    {"Undefined", "undefined", std::nullopt, "undefined"},
    {"Boolean", "true", Value(true), "true"},
    {"Array", "[1, 'two', 3.5, null]", Value(Array{Value(1), Value("two"), Value(3.5), Value()}),
     "[1,\"two\",3.5,null]"},
    {"ObjectKeepsPropertyOrder", "({b: 1, a: 'x', c: null})",
     Value(dict({{Value("b"), Value(1)}, {Value("a"), Value("x")}, {Value("c"), Value()}})),
     "{\"b\":1,\"a\":\"x\",\"c\":null}"},
    {"NestedShapes", "({list: [1, {deep: [true]}], empty: {}, none: []})",
     Value(dict({{Value("list"), Value(Array{Value(1), Value(dict({{Value("deep"), Value(Array{Value(true)})}}))})},
                 {Value("empty"), Value(Dictionary())},
                 {Value("none"), Value(Array{})}})),
     "{\"list\":[1,{\"deep\":[true]}],\"empty\":{},\"none\":[]}"},
    {"UndefinedAndFunctionsInsideContainers", "({u: undefined, f: function () {}, a: [undefined, function () {}]})",
     Value(dict({{Value("a"), Value(Array{Value(), Value()})}})), "{\"a\":[null,null]}"},
    {"FunctionAtTopIsAbsent", "(function () {})", std::nullopt, "undefined"},
};

class ToValue : public EngineContext, public ::testing::WithParamInterface<ToValueCase> {};

// Each row goes from JavaScript to native and back, so an error in either direction shows.
TEST_P(ToValue, ConvertsAndRoundTrips) {
  const ToValueCase& c = GetParam();
  std::optional<Value> out;
  std::string error;
  ASSERT_TRUE(jsrt::toValue(ctx, eval(c.js), out, error)) << error;
  // This must stop the test on a mismatch, since c.expected is dereferenced below whenever out
  // holds a value.
  ASSERT_EQ(out.has_value(), c.expected.has_value());
  if (out) {
    EXPECT_EQ(*out, *c.expected) << out->description();
    // The kind is checked apart from equality, so that an integer turning into a double is noticed
    // even if the two compare equal.
    EXPECT_EQ(out->kind(), c.expected->kind()) << "numbers keep their kind";
    // Keys are also compared as lists, because dictionary equality is not relied on to notice a
    // changed order.
    if (const Dictionary* d = c.expected->dictionaryValue()) {
      std::vector<Value> expectedKeys, keys;
      for (const auto& e : *d) expectedKeys.push_back(e.first);
      for (const auto& e : *out->dictionaryValue()) keys.push_back(e.first);
      EXPECT_EQ(keys, expectedKeys) << "keys in property order";
    }
  }
  EXPECT_EQ(json(jsrt::toJS(ctx, out)), c.roundTripJSON);
}

// The row name becomes part of the test name, so it must be unique and contain only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, ToValue, ::testing::ValuesIn(kToValueCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An integer cannot hold the sign of zero, and -0 == 0 is true, so the test asks for a double and
// checks its sign bit in both directions.
TEST_F(EngineContext, NegativeZeroStaysADouble) {
  std::optional<Value> out;
  std::string error;
  ASSERT_TRUE(jsrt::toValue(ctx, eval("-0"), out, error));
  ASSERT_TRUE(out && out->doubleValue());
  EXPECT_TRUE(std::signbit(*out->doubleValue()));
  JSValueRef back = jsrt::toJS(ctx, *out);
  EXPECT_TRUE(std::signbit(JSValueToNumber(ctx, back, nullptr)));
}

// Refusal means toValue returns false and leaves a reason in error. The second case closes its
// cycle through an inner array, so comparing a child only with its direct parent would miss it.
// The last case builds 10000 levels in a loop, so only the conversion faces the depth.
TEST_F(EngineContext, RefusesWhatCannotBeConverted) {
  struct Case {
    const char* js;
    const char* reason;
  } cases[] = {
      {"(function () { var o = {}; o.self = o; return o; })()", "cycle"},
      {"(function () { var a = []; a.push([a]); return a; })()", "cycle"},
      {"({get x() { throw new Error('nope'); }})", "nope"},
      {"(function () { var o = {}; for (var i = 0; i < 10000; i++) o = {o: o}; return o; })()", "too deeply"},
  };
  for (const auto& c : cases) {
    std::optional<Value> out;
    std::string error;
    EXPECT_FALSE(jsrt::toValue(ctx, eval(c.js), out, error)) << c.js;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.js << ": " << error;
  }
}

// The same object appears twice side by side but never inside itself. Cycle detection must
// therefore look at the containers currently being entered, not at every object met so far.
TEST_F(EngineContext, SharedButAcyclicObjectsConvert) {
  std::optional<Value> out;
  std::string error;
  ASSERT_TRUE(jsrt::toValue(ctx, eval("(function () { var s = {k: 1}; return [s, s]; })()"), out, error)) << error;
  EXPECT_EQ(json(jsrt::toJS(ctx, out)), "[{\"k\":1},{\"k\":1}]");
}

// JavaScript property names are text, so the key 2.5 becomes "2.5" and null becomes "<null>".
// "2.5" is not an array index, so it keeps its insertion place. The URL keeps its capitals and its
// %20.
TEST_F(EngineContext, NativeKeysAndURLsBecomeText) {
  Dictionary d;
  d.set(Value(2.5), Value("number key"));
  d.set(Value(), Value("null key"));
  d.set(Value("url"), Value(NSURL::URLWithString("Demo://Host/Path?Q=A%20B")));
  // 1 << 40 is 1099511627776, which does not fit in 32 bits.
  d.set(Value("nested"), Value(Array{Value(int64_t{1} << 40), Value(Dictionary())}));
  EXPECT_EQ(json(jsrt::toJS(ctx, Value(d))),
            "{\"2.5\":\"number key\",\"<null>\":\"null key\",\"url\":\"Demo://Host/Path?Q=A%20B\","
            "\"nested\":[1099511627776,{}]}");
}

TEST_F(EngineContext, StringsSurviveBothWays) {
  // The samples cover empty text, an inner NUL, UTF-8 sequences of two, three and four bytes, and
  // a length above 65535.
  for (std::string text : {std::string(""), std::string("ascii"), std::string("a\0b", 3),
                           std::string("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), std::string(70000, 'x')}) {
    JSValueRef v = jsrt::makeString(ctx, text);
    EXPECT_EQ(jsrt::stringValue(ctx, v), text);
  }
  // Malformed UTF-8 from native code becomes replacement characters, never a cut string.
  EXPECT_EQ(jsrt::stringValue(ctx, jsrt::makeString(ctx, "a\xFF" "b\xC3")), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

// A string prints bare on its own but quoted inside a container. The cyclic object has no JSON
// form, so its text falls back to "[object Object]" instead of failing.
TEST_F(EngineContext, ConsoleTextOfEachKind) {
  struct Case {
    const char* js;
    const char* text;
  } cases[] = {
      {"'as it is'", "as it is"},
      {"42", "42"},
      {"1.5", "1.5"},
      {"NaN", "NaN"},
      {"null", "null"},
      {"undefined", "undefined"},
      {"false", "false"},
      {"({a: [1, 'x'], b: null, u: undefined})", "{\"a\":[1,\"x\"],\"b\":null}"},
      {"[1, 'two']", "[1,\"two\"]"},
      {"(function foo() {})", "[Function foo]"},
      {"(() => {})", "[Function (anonymous)]"},
      {"new TypeError('bad input')", "TypeError: bad input"},
      {"Symbol('s')", "Symbol(s)"},
      {"(function () { var o = {}; o.o = o; return o; })()", "[object Object]"},
  };
  for (const auto& c : cases) EXPECT_EQ(jsrt::consoleText(ctx, eval(c.js)), c.text) << c.js;
}

}  // namespace
