// Engine strings, errors and the conversion between engine values and the foundation's Value.

#include "platform/runtime/js_engine.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace jsrt {

namespace {

// Up to this magnitude a double holds each integer exactly, so a number within it can become an
// int64_t and come back unchanged.
constexpr double kMaxSafeInteger = 9007199254740992.0;  // 2^53
// Deeper nesting is refused rather than risking the native stack.
constexpr size_t kMaxDepth = 512;

// Scratch space of the JavaScript thread: conversions reuse it instead of allocating per call.
thread_local std::vector<char> tUTF8Scratch;
thread_local std::vector<JSChar> tUTF16Scratch;

// Writes one code point in its shortest form and does not check it: encodeUTF16 has already joined
// pairs and replaced lone surrogates. U+20AC, for example, takes the three-byte branch: 0xE0 | 2,
// 0x80 | 0x02, 0x80 | 0x2C, which is E2 82 AC.
void appendUTF8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The engine's own encoder stops at a lone surrogate; this one replaces it.
std::string encodeUTF16(const JSChar* p, size_t n) {
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = p[i];
    // A high surrogate counts as half of a pair only when a low one follows inside the buffer.
    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600, and the extra ++i skips the low
    // half. Any surrogate that reaches the next branch is unpaired.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    appendUTF8(out, c);
  }
  return out;
}

// UTF-16 units that a UTF-8 text stands for (a four-byte sequence is two). ASCII text, the common
// case, is recognised eight bytes at a time.
size_t utf16Units(const char* p, size_t n) {
  size_t i = 0;
  uint64_t high = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    // ORing the words together defers the test to one check at the end: if no byte had its top bit
    // set, the text is ASCII and its units equal its bytes. Byte order does not matter, since the
    // mask tests the top bit of all eight bytes.
    high |= word;
  }
  for (size_t k = i; k < n; ++k) high |= static_cast<unsigned char>(p[k]);
  if ((high & 0x8080808080808080ull) == 0) return n;
  size_t units = 0;
  for (i = 0; i < n; ++i) {
    auto b = static_cast<unsigned char>(p[i]);
    // Each byte that is not a continuation starts a character and counts one; a four-byte lead
    // counts one more for the surrogate pair. C3 A9 gives 1, F0 9F 98 80 gives 2.
    units += ((b & 0xC0) != 0x80) + ((b & 0xF8) == 0xF0);
  }
  return units;
}

