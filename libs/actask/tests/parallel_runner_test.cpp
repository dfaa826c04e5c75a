/*
 * Drives the parallel runner with a pooled actor whose handlers pause until the test releases
 * them. Fixture holds a one-thread runtime, the channel and the spawned run; hold() queues a
 * pausing message and returns the test's ends of it. A test waits for `entered` to know that a
 * handler is in progress, sends on `open` to release it, and calls finish() to take the run's
 * result. Messages may be queued before start(), which fixes what the runner finds waiting.
 */
#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bounded_wait.h"

#include "actask/parallel_runner.h"
#include "actask/task_handler.h"
#include "platform/oneshot.h"
#include "platform/runtime.h"
#include "platform/task.h"
#include "testing/recording_metrics.h"
#include "testing/capturing_recorder.h"

namespace parallel_runner_test {

// Installed before any runner builds the process-wide counter.
testing::support::RecordingMetrics& recording = testing::support::install_recording_metrics();

using platform::Awaitable;
using platform::tracing::Level;

// Holds its handler until the test sends on `open`; fails afterwards when `fail` is set.
struct Hold {
  // handle() sets this promise and `finished` once each; a second set_value on the same promise
  // would throw, so one Hold serves one handling.
  std::shared_ptr<std::promise<void>> entered;
  platform::oneshot::Receiver<int> open;
  std::shared_ptr<std::promise<void>> finished;
  bool fail = false;
};
struct Boom {};

struct Pooled {
  using Error = platform::Error;
  using RunnerErrorType = actask::AcTaskParallelRunnerError;
  // Shared between an actor and its clones, so the count read through the fixture's `actor` also
  // covers clones made by the runner.
  std::shared_ptr<std::atomic<int>> clones = std::make_shared<std::atomic<int>>(0);

  // Passes the counter on. A default-built Pooled would get a fresh counter, and the clone's own
  // clones would go uncounted.
  [[nodiscard]] Pooled clone() const {
    ++*clones;
    return Pooled{clones};
  }
  Awaitable<actask::HandleResult<Pooled>> handle(Hold h) {
    // Signals before suspending. The co_await gives the thread back, which is how a single worker
    // can have several handlers in progress.
    h.entered->set_value();
    (void)co_await h.open.recv();
    // Set before the handler returns, so its result reaches the runner some time after the test
    // sees `finished`; tests that depend on that result call settle() first.
    h.finished->set_value();
    if (h.fail) co_return platform::fail(platform::Error("late failure"));
    co_return actask::HandleResult<Pooled>{};
  }
  Awaitable<actask::HandleResult<Pooled>> handle(Boom) { co_return platform::fail(platform::Error("boom")); }
};

// The test's ends of a Hold. Sending on `open` consumes it, hence the std::move at each use.
struct Held {
  std::future<void> entered;
  std::future<void> finished;
  platform::oneshot::Sender<int> open;
};

// One worker thread, so that the test can let every pending step run before looking.
struct Fixture {
  platform::Runtime rt{1};
  std::pair<actask::TaskHandler<Pooled>, actask::TaskHandlerReceiver<Pooled>> channel =
      actask::task_channel<Pooled>(16);
  // `handle` and `side` refer into `channel`, so they must stay declared after it.
  actask::TaskHandler<Pooled>& handle = channel.first;
  actask::TaskHandlerReceiver<Pooled>& side = channel.second;
  Pooled actor;
  std::string id = "Pooled<test>";
  platform::JoinHandle<actask::RunResult<Pooled>> run;

