// Serial dispatch queues and the process-wide activity count.
//
// Every queued or delayed item counts in activity from its submission until it has run (and its
// closure is destroyed) or been dropped, so a run that waits for idleness never sees zero while an
// item that posts another is still running. The main queue has no thread: drain() runs it on the
// bound thread and sleeps on the activity condition, which every submission to any queue, every
// hold/release and every notifyChange wakes.

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <thread>

#include "platform/foundation/foundation.h"

namespace {

struct Activity {
  std::mutex mutex;
  std::condition_variable changed;
  size_t count = 0;
  uint64_t generation = 0;  // bumped on every change
};

Activity& activityState() {
  static Activity* const a = new Activity;
  return *a;
}

// The generation this thread last observed, so that a change between a caller's look at pending()
// and its waitForChange() is never lost.
thread_local uint64_t tSeenGeneration = 0;

uint64_t currentGeneration() {
  Activity& a = activityState();
  std::lock_guard lock(a.mutex);
  return a.generation;
}

void waitPastGeneration(uint64_t seen, std::chrono::steady_clock::time_point deadline) {
  Activity& a = activityState();
  std::unique_lock lock(a.mutex);
  a.changed.wait_until(lock, deadline, [&] { return a.generation != seen; });
}

std::atomic<DispatchQueue::TimerId> gNextTimerId{1};

}  // namespace

namespace activity {

size_t pending() {
  Activity& a = activityState();
  std::lock_guard lock(a.mutex);
  tSeenGeneration = a.generation;
  return a.count;
}

void hold() {
  Activity& a = activityState();
  {
    std::lock_guard lock(a.mutex);
    ++a.count;
    ++a.generation;
  }
  a.changed.notify_all();
}

void release() {
  Activity& a = activityState();
  {
    std::lock_guard lock(a.mutex);
    if (a.count == 0) {
      std::fprintf(stderr, "activity: release() without a matching hold\n");
      std::abort();
    }
    --a.count;
    ++a.generation;
  }
  a.changed.notify_all();
}

void waitForChange(std::chrono::steady_clock::time_point deadline) {
  Activity& a = activityState();
  std::unique_lock lock(a.mutex);
  a.changed.wait_until(lock, deadline, [&] { return a.generation != tSeenGeneration; });
  tSeenGeneration = a.generation;
}

void notifyChange() {
  Activity& a = activityState();
  {
    std::lock_guard lock(a.mutex);
    ++a.generation;
  }
  a.changed.notify_all();
}

}  // namespace activity

// ---------------------------------------------------------------------------------------------

struct DispatchQueue::State {
  using Clock = DispatchQueue::Clock;
  struct Ready {
    Clock::time_point posted;
    Work work;
  };
  struct Delayed {
    TimerId id;
    Work work;
  };

  std::string label;
  std::mutex mutex;
  std::condition_variable wake;  // own-thread queues only
  std::deque<Ready> ready;
  // Keyed by (due time, id): ids grow, so equal due times keep submission order.
  std::map<std::pair<Clock::time_point, TimerId>, Work> delayed;
  bool stopped = false;
  bool ownThread = false;
  std::mutex joinMutex;  // serializes concurrent shutdowns around the thread handle
  std::thread thread;
  std::atomic<std::thread::id> runner{};

  // Takes the next runnable item, the earlier of the ready head and the first due timer; the
  // caller holds the mutex.
  bool takeLocked(Clock::time_point now, Work& out) {
    auto timer = delayed.begin();
    bool timerDue = timer != delayed.end() && timer->first.first <= now;
    if (timerDue && (ready.empty() || timer->first.first <= ready.front().posted)) {
      out = std::move(timer->second);
      delayed.erase(timer);
      return true;
    }
    if (!ready.empty()) {
      out = std::move(ready.front().work);
      ready.pop_front();
      return true;
    }
    return false;
  }

  std::optional<Clock::time_point> nextDueLocked() const {
    if (delayed.empty()) return std::nullopt;
    return delayed.begin()->first.first;
  }

  // Runs one item outside the lock; its closure is destroyed before its count is released.
  static void run(Work& work) {
    work();
    work = nullptr;
    activity::release();
  }

  void threadMain() {
    for (;;) {
      Work work;
      {
        std::unique_lock lock(mutex);
        for (;;) {
          if (stopped) return;
          if (takeLocked(Clock::now(), work)) break;
          if (auto due = nextDueLocked()) {
            wake.wait_until(lock, *due);
          } else {
            wake.wait(lock);
          }
        }
      }
      run(work);
    }
  }

  // Drops everything not yet run; closures are destroyed outside the lock since they may post.
  void dropPending() {
    std::deque<Ready> droppedReady;
    std::map<std::pair<Clock::time_point, TimerId>, Work> droppedDelayed;
    {
      std::lock_guard lock(mutex);
      droppedReady.swap(ready);
      droppedDelayed.swap(delayed);
    }
    size_t n = droppedReady.size() + droppedDelayed.size();
    droppedReady.clear();
    droppedDelayed.clear();
    for (size_t i = 0; i < n; ++i) activity::release();
  }
};

