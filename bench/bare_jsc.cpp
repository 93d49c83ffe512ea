// The floor of a cold start: the least a host can do with a bundle. Creates one JavaScriptCore
// context, gives it a `host.registerApplication`, evaluates the bundle text, and calls the run
// function registered as "main" with `{ launchOptions: null }`.
//
// Usage: bare_jsc BUNDLE. Exit status 0 on success, 1 when the bundle throws or registers no "main".
#include <JavaScriptCore/JavaScript.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Set by registerApplication while the bundle is evaluated and read by main afterwards; still null
// then if no usable "main" was registered.
JSObjectRef registeredRun = nullptr;

// The caller owns the returned string and must release it with JSStringRelease.
JSStringRef jsString(const char* text) { return JSStringCreateWithUTF8CString(text); }

// The type test comes first because converting an object to a string can run script code; a value
// that is not a string simply does not match.
bool isName(JSContextRef ctx, JSValueRef value, const char* name) {
  if (!JSValueIsString(ctx, value)) return false;
  JSStringRef s = JSValueToStringCopy(ctx, value, nullptr);
  JSStringRef expected = jsString(name);
  bool equal = JSStringIsEqual(s, expected);
  JSStringRelease(expected);
  JSStringRelease(s);
  return equal;
}

// The bundle calls this as host.registerApplication(name, run). Another name, a missing argument
// or a second argument that is not an object is ignored without an exception, so the script goes
// on.
JSValueRef registerApplication(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                               JSValueRef*) {
  if (argc >= 2 && isName(ctx, argv[0], "main") && JSValueIsObject(ctx, argv[1])) {
    registeredRun = JSValueToObject(ctx, argv[1], nullptr);
    // The garbage collector does not look into C++ globals, so the function must be protected to
    // last until main calls it.
    JSValueProtect(ctx, registeredRun);
  }
  return JSValueMakeUndefined(ctx);
}

void setProperty(JSContextRef ctx, JSObjectRef object, const char* name, JSValueRef value) {
  JSStringRef key = jsString(name);
  JSObjectSetProperty(ctx, object, key, value, kJSPropertyAttributeNone, nullptr);
  JSStringRelease(key);
}

void printException(JSContextRef ctx, JSValueRef exception) {
  JSStringRef s = JSValueToStringCopy(ctx, exception, nullptr);
  std::string text(JSStringGetMaximumUTF8CStringSize(s), '\0');
  // The returned count includes the terminating zero: "main" gives 5, and the text is cut to 4
  // characters.
  text.resize(JSStringGetUTF8CString(s, text.data(), text.size()) - 1);
  JSStringRelease(s);
  std::fprintf(stderr, "bare_jsc: %s\n", text.c_str());
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare_jsc BUNDLE\n");
    // Status 2 means the bundle was never run (wrong argument count or unreadable file), as
    // distinct from 1 for a bundle that failed.
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "bare_jsc: cannot read %s\n", argv[1]);
    return 2;
  }
  std::ostringstream text;
  text << in.rdbuf();

  JSGlobalContextRef ctx = JSGlobalContextCreate(nullptr);
  JSObjectRef global = JSContextGetGlobalObject(ctx);
  JSObjectRef host = JSObjectMake(ctx, nullptr, nullptr);
  JSStringRef fnName = jsString("registerApplication");
  setProperty(ctx, host, "registerApplication", JSObjectMakeFunctionWithCallback(ctx, fnName, registerApplication));
  JSStringRelease(fnName);
  // Has to happen before the evaluation, because the bundle reaches host as a global while it
  // runs.
  setProperty(ctx, global, "host", host);

  JSStringRef source = jsString(text.str().c_str());
  JSStringRef url = jsString(argv[1]);
  JSValueRef exception = nullptr;
  JSEvaluateScript(ctx, source, nullptr, url, 1, &exception);
  JSStringRelease(url);
  JSStringRelease(source);

  int status = 0;
  // The exception is tested first, so a bundle that registers "main" and then throws still fails,
  // without its run function being called.
  if (exception) {
    printException(ctx, exception);
    status = 1;
  } else if (!registeredRun) {
    std::fprintf(stderr, "bare_jsc: no application registered as \"main\"\n");
    status = 1;
  } else {
    JSObjectRef props = JSObjectMake(ctx, nullptr, nullptr);
    setProperty(ctx, props, "launchOptions", JSValueMakeNull(ctx));
    JSValueRef args[] = {props};
    JSObjectCallAsFunction(ctx, registeredRun, nullptr, 1, args, &exception);
    if (exception) {
      printException(ctx, exception);
      status = 1;
    }
    JSValueUnprotect(ctx, registeredRun);
  }
  JSGlobalContextRelease(ctx);
  return status;
}