  void start() {
    // The channel stays in the fixture, so a test can look at side.receiver for leftover messages
    // once the run is over.
    run = platform::spawn_on(rt, actask::AcTaskParallelRunner::run(actor, side.receiver, side.stop_receiver, id));
  }
  // Unwraps the time limit, then the two layers tested by the EXPECT, and returns the runner's own
  // result. A timeout throws because ASSERT macros cannot be used in a function that returns a
  // value.
  actask::RunResult<Pooled> finish() {
    auto bounded = actask::test::block_on_within(rt, run.join(), "the parallel run's end");
    if (!bounded) throw std::runtime_error("the parallel run did not end");
    auto& r = *bounded;
    EXPECT_TRUE(r.has_value() && r->has_value()) << "the run was cancelled or faulted";
    return std::move(**r);
  }
  template <class M>
  void send(M m) {
    // A failed ASSERT returns from this helper but not from the calling test, which goes on with
    // the failure recorded.
    ASSERT_TRUE(handle.sender.envelope_sender().send(std::move(m), actask::CallerLocation::current()));
  }
  Held hold(bool fail = false) {
    auto entered = std::make_shared<std::promise<void>>();
    auto finished = std::make_shared<std::promise<void>>();
    auto [open_tx, open_rx] = platform::oneshot::channel<int>();
    Held held{entered->get_future(), finished->get_future(), std::move(open_tx)};
    send(Hold{entered, std::move(open_rx), finished, fail});
    return held;
  }
  // Lets the worker run everything queued so far (a handler's last steps after it signalled).
  void settle() {
    // More than one round, since a step run in one round may queue another. It relies on the
    // single worker: with two, an empty task could finish while a handler's last steps were still
    // running on the other thread.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(platform::block_on(rt, []() -> Awaitable<void> { co_return; }()));
  }
};

TEST(ParallelRunner, HandlesMessagesAtOnceOnClonesAndReusesIdleOnes) {
  Fixture f;
  f.start();
  auto a = f.hold();
  auto b = f.hold();
  actask::test::require_ready(a.entered, "handler a entered");
  actask::test::require_ready(b.entered, "handler b entered");  // both handlers are running at the same time
  // Two messages in progress at once took two clones; the original is not counted, as clone() is
  // what raises the number.
  EXPECT_EQ(f.actor.clones->load(), 2);
  ASSERT_TRUE(std::move(a.open).send(0));
  ASSERT_TRUE(std::move(b.open).send(0));
  actask::test::require_ready(a.finished, "handler a finished");
  actask::test::require_ready(b.finished, "handler b finished");
  // Gives both handlers time to return. Otherwise message c could arrive before a clone is idle
  // again and push the count from 2 to 3.
  f.settle();
  auto c = f.hold();
  actask::test::require_ready(c.entered, "handler c entered");
  EXPECT_EQ(f.actor.clones->load(), 2);  // the third message ran on an idle clone
  ASSERT_TRUE(std::move(c.open).send(0));
  ASSERT_TRUE(f.handle.stop());
  EXPECT_TRUE(f.finish().has_value());
}

TEST(ParallelRunner, TheFirstFailureEndsTheRunAndLaterOnesAreOnlyLogged) {
  // Declared before the fixture and so destroyed after it, which keeps the capture in place while
  // the runtime shuts down.
  testing::support::ScopedCapture capture(Level::Warn);
  Fixture f;
  f.start();
  // Must be in progress before Boom is sent, so that the run ends with this handler still open.
  auto late = f.hold(/*fail=*/true);
  actask::test::require_ready(late.entered, "handler late entered");
  f.send(Boom{});
  auto r = f.finish();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(),
            "running error handling message " + std::string(actask::util::type_name_full<Boom>()) + ": boom");
  f.send(Boom{});  // not taken: the run is over
  // The held handler fails after the run has ended: nobody takes its report.
  ASSERT_TRUE(std::move(late.open).send(0));
  actask::test::require_ready(late.finished, "handler late finished");
  f.settle();
  auto warns = capture->events(Level::Warn, "actask::task_runner");
  // Boom's own error is returned as the run's result; the one warning belongs to the late failure.
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].message, "Error sending error to error channel: send failed because receiver is gone");
  // The second Boom is still in the queue.
  EXPECT_TRUE(f.side.receiver.try_recv().has_value());
}

// The message and the stop are both waiting when the run begins. Had Boom been taken first, the
// run would have ended with its error and made a clone; a clean result, no clones and Boom still
// queued show that the stop won.
TEST(ParallelRunner, AStopGoesBeforeQueuedMessages) {
  Fixture f;
  f.send(Boom{});
  ASSERT_TRUE(f.handle.stop());
  f.start();
  EXPECT_TRUE(f.finish().has_value());
  EXPECT_EQ(f.actor.clones->load(), 0);
  EXPECT_TRUE(f.side.receiver.try_recv().has_value());
}

TEST(ParallelRunner, CountsEveryMessageUnderTheActorsShortName) {
  Fixture f;
  // The counter is shared by the whole process and other tests here use the same label, so the
  // check is on the difference.
  const auto before = recording.counter("task_messages_received_total", {{"task_type", "Pooled"}});
  std::vector<Held> held;
  for (int i = 0; i < 10; ++i) held.push_back(f.hold());
  f.start();
  for (auto& h : held) {
    actask::test::require_ready(h.entered, "handler h entered");
    ASSERT_TRUE(std::move(h.open).send(0));
    actask::test::require_ready(h.finished, "handler h finished");
  }
  EXPECT_EQ(recording.counter("task_messages_received_total", {{"task_type", "Pooled"}}) - before, 10u);
  EXPECT_EQ(f.actor.clones->load(), 10);  // all ten were in handling at once
  ASSERT_TRUE(f.handle.stop());
  EXPECT_TRUE(f.finish().has_value());
}

TEST(ParallelRunner, EachMessageRunsInATaskSpanUnderTheRunnersSpan) {
  testing::support::ScopedCapture capture(Level::Debug);
  Fixture f;
  f.start();
  auto a = f.hold();
  actask::test::require_ready(a.entered, "handler a entered");
  ASSERT_TRUE(std::move(a.open).send(0));
  actask::test::require_ready(a.finished, "handler a finished");
  ASSERT_TRUE(f.handle.stop());
  EXPECT_TRUE(f.finish().has_value());
  auto debug = capture->events(Level::Debug, "actask::task_runner");
  // One message was sent, so one such line is expected.
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_EQ(debug[0].message, "Received message in Task Pooled<test>");
  // The envelope's own debug line is recorded inside the per-message span.
  bool inside = false;
  // Searches the events of all targets, since the line recorded inside the span need not come from
  // the runner. The span must carry the runner's id as its single field.
  for (const auto& e : capture->events()) {
    if (e.span && e.span->name == "Task" && e.span->fields.size() == 1 && e.span->fields[0].value == "Pooled<test>")
      inside = true;
  }
  EXPECT_TRUE(inside);
}

}  // namespace parallel_runner_test
