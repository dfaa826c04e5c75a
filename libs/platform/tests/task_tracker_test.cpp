/*
 * Checks that a TaskTracker counts work from the moment it is wrapped until its coroutine frame or
 * token is gone. Tasks are held open by oneshot receivers, so the test decides when each one ends,
 * and a watcher task turns wait_idle into a future that can be polled with a time limit. Copies of
 * the tracker passed into coroutines share one count with the original.
 */
#include <chrono>
#include <future>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "platform/oneshot.h"
#include "platform/runtime.h"
#include "platform/task.h"
#include "platform/task_tracker.h"

namespace task_tracker_test {

using namespace std::chrono_literals;
using platform::Awaitable;
using platform::Runtime;
using platform::TaskTracker;

Awaitable<void> wait_for(platform::oneshot::Receiver<int> rx) { (void)co_await rx.recv(); }

// Returns true so that the caller can tell completion from a failed run, which value_or turns into
// false.
Awaitable<bool> idle(TaskTracker tracker) {
  co_await tracker.wait_idle();
  co_return true;
}

TEST(TaskTracker, IdleOnlyOnceTheLastTrackedTaskHasEnded) {
  Runtime rt(2);
  TaskTracker tracker;
  EXPECT_TRUE(platform::block_on(rt, idle(tracker)).value_or(false));  // nothing tracked: at once

  auto [first_tx, first_rx] = platform::oneshot::channel<int>();
  auto [second_tx, second_rx] = platform::oneshot::channel<int>();
  auto first = platform::spawn_on(rt, tracker.wrap(wait_for(std::move(first_rx))));
  auto second = platform::spawn_on(rt, tracker.wrap(wait_for(std::move(second_rx))));
  // Exact whatever the workers have done so far: wrap counts at the call, and neither task can end
  // before its sender acts.
  EXPECT_EQ(tracker.live(), 2u);

  auto promise = std::make_shared<std::promise<void>>();
  auto done = promise->get_future();
  auto waiter = [](TaskTracker t, std::shared_ptr<std::promise<void>> p) -> Awaitable<void> {
    co_await t.wait_idle();
    p->set_value();
  };
  auto watch = platform::spawn_on(rt, waiter(tracker, promise));

  (void)std::move(first_tx).send(1);
  // Joining first makes sure the task has ended before the count is read.
  ASSERT_TRUE(platform::block_on(rt, first.join()).has_value());
  EXPECT_EQ(tracker.live(), 1u);
  // One task is still live, so the watcher must stay blocked; the short wait gives a premature
  // wake-up time to show.
  EXPECT_EQ(done.wait_for(50ms), std::future_status::timeout);

  // A task that ends by cancellation counts as ended too.
  second.abort();
  (void)platform::block_on(rt, second.join());
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(tracker.live(), 0u);
}

TEST(TaskTracker, AWrappedTaskThatNeverStartsIsReleasedWithItsFrame) {
  TaskTracker tracker;
  {
    // The coroutine is never resumed, so its release cannot depend on code in the body; destroying
    // the frame has to do it.
    auto unstarted = tracker.wrap(wait_for(platform::oneshot::Receiver<int>{}));
    EXPECT_EQ(tracker.live(), 1u);
  }
  EXPECT_EQ(tracker.live(), 0u);
  {
    std::optional<TaskTracker::Token> token = tracker.track();
    auto moved = std::move(*token);
    token.reset();
    EXPECT_EQ(tracker.live(), 1u);  // a moved-from token releases nothing
  }
  EXPECT_EQ(tracker.live(), 0u);
}

}  // namespace task_tracker_test
