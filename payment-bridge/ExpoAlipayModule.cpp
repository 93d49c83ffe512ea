/*
 * Exposes the payment SDK to JavaScript and turns its results into plain maps. pay and auth hop to
 * the main queue, where startAlipayRequest calls the SDK; the result handler then settles the
 * promise. H5 payments take another path: payInterceptorWithUrl answers at once whether the URL
 * was taken, and the outcome follows later as an onH5PayResult event. The URL scheme is shared by
 * these paths and guarded by a mutex, and should be set before a payment starts.
 */
#include "payment-bridge/ExpoAlipayModule.h"

#include <initializer_list>

MODULE_CLASS(ExpoAlipayModule)

void alipayLog(const std::string& message) { NSLog("[ExpoAlipay] %@", Value(message)); }

namespace {

std::string describeResult(const std::optional<Dictionary>& result) {
  return result ? result->description() : describe(std::nullopt);
}

// Looks at keys only, not at values. An empty dictionary passes.
bool allKeysAreStrings(const Dictionary& dictionary) {
  for (const auto& entry : dictionary) {
    if (!entry.first.isString()) {
      return false;
    }
  }
  return true;
}

// The payment result map: exactly the listed keys, each the SDK's value unchanged or the empty
// string when the SDK's dictionary lacks it.
Dictionary resultMap(const Dictionary& result, std::initializer_list<const char*> keys) {
  Dictionary map;
  // The extra slot leaves room for the returnUrl that handleH5PayResult may add.
  map.reserve(keys.size() + 1);
  for (const char* key : keys) {
    // With the keys resultStatus, result and memo, an SDK dictionary {memo: "x", extra: "y"}
    // becomes {resultStatus: "", result: "", memo: "x"}; extra is dropped.
    const Value* value = result.find(std::string_view(key));
    map.set(Value(key), value ? *value : Value(""));
  }
  return map;
}

// The log lines that differ between payment and authorization; handleResult appends the data to
// the first two and logs the third as it stands.
struct ResultTexts {
  const char* received;
  const char* resolving;
  const char* invalid;
};

// Common end of pay and auth. The promise is rejected only for a missing dictionary or a key that
// is not a string. An unsuccessful payment still resolves, and the script has to read resultStatus
// to learn of it.
void handleResult(const std::optional<Dictionary>& result, const Promise& promise, const ResultTexts& texts,
                  std::initializer_list<const char*> keys) {
  alipayLog(texts.received + describeResult(result));
  if (!result || !allKeysAreStrings(*result)) {
    alipayLog(texts.invalid);
    promise.reject("E_ALIPAY_ERROR", "Invalid result from Alipay");
    return;
  }
  Dictionary map = resultMap(*result, keys);
  // Logged before the next line moves the map away.
  alipayLog(texts.resolving + map.description());
  promise.resolve(Value(std::move(map)));
}

}  // namespace

ExpoAlipayModule::ExpoAlipayModule(const std::shared_ptr<AppContext>& appContext) : Module(appContext) {}

ModuleDefinition ExpoAlipayModule::definition() {
  auto self = this->self<ExpoAlipayModule>();
  return ModuleDefinition(
      Name("ExpoAlipay"),
      Events("onH5PayResult"),
      Function("setAlipayScheme", [self](std::string scheme) { self->setAlipayScheme(std::move(scheme)); }),
      Function("setAppId", [self](std::string appId) { self->setAppId(std::move(appId)); }),
      Function("setSandboxEnabled", [self](bool enabled) { self->setSandboxEnabled(enabled); }),
      AsyncFunction("pay", [self](std::string orderString, Promise promise) {
        self->pay(std::move(orderString), std::move(promise));
      }),
      AsyncFunction("auth", [self](std::string infoString, Promise promise) {
        self->auth(std::move(infoString), std::move(promise));
      }),
      Function("payInterceptorWithUrl", [self](std::string url) { return self->payInterceptorWithUrl(url); }),
      AsyncFunction("isAlipayInstalled", [](Promise promise) { isAlipayInstalled(std::move(promise)); }));
}

// Returns a copy made under the lock, so the caller's string is unaffected by a later
// setAlipayScheme.
std::string ExpoAlipayModule::alipayScheme() const {
  std::lock_guard lock(schemeMutex_);
  return alipayScheme_;
}

// Runs on the JavaScript thread while startAlipayRequest reads the scheme on the main queue, hence
// the lock.
void ExpoAlipayModule::setAlipayScheme(std::string scheme) {
  std::lock_guard lock(schemeMutex_);
  alipayScheme_ = std::move(scheme);
}

void ExpoAlipayModule::setAppId(std::string appId) { appId_ = std::move(appId); }

void ExpoAlipayModule::setSandboxEnabled(bool /*enabled*/) {
  alipayLog("setSandboxEnabled: the payment SDK on iOS has no sandbox switch, so the call is ignored");
}

