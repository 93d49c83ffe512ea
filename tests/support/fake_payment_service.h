// A payment service that records each request and answers as the test says.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/payment-service/payment_service.h"

class FakePaymentService : public PaymentService {
 public:
  struct Request {
    std::string operation;  // "pay", "authorize", "interceptH5Payment", "processPaymentResult"
    std::string text;       // the order / info string, the H5 URL or the result URL
    std::string scheme;
    std::thread::id thread;
    PaymentResultCallback callback;
  };

  void pay(const std::string& order, const std::string& scheme, PaymentResultCallback callback) override {
    record("pay", order, scheme, std::move(callback));
  }
  void authorize(const std::string& info, const std::string& scheme, PaymentResultCallback callback) override {
    record("authorize", info, scheme, std::move(callback));
  }
  bool interceptH5Payment(const std::string& url, const std::string& scheme, PaymentResultCallback callback) override {
    record("interceptH5Payment", url, scheme, std::move(callback));
    return interceptAnswer;
  }
  void processPaymentResult(const std::shared_ptr<const NSURL>& url, PaymentResultCallback standby) override {
    record("processPaymentResult", url ? url->absoluteString() : "", "", std::move(standby));
  }

  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  size_t count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }

  // When set, the callback is called before the operation returns, with this result.
  std::optional<std::optional<Dictionary>> inlineResult;
  bool interceptAnswer = false;

 private:
  void record(const char* operation, const std::string& text, const std::string& scheme,
              PaymentResultCallback callback) {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back({operation, text, scheme, std::this_thread::get_id(), callback});
    }
    if (inlineResult && callback) {
      callback(*inlineResult);
    }
  }
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
};
