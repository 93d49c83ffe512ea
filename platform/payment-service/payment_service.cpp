#include "platform/payment-service/payment_service.h"

#include <atomic>

PLATFORM_CLASS(PaymentService, NSObject)

namespace {
// Read on the main thread, the JavaScript thread and the async-function queue; replaced by the
// simulator before the launch and by tests.
std::atomic<std::shared_ptr<PaymentService>>& defaultServiceSlot() {
  static std::atomic<std::shared_ptr<PaymentService>> slot;
  return slot;
}
}  // namespace

std::shared_ptr<PaymentService> PaymentService::defaultService() { return defaultServiceSlot().load(); }

void PaymentService::setDefaultService(std::shared_ptr<PaymentService> service) {
  defaultServiceSlot().store(std::move(service));
}
