// The simulated payment SDK. Outcomes are taken under one lock; every result callback is called
// outside it, on the requesting thread (inline), on the service's one timer thread (later), or
// from processPaymentResult (app switch). The result of an app switch travels in the URL, as it
// would from a separate payment application, so a hand-written payment-result URL in a scenario is
// read the same way.
#include "platform/payment-service/simulated_service.h"

#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <string_view>
#include <utility>

#include "platform/payment-service/simulated_payment_service.h"

namespace {

using sim::Delivery;
using sim::ScenarioEvent;

// ---- The result in the URL: the scenario's value form (JSON plus $entries and $url), so that
// keys of any kind, numbers of either kind, null values and URLs come back as they went. ----------

void appendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    // Where char is signed, a UTF-8 byte from 0x80 up is negative and would pass the
    // control-character test below. As an unsigned value it goes through unchanged.
    auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20) {
      out += "\\u00";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += c;
    }
  }
  out += '"';
}

// Declared ahead because the two overloads call each other: a dictionary writes its values, and a
// value may be a dictionary again.
void appendJson(std::string& out, const Value& value);

void appendJson(std::string& out, const Dictionary& dictionary) {
  // A plain object can hold only text keys, and one that starts with '$' would read as a value form.
  bool plain = true;
  // One unsuitable key is enough to switch the whole dictionary to the $entries form. The empty
  // string is a valid plain key, hence the test before its first character is read.
  for (const auto& [key, _] : dictionary) {
    const std::string* text = key.stringValue();
    if (!text || (!text->empty() && (*text)[0] == '$')) plain = false;
  }
  bool first = true;
  if (plain) {
    out += '{';
    for (const auto& [key, value] : dictionary) {
      if (!first) out += ',';
      first = false;
      appendJsonString(out, *key.stringValue());
      out += ':';
      appendJson(out, value);
    }
    out += '}';
    return;
  }
  // Each entry is a [key, value] pair, so the key can be a value of another kind. A dictionary
  // with the single key "$url" and value 1 is written as {"$entries":[["$url",1]]} and is not
  // mistaken for a URL.
  out += "{\"$entries\":[";
  for (const auto& [key, value] : dictionary) {
    if (!first) out += ',';
    first = false;
    out += '[';
    appendJson(out, key);
    out += ',';
    appendJson(out, value);
    out += ']';
  }
  out += "]}";
}

void appendJson(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null: out += "null"; return;
    case Value::Kind::Bool: out += *value.boolValue() ? "true" : "false"; return;
    case Value::Kind::Integer: out += std::to_string(*value.integerValue()); return;
    case Value::Kind::Double: {
      double d = *value.doubleValue();
      if (!std::isfinite(d)) {
        out += "null";  // JSON has no such number
        return;
      }
      char buffer[64];
      // Without a precision, to_chars writes the shortest text that reads back as the same double,
      // whatever the locale, and 64 characters are ample for it. 2.0 comes out as "2" and gets its
      // ".0" below; 1e+22 has an exponent and stays as it is.
      auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
      std::string_view text(buffer, static_cast<size_t>(end - buffer));
      out += text;
      // Without a fraction or an exponent it would come back as an integer.
      if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
      return;
    }
    case Value::Kind::String: appendJsonString(out, *value.stringValue()); return;
    case Value::Kind::Array: {
      out += '[';
      bool first = true;
      for (const auto& element : *value.arrayValue()) {
        if (!first) out += ',';
        first = false;
        appendJson(out, element);
      }
      out += ']';
      return;
    }
    case Value::Kind::Dictionary: appendJson(out, *value.dictionaryValue()); return;
    case Value::Kind::URL:
      out += "{\"$url\":";
      appendJsonString(out, value.urlValue()->absoluteString());
      out += '}';
      return;
    case Value::Kind::Object:
      // No object survives a trip through another application; its description does.
      appendJsonString(out, value.description());
      return;
  }
}

