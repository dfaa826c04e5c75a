/*
 * Tests the status channel between a task's reporter and its handlers, mainly when waiting for
 * Stopped succeeds and when it fails. A reporter publishes statuses and is released by assigning
 * an empty one. A handler reads the latest value or waits, and the wait succeeds on Stopped but
 * fails if the reporter goes away while another status stands. Only the latest value is kept, so a
 * status overwritten before a waiter looks is lost to it.
 */
#include <memory>

#include <gtest/gtest.h>

#include "bounded_wait.h"

#include "actask/task_status.h"
#include "platform/runtime.h"
#include "platform/task.h"

namespace task_status_test {

using actask::new_task_status_pair;
using actask::TaskStatus;
using actask::TaskStatusHandler;
using platform::Runtime;

// Runs the wait under a time bound, so a lost wake-up cannot hang the test. False covers both a
// wait that did not finish and one that ended without Stopped.
bool wait_stopped(Runtime& rt, TaskStatusHandler& h) {
  auto bounded = actask::test::block_on_within(rt, h.wait_stopped(), "wait_stopped");
  if (!bounded) return false;
  auto& r = *bounded;
  EXPECT_TRUE(r.has_value());  // the wait itself was not cancelled
  // The outer value says that the wait ran to its end, the inner one that it saw Stopped.
  return r.has_value() && r->has_value();
}

TEST(TaskStatus, NewPairReadsCreated) {
  auto [reporter, handler] = new_task_status_pair();
  EXPECT_EQ(handler.status(), TaskStatus::Created);
  // Pins the numeric value of Error, so reordering the enumerators is noticed.
  EXPECT_EQ(static_cast<int>(TaskStatus::Error), 3);
}

TEST(TaskStatus, WaitStoppedOutcomes) {
  Runtime rt(2);
  {  // already Stopped, reporter gone: success at once
    auto [reporter, handler] = new_task_status_pair();
    ASSERT_TRUE(reporter.send(TaskStatus::Stopped));
    // Releases the reporter; the Stopped value already published must outlast it.
    reporter = {};
    EXPECT_TRUE(wait_stopped(rt, handler));
  }
  {  // Error and released: failure
    auto [reporter, handler] = new_task_status_pair();
    ASSERT_TRUE(reporter.send(TaskStatus::Error));
    reporter = {};
    EXPECT_FALSE(wait_stopped(rt, handler));
  }
  {  // Stopped then Error before the waiter looks: only Error is seen
    auto [reporter, handler] = new_task_status_pair();
    ASSERT_TRUE(reporter.send(TaskStatus::Stopped));
    ASSERT_TRUE(reporter.send(TaskStatus::Error));
    reporter = {};
    EXPECT_FALSE(wait_stopped(rt, handler));
  }
}

TEST(TaskStatus, PendingWaitWakesOnReleaseAndOnStopped) {
  Runtime rt(2);
  {
    auto [reporter, handler] = new_task_status_pair();
    ASSERT_TRUE(reporter.send(TaskStatus::Started));
    auto h = platform::spawn_on(rt, handler.wait_stopped());
    reporter = {};
    auto bounded = actask::test::block_on_within(rt, h.join(), "a pending wait_stopped");
    ASSERT_TRUE(bounded.has_value());
    auto& r = *bounded;
    // Three layers: block_on's result, the join's result, and inside them the outcome of the wait
    // itself.
    ASSERT_TRUE(r.has_value() && r->has_value());
    // Started was the last value when the reporter went away, so the wait ends in failure.
    EXPECT_FALSE(r->value().has_value());
  }
  {
    auto [reporter, handler] = new_task_status_pair();
    auto h = platform::spawn_on(rt, handler.wait_stopped());
    ASSERT_TRUE(reporter.send(TaskStatus::Started));
    ASSERT_TRUE(reporter.send(TaskStatus::Started));  // republishing still wakes; the wait goes on
    ASSERT_TRUE(reporter.send(TaskStatus::Stopped));
    auto bounded = actask::test::block_on_within(rt, h.join(), "a pending wait_stopped");
    ASSERT_TRUE(bounded.has_value());
    auto& r = *bounded;
    ASSERT_TRUE(r.has_value() && r->has_value());
    EXPECT_TRUE(r->value().has_value());
  }
}

TEST(TaskStatus, SendWithoutHandlersFailsAndKeepsTheValue) {
  auto [reporter, handler] = new_task_status_pair();
  // The clone keeps the channel open after the first handler is gone, so the next send still
  // succeeds.
  auto keep = handler.clone();
  handler = {};
  ASSERT_TRUE(reporter.send(TaskStatus::Started));
  EXPECT_EQ(keep.status(), TaskStatus::Started);
  keep = {};
  auto r = reporter.send(TaskStatus::Stopped);
  ASSERT_FALSE(r);
  // With no handler left, the send fails and hands the rejected status back as its error.
  EXPECT_EQ(r.error(), TaskStatus::Stopped);
}

TEST(TaskStatus, CloneInheritsAnUnnotedChange) {
  Runtime rt(2);
  auto [reporter, handler] = new_task_status_pair();
  ASSERT_TRUE(reporter.send(TaskStatus::Started));
  // Cloned after the send and before any wait, so the Started change is still unseen by both
  // handlers.
  auto clone = handler.clone();
  reporter = {};
  // The inherited change is looked at once (Started, not Stopped), then the close: failure.
  EXPECT_FALSE(wait_stopped(rt, clone));
  EXPECT_EQ(clone.status(), TaskStatus::Started);
}

}  // namespace task_status_test
