// The payment service's client SDK of the simulated device, by role: a default service, which may
// be absent, that pays an order string, authorizes with an info string, intercepts an H5 payment
// URL, and processes a payment-result URL. Result callbacks may be called before the operation
// returns, or later on a thread of the service's choosing.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/foundation.h"

// The SDK's result callback: its result dictionary, or none.
using PaymentResultCallback = std::function<void(const std::optional<Dictionary>& result)>;

class PaymentService : public NSObject {
 public:
  PLATFORM_CLASS_DECL();
  // The SDK's shared service object; nullptr when the SDK has none.
  static std::shared_ptr<PaymentService> defaultService();

  // pay: the order string from the return scheme.
  virtual void pay(const std::string& orderString, const std::string& scheme, PaymentResultCallback callback) = 0;
  // authorize: the authorization info string from the return scheme.
  virtual void authorize(const std::string& infoString, const std::string& scheme,
                         PaymentResultCallback callback) = 0;
  // Intercepts an H5 payment URL; answers whether the SDK took the URL over.
  virtual bool interceptH5Payment(const std::string& url, const std::string& scheme,
                                  PaymentResultCallback callback) = 0;
  // Processes a payment-result URL opened in the application.
  virtual void processPaymentResult(const std::shared_ptr<const NSURL>& url, PaymentResultCallback standby) = 0;

  // Installs the default service (the simulator's, or a test's fake); nullptr: the SDK has none.
  static void setDefaultService(std::shared_ptr<PaymentService> service);
};