// Decodes UTF-8 into the scratch buffer; malformed sequences become U+FFFD.
void decodeUTF8(std::string_view s, std::vector<JSChar>& out) {
  out.clear();
  // One reservation is enough: no sequence yields more units than it has bytes (four bytes give
  // two units, a bad byte gives one).
  out.reserve(s.size());
  auto at = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  size_t i = 0;
  while (i < s.size()) {
    uint32_t b = at(i);
    uint32_t cp;
    size_t len;
    // The smallest code point that needs this length. A smaller result is an overlong encoding and
    // is refused below.
    uint32_t min;
    if (b < 0x80) {
      out.push_back(static_cast<JSChar>(b));
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F, len = 2, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F, len = 3, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07, len = 4, min = 0x10000;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // A sequence cut off by the end of the text fails here, and the loop tests `ok` before each
    // read, so nothing past the end is touched.
    bool ok = i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) {
      if ((at(i + k) & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (at(i + k) & 0x3F);
    }
    // Only the lead byte is consumed on failure, so decoding resumes at the very next byte and a
    // valid character after a broken one survives. C0 80 decodes to 0, below the minimum 0x80, and
    // gives two U+FFFD: one for C0, one for the stray 80.
    if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // The reverse of the joining in encodeUTF16: U+1F600 leaves 0xF600, whose upper ten bits
      // 0x3D give D83D and lower ten bits 0x200 give DE00.
      cp -= 0x10000;
      out.push_back(static_cast<JSChar>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<JSChar>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<JSChar>(cp));
    }
    i += len;
  }
}

// Looks the name up on the global object at each call, so it sees whatever scripts have put there;
// null when that is not an object.
JSObjectRef globalConstructor(JSContextRef ctx, const char* name) {
  JSValueRef v = getProperty(ctx, JSContextGetGlobalObject(ctx), name);
  return JSValueIsObject(ctx, v) ? asObject(v) : nullptr;
}

// Calls the script-visible constructor so that the error is an instance of the requested kind. If
// the constructor is missing or throws, the engine's plain Error with the same message is returned
// instead.
JSObjectRef makeErrorOfKind(JSContextRef ctx, const char* constructor, std::string_view message) {
  JSValueRef arg = makeString(ctx, message);
  if (JSObjectRef ctor = globalConstructor(ctx, constructor)) {
    JSValueRef exception = nullptr;
    JSObjectRef error = JSObjectCallAsConstructor(ctx, ctor, 1, &arg, &exception);
    if (error && !exception) return error;
  }
  return JSObjectMakeError(ctx, 1, &arg, nullptr);
}

// One conversion from JavaScript to native, made afresh by toValue for each call. convert
// dispatches on the type and object, array and dictionary call back into it for nested values. A
// false return unwinds the whole recursion, with the reason left in `error`.
class Converter {
 public:
  explicit Converter(JSContextRef ctx) : ctx_(ctx) {}

  // True with an empty `out` means the value is absent, which differs from Value(), the native
  // null. Containers assign `out` only once all their members are converted, so a failure leaves
  // the caller's value as it was.
  bool convert(JSValueRef v, std::optional<Value>& out) {
    switch (JSValueGetType(ctx_, v)) {
      case kJSTypeUndefined: out.reset(); return true;
      case kJSTypeNull: out = Value(); return true;
      case kJSTypeBoolean: out = Value(JSValueToBoolean(ctx_, v)); return true;
      case kJSTypeNumber: out = number(JSValueToNumber(ctx_, v, nullptr)); return true;
      case kJSTypeString: out = Value(stringValue(ctx_, v)); return true;
      case kJSTypeObject: return object(asObject(v), out);
      default: out.reset(); return true;  // symbols and big integers have no native kind
    }
  }

  std::string error;

 private:
  static Value number(double d) {
    // The range test comes before the cast, which would be undefined for a double too large for
    // int64_t. NaN fails the first comparison and infinity the second, so both stay doubles, as
    // does -0, whose sign an integer would lose. 3.0 becomes the integer 3.
    if (d == std::trunc(d) && std::fabs(d) <= kMaxSafeInteger && !(d == 0 && std::signbit(d))) {
      return Value(static_cast<int64_t>(d));
    }
    return Value(d);
  }

  bool fail(std::string why) {
    if (error.empty()) error = std::move(why);
    return false;
  }

  // `path_` holds just the containers now open, from the outermost to this one. Meeting one of
  // them again is a cycle, while an object reached twice side by side, as in {a: x, b: x}, is fine
  // and is converted twice. With 512 containers open, the next is refused.
  bool object(JSObjectRef obj, std::optional<Value>& out) {
    if (JSObjectIsFunction(ctx_, obj)) {
      out.reset();
      return true;
    }
    for (JSObjectRef seen : path_) {
      if (seen == obj) return fail("it contains a cycle");
    }
    if (path_.size() >= kMaxDepth) return fail("it is nested too deeply");
    path_.push_back(obj);
    bool ok = JSValueIsArray(ctx_, obj) ? array(obj, out) : dictionary(obj, out);
    // Runs on failure as well, so pushes and pops stay balanced.
    path_.pop_back();
    return ok;
  }

  bool array(JSObjectRef obj, std::optional<Value>& out) {
    JSValueRef exception = nullptr;
    double length = JSValueToNumber(ctx_, getProperty(ctx_, obj, "length"), &exception);
    // Written as a negation so that NaN, which compares false with everything, is refused along
    // with negative lengths before the cast to size_t.
    if (exception || !(length >= 0)) return fail("its length cannot be read");
    auto n = static_cast<size_t>(length);
    Array items;
    items.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      JSValueRef item = JSObjectGetPropertyAtIndex(ctx_, obj, static_cast<unsigned>(i), &exception);
      if (exception) return fail("element " + std::to_string(i) + " cannot be read: " + toText(ctx_, exception));
      std::optional<Value> converted;
      if (!convert(item, converted)) return false;
      // An absent element becomes null instead of being dropped, which keeps later elements at
      // their index: [1, undefined, 3] gives [1, null, 3].
      items.push_back(converted ? std::move(*converted) : Value());
    }
    out = Value(std::move(items));
    return true;
  }

  bool dictionary(JSObjectRef obj, std::optional<Value>& out) {
    PropertyNames names(JSObjectCopyPropertyNames(ctx_, obj));
    Dictionary dict;
    dict.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      JSValueRef exception = nullptr;
      // Reading a property can run a script's getter, so each read has its own exception to check.
      JSValueRef item = JSObjectGetProperty(ctx_, obj, names.at(i), &exception);
      if (exception) {
        return fail("property \"" + toUTF8(names.at(i)) + "\" cannot be read: " + toText(ctx_, exception));
      }
      std::optional<Value> converted;
      if (!convert(item, converted)) return false;
      // Unlike in arrays, an absent value leaves no entry: {a: 1, b: undefined} gives a dictionary
      // with `a` alone, whereas a null value is kept.
      if (converted) dict.set(Value(toUTF8(names.at(i))), std::move(*converted));
    }
    out = Value(std::move(dict));
    return true;
  }

  JSContextRef ctx_;
  std::vector<JSObjectRef> path_;
};

}  // namespace