// The decoded value of the first query parameter named `name`.
std::optional<std::string> queryParameter(const std::optional<std::string>& query, std::string_view name) {
  if (!query) return std::nullopt;
  std::string_view rest = *query;
  // Takes one pair off the front per turn. The name is decoded before it is compared, and the
  // split happens before decoding, so an encoded '&' or '=' stays part of its value. In
  // "request=7&result" the second name has no '=' and gives an empty string, which differs from
  // nullopt for a missing name.
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    size_t eq = pair.find('=');
    if (percentDecoded(pair.substr(0, eq)) != name) continue;
    return eq == std::string_view::npos ? std::string() : percentDecoded(pair.substr(eq + 1));
  }
  return std::nullopt;
}

std::optional<uint64_t> parseRequestId(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  uint64_t id = 0;
  // The whole text must be a decimal number that fits 64 bits. "7" gives 7; "7x" stops before the
  // end, "-7" has no digit where one is expected, and a number too large sets ec, so these give
  // nullopt.
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), id);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return id;
}

// A missing parameter, text that does not parse and a value other than a dictionary all come out
// as nullopt, which the result callback receives as "no result".
std::optional<Dictionary> decodeResult(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto value = sim::scenarioValue(*text);
  if (!value) return std::nullopt;
  const Dictionary* dictionary = value->dictionaryValue();
  if (!dictionary) return std::nullopt;
  return *dictionary;
}

ScenarioEvent lifecycleEvent(const char* name) {
  ScenarioEvent event;
  event.kind = ScenarioEvent::Kind::Lifecycle;
  event.lifecycle = name;
  return event;
}

// Must be called without mutex_ held: the callback is the application's code and may start another
// request, which takes that lock in plan().
void callBack(const PaymentResultCallback& callback, const std::optional<Dictionary>& result, bool twice) {
  if (!callback) return;
  callback(result);
  if (twice) callback(result);
}

// The device that the stand-in simulates.
class DeviceSystem final : public SimulatedPaymentService::System {
 public:
  void deliver(std::vector<ScenarioEvent> events) override {
    // The whole list goes to the main queue as one block, so its events keep their order and no
    // other block of that queue runs between them. The caller does not wait for them.
    DispatchQueue::main().async([events = std::move(events)] {
      for (const auto& event : events) sim::deliverEvent(event);
    });
  }

  bool registersScheme(const std::string& scheme) const override {
    if (scheme.empty()) return false;
    // Both sides are lowercased because URL schemes do not depend on case: "MyApp" in the
    // Info.plist matches "myapp". Entries of an unexpected shape are passed over, and a missing or
    // malformed list means that nothing is registered.
    const std::string wanted = asciiLowercase(scheme);
    const std::shared_ptr<NSBundle> bundle = NSBundle::mainBundle();
    const Value* types = bundle->objectForInfoDictionaryKey("CFBundleURLTypes");
    const Array* typeList = types ? types->arrayValue() : nullptr;
    if (!typeList) return false;
    for (const auto& type : *typeList) {
      const Dictionary* entry = type.dictionaryValue();
      const Value* schemes = entry ? entry->find("CFBundleURLSchemes") : nullptr;
      const Array* schemeList = schemes ? schemes->arrayValue() : nullptr;
      if (!schemeList) continue;
      for (const auto& registered : *schemeList) {
        const std::string* text = registered.stringValue();
        if (text && asciiLowercase(*text) == wanted) return true;
      }
    }
    return false;
  }

  void note(const std::string& message) override { sim::note(message); }
};

}  // namespace

// ---------------------------------------------------------------------------------------------

std::shared_ptr<SimulatedPaymentService::System> SimulatedPaymentService::deviceSystem() {
  return std::make_shared<DeviceSystem>();
}

SimulatedPaymentService::SimulatedPaymentService(sim::PaymentServiceScenario scenario,
                                                 std::shared_ptr<System> system)
    : scenario_(std::move(scenario)),
      system_(std::move(system)) {}

// The thread is created on first use, so a service that answers inline only never starts one. The
// result is null when shutdown came before the first use, and callers must check for that.
DispatchQueue* SimulatedPaymentService::timer() {
  std::call_once(timerOnce_, [this] {
    if (!stopped_.load()) timer_ = DispatchQueue::create("payment-timer");
  });
  return timer_.get();
}

