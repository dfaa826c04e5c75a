/*
 * Tests the state that a Python call shares between threads: cancelling a spawned body through
 * CallCore, closing a DeliveryGate while a Delivery is under way, and batching items in a Mailbox
 * behind one pending drain. The CallCore tests sleep on a VirtualClock, so an hour's sleep ends
 * early only by a drop or by advancing the clock. The real-time limits of 10s merely turn a hang
 * into a failure. The sequential tests fix the rules; the threaded ones race the same calls.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/runtime.h"
#include "platform/task.h"
#include "python_bindings/call_state.h"

namespace {

using namespace std::chrono_literals;
using platform::Awaitable;
using python_bindings::CallCore;
using python_bindings::Delivery;
using python_bindings::DeliveryGate;
using python_bindings::Mailbox;

// A body that sleeps for an hour of virtual time and reports whether it was dropped or finished.
struct Sleeper {
  std::shared_ptr<std::promise<bool>> ended = std::make_shared<std::promise<bool>>();
  // Takes the pointer by value so that the coroutine frame shares ownership of the promise and
  // needs nothing from the Sleeper itself.
  static Awaitable<void> body(std::shared_ptr<std::promise<bool>> ended) {
    struct OnEnd {
      std::shared_ptr<std::promise<bool>> p;
      bool finished = false;
      // Runs on both ways out: after a normal end `finished` is true, while a frame destroyed at
      // the co_await still has it false.
      ~OnEnd() { p->set_value(finished); }
    } on_end{std::move(ended)};
    co_await platform::sleep_for(1h);
    on_end.finished = true;
  }
};

TEST(CallCore, CancelDropsTheBodyWhetherItComesBeforeOrAfterAttach) {
  for (bool cancel_first : {false, true}) {
    SCOPED_TRACE(cancel_first ? "cancel first" : "attach first");
    auto clock = std::make_shared<platform::VirtualClock>();
    platform::Runtime rt(2, clock);
    CallCore core;
    Sleeper s;
    auto handle = platform::spawn_on(rt, Sleeper::body(s.ended));
    if (cancel_first) {
      EXPECT_TRUE(core.cancel());
    }
    // With the cancel already made, attach is the only call left that can drop the body. The abort
    // handle is taken before detach, which consumes `handle`.
    core.attach(handle.abort_handle());
    std::move(handle).detach();
    if (!cancel_first) {
      EXPECT_TRUE(core.cancel());
    }
    EXPECT_FALSE(core.cancel());  // only the first cancel counts
    EXPECT_TRUE(core.cancelled());
    auto ended = s.ended->get_future();
    ASSERT_EQ(ended.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(ended.get());
  }
}

TEST(CallCore, AnUncancelledBodyRunsToItsEnd) {
  auto clock = std::make_shared<platform::VirtualClock>();
  platform::Runtime rt(2, clock);
  CallCore core;
  Sleeper s;
  auto handle = platform::spawn_on(rt, Sleeper::body(s.ended));
  core.attach(handle.abort_handle());
  std::move(handle).detach();
  // The sleep must be registered before the clock moves: a sleep begun after the advance would end
  // at 3h, which this test never reaches.
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(2h);
  auto ended = s.ended->get_future();
  ASSERT_EQ(ended.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(ended.get());
  EXPECT_FALSE(core.cancelled());
}

// Cancel and attach from different threads, many times: exactly one cancel wins and the body is
// always dropped. Run under TSan to see the races.
TEST(CallCore, ConcurrentCancelAndAttachAlwaysDropTheBody) {
  auto clock = std::make_shared<platform::VirtualClock>();
  platform::Runtime rt(4, clock);
  for (int round = 0; round < 200; ++round) {
    auto core = std::make_shared<CallCore>();
    Sleeper s;
    auto handle = platform::spawn_on(rt, Sleeper::body(s.ended));
    auto abort = handle.abort_handle();
    std::move(handle).detach();
    std::atomic<int> wins{0};
    std::thread a([&] { wins += core->cancel() ? 1 : 0; });
    std::thread b([&] { wins += core->cancel() ? 1 : 0; });
    // The attach may land before, between or after the two cancels; the outcome must be the same
    // each time.
    std::thread c([&] { core->attach(abort); });
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(wins.load(), 1);
    auto ended = s.ended->get_future();
    ASSERT_EQ(ended.wait_for(10s), std::future_status::ready) << "round " << round;
    EXPECT_FALSE(ended.get());
  }
}

TEST(DeliveryGate, ShutDownRefusesNewDeliveriesAndWaitsForBegunOnes) {
  DeliveryGate gate;
  // Held by pointer so that the worker can end the delivery at a chosen moment by destroying it.
  auto first = std::make_unique<Delivery>(gate);
  ASSERT_TRUE(first->admitted());
  std::promise<void> finish;
  std::thread worker([&, f = finish.get_future().share()] {
    f.wait();
    first.reset();
  });
  auto shut = std::async(std::launch::async, [&] { return gate.shut_down(10s); });
  // Shutting down blocks while the first delivery is under way; nothing new gets in.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!gate.shutting_down() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // Without waiting for this, the probe below could arrive before the shutdown began and be
  // admitted.
  ASSERT_TRUE(gate.shutting_down());
  EXPECT_FALSE(Delivery(gate).admitted());
  EXPECT_EQ(shut.wait_for(0s), std::future_status::timeout);
  finish.set_value();
  worker.join();
  EXPECT_TRUE(shut.get());
}

TEST(DeliveryGate, ShutDownGivesUpAfterItsLimit) {
  DeliveryGate gate;
  Delivery stuck(gate);
  ASSERT_TRUE(stuck.admitted());
  // `stuck` lives until the test ends, so the 20ms must run out. Giving up does not reopen the
  // gate, as the next line checks.
  EXPECT_FALSE(gate.shut_down(20ms));
  EXPECT_FALSE(Delivery(gate).admitted());
}

TEST(Mailbox, OnlyThePostThatFindsNoDrainPendingAsksForOne) {
  Mailbox<int> box;
  EXPECT_TRUE(box.post(1));
  EXPECT_FALSE(box.post(2));
  // Taking the items also clears the pending drain, which is why the post of 3 asks again.
  EXPECT_EQ(box.take_all(), (std::vector<int>{1, 2}));
  EXPECT_TRUE(box.post(3));
  EXPECT_EQ(box.take_all(), (std::vector<int>{3}));
  EXPECT_TRUE(box.take_all().empty());
}

TEST(Mailbox, PickStopsAtTheFirstAcceptedItemOrTakesThemAll) {
  Mailbox<int> box;
  ASSERT_TRUE(box.post(1));
  ASSERT_FALSE(box.post(2));
  ASSERT_FALSE(box.post(3));
  std::vector<int> offered;
  std::vector<int> taken;
  // Items are offered in posting order, and 3 is never offered because 2 was accepted. Acceptance
  // removes nothing: all three are still there for the next call.
  EXPECT_TRUE(box.pick_or_take_all([&](int i) { return offered.push_back(i), i == 2; }, taken));
  EXPECT_EQ(offered, (std::vector<int>{1, 2}));
  EXPECT_TRUE(taken.empty());
  EXPECT_FALSE(box.post(4));  // the drain asked for is still pending

  EXPECT_FALSE(box.pick_or_take_all([](int) { return false; }, taken));
  EXPECT_EQ(taken, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_TRUE(box.take_all().empty());
  EXPECT_TRUE(box.post(5));  // nothing pending any more
}

// Producers post from many threads; every post that asks for a drain gets one, run on a single
// "loop" thread. Every item must be taken exactly once and none may be left behind. Run under
// TSan to see the races.
TEST(Mailbox, ConcurrentPostsAreEachDrainedOnce) {
  constexpr int kThreads = 6;
  constexpr int kPerThread = 2000;
  Mailbox<int> box;
  std::mutex mutex;
  std::condition_variable wake;
  // A count, not a flag, so that requests made while the loop is busy are not merged. The mutex
  // guards it and `producers_done`.
  int drains_asked = 0;
  bool producers_done = false;
  std::vector<int> drained;

  std::thread loop([&] {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return drains_asked > 0 || producers_done; });
      // Checked after `producers_done` may have been set, so outstanding requests are served
      // before the loop ends.
      if (drains_asked == 0) break;
      --drains_asked;
      // Released so that take_all really overlaps with posts and producers can record further
      // requests.
      lock.unlock();
      auto items = box.take_all();
      lock.lock();
      drained.insert(drained.end(), items.begin(), items.end());
    }
  });
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Gives every item a distinct value: thread 2 at i = 5 posts 4005, and the whole range is
        // 0 to 11999.
        if (box.post(t * kPerThread + i)) {
          std::lock_guard lock(mutex);
          ++drains_asked;
          wake.notify_one();
        }
      }
    });
  }
  for (auto& p : producers) p.join();
  {
    std::lock_guard lock(mutex);
    // Set after the producers are joined, so no request can follow it, and under the mutex, so the
    // loop cannot miss the wake between its check and its wait.
    producers_done = true;
  }
  wake.notify_one();
  loop.join();

  EXPECT_TRUE(box.take_all().empty()) << "items were left without a drain";
  // Arrival order varies between runs; once sorted, a lost or repeated item still shows as a
  // difference.
  std::sort(drained.begin(), drained.end());
  std::vector<int> expected(kThreads * kPerThread);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(drained, expected);
}

}  // namespace