// Text of bytes 1 to 0x7F goes through the C-string constructor, anything else through UTF-16. NUL
// needs the second route because a C string would end at it. The test subtracts 1 unsigned, so 0
// wraps to a huge value and fails together with 0x80 and above.
JSString::JSString(std::string_view utf8) {
  bool ascii = true;
  for (char c : utf8) {
    if (static_cast<unsigned char>(c) - 1u >= 0x7Fu) {  // NUL or not ASCII
      ascii = false;
      break;
    }
  }
  if (ascii) {
    // The engine keeps ASCII text in its compact form; it wants a terminated string.
    std::vector<char>& buf = tUTF8Scratch;
    buf.resize(utf8.size() + 1);
    std::memcpy(buf.data(), utf8.data(), utf8.size());
    buf[utf8.size()] = '\0';
    ref_ = JSStringCreateWithUTF8CString(buf.data());
    return;
  }
  decodeUTF8(utf8, tUTF16Scratch);
  // The length is passed explicitly, so embedded NULs are kept.
  ref_ = JSStringCreateWithCharacters(tUTF16Scratch.data(), tUTF16Scratch.size());
}

// Tries the engine's encoder first, then checks its output by counting the UTF-16 units it stands
// for. Fewer than the string's length means that encoding stopped early, and encodeUTF16 starts
// again from the characters.
std::string toUTF8(JSStringRef string) {
  size_t length = JSStringGetLength(string);
  if (length == 0) return {};
  size_t max = JSStringGetMaximumUTF8CStringSize(string);
  std::vector<char>& buf = tUTF8Scratch;
  // The buffer only grows here and may hold older text past the end, so the byte count, not the
  // buffer's size, bounds the result.
  if (buf.size() < max) buf.resize(max);
  size_t written = JSStringGetUTF8CString(string, buf.data(), max);
  // The engine's count includes the terminating NUL, which is not part of the text.
  size_t bytes = written > 0 ? written - 1 : 0;
  // A lone surrogate stops the engine's encoder early; such text takes the slow path.
  if (utf16Units(buf.data(), bytes) == length) {
    return std::string(buf.data(), bytes);
  }
  return encodeUTF16(JSStringGetCharactersPtr(string), length);
}

// An object whose own toString throws ends with "", since String() runs into the same exception; a
// symbol gets text such as "Symbol(x)".
std::string toText(JSContextRef ctx, JSValueRef value) {
  JSValueRef exception = nullptr;
  JSString s(JSValueToStringCopy(ctx, value, &exception));
  if (!s || exception) {
    // Symbols refuse ToString but String() describes them.
    if (JSObjectRef ctor = globalConstructor(ctx, "String")) {
      exception = nullptr;
      JSValueRef text = JSObjectCallAsFunction(ctx, ctor, nullptr, 1, &value, &exception);
      if (!exception && JSValueIsString(ctx, text)) return stringValue(ctx, text);
    }
    return "";
  }
  return toUTF8(s.get());
}

// Takes no exception, as converting a string to a string runs no script. Use toText for values of
// unknown type.
std::string stringValue(JSContextRef ctx, JSValueRef value) {
  JSString s(JSValueToStringCopy(ctx, value, nullptr));
  return s ? toUTF8(s.get()) : std::string();
}

JSValueRef makeString(JSContextRef ctx, std::string_view utf8) {
  JSString s(utf8);
  return JSValueMakeString(ctx, s.get());
}

// An exception from a getter is discarded, so callers cannot tell it from the result alone; the
// converter reads dictionary members directly for that reason and reports the exception.
JSValueRef getProperty(JSContextRef ctx, JSObjectRef object, const char* name) {
  JSString key(JSStringCreateWithUTF8CString(name));
  return JSObjectGetProperty(ctx, object, key.get(), nullptr);
}

// Exceptions are discarded here too: a refused write goes unreported.
void setProperty(JSContextRef ctx, JSObjectRef object, const char* name, JSValueRef value,
                 JSPropertyAttributes attributes) {
  JSString key(JSStringCreateWithUTF8CString(name));
  JSObjectSetProperty(ctx, object, key.get(), value, attributes, nullptr);
}

JSObjectRef makeFunction(JSContextRef ctx, const char* name, JSObjectCallAsFunctionCallback callback) {
  JSString key(JSStringCreateWithUTF8CString(name));
  return JSObjectMakeFunctionWithCallback(ctx, key.get(), callback);
}

JSObjectRef makeError(JSContextRef ctx, std::string_view message) {
  return makeErrorOfKind(ctx, "Error", message);
}

JSObjectRef makeTypeError(JSContextRef ctx, std::string_view message) {
  return makeErrorOfKind(ctx, "TypeError", message);
}

