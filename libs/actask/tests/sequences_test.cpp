/*
 * Drives the start and stop sequences of a task by hand, without a run loop, and compares the
 * published status, the log lines and the returned error. Hooked supplies hooks that can be told
 * to fail, while Defaults has none and so takes the built-in path. The two sequences treat the
 * status channel differently: a start publishes Started only after its hook succeeds and fails if
 * nobody listens, whereas a stop publishes Stopped even when its hook fails or nobody listens. Log
 * capture is set up before each sequence runs, and its level decides which events and spans exist
 * to compare.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "actask/rt.h"
#include "actask/task_status.h"
#include "platform/runtime.h"
#include "platform/task.h"
#include "testing/capturing_recorder.h"

namespace sequences_test {

using actask::TaskStatus;
using platform::Awaitable;
using platform::Runtime;
using platform::tracing::Level;

// The flags are plain aggregate members, so a test can pick the failing hook with a designated
// initializer. The counters show whether a hook body ran at all.
struct Hooked {
  using Error = platform::Error;
  bool fail_start = false;
  bool fail_stop = false;
  int starts = 0;
  int stops = 0;
  Awaitable<platform::Result<void, Error>> start() {
    ++starts;
    // Logged from inside the hook so that a test can see its place between the sequence's own
    // lines and which span is current there.
    TAVRIX_INFO("test::hooked", "in start hook");
    // The context becomes the outer message: to_string() gives "cannot start", and the chain form
    // gives "cannot start: root cause".
    if (fail_start) co_return platform::fail(platform::Error("root cause").context("cannot start"));
    co_return platform::Result<void, Error>{};
  }
  Awaitable<platform::Result<void, Error>> stop() {
    ++stops;
    if (fail_stop) co_return platform::fail(platform::Error("cannot stop"));
    co_return platform::Result<void, Error>{};
  }
};

// With no hooks and an error type that cannot occur, a failed start of this actor can only come
// from the status channel.
struct Defaults {
  using Error = actask::Infallible;
};

// Flattens the captured events, in order, to strings such as "INFO in start hook", so that one
// comparison covers level, text, order and the absence of extra events.
std::vector<std::string> messages(testing::support::ScopedCapture& capture) {
  std::vector<std::string> out;
  for (const auto& e : capture->events()) out.push_back(std::string(to_string(e.level)) + " " + e.message);
  return out;
}

TEST(StartSequence, SuccessPublishesStartedInsideItsSpan) {
  Runtime rt(2);
  testing::support::ScopedCapture capture(Level::Debug);
  auto [reporter, handler] = actask::new_task_status_pair();
  Hooked actor;
  const std::string id = "Hooked<0xa10>";
  auto r = platform::block_on(rt, actask::rt::start_task(actor, reporter, id));
  // The outer result tells whether block_on completed, the inner one whether the sequence
  // succeeded.
  ASSERT_TRUE(r.has_value() && r->has_value());
  EXPECT_EQ(handler.status(), TaskStatus::Started);
  EXPECT_EQ(messages(capture), (std::vector<std::string>{"DEBUG Starting Task Hooked<0xa10>", "INFO in start hook",
                                                         "DEBUG Task Started Hooked<0xa10>"}));
  // The hook's own event is among these three, so this also proves that the hook runs inside the
  // sequence's span.
  for (const auto& e : capture->events()) {
    ASSERT_NE(e.span, nullptr);
    EXPECT_EQ(e.span->name, "rt.start_task");
    EXPECT_EQ(e.span->fields, (std::vector<platform::tracing::Field>{{"task_id", id}}));
  }
}

TEST(StartSequence, FailuresLeaveTheStatusAlone) {
  Runtime rt(2);
  {
    testing::support::ScopedCapture capture(Level::Warn);  // no span, no debug events
    auto [reporter, handler] = actask::new_task_status_pair();
    Hooked actor{.fail_start = true};
    auto r = platform::block_on(rt, actask::rt::start_task(actor, reporter, "Hooked<0x1>")).value();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "start error: cannot start");
    // The printed error shows just the outer message; the typed alternative still holds the
    // actor's error with its root cause.
    const auto& start_error = std::get<actask::TaskError<Hooked>::StartError>(r.error().value());
    EXPECT_EQ(start_error.error.to_string_chain(), "cannot start: root cause");
    // Started is published after the hook, so a failing hook leaves the initial status in place.
    EXPECT_EQ(handler.status(), TaskStatus::Created);
    EXPECT_EQ(messages(capture), (std::vector<std::string>{"WARN Error starting Task Hooked<0x1>: cannot start"}));
    EXPECT_EQ(capture->events()[0].span, nullptr);
  }
  {
    testing::support::ScopedCapture capture(Level::Debug);
    auto [reporter, handler] = actask::new_task_status_pair();
    // Assigning an empty handler drops the only watcher, which makes the later attempt to publish
    // Started fail.
    handler = {};  // nobody listens any more
    Defaults actor;
    auto r = platform::block_on(rt, actask::rt::start_task(actor, reporter, "Defaults<0x2>")).value();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "status channel closed");
    // The "Task Started" line is missing because the sequence ends at the failed publication.
    EXPECT_EQ(messages(capture), (std::vector<std::string>{"DEBUG Starting Task Defaults<0x2>",
                                                           "WARN Error Sending Start Signal from task Defaults<0x2>"}));
  }
}

TEST(StopSequence, PublishesStoppedFirstWhateverTheHookDoes) {
  Runtime rt(2);
  {
    testing::support::ScopedCapture capture(Level::Debug);
    auto [reporter, handler] = actask::new_task_status_pair();
    Hooked actor;
    auto r = platform::block_on(rt, actask::rt::stop_task(actor, reporter, "Hooked<0x3>")).value();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(handler.status(), TaskStatus::Stopped);
    EXPECT_EQ(messages(capture),
              (std::vector<std::string>{"DEBUG Stopping task Hooked<0x3>", "DEBUG Task Hooked<0x3> stopped"}));
    // Only the first event is checked here; it is logged when the stop span is already open.
    EXPECT_EQ(capture->events()[0].span->name, "rt.stop_task");
  }
  {
    testing::support::ScopedCapture capture(Level::Warn);
    auto [reporter, handler] = actask::new_task_status_pair();
    Hooked actor{.fail_stop = true};
    auto r = platform::block_on(rt, actask::rt::stop_task(actor, reporter, "Hooked<0x4>")).value();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "stop error: cannot stop");
    EXPECT_EQ(handler.status(), TaskStatus::Stopped);  // passed through Stopped before failing
    EXPECT_EQ(messages(capture), (std::vector<std::string>{"WARN Error stopping task Hooked<0x4>: cannot stop"}));
  }
  {  // nobody listens: the stop still runs and succeeds
    testing::support::ScopedCapture capture(Level::Debug);
    auto [reporter, handler] = actask::new_task_status_pair();
    // The same loss of the watcher that fails a start is tolerated by a stop, which still calls
    // the hook once and logs no warning.
    handler = {};
    Hooked actor;
    auto r = platform::block_on(rt, actask::rt::stop_task(actor, reporter, "Hooked<0x5>")).value();
    EXPECT_TRUE(r.has_value());
    EXPECT_EQ(actor.stops, 1);
    EXPECT_TRUE(capture->events(Level::Warn).empty());
  }
}

// The sequences are lazy coroutines: calling one only builds the operation, and destroying it
// without running it must leave no trace in hooks, status or log.
TEST(Sequences, NothingHappensBeforeTheFirstRun) {
  testing::support::ScopedCapture capture(Level::Debug);
  auto [reporter, handler] = actask::new_task_status_pair();
  Hooked actor;
  const std::string id = "Hooked<0x6>";
  { auto op = actask::rt::start_task(actor, reporter, id); }
  { auto op = actask::rt::stop_task(actor, reporter, id); }
  // One sum covers both counters, since neither can go below zero.
  EXPECT_EQ(actor.starts + actor.stops, 0);
  EXPECT_EQ(handler.status(), TaskStatus::Created);
  EXPECT_TRUE(capture->events().empty());
}

}  // namespace sequences_test
