// Runs JavaScript against native modules on a runtime of its own, and collects what the script
// reports through `host.module("Probe").report(value)`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "platform/modules/modules.h"

class ProbeModule : public Module {
 public:
  using Module::Module;
  ModuleDefinition definition() override {
    auto self = this->self<ProbeModule>();
    return ModuleDefinition(Name("Probe"), Function("report", [self](Value value) { self->push(std::move(value)); }));
  }
  void push(Value value) {
    std::lock_guard lock(mutex);
    reports.push_back(std::move(value));
    changed.notify_all();
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Value> reports;
};

class JsHarness {
 public:
  JsHarness() {
    DispatchQueue::main().bindToCurrentThread();
    sim::resetExitRequestForTesting();
    runtime_ = JSRuntime::create();
    context_->setRuntime(runtime_);
    probe_ = std::make_shared<ProbeModule>(context_);
    registerModule("Probe", probe_);
  }
  ~JsHarness() { runtime_->invalidate(); }

  const std::shared_ptr<AppContext>& context() const { return context_; }

  // Registers a module in the context (and so in the runtime), on the JavaScript thread.
  void registerModule(const std::string& name, std::shared_ptr<Module> module) {
    onJsThread([&] { context_->registerModule(name, std::move(module)); });
  }
  void evaluate(const std::string& script) {
    onJsThread([&] { runtime_->evaluateScript(script, "test.js"); });
  }
  // Waits for `count` reports while running the main queue (asynchronous bodies may hop to it).
  std::vector<Value> waitForReports(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    DispatchQueue::main().drain([&] { return reportCount() >= count; }, deadline);
    std::lock_guard lock(probe_->mutex);
    return probe_->reports;
  }
  size_t reportCount() {
    std::lock_guard lock(probe_->mutex);
    return probe_->reports.size();
  }

 private:
  template <class F>
  void onJsThread(F&& work) {
    std::promise<void> done;
    runtime_->post([&] {
      work();
      done.set_value();
    });
    done.get_future().wait();
  }

  std::shared_ptr<JSRuntime> runtime_;
  std::shared_ptr<AppContext> context_ = std::make_shared<AppContext>(AppCodeSignEntitlements{});
  std::shared_ptr<ProbeModule> probe_;
};