// Covers a service that is replaced before the end of the run. If the shutdown hook has run
// already, the same steps run a second time, so each must bear repetition.
SimulatedPaymentService::~SimulatedPaymentService() { shutdown(); }

void SimulatedPaymentService::shutdown() {
  {
    // Under the lock, so that no request is planned between the flag and the release below.
    std::lock_guard lock(mutex_);
    stopped_.store(true);
  }
  // Besides using up the flag, this waits for a thread that is just creating the timer, so timer_
  // no longer changes when it is read below.
  std::call_once(timerOnce_, [] {});  // no timer is created after this point
  // Called without mutex_, since a block on the timer may run a result callback that enters plan()
  // and needs the lock.
  if (timer_) timer_->shutdown();
  std::map<uint64_t, Waiting> released;
  {
    std::lock_guard lock(mutex_);
    released.swap(waiting_);
  }
  // The waiting callbacks, which hold promises and modules, are destroyed here, outside the lock.
}

Dictionary SimulatedPaymentService::defaultPayResult() {
  return Dictionary{
      {Value("resultStatus"), Value("9000")},
      {Value("memo"), Value("")},
      {Value("result"),
       Value("{\"alipay_trade_app_pay_response\":{\"code\":\"10000\",\"msg\":\"Success\","
             "\"app_id\":\"2021000000000000\",\"auth_app_id\":\"2021000000000000\",\"charset\":\"utf-8\","
             "\"timestamp\":\"2024-01-01 12:00:00\",\"out_trade_no\":\"SIM0000000001\","
             "\"total_amount\":\"0.01\",\"trade_no\":\"2024010122001400000000000001\","
             "\"seller_id\":\"2088000000000000\"},\"sign\":\"c2ltdWxhdGVkLXNpZ25hdHVyZQ==\","
             "\"sign_type\":\"RSA2\"}")},
  };
}

Dictionary SimulatedPaymentService::defaultAuthResult() {
  static constexpr const char* kAuthCode = "8f3c2a9d6b1e4f70a5c2d8e9b4f1a6c3";
  static constexpr const char* kOpenId = "074a1CcTG1LelxKe4xQC0zgNdId0nxi95b5lsNpazWYoCo5";
  return Dictionary{
      {Value("resultStatus"), Value("9000")},
      {Value("memo"), Value("")},
      {Value("result"), Value(std::string("success=true&result_code=200&app_id=2021000000000000&auth_code=") +
                              kAuthCode + "&scope=kuaijie&alipay_open_id=" + kOpenId +
                              "&user_id=2088000000000001&target_id=SIM0000000001")},
      {Value("resultCode"), Value("200")},
      {Value("authCode"), Value(kAuthCode)},
      {Value("alipayOpenId"), Value(kOpenId)},
  };
}

Dictionary SimulatedPaymentService::defaultH5Result(const std::string& h5Url) {
  Dictionary result{
      {Value("resultStatus"), Value("9000")},
      {Value("result"), Value("")},
      {Value("memo"), Value("")},
  };
  // A URL that does not parse counts as one without a query. A parameter return_url=a%20b adds
  // returnUrl with the decoded text "a b"; a missing or empty one adds no key.
  auto url = NSURL::URLWithString(h5Url);
  if (auto returnUrl = queryParameter(url ? url->query() : std::nullopt, "return_url")) {
    if (!returnUrl->empty()) result.set(Value("returnUrl"), Value(*returnUrl));
  }
  return result;
}

std::string SimulatedPaymentService::paymentResultURL(const std::string& scheme, uint64_t requestId,
                                                      const std::optional<Dictionary>& result) {
  // The id lets processPaymentResult find the waiting callback again. Without a result the
  // parameter is left out, which decodeResult reads back as none; with one, the JSON is
  // percent-encoded so that an '&' inside it does not end the parameter early.
  std::string url = scheme + "://safepay/?request=" + std::to_string(requestId);
  if (result) {
    std::string json;
    appendJson(json, *result);
    url += "&result=" + percentEncoded(json, &isUnreservedURLCharacter);
  }
  return url;
}

