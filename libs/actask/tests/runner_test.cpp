/*
 * Runs the plain message loop of AcTaskRunner directly on hand-made channel ends, so that a test
 * can line up messages and stop signals before the loop begins and look at what is left in the
 * queue after it ends. Fixture owns the runtime, the actor and both sides of the channel; start()
 * puts the loop on the runtime and finish() blocks until it has returned. Tests send, start,
 * finish and then inspect, because the loop works on the fixture's own receivers while it runs.
 * The last test stands apart and checks the step rule of the backoff counter as a pure function.
 */
#include <cstdint>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "actask/catalogue.h"
#include "actask/runner.h"
#include "actask/task_handler.h"
#include "platform/runtime.h"
#include "platform/task.h"
#include "test_actors.h"
#include "testing/capturing_recorder.h"
#include "testing/recording_metrics.h"

namespace runner_test {

using namespace std::chrono_literals;
using namespace actask_test;
using platform::Runtime;
using platform::tracing::Level;

struct Fixture {
  Runtime rt{2};
  std::pair<actask::TaskHandler<Actor>, actask::TaskHandlerReceiver<Actor>> channel =
      actask::task_channel<Actor>(actask::kMockActorCapacity);
  actask::TaskHandler<Actor>& handle = channel.first;
  actask::TaskHandlerReceiver<Actor>& actor_side = channel.second;
  Actor actor;
  std::string id = actask::id(actor);

  // The loop gets the fixture's own actor and receivers, so call finish() before reading them or
  // letting the fixture go out of scope.
  platform::JoinHandle<actask::RunResult<Actor>> start() {
    return platform::spawn_on(rt, actask::AcTaskRunner::run(actor, actor_side.receiver, actor_side.stop_receiver, id));
  }
  // Two outer layers are peeled off here, one from block_on and one from the join. What comes back
  // is the run's own result, which may still hold a handler's error.
  actask::RunResult<Actor> finish(platform::JoinHandle<actask::RunResult<Actor>>& run) {
    auto r = platform::block_on(rt, run.join());
    EXPECT_TRUE(r.has_value() && r->has_value()) << "the run itself was cancelled or faulted";
    return std::move(r->value());
  }
  // ASSERT_TRUE leaves only this helper on failure; the calling test goes on.
  void send(Ping p) { ASSERT_TRUE(platform::block_on(rt, handle.sender.send(p)).value().has_value()); }
};

TEST(PlainRunner, AStopSignalIsTakenBeforeAQueuedMessage) {
  Fixture f;
  f.send(Ping{1});
  // Both the signal and the message are waiting before the loop starts, so the outcome depends on
  // the loop's priority and not on timing.
  ASSERT_TRUE(f.handle.stop());
  auto run = f.start();
  EXPECT_TRUE(f.finish(run).has_value());
  EXPECT_TRUE(f.actor.seen->pings.empty());
  EXPECT_TRUE(f.actor_side.receiver.try_recv().has_value());  // the message stays queued
}

TEST(PlainRunner, EndsWhenEveryStopSenderIsGone) {
  Fixture f;
  // This clone keeps the message queue open, so only the loss of the stop senders can end the run.
  auto keep_sending = f.handle.sender.clone();
  auto run = f.start();
  { auto gone = std::move(f.handle); }
  EXPECT_TRUE(f.finish(run).has_value());
}

TEST(PlainRunner, AClosedQueueIsDrainedInOrderThenTheRunEnds) {
  Fixture f;
  auto stop_holder = f.handle.clone();  // keeps the stop queue open
  for (int i : {1, 2, 3}) f.send(Ping{i});
  f.handle.sender = f.handle.sender.clone();  // swap in a fresh end, then drop every message sender
  { auto gone = std::move(f.handle); }
  { auto gone_too = std::move(stop_holder.sender); }
  // The one sender still alive is the stop sender in stop_holder, so the end must come from the
  // drained, closed queue.
  auto run = f.start();
  EXPECT_TRUE(f.finish(run).has_value());
  EXPECT_EQ(f.actor.seen->pings, (std::vector<int>{1, 2, 3}));
}

TEST(PlainRunner, AStopDuringAHandlerTakesEffectAfterIt) {
  Fixture f;
  auto entered = std::make_shared<std::promise<void>>();
  auto began = entered->get_future();
  auto [open_tx, open_rx] = platform::oneshot::channel<int>();
  Gate gate{entered, std::move(open_rx)};
  ASSERT_TRUE(platform::block_on(f.rt, f.handle.sender.send(std::move(gate))).value().has_value());
  f.send(Ping{2});
  auto run = f.start();
  // Without this wait the stop could arrive before the gate message is taken, and the loop would
  // then end with no handler run at all.
  ASSERT_EQ(began.wait_for(10s), std::future_status::ready);
  ASSERT_TRUE(f.handle.stop());
  ASSERT_TRUE(std::move(open_tx).send(1));
  EXPECT_TRUE(f.finish(run).has_value());
  EXPECT_EQ(f.actor.seen->pings, (std::vector<int>{1}));  // the gate's handler finished; Ping waits
  EXPECT_TRUE(f.actor_side.receiver.try_recv().has_value());
}

TEST(PlainRunner, CountsAndLogsEveryMessageAndEndsOnAFailedHandler) {
  auto& recording = testing::support::install_recording_metrics();
  // The recorder is shared by the whole process; the reset lets the test expect an absolute count
  // below.
  recording.reset();
  testing::support::ScopedCapture capture(Level::Debug);
  Fixture f;
  for (int i = 0; i < 10; ++i) f.send(Ping{i});
  ASSERT_TRUE(platform::block_on(f.rt, f.handle.sender.send(Fail{})).value().has_value());
  f.send(Ping{99});
  auto run = f.start();
  auto r = f.finish(run);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "running error handling message actask_test::Fail: handler failed");
  EXPECT_EQ(f.actor.seen->pings.size(), 10u);
  // Ten pings plus the Fail message make 11: a message is counted even when its handler fails.
  EXPECT_EQ(recording.counter("task_messages_received_total", {{"task_type", "Actor"}}), 11u);
  int received_events = 0;
  for (const auto& e : capture->events(Level::Debug, "actask::task_runner")) {
    EXPECT_EQ(e.message, "Received message in Task " + f.id);
    ++received_events;
  }
  EXPECT_EQ(received_events, 11);
  EXPECT_TRUE(f.actor_side.receiver.try_recv().has_value());  // Ping{99} was not taken
}

TEST(JobRunner, BackoffStepRule) {
  using actask::BackoffAdjustment;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t from;
    BackoffAdjustment adjustment;
    std::uint64_t to;
  };
  // The counter saturates at both ends: 0 decreased stays 0 and the maximum increased stays the
  // maximum, where plain unsigned arithmetic would wrap. Reset goes from 7 straight to 0.
  for (const Case& c : {Case{0, BackoffAdjustment::Increase, 1}, Case{0, BackoffAdjustment::Decrease, 0},
                        Case{kMax, BackoffAdjustment::Increase, kMax}, Case{7, BackoffAdjustment::Reset, 0},
                        Case{7, BackoffAdjustment::Decrease, 6}}) {
    std::uint64_t counter = c.from;
    actask::AcTaskJobRunner::calculate_backoff_iter(counter, c.adjustment);
    EXPECT_EQ(counter, c.to) << c.from << " " << static_cast<int>(c.adjustment);
  }
}

}  // namespace runner_test