// Recurses through arrays and, by way of toJSObject, dictionaries. Each dereference relies on the
// kind just tested. Integers beyond 2^53 take the nearest double: 9007199254740993 arrives as
// 9007199254740992.
JSValueRef toJS(JSContextRef ctx, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null: return JSValueMakeNull(ctx);
    case Value::Kind::Bool: return JSValueMakeBoolean(ctx, *value.boolValue());
    case Value::Kind::Integer: return JSValueMakeNumber(ctx, static_cast<double>(*value.integerValue()));
    case Value::Kind::Double: return JSValueMakeNumber(ctx, *value.doubleValue());
    case Value::Kind::String: return makeString(ctx, *value.stringValue());
    case Value::Kind::Array: {
      const Array& items = *value.arrayValue();
      std::vector<JSValueRef> converted;
      converted.reserve(items.size());
      for (const Value& item : items) converted.push_back(toJS(ctx, item));
      return JSObjectMakeArray(ctx, converted.size(), converted.data(), nullptr);
    }
    case Value::Kind::Dictionary: return toJSObject(ctx, *value.dictionaryValue());
    case Value::Kind::URL: return makeString(ctx, value.urlValue()->absoluteString());
    case Value::Kind::Object: return makeString(ctx, value.objectValue()->description());
  }
  return JSValueMakeNull(ctx);
}

JSValueRef toJS(JSContextRef ctx, const std::optional<Value>& value) {
  return value ? toJS(ctx, *value) : JSValueMakeUndefined(ctx);
}

JSObjectRef toJSObject(JSContextRef ctx, const Dictionary& dictionary) {
  JSObjectRef object = JSObjectMake(ctx, nullptr, nullptr);
  for (const auto& [key, item] : dictionary) {
    // The view may point into a temporary description, which lives until this declaration is
    // complete; by then JSString has built its own engine string. Keys with the same text share
    // one property, and the later entry wins.
    JSString name(key.isString() ? std::string_view(*key.stringValue()) : std::string_view(key.description()));
    JSObjectSetProperty(ctx, object, name.get(), toJS(ctx, item), kJSPropertyAttributeNone, nullptr);
  }
  return object;
}

// Test the return value for failure, not `out`, which is also empty after a successful conversion
// of undefined. `error` is written only on failure.
bool toValue(JSContextRef ctx, JSValueRef value, std::optional<Value>& out, std::string& error) {
  Converter converter(ctx);
  if (converter.convert(value, out)) return true;
  error = std::move(converter.error);
  return false;
}

const char* kindName(JSContextRef ctx, JSValueRef value) {
  switch (JSValueGetType(ctx, value)) {
    case kJSTypeUndefined: return "undefined";
    case kJSTypeNull: return "null";
    case kJSTypeBoolean: return "boolean";
    case kJSTypeNumber: return "number";
    case kJSTypeString: return "string";
    case kJSTypeSymbol: return "symbol";
    // The engine reports functions and arrays as objects too, so they are told apart here before
    // the general name is used.
    case kJSTypeObject: {
      JSObjectRef obj = asObject(value);
      if (JSObjectIsFunction(ctx, obj)) return "function";
      if (JSValueIsArray(ctx, obj)) return "array";
      return "object";
    }
    default: return "bigint";
  }
}

// For objects the order of the tests matters: functions have no JSON form and errors would lose
// their message in it, so both are handled before JSON is tried. Null, booleans, numbers and
// symbols leave early through toText.
std::string consoleText(JSContextRef ctx, JSValueRef value) {
  switch (JSValueGetType(ctx, value)) {
    case kJSTypeUndefined: return "undefined";
    case kJSTypeString: return stringValue(ctx, value);
    case kJSTypeObject: break;
    default: return toText(ctx, value);
  }
  JSObjectRef obj = asObject(value);
  if (JSObjectIsFunction(ctx, obj)) {
    JSValueRef name = getProperty(ctx, obj, "name");
    // Scripts can redefine `name`, so a value that is not a string is treated like an empty one
    // and shown as "(anonymous)".
    std::string text = JSValueIsString(ctx, name) ? stringValue(ctx, name) : std::string();
    return "[Function " + (text.empty() ? std::string("(anonymous)") : text) + "]";
  }
  // JSON would write an error as {}; its own text says what happened.
  if (JSObjectRef errorCtor = globalConstructor(ctx, "Error")) {
    if (JSValueIsInstanceOfConstructor(ctx, obj, errorCtor, nullptr)) return toText(ctx, obj);
  }
  JSValueRef exception = nullptr;
  // An indent of 0 keeps the JSON on one line. An object that contains itself makes this throw,
  // and a plain one is then written as "[object Object]".
  JSString json(JSValueCreateJSONString(ctx, obj, 0, &exception));
  if (json && !exception) return toUTF8(json.get());
  return toText(ctx, obj);  // cycles and objects that refuse JSON
}

}  // namespace jsrt
