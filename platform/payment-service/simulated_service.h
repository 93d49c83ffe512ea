// The simulated payment SDK: answers pay, authorize and H5 interception with the outcomes that the
// scenario lists, in request order per operation, and the default outcome once a list is used up.
// An outcome that leaves for the payment application comes back as a payment-result URL
// "SCHEME://safepay/?request=N&result=..." that the app hands to processPaymentResult.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/payment-service/payment_service.h"
#include "platform/simulator/simulator.h"

class SimulatedPaymentService final : public PaymentService {
 public:
  // What the service asks of the device. The service calls it without holding its own lock.
  class System {
   public:
    virtual ~System() = default;
    // Any thread: plays the events on the main thread, in order, after those asked for earlier.
    virtual void deliver(std::vector<sim::ScenarioEvent> events) = 0;
    // Whether the app's Info.plist registers `scheme` as one of its URL schemes (letter case does
    // not count); the empty scheme is never registered.
    virtual bool registersScheme(const std::string& scheme) const = 0;
    // A note of the stand-in's own ("sim: ...").
    virtual void note(const std::string& message) = 0;
  };

  // The simulated device: the main queue and sim::deliverEvent, the main bundle's Info.plist,
  // sim::note.
  static std::shared_ptr<System> deviceSystem();

  // The timer thread starts with the first delayed delivery. The service must be owned by a
  // std::shared_ptr: an app switch comes back to it from the timer thread.
  SimulatedPaymentService(sim::PaymentServiceScenario scenario, std::shared_ptr<System> system);
  // Shuts the timer thread down.
  ~SimulatedPaymentService() override;

  void pay(const std::string& orderString, const std::string& scheme,
           PaymentResultCallback callback) override;
  void authorize(const std::string& infoString, const std::string& scheme,
                 PaymentResultCallback callback) override;
  bool interceptH5Payment(const std::string& url, const std::string& scheme,
                          PaymentResultCallback callback) override;
  // The result that the URL carries goes to the request it names while that request waits for it,
  // and to `standby` otherwise (also for a URL that names no request or carries no valid result).
  void processPaymentResult(const std::shared_ptr<const NSURL>& url, PaymentResultCallback standby) override;

  // Stops the timer thread: deliveries not yet made are dropped and waiting requests let go. Later
  // requests answer inline outcomes only. Idempotent; not from a result callback on the timer thread.
  void shutdown();

  // The default outcomes' results.
  static Dictionary defaultPayResult();
  static Dictionary defaultAuthResult();
  // The H5 result of an intercepting outcome that gives none: success, with the H5 URL's
  // "return_url" query parameter (when it has one) as the page to load afterwards.
  static Dictionary defaultH5Result(const std::string& h5Url);

  // The payment-result URL that the payment application opens for request `requestId`; a missing
  // result leaves the "result" parameter out.
  static std::string paymentResultURL(const std::string& scheme, uint64_t requestId,
                                      const std::optional<Dictionary>& result);

 private:
  enum class Operation { Pay, Auth, H5 };
  struct Waiting {
    PaymentResultCallback callback;
    bool twice = false;
  };

  // The next outcome of `operation`, with its result resolved; an app switch is registered as
  // waiting under `requestId`.
  struct Planned {
    sim::PaymentOutcome outcome;
    std::optional<Dictionary> result;
    uint64_t requestId = 0;
  };
  Planned plan(Operation operation, const std::string& text, const PaymentResultCallback& callback);
  void start(const Planned& planned, const std::string& scheme, PaymentResultCallback callback);
  // Timer thread: the payment application returns to the app, with the result URL when it can.
  void returnFromPaymentApplication(const std::string& scheme, uint64_t requestId,
                                    const std::optional<Dictionary>& result);

  const sim::PaymentServiceScenario scenario_;
  const std::shared_ptr<System> system_;
  // The timer thread starts with the first delayed delivery: most runs never need it.
  // Null once the service has been shut down.
  DispatchQueue* timer();
  std::once_flag timerOnce_;
  std::shared_ptr<DispatchQueue> timer_;
  std::atomic<bool> stopped_{false};

  std::mutex mutex_;  // guards everything below
  size_t payCursor_ = 0;
  size_t authCursor_ = 0;
  size_t h5Cursor_ = 0;
  uint64_t nextRequestId_ = 1;
  std::map<uint64_t, Waiting> waiting_;
};
