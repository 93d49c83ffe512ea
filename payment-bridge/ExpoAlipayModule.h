// The payment bridge: the native module "ExpoAlipay", through which JavaScript pays, authorizes,
// lets the payment SDK intercept H5 payment URLs, and asks whether the payment application is
// installed.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/modules/modules.h"
#include "platform/payment-service/payment_service.h"

class ExpoAlipayModule : public Module {
 public:
  PLATFORM_CLASS_DECL();
  explicit ExpoAlipayModule(const std::shared_ptr<AppContext>& appContext);
  ModuleDefinition definition() override;

  // The fields; both start empty.
  std::string alipayScheme() const;
  const std::string& appId() const { return appId_; }

  void setAlipayScheme(std::string scheme);
  void setAppId(std::string appId);
  void setSandboxEnabled(bool enabled);
  // Log the start and hand the request to the main queue. When the SDK has no default service
  // there, the request ends and its promise stays pending: nothing else ever settles it.
  void pay(std::string orderString, Promise promise);
  void auth(std::string infoString, Promise promise);
  bool payInterceptorWithUrl(const std::string& url);
  static void isAlipayInstalled(Promise promise);

  // The result handlers, called by the result callbacks on the SDK's thread.
  static void handlePayResult(const std::optional<Dictionary>& result, const Promise& promise);
  static void handleAuthResult(const std::optional<Dictionary>& result, const Promise& promise);
  void handleH5PayResult(const std::optional<Dictionary>& result);

 private:
  using Operation = void (PaymentService::*)(const std::string&, const std::string&, PaymentResultCallback);
  using ResultHandler = void (*)(const std::optional<Dictionary>&, const Promise&);
  // The request work item's step on the main queue, shared by pay and auth.
  void startAlipayRequest(const std::string& requestString, const Promise& promise, Operation operation,
                          ResultHandler handler);

  // alipayScheme is written on the JavaScript thread and read there, on the async-function queue
  // and on the main queue: schemeMutex_ is its one synchronisation point, so a reader always gets a
  // whole value.
  mutable std::mutex schemeMutex_;
  std::string alipayScheme_;
  // Written on the JavaScript thread only, and never read.
  std::string appId_;
};

// Writes one line of the payment bridge to the system log: the format "[ExpoAlipay] %@" with the
// message as its only argument.
void alipayLog(const std::string& message);
