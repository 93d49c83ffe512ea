// Private to the framework: the once-per-process loading of its subscriber and handler lists.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace modules_detail {

// Runs a load function once per process, from whichever caller comes first (the framework's
// load-time initializer, or an earlier static initializer elsewhere). A call made from inside the
// load on the loading thread (a subscriber that asks for the list while it is told it registered)
// returns at once and sees the list as far as it has been built.
class LoadOnce {
 public:
  template <class F>
  void run(F&& load) {
    if (done_.load(std::memory_order_acquire)) return;
    if (loader_.load(std::memory_order_acquire) == std::this_thread::get_id()) return;
    std::lock_guard lock(mutex_);
    if (done_.load(std::memory_order_relaxed)) return;
    loader_.store(std::this_thread::get_id(), std::memory_order_release);
    load();
    loader_.store(std::thread::id(), std::memory_order_release);
    done_.store(true, std::memory_order_release);
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> done_{false};
  std::atomic<std::thread::id> loader_{};
};

}  // namespace modules_detail
