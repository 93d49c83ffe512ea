// Engine handles and value conversion, private to the runtime.
//
// Every function here is called on the JavaScript thread that owns `ctx`. The RAII types release
// or unprotect in their destructors, so they must die on that thread too, before the context.
#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/foundation/foundation.h"

namespace jsrt {

// An owned JSStringRef.
class JSString {
 public:
  JSString() = default;
  explicit JSString(JSStringRef adopted) : ref_(adopted) {}
  // A new engine string with the UTF-8 text (embedded NULs and invalid bytes kept as U+0000 and
  // U+FFFD).
  explicit JSString(std::string_view utf8);
  JSString(const JSString&) = delete;
  JSString& operator=(const JSString&) = delete;
  JSString(JSString&& other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
  JSString& operator=(JSString&& other) noexcept {
    std::swap(ref_, other.ref_);
    return *this;
  }
  ~JSString() {
    if (ref_) JSStringRelease(ref_);
  }
  JSStringRef get() const { return ref_; }
  explicit operator bool() const { return ref_ != nullptr; }

 private:
  JSStringRef ref_ = nullptr;
};

// A value kept alive against the collector until this handle dies.
class Protected {
 public:
  Protected() = default;
  Protected(JSContextRef ctx, JSValueRef value) : ctx_(ctx), value_(value) {
    if (value_) JSValueProtect(ctx_, value_);
  }
  Protected(const Protected&) = delete;
  Protected& operator=(const Protected&) = delete;
  Protected(Protected&& other) noexcept
      : ctx_(std::exchange(other.ctx_, nullptr)), value_(std::exchange(other.value_, nullptr)) {}
  Protected& operator=(Protected&& other) noexcept {
    std::swap(ctx_, other.ctx_);
    std::swap(value_, other.value_);
    return *this;
  }
  ~Protected() { reset(); }
  void reset() {
    if (value_) JSValueUnprotect(ctx_, value_);
    value_ = nullptr;
  }
  JSValueRef get() const { return value_; }
  // Only for values known to be objects.
  JSObjectRef object() const { return const_cast<JSObjectRef>(static_cast<const OpaqueJSValue*>(value_)); }
  explicit operator bool() const { return value_ != nullptr; }

 private:
  JSContextRef ctx_ = nullptr;
  JSValueRef value_ = nullptr;
};

// An owned property-name array.
class PropertyNames {
 public:
  explicit PropertyNames(JSPropertyNameArrayRef ref) : ref_(ref) {}
  PropertyNames(const PropertyNames&) = delete;
  PropertyNames& operator=(const PropertyNames&) = delete;
  ~PropertyNames() { JSPropertyNameArrayRelease(ref_); }
  size_t size() const { return JSPropertyNameArrayGetCount(ref_); }
  JSStringRef at(size_t i) const { return JSPropertyNameArrayGetNameAtIndex(ref_, i); }

 private:
  JSPropertyNameArrayRef ref_;
};

inline JSObjectRef asObject(JSValueRef value) {
  return const_cast<JSObjectRef>(static_cast<const OpaqueJSValue*>(value));
}

// UTF-8 text of an engine string; lone surrogates become U+FFFD.
std::string toUTF8(JSStringRef string);
// The engine's ToString of a value; an exception gives "".
std::string toText(JSContextRef ctx, JSValueRef value);
// The engine string of a value that is known to be a string, as UTF-8.
std::string stringValue(JSContextRef ctx, JSValueRef value);
JSValueRef makeString(JSContextRef ctx, std::string_view utf8);

JSValueRef getProperty(JSContextRef ctx, JSObjectRef object, const char* name);
void setProperty(JSContextRef ctx, JSObjectRef object, const char* name, JSValueRef value,
                 JSPropertyAttributes attributes = kJSPropertyAttributeNone);
JSObjectRef makeFunction(JSContextRef ctx, const char* name, JSObjectCallAsFunctionCallback callback);

// Errors to throw or to reject with: `Error` and `TypeError` with the message.
JSObjectRef makeError(JSContextRef ctx, std::string_view message);
JSObjectRef makeTypeError(JSContextRef ctx, std::string_view message);

// Native -> JavaScript: null -> null, numbers -> numbers, strings, arrays, dictionaries -> plain
// objects (keys that are not strings take their description), URLs -> their text, other objects
// -> their description. An absent value is undefined.
JSValueRef toJS(JSContextRef ctx, const Value& value);
JSValueRef toJS(JSContextRef ctx, const std::optional<Value>& value);
JSObjectRef toJSObject(JSContextRef ctx, const Dictionary& dictionary);

// JavaScript -> native. undefined is absent; integral numbers within 2^53 become integers (except
// -0), other numbers doubles; arrays -> Array (undefined and functions inside become null);
// objects -> Dictionary with string keys in property order (undefined and function values are
// left out); functions and symbols at the top are absent. A cycle, a nesting too deep or a
// throwing getter fails with the reason in `error`.
bool toValue(JSContextRef ctx, JSValueRef value, std::optional<Value>& out, std::string& error);

// The kind of a JavaScript value as the argument checks name it: "number", "string", "array", ...
const char* kindName(JSContextRef ctx, JSValueRef value);

// How console.* writes one argument: strings as they are, other values as JSON, undefined as
// "undefined", functions as "[Function NAME]", errors as "NAME: MESSAGE".
std::string consoleText(JSContextRef ctx, JSValueRef value);

}  // namespace jsrt
