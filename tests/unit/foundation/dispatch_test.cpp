/*
 * Exercises dispatch queues together with the process-wide activity count and exit request. The
 * fixture binds the main queue to the test's thread and notes the pending count; tests then post
 * work and wait on a promise, on a drain of the main queue or on the count itself. Items on the
 * main queue run while the test's thread drains it, so a test that needs them must call drain
 * instead of blocking on a future. After each test the main queue is shut down and the count has
 * to return to its baseline.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/foundation/foundation.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kPatience = 30s;  // a bound for waits that should end at once, not a speed goal

// Computed anew at each call, so successive waits in one test do not share a single allowance.
std::chrono::steady_clock::time_point far() { return std::chrono::steady_clock::now() + kPatience; }

// Waits until the activity count is `expected` (or the patience runs out).
bool waitForPending(size_t expected) {
  auto deadline = far();
  while (activity::pending() != expected) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    activity::waitForChange(deadline);
  }
  return true;
}

// Every test starts and ends with nothing pending on the main queue.
class Dispatch : public testing::Test {
 protected:
  void SetUp() override {
    // Shutting down first discards what an earlier test may have left, and binding afterwards lets
    // the queue take items again. The baseline is read last so that discarded items are not part
    // of it.
    DispatchQueue::main().shutdown();
    DispatchQueue::main().bindToCurrentThread();
    baseline_ = activity::pending();
  }
  void TearDown() override {
    DispatchQueue::main().shutdown();
    // This waits instead of comparing at once, because an item on another queue may have signalled
    // its test and still be returning.
    EXPECT_TRUE(waitForPending(baseline_)) << "activity left behind: " << activity::pending() - baseline_;
  }
  // Runs the main queue until `flag` is set.
  static bool drainUntil(const std::atomic<bool>& flag) {
    return DispatchQueue::main().drain([&] { return flag.load(); }, far());
  }
  size_t baseline_ = 0;
};

TEST_F(Dispatch, ItemsRunInSubmissionOrderOnTheQueuesThread) {
  auto q = DispatchQueue::create("fifo");
  std::vector<int> order;
  std::atomic<bool> onQueue{true};
  std::promise<void> done;
  for (int i = 0; i < 500; ++i) {
    q->async([&, i] {
      order.push_back(i);
      if (!q->isCurrent() || DispatchQueue::main().isCurrent() || isMainThread()) onQueue = false;
    });
  }
  // Submitted last to a queue that runs items in order, this one follows the 500 others. The
  // promise also makes their writes visible to this thread, so the plain vector needs no lock.
  q->async([&] { done.set_value(); });
  done.get_future().wait();
  ASSERT_EQ(order.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(onQueue);
  EXPECT_FALSE(q->isCurrent());
  EXPECT_TRUE(DispatchQueue::main().isCurrent());
  EXPECT_TRUE(isMainThread());
  EXPECT_EQ(q->label(), "fifo");
}

TEST_F(Dispatch, DelayedItemsRunByDueTimeAndEqualDelaysInSubmissionOrder) {
  std::vector<std::string> order;
  std::atomic<bool> done{false};
  auto& main = DispatchQueue::main();
  main.asyncAfter(30ms, [&] { order.push_back("30"); });
  main.asyncAfter(10ms, [&] { order.push_back("10a"); });
  main.asyncAfter(10ms, [&] { order.push_back("10b"); });
  main.async([&] { order.push_back("now"); });
  // It has the longest delay, so the drain should not end before the other four items have run.
  main.asyncAfter(40ms, [&] { done = true; });
  EXPECT_TRUE(drainUntil(done));
  EXPECT_EQ(order, (std::vector<std::string>{"now", "10a", "10b", "30"}));
}

TEST_F(Dispatch, CancelDropsOnlyDelayedItemsNotYetRun) {
  auto q = DispatchQueue::create("cancel");
  std::atomic<int> ran{0};
  // The closure holds a copy of this pointer, so the use count tells whether the closure still
  // exists: it falls back to 1 only when the closure is destroyed.
  auto owned = std::make_shared<int>(0);
  auto late = q->asyncAfter(1h, [&, owned] { ++ran; });
  EXPECT_EQ(activity::pending(), baseline_ + 1);
  EXPECT_TRUE(q->cancel(late));
  EXPECT_EQ(owned.use_count(), 1) << "the cancelled closure is destroyed";
  EXPECT_FALSE(q->cancel(late));
  EXPECT_EQ(activity::pending(), baseline_);

  std::promise<void> done;
  auto soon = q->asyncAfter(0ms, [&] {
    ++ran;
    done.set_value();
  });
  done.get_future().wait();
  // The promise is set inside the item, which still counts as pending at that moment. Waiting for
  // the baseline ensures that it has ended before the cancel is tried.
  EXPECT_TRUE(waitForPending(baseline_));
  EXPECT_FALSE(q->cancel(soon)) << "already ran";
  EXPECT_FALSE(q->cancel(987654321));
  EXPECT_EQ(ran, 1);
}

TEST_F(Dispatch, OtherThreadsPostToTheMainQueueAndWakeItsDrain) {
  auto q = DispatchQueue::create("poster");
  std::atomic<bool> done{false};
  std::vector<int> seen;
  for (int i = 0; i < 100; ++i) {
    q->async([&, i] {
      DispatchQueue::main().async([&, i] {
        EXPECT_TRUE(isMainThread());
        seen.push_back(i);
        // Both hops keep submission order, so item 99 is the last to arrive and may end the drain.
        // `seen` is touched on the main thread alone and needs no lock.
        if (i == 99) done = true;
      });
    });
  }
  EXPECT_TRUE(drainUntil(done));
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
}

TEST_F(Dispatch, ExitRequestAndHoldsWakeTheDrain) {
  sim::resetExitRequestForTesting();
  std::thread requester([] {
    // The pause gives the drain time to fall asleep, so that the request has to wake it. The
    // result is the same if the request comes first.
    std::this_thread::sleep_for(5ms);
    sim::requestExit(4);
  });
  EXPECT_TRUE(DispatchQueue::main().drain([] { return sim::exitRequested().has_value(); }, far()));
  requester.join();
  EXPECT_EQ(sim::exitRequested(), 4);
  sim::resetExitRequestForTesting();

  // A hold raises the pending count by one without any queued item, and release takes it back. The
  // drain below therefore waits for a change that no queue reports.
  activity::hold();
  EXPECT_EQ(activity::pending(), baseline_ + 1);
  std::thread releaser([] {
    std::this_thread::sleep_for(5ms);
    activity::release();
  });
  EXPECT_TRUE(DispatchQueue::main().drain([&] { return activity::pending() == baseline_; }, far()));
  releaser.join();
}

TEST_F(Dispatch, DrainAnswersFalseAtTheDeadline) {
  // Due in an hour, this item stays queued without becoming ready. The shutdown in TearDown drops
  // it, which brings the count back to the baseline.
  DispatchQueue::main().asyncAfter(1h, [] {});
  EXPECT_FALSE(DispatchQueue::main().drain([] { return false; }, std::chrono::steady_clock::now() + 5ms));
  EXPECT_EQ(activity::pending(), baseline_ + 1) << "the delayed item still counts";
}

TEST_F(Dispatch, PendingCountsAnItemUntilItAndWhatItPostedHaveRun) {
  auto a = DispatchQueue::create("a");
  auto b = DispatchQueue::create("b");
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  b->async([opened] { opened.wait(); });  // b stays busy until the gate opens
  std::atomic<size_t> insideItem{0};
  std::promise<void> posted;
  a->async([&] {
    insideItem = activity::pending();
    // Since the new item is counted before the posting one is finished, the count cannot dip to
    // the baseline between the two and make the work look complete.
    b->async([] {});  // posted before this item returns
    posted.set_value();
  });
  posted.get_future().wait();
  EXPECT_GE(insideItem.load(), baseline_ + 2) << "a running item counts, and so does b's blocked one";
  // a's item may still be finishing; b still holds its blocked item and the one a posted.
  EXPECT_GE(activity::pending(), baseline_ + 2);
  gate.set_value();
  EXPECT_TRUE(waitForPending(baseline_));
}

TEST_F(Dispatch, ShutdownDropsPendingItemsAndWaitsForTheRunningOne) {
  auto q = DispatchQueue::create("stopping");
  std::promise<void> started, gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::atomic<bool> firstFinished{false};
  std::atomic<int> laterRan{0};
  auto owned = std::make_shared<int>(0);
  q->async([&, opened] {
    started.set_value();
    opened.wait();
    firstFinished = true;
  });
  for (int i = 0; i < 10; ++i) q->async([&, owned] { ++laterRan; });
  q->asyncAfter(1h, [&, owned] { ++laterRan; });
  started.get_future().wait();
  // Twelve is the running item, the ten queued behind it and the one due in an hour.
  EXPECT_EQ(activity::pending(), baseline_ + 12);

  // Shutdown waits for the running item, and that item waits for the gate. Called on this thread
  // it would never return, because the gate is opened further down.
  std::thread stopper([&] { q->shutdown(); });
  EXPECT_TRUE(waitForPending(baseline_ + 1)) << "pending items dropped, the running one still counts";
  EXPECT_EQ(owned.use_count(), 1) << "dropped closures are destroyed";
  gate.set_value();
  stopper.join();
  EXPECT_TRUE(firstFinished) << "shutdown returned before the running item ended";
  EXPECT_EQ(activity::pending(), baseline_);

  q->async([&] { ++laterRan; });
  q->asyncAfter(0ms, [&] { ++laterRan; });
  EXPECT_EQ(activity::pending(), baseline_) << "a stopped queue drops new items";
  q->shutdown();  // idempotent
  EXPECT_EQ(laterRan, 0);
}

TEST_F(Dispatch, QueuesPostingToEachOtherShutDownCleanly) {
  auto a = DispatchQueue::create("ping");
  auto b = DispatchQueue::create("pong");
  std::atomic<int> hops{0};
  // Each hop posts the next to the other queue, forever, until the queues stop.
  std::function<void(DispatchQueue*, DispatchQueue*)> hop = [&](DispatchQueue* from, DispatchQueue* to) {
    ++hops;
    to->async([&, from, to] { hop(to, from); });
    from->asyncAfter(1ms, [] {});
  };
  a->async([&] { hop(a.get(), b.get()); });
  while (hops < 200) std::this_thread::yield();
  // Until b stops it may still post to a, which drops the items, so the exchange dies out. Both
  // queues must be stopped before the test returns, as their closures refer to its locals `hop`
  // and `hops`.
  a->shutdown();
  b->shutdown();
  EXPECT_EQ(activity::pending(), baseline_);
}

TEST_F(Dispatch, AQueueReleasedByItsOwnItemEndsItsThread) {
  auto q = DispatchQueue::create("self");
  std::promise<void> done;
  // Moving q into the closure empties it, so the call goes through a pointer taken beforehand.
  auto* raw = q.get();
  raw->async([q = std::move(q), &done]() mutable {
    // The running closure has to outlive the queue object, because it still uses its captured
    // reference to `done` on the next line.
    q.reset();  // the last reference: the queue is destroyed on its own thread
    done.set_value();
  });
  done.get_future().wait();
  EXPECT_TRUE(waitForPending(baseline_));
}

}  // namespace