// Decides everything about a request before any of it happens: the next scripted outcome, the
// result to report and, for an app switch, the entry in waiting_. The text matters only for the
// default H5 result.
SimulatedPaymentService::Planned SimulatedPaymentService::plan(Operation operation, const std::string& text,
                                                               const PaymentResultCallback& callback) {
  Planned planned;
  {
    std::lock_guard lock(mutex_);
    const std::vector<sim::PaymentOutcome>* list = nullptr;
    size_t* cursor = nullptr;
    switch (operation) {
      case Operation::Pay:
        list = &scenario_.pay;
        cursor = &payCursor_;
        break;
      case Operation::Auth:
        list = &scenario_.auth;
        cursor = &authCursor_;
        break;
      case Operation::H5:
        list = &scenario_.h5;
        cursor = &h5Cursor_;
        break;
    }
    // Each operation walks its own list once. With one pay outcome listed, the first call takes it
    // and moves the cursor to 1; the second finds the list used up and keeps the
    // default-constructed outcome.
    if (*cursor < list->size()) {
      planned.outcome = (*list)[(*cursor)++];
    } else if (operation == Operation::H5) {
      planned.outcome.delivery = Delivery::Never;  // the default: the SDK leaves the page alone
      planned.outcome.intercept = false;
    }
    // After the end of the run nothing is delivered later: only inline outcomes still answer.
    if (stopped_.load() && planned.outcome.delivery != Delivery::Inline) {
      planned.outcome.delivery = Delivery::Never;
    }
    // Registered before anything can deliver the URL that answers it.
    if (planned.outcome.delivery == Delivery::AppSwitch) {
      planned.requestId = nextRequestId_++;
      // The twice flag is stored with the callback because the URL that brings the answer carries
      // only the id and the result.
      waiting_.emplace(planned.requestId, Waiting{callback, planned.outcome.twice});
    }
  }
  // A scripted result takes precedence over the default one. An outcome that is never delivered
  // needs no default, so its result stays empty.
  if (planned.outcome.result) {
    planned.result = *planned.outcome.result;
  } else if (planned.outcome.delivery != Delivery::Never) {
    switch (operation) {
      case Operation::Pay: planned.result = defaultPayResult(); break;
      case Operation::Auth: planned.result = defaultAuthResult(); break;
      case Operation::H5: planned.result = defaultH5Result(text); break;
    }
  }
  return planned;
}

// Carries out what plan() decided, without the lock, because an inline callback runs right here,
// before the requesting call has returned.
void SimulatedPaymentService::start(const Planned& planned, const std::string& scheme,
                                    PaymentResultCallback callback) {
  const auto& outcome = planned.outcome;
  const auto delay = std::chrono::milliseconds(outcome.delayMs);
  switch (outcome.delivery) {
    case Delivery::Inline: callBack(callback, planned.result, outcome.twice); return;
    case Delivery::Later:
      // A shutdown between plan() and this point can leave no timer; the callback is then dropped
      // without an answer.
      if (DispatchQueue* t = timer()) {
        t->asyncAfter(delay, [callback = std::move(callback), result = planned.result, twice = outcome.twice] {
          callBack(callback, result, twice);
        });
      }
      return;
    case Delivery::AppSwitch: {
      // The callback waits in waiting_ for the URL; nothing here holds it.
      system_->deliver({lifecycleEvent("willResignActive"), lifecycleEvent("didEnterBackground")});
      // The timer belongs to the service, so a strong reference in its pending block would let the
      // service keep itself alive. If the service is gone when the delay ends, the application is
      // not brought back.
      std::weak_ptr<SimulatedPaymentService> weak = self<SimulatedPaymentService>();
      if (DispatchQueue* t = timer()) {
        t->asyncAfter(delay, [weak, scheme, id = planned.requestId, result = planned.result] {
          if (auto service = weak.lock()) service->returnFromPaymentApplication(scheme, id, result);
        });
      }
      return;
    }
    case Delivery::Never: return;
  }
}

