// Helpers for the runtime's tests: a runtime with a probe module that JavaScript reports to, and
// capture of standard output and standard error.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/runtime.h"
#include "support/captured_fd.h"

namespace runtime_test {

// Hang guard for waits on the JavaScript thread; never reached when the code works.
inline constexpr std::chrono::seconds kWaitBound{20};

using ::CapturedFd;

inline NativeFunction syncFunction(std::string name, std::vector<NativeType> types, NativeType result,
                                   std::function<std::optional<Value>(std::vector<Value>&)> body) {
  NativeFunction f;
  f.name = std::move(name);
  f.argumentTypes = std::move(types);
  f.resultType = result;
  f.syncBody = std::move(body);
  return f;
}

inline NativeFunction asyncFunction(std::string name, std::vector<NativeType> types,
                                    std::function<void(std::vector<Value>, Promise)> body) {
  NativeFunction f;
  f.name = std::move(name);
  f.isAsync = true;
  f.argumentTypes = std::move(types);
  f.asyncBody = std::move(body);
  return f;
}

// Collects what JavaScript passes to Test.report(value), from the JavaScript thread.
class Reports {
 public:
  void add(Value v) {
    {
      std::lock_guard lock(mutex_);
      values_.push_back(std::move(v));
    }
    changed_.notify_all();
  }
  // Waits until at least `n` reports arrived; answers them all.
  std::vector<Value> waitFor(size_t n) {
    std::unique_lock lock(mutex_);
    bool ok = changed_.wait_for(lock, kWaitBound, [&] { return values_.size() >= n; });
    EXPECT_TRUE(ok) << "waited for " << n << " reports, got " << values_.size();
    std::vector<Value> got = values_;
    got.resize(std::max(got.size(), n));  // a failed wait must not make callers index past the end
    return got;
  }
  std::vector<Value> snapshot() {
    std::lock_guard lock(mutex_);
    return values_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    values_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Value> values_;
};

// The probe module "Test": report(any) records its argument.
inline NativeModule probeModule(Reports& reports) {
  NativeModule m;
  m.name = "Test";
  m.functions.push_back(syncFunction("report", {NativeType::Any}, NativeType::None, [&reports](std::vector<Value>& a) {
    reports.add(a[0]);
    return std::nullopt;
  }));
  return m;
}

// Runs `work` on the runtime's thread and waits for it.
inline void onJS(JSRuntime& runtime, std::function<void()> work) {
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  runtime.post([work = std::move(work), done] {
    work();
    done->set_value();
  });
  ASSERT_EQ(future.wait_for(kWaitBound), std::future_status::ready) << "the JavaScript thread did not answer";
}

// A runtime with the probe module, reset exit state around each test.
class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::resetExitRequestForTesting();
    runtime = JSRuntime::create();
    onJS(*runtime, [this] {
      runtime->registerModule("Test", probeModule(reports));
      runtime->evaluateScript("var Test = host.module('Test');", "probe.js");
    });
  }
  void TearDown() override {
    runtime->invalidate();
    for (auto& t : threads) t.join();
    runtime.reset();
    sim::resetExitRequestForTesting();
  }

  // Evaluates on the JavaScript thread and waits; answers whether it ran without an uncaught error.
  bool eval(const std::string& source) {
    bool ok = false;
    onJS(*runtime, [&] { ok = runtime->evaluateScript(source, "test.js"); });
    return ok;
  }
  void registerModule(NativeModule module) {
    std::string name = module.name;
    onJS(*runtime, [&] { runtime->registerModule(name, std::move(module)); });
  }

  std::shared_ptr<JSRuntime> runtime;
  Reports reports;
  std::vector<std::thread> threads;  // joined in TearDown
};

}  // namespace runtime_test