DispatchQueue::DispatchQueue(std::string label, bool ownThread)
    : label_(std::move(label)), state_(std::make_shared<State>()) {
  state_->label = label_;
  state_->ownThread = ownThread;
  if (ownThread) {
    // The thread owns the state too, so a queue released by one of its own items stays valid
    // until the thread has left its loop.
    state_->thread = std::thread([state = state_] { state->threadMain(); });
    state_->runner.store(state_->thread.get_id());
    std::string name = label_.substr(0, 15);
    pthread_setname_np(state_->thread.native_handle(), name.c_str());
  }
}

DispatchQueue::~DispatchQueue() { shutdown(); }

DispatchQueue& DispatchQueue::main() {
  struct MainQueue final : DispatchQueue {
    MainQueue() : DispatchQueue("main", false) {}
  };
  // Never destroyed: other threads may post to it while the process exits.
  static MainQueue* const queue = new MainQueue;
  return *queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::create(std::string label) {
  struct OwnQueue final : DispatchQueue {
    explicit OwnQueue(std::string l) : DispatchQueue(std::move(l), true) {}
  };
  return std::make_shared<OwnQueue>(std::move(label));
}

void DispatchQueue::async(Work work) {
  // The item may run, and drop the last reference to this queue, before this call returns.
  const std::shared_ptr<State> keep = state_;
  State& s = *keep;
  bool accepted = false;
  activity::hold();
  {
    std::lock_guard lock(s.mutex);
    accepted = !s.stopped;
    if (accepted) s.ready.push_back({Clock::now(), std::move(work)});
  }
  if (!accepted) {  // a stopped queue drops the item
    work = nullptr;
    activity::release();
    return;
  }
  s.wake.notify_one();
  // Wakes a drain that looked at the queue after hold() bumped the generation.
  if (!s.ownThread) activity::notifyChange();
}

DispatchQueue::TimerId DispatchQueue::asyncAfter(std::chrono::milliseconds delay, Work work) {
  // The item may run, and drop the last reference to this queue, before this call returns.
  const std::shared_ptr<State> keep = state_;
  State& s = *keep;
  TimerId id = gNextTimerId.fetch_add(1);
  bool accepted = false;
  activity::hold();
  {
    std::lock_guard lock(s.mutex);
    accepted = !s.stopped;
    if (accepted) s.delayed.emplace(std::make_pair(Clock::now() + delay, id), std::move(work));
  }
  if (!accepted) {
    work = nullptr;
    activity::release();
    return id;
  }
  s.wake.notify_one();
  if (!s.ownThread) activity::notifyChange();
  return id;
}

bool DispatchQueue::cancel(TimerId id) {
  State& s = *state_;
  Work dropped;
  bool found = false;
  {
    std::lock_guard lock(s.mutex);
    for (auto it = s.delayed.begin(); it != s.delayed.end(); ++it) {
      if (it->first.second == id) {
        dropped = std::move(it->second);
        s.delayed.erase(it);
        found = true;
        break;
      }
    }
  }
  if (!found) return false;
  dropped = nullptr;
  activity::release();
  return true;
}

bool DispatchQueue::isCurrent() const { return state_->runner.load() == std::this_thread::get_id(); }

void DispatchQueue::shutdown() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    // The main queue lives as long as the process: shutting it down only clears it.
    if (s.ownThread) s.stopped = true;
  }
  s.wake.notify_all();
  s.dropPending();
  std::lock_guard joinLock(s.joinMutex);
  if (s.ownThread && s.thread.joinable()) {
    if (s.thread.get_id() == std::this_thread::get_id()) {
      // The last owner let go from one of the queue's own items: the loop ends after it returns.
      s.thread.detach();
    } else {
      s.thread.join();
    }
  }
}

bool DispatchQueue::drain(const std::function<bool()>& until, Clock::time_point deadline) {
  State& s = *state_;
  if (s.ownThread) {
    std::fprintf(stderr, "DispatchQueue::drain on \"%s\": only the main queue is drained\n", label_.c_str());
    std::abort();
  }
  if (s.runner.load() == std::thread::id()) bindToCurrentThread();
  for (;;) {
    uint64_t seen = currentGeneration();
    if (until()) return true;
    auto now = Clock::now();
    if (now >= deadline) return false;
    Work work;
    bool got = false;
    std::optional<Clock::time_point> due;
    {
      std::lock_guard lock(s.mutex);
      got = s.takeLocked(now, work);
      if (!got) due = s.nextDueLocked();
    }
    if (got) {
      State::run(work);
      continue;
    }
    waitPastGeneration(seen, due && *due < deadline ? *due : deadline);
  }
}

void DispatchQueue::bindToCurrentThread() { state_->runner.store(std::this_thread::get_id()); }

bool isMainThread() { return DispatchQueue::main().isCurrent(); }