// Runs on the timer thread after the simulated stay in the payment application, and touches the
// application only through system_. The callback is not called here; it is reached when the
// application passes the opened URL to processPaymentResult.
void SimulatedPaymentService::returnFromPaymentApplication(const std::string& scheme, uint64_t requestId,
                                                           const std::optional<Dictionary>& result) {
  std::string url = paymentResultURL(scheme, requestId, result);
  const bool registered = system_->registersScheme(scheme);
  if (!registered || !NSURL::URLWithString(url)) {
    // The user comes back by hand; the request goes on waiting for a URL that never comes.
    system_->note(registered ? "the payment application cannot open the app: URL scheme \"" + scheme +
                                   "\" does not make a valid URL"
                             : "the payment application cannot open the app: URL scheme \"" + scheme +
                                   "\" is not registered in its Info.plist");
    // The entry stays in waiting_ until shutdown discards it uncalled, unless a URL with its id is
    // opened after all.
    system_->deliver({lifecycleEvent("willEnterForeground"), lifecycleEvent("didBecomeActive")});
    return;
  }
  ScenarioEvent open;
  open.kind = ScenarioEvent::Kind::OpenURL;
  open.url = std::move(url);
  // The URL is opened between the two lifecycle events, so the application handles it after
  // entering the foreground and before it becomes active.
  system_->deliver(
      {lifecycleEvent("willEnterForeground"), std::move(open), lifecycleEvent("didBecomeActive")});
}

void SimulatedPaymentService::pay(const std::string& orderString, const std::string& scheme,
                                  PaymentResultCallback callback) {
  Planned planned = plan(Operation::Pay, orderString, callback);  // before the callback moves on
  start(planned, scheme, std::move(callback));
}

void SimulatedPaymentService::authorize(const std::string& infoString, const std::string& scheme,
                                        PaymentResultCallback callback) {
  Planned planned = plan(Operation::Auth, infoString, callback);  // before the callback moves on
  start(planned, scheme, std::move(callback));
}

bool SimulatedPaymentService::interceptH5Payment(const std::string& url, const std::string& scheme,
                                                 PaymentResultCallback callback) {
  Planned planned = plan(Operation::H5, url, callback);
  const bool intercept = planned.outcome.intercept;
  // With an inline outcome the callback runs before the caller learns whether the URL was taken
  // over. The two are independent: an outcome may intercept and never report, or report without
  // intercepting.
  start(planned, scheme, std::move(callback));
  return intercept;
}

void SimulatedPaymentService::processPaymentResult(const std::shared_ptr<const NSURL>& url,
                                                   PaymentResultCallback standby) {
  // A null URL has no query, hence neither id nor result, and ends with standby being told "no
  // result".
  const std::optional<std::string>& query = url ? url->query() : std::nullopt;
  const std::optional<Dictionary> result = decodeResult(queryParameter(query, "result"));
  std::optional<Waiting> request;
  if (auto id = parseRequestId(queryParameter(query, "request"))) {
    // The lock covers only the search and the removal. Removing the entry makes an id good for one
    // answer: if the URL for request 7 is opened twice, the first goes to the waiting callback and
    // the second to standby.
    std::lock_guard lock(mutex_);
    if (auto it = waiting_.find(*id); it != waiting_.end()) {
      request = std::move(it->second);
      waiting_.erase(it);
    }
  }
  if (request) {
    callBack(request->callback, result, request->twice);
  } else {
    // Reached for an id that is missing, malformed or no longer waiting, as with a hand-written
    // URL. The result is still passed on, once.
    callBack(standby, result, false);
  }
}

// ---------------------------------------------------------------------------------------------

void installSimulatedPaymentService(const sim::PaymentServiceScenario& scenario) {
  if (!scenario.available) {
    PaymentService::setDefaultService(nullptr);
    return;
  }
  // The service gets its own copy of the scenario and starts its cursors afresh. The
  // default-service slot becomes its owner once this function returns.
  auto service = std::make_shared<SimulatedPaymentService>(scenario, SimulatedPaymentService::deviceSystem());
  PaymentService::setDefaultService(service);
  // Weak: whoever replaces the default service ends the old one's thread by letting it go.
  sim::atShutdown([weak = std::weak_ptr<SimulatedPaymentService>(service)] {
    if (auto running = weak.lock()) running->shutdown();
  });
}