void ExpoAlipayModule::isAlipayInstalled(Promise promise) {
  auto url = NSURL::URLWithString("alipay://");
  // Tests whether the system can open the alipay scheme, not whether one particular application is
  // present.
  promise.resolve(Value(UIApplication::sharedApplication()->canOpenURL(*url)));
}

void ExpoAlipayModule::pay(std::string orderString, Promise promise) {
  // This read serves the log only; startAlipayRequest reads the scheme again on the main queue. If
  // the script changes it from "a" to "b" in between, the log shows "a" and the SDK gets "b".
  alipayLog("Starting payment with scheme: " + alipayScheme());
  DispatchQueue::main().async([self = this->self<ExpoAlipayModule>(), orderString = std::move(orderString),
                               promise = std::move(promise)] {
    self->startAlipayRequest(orderString, promise, &PaymentService::pay, &ExpoAlipayModule::handlePayResult);
  });
}

// Same course as pay, but with the SDK's authorize operation and the handler that returns the
// longer set of keys.
void ExpoAlipayModule::auth(std::string infoString, Promise promise) {
  alipayLog("Starting auth with scheme: " + alipayScheme());
  DispatchQueue::main().async([self = this->self<ExpoAlipayModule>(), infoString = std::move(infoString),
                               promise = std::move(promise)] {
    self->startAlipayRequest(infoString, promise, &PaymentService::authorize, &ExpoAlipayModule::handleAuthResult);
  });
}

// Runs on the main queue. The operation and the handler must belong together, since the handler
// decides which keys the script receives.
void ExpoAlipayModule::startAlipayRequest(const std::string& requestString, const Promise& promise,
                                          Operation operation, ResultHandler handler) {
  auto service = PaymentService::defaultService();
  if (!service) {
    return;
  }
  std::string scheme = alipayScheme();
  // Holds its own copy of the promise, because the SDK may call back after this method has
  // returned.
  PaymentResultCallback callback = [self = this->self<ExpoAlipayModule>(), promise,
                                    handler](const std::optional<Dictionary>& result) { handler(result, promise); };
  ((*service).*operation)(requestString, scheme, std::move(callback));
}

void ExpoAlipayModule::handlePayResult(const std::optional<Dictionary>& result, const Promise& promise) {
  handleResult(result, promise,
               {"Payment result received: ", "Resolving payment promise with: ", "ERROR: Invalid payment result type"},
               {"resultStatus", "result", "memo"});
}

void ExpoAlipayModule::handleAuthResult(const std::optional<Dictionary>& result, const Promise& promise) {
  // The first three keys are the same as for a payment; the other three are copied for
  // authorization only.
  handleResult(result, promise,
               {"Auth result received: ", "Resolving auth promise with: ", "ERROR: Invalid auth result type"},
               {"resultStatus", "result", "memo", "resultCode", "authCode", "alipayOpenId"});
}

bool ExpoAlipayModule::payInterceptorWithUrl(const std::string& url) {
  // Read once: the scheme is written on this same (JavaScript) thread.
  const std::string scheme = alipayScheme();
  alipayLog("Starting H5 payment with scheme: " + scheme);
  // Stays false when there is no payment service, which tells the script that the URL was not
  // taken.
  bool intercepted = false;
  if (auto service = PaymentService::defaultService()) {
    PaymentResultCallback callback = [self = this->self<ExpoAlipayModule>()](const std::optional<Dictionary>& result) {
      self->handleH5PayResult(result);
    };
    intercepted = service->interceptH5Payment(url, scheme, std::move(callback));
  }
  alipayLog(std::string("H5 Payment URL intercepted: ") + (intercepted ? "true" : "false"));
  return intercepted;
}

// There is no promise to reject on this path, so an unusable result is also sent as an event, with
// resultStatus "error".
void ExpoAlipayModule::handleH5PayResult(const std::optional<Dictionary>& result) {
  alipayLog("H5 Payment callback - result: " + describeResult(result));
  Dictionary map;
  if (result && allKeysAreStrings(*result)) {
    map = resultMap(*result, {"resultStatus", "result", "memo"});
    // Read from the SDK's dictionary, since resultMap copied only the three listed keys.
    const Value* returnUrl = result->find(std::string_view("returnUrl"));
    const std::string* text = returnUrl ? returnUrl->stringValue() : nullptr;
    // A returnUrl that is missing, empty or not a string is left out of the event, so the script
    // can treat its presence as a usable value.
    if (text && !text->empty()) {
      map.set(Value("returnUrl"), Value(*text));
      alipayLog("Payment completed, should load returnUrl: " + *text);
    }
  } else {
    alipayLog("ERROR: Invalid H5 payment result type");
    // This map has no result key, unlike the one built from a valid dictionary.
    map = Dictionary{{Value("resultStatus"), Value("error")}, {Value("memo"), Value("Payment result is null")}};
  }
  alipayLog("Sending H5 payment result event: " + map.description());
  // The name must match the one declared under Events in definition().
  sendEvent("onH5PayResult", Value(std::move(map)));
}
