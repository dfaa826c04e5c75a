/*
 * Exercises AsyncMutex with tasks on a multi-threaded runtime: service order, exclusion across
 * suspensions, and cancellation of queued waiters. Most cases hold the lock from the test thread,
 * wait until the spawned tasks are queued, then release it and join them. Joining first is what
 * makes the later plain reads of the shared results valid.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/async_mutex.h"
#include "platform/oneshot.h"
#include "platform/runtime.h"
#include "platform/task.h"

namespace async_mutex_test {

using namespace std::chrono_literals;
using platform::AsyncMutex;
using platform::Awaitable;
using platform::Runtime;

// Waits (bounded) until `n` tasks are queued on the mutex.
::testing::AssertionResult wait_for_waiters(AsyncMutex& m, std::size_t n) {
  // The deadline turns a task that never queues into a test failure instead of a hang.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (m.waiting() != n) {
    if (std::chrono::steady_clock::now() > deadline)
      return ::testing::AssertionFailure() << "waiters: " << m.waiting() << ", wanted " << n;
    std::this_thread::yield();
  }
  return ::testing::AssertionSuccess();
}

Awaitable<void> take_and_record(AsyncMutex& m, int id, std::shared_ptr<std::vector<int>> order) {
  auto guard = co_await m.lock();
  order->push_back(id);  // guarded by `m`
}

TEST(AsyncMutex, WaitersAreServedInTheOrderTheyAsked) {
  Runtime rt(4);
  AsyncMutex m;
  auto order = std::make_shared<std::vector<int>>();
  auto held = m.try_lock();
  ASSERT_TRUE(held.has_value());
  EXPECT_FALSE(m.try_lock().has_value());
  std::vector<platform::JoinHandle<void>> handles;
  for (int id = 0; id < 5; ++id) {
    handles.push_back(platform::spawn_on(rt, take_and_record(m, id, order)));
    // Each task must be queued before the next is spawned; with four workers the tasks could
    // otherwise reach lock() in any order.
    ASSERT_TRUE(wait_for_waiters(m, static_cast<std::size_t>(id) + 1));
  }
  // Starts the chain: each task's guard releases the lock as its coroutine ends, which lets the
  // next one in.
  held.reset();
  for (auto& h : handles) {
    auto joined = platform::block_on(rt, h.join());
    // The outer result belongs to block_on, the inner one tells whether the task ran to its end.
    ASSERT_TRUE(joined.has_value());
    EXPECT_TRUE(joined->has_value());
  }
  EXPECT_EQ(*order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(m.try_lock().has_value());
}

TEST(AsyncMutex, ExcludesAcrossSuspensionsUnderContention) {
  Runtime rt(4);
  AsyncMutex m;
  auto counter = std::make_shared<int>(0);
  auto body = [](AsyncMutex& mx, std::shared_ptr<int> c) -> Awaitable<void> {
    auto guard = co_await mx.lock();
    // Without exclusion two tasks could both read 7 and both write 8, and the final count would
    // fall short of 200.
    int seen = *c;
    // Suspend while holding the lock so another worker would interleave without exclusion.
    co_await platform::asio::post(co_await platform::asio::this_coro::executor, platform::asio::use_awaitable);
    *c = seen + 1;
  };
  std::vector<platform::JoinHandle<void>> handles;
  for (int i = 0; i < 200; ++i) handles.push_back(platform::spawn_on(rt, body(m, counter)));
  for (auto& h : handles) ASSERT_TRUE(platform::block_on(rt, h.join()).has_value());
  EXPECT_EQ(*counter, 200);
}

TEST(AsyncMutex, ACancelledWaiterIsPassedOver) {
  Runtime rt(2);
  AsyncMutex m;
  auto order = std::make_shared<std::vector<int>>();
  auto held = m.try_lock();
  ASSERT_TRUE(held.has_value());
  auto cancelled = platform::spawn_on(rt, take_and_record(m, 1, order));
  // Puts task 1 at the head of the queue, so the release below has to get past it to reach task 2.
  ASSERT_TRUE(wait_for_waiters(m, 1));
  auto second = platform::spawn_on(rt, take_and_record(m, 2, order));
  ASSERT_TRUE(wait_for_waiters(m, 2));
  auto abort = cancelled.abort_handle();
  abort.abort();
  auto first_end = platform::block_on(rt, cancelled.join());
  ASSERT_TRUE(first_end.has_value());
  EXPECT_FALSE(first_end->has_value());  // ended by cancellation
  held.reset();
  auto second_end = platform::block_on(rt, second.join());
  ASSERT_TRUE(second_end.has_value());
  EXPECT_TRUE(second_end->has_value());
  // Task 1 never got the lock, so its id is missing.
  EXPECT_EQ(*order, (std::vector<int>{2}));
  EXPECT_TRUE(m.try_lock().has_value());
}

// Release and cancel race: the lock is either handed to the waiter, which releases it, or taken
// back when the waiter is gone. Either way it must end free.
TEST(AsyncMutex, CancellationRacingTheHandOverNeverLeavesItHeld) {
  Runtime rt(4);
  AsyncMutex m;
  auto order = std::make_shared<std::vector<int>>();
  for (int round = 0; round < 300; ++round) {
    auto held = m.try_lock();
    // Also checks the round before: its waiter has been joined, so the lock must be free again.
    ASSERT_TRUE(held.has_value()) << "round " << round;
    auto waiter = platform::spawn_on(rt, take_and_record(m, round, order));
    // The waiter has to be queued already, or the release would not race with the cancellation.
    ASSERT_TRUE(wait_for_waiters(m, 1));
    auto abort = waiter.abort_handle();
    std::thread canceller([abort] { abort.abort(); });
    held.reset();
    canceller.join();
    // Only the join is checked, since the task may rightly end either way: with the lock taken or
    // cancelled.
    ASSERT_TRUE(platform::block_on(rt, waiter.join()).has_value());
  }
  EXPECT_EQ(m.waiting(), 0u);
  EXPECT_TRUE(m.try_lock().has_value());
}

}  // namespace async_mutex_test
