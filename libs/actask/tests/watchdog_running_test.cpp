/*
 * Runs watchdogs as real tasks on a runtime whose virtual clock moves only when a test moves it. A
 * test waits until the watchdog's timer sleeps on the clock, advances to it, and waits for the
 * next timer, which shows that the tick is finished. Notices are then counted, either in the
 * watched actor's unread queue or by an actor that runs and increments a counter. The later tests
 * cover how a run ends, through a stop or a released handle, and which metric label it counts
 * under.
 */
#include <atomic>
#include <chrono>
#include <thread>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "actask/interval_runner.h"
#include "actask/spawn.h"
#include "actask/task_end.h"
#include "actask/task_handler.h"
#include "actask/type_name.h"
#include "actask/watchdog.h"
#include "actask/watchdog_handle.h"
#include "platform/runtime.h"
#include "platform/task.h"
#include "testing/recording_metrics.h"

namespace watchdog_running_test {

using namespace std::chrono_literals;
using platform::Awaitable;
using Duration = platform::Clock::Duration;

// No test here runs this actor: its notices stay in the queue, where they can be counted. The
// handler is there so that the type can receive the message.
struct Watched {
  using Error = platform::Error;
  Awaitable<actask::HandleResult<Watched>> handle(actask::ActorTimedOut) { co_return actask::HandleResult<Watched>{}; }
};
using Dog = actask::Watchdog;

// The watchdog in its interval runner, on one worker thread so that everything the runner can do
// without waiting is done before the test moves the clock.
struct Running {
  // Declared before the runtime because the runtime is built with it. Members are destroyed in
  // reverse order, so the runtime outlives the channels, the watchdog and the join handle.
  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  platform::Runtime rt{1, clock};
  std::pair<actask::TaskHandler<Watched>, actask::TaskHandlerReceiver<Watched>> watched =
      actask::task_channel<Watched>(64);
  std::pair<actask::TaskHandler<Dog>, actask::TaskHandlerReceiver<Dog>> dog_channel =
      actask::task_channel<Dog>(actask::kWatchdogQueueCapacity);
  // Empty until start, since the time-outs differ by test and a test may queue messages for the
  // watchdog before it exists.
  std::optional<Dog> dog;
  std::string id = "Watchdog<test>";
  platform::JoinHandle<actask::RunResult<Dog>> run;

  // Empties the queue while counting, so each call reports only the notices since the one before.
  int notices() {
    int n = 0;
    while (watched.second.receiver.try_recv()) ++n;
    return n;
  }
  void start(std::optional<Duration> idle, std::optional<Duration> completion) {
    auto guard = rt.enter();
    dog.emplace(Dog::create(watched.first.sender.clone(), idle, completion).value());
    auto& side = dog_channel.second;
    run = platform::spawn_on(rt, actask::AcTaskIntervalRunner::run(*dog, side.receiver, side.stop_receiver, id));
    // Until the first timer is registered, the clock has nothing to advance to, and a tick asked
    // for too early would fail.
    ASSERT_TRUE(clock->wait_for_sleepers(1));
  }
  // Stops the watchdog and waits for its run to end, so no task outlives the runtime.
  void end() {
    ASSERT_TRUE(dog_channel.first.stop());
    auto ended = platform::block_on(rt, run.join());
    // Success has layers: the blocking wait, the join of the task, and below them the result of
    // the run itself.
    ASSERT_TRUE(ended.has_value() && ended->has_value());
    EXPECT_TRUE(ended->value().has_value());
  }
  // One tick: the clock moves to the timer, and the tick is over once the next timer waits.
  void next_tick() {
    ASSERT_TRUE(clock->advance_to_next());
    ASSERT_TRUE(clock->wait_for_sleepers(1));
  }
};

// A tenth of 15 s is 1.5 s, which the default floor raises to a 5 s tick. The ticks come at 5, 10
// and 15 s, and the last one fires because reaching the time-out is enough.
TEST(WatchdogRunning, IdleFifteenSecondsFiresAtTheThirdTick) {
  Running f;
  f.start(15s, std::nullopt);
  std::vector<int> per_tick;
  for (int i = 0; i < 3; ++i) {
    f.next_tick();
    per_tick.push_back(f.notices());
  }
  EXPECT_EQ(per_tick, (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(f.clock->elapsed(), 15s);
  f.end();
}

TEST(WatchdogRunning, APauseThroughTheHandleSuppressesFiring) {
  Running f;
  // A clone, because end() still needs the fixture's own handler to stop the watchdog.
  actask::WatchdogHandle handle(f.dog_channel.first.clone());
  // Sent before the run starts, so the pause is already waiting in the queue when the runner
  // begins.
  ASSERT_TRUE(platform::block_on(f.rt, handle.pause()).has_value());
  f.start(15s, std::nullopt);
  // Six ticks of 5 s make 30 s, twice the time-out, so an unpaused watchdog would have fired by
  // now.
  for (int i = 0; i < 6; ++i) f.next_tick();
  EXPECT_EQ(f.notices(), 0);
  f.end();
}

TEST(WatchdogRunning, ReleasingTheHandleEndsTheWatchdog) {
  Running f;
  // Moved, not cloned: a handler left in the fixture would keep the queues open and the run would
  // not end.
  actask::WatchdogHandle handle(std::move(f.dog_channel.first));
  f.start(5s, std::nullopt);
  f.next_tick();
  EXPECT_EQ(f.notices(), 1);
  handle = actask::WatchdogHandle();  // replacing it releases the only holder
  auto ended = platform::block_on(f.rt, f.run.join());
  ASSERT_TRUE(ended.has_value() && ended->has_value());
  EXPECT_TRUE(ended->value().has_value());
  // Long past several intervals, no further notice comes.
  f.clock->advance(60s);
  // Each empty coroutine is a pass through the runtime, giving any leftover work a chance to run
  // before the count.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(platform::block_on(f.rt, []() -> Awaitable<void> { co_return; }()));
  EXPECT_EQ(f.notices(), 0);
}

}  // namespace watchdog_running_test

namespace watchdog_running_test {

// A watched actor in its own run loop that records each notice.
struct Counted {
  using Error = platform::Error;
  // Shared so that a test can keep reading the count after the actor has moved into its task;
  // atomic because the two may be on different threads.
  std::shared_ptr<std::atomic<int>> timed_out = std::make_shared<std::atomic<int>>(0);
  Awaitable<actask::HandleResult<Counted>> handle(actask::ActorTimedOut) {
    ++*timed_out;
    co_return actask::HandleResult<Counted>{};
  }
};

TEST(WatchdogRunning, ASpawnedWatchdogTellsItsActorAndEndsWithItsHandle) {
  auto clock = std::make_shared<platform::VirtualClock>();
  platform::Runtime rt{1, clock};
  auto guard = rt.enter();
  auto counter = std::make_shared<std::atomic<int>>(0);
  auto watched = actask::rt::create_spawn<Counted>(16, [&](const actask::TaskHandler<Counted>&) {
    return Counted{counter};
  });
  // The completion time-out counts from construction, so the first tick, at 5 s, already reaches
  // it.
  auto dog = actask::WatchdogBuilder().completion_timeout(5s).build(watched.sender.clone());
  ASSERT_TRUE(dog.has_value());
  actask::WatchdogHandle handle = std::move(*dog).spawn();
  EXPECT_FALSE(handle.is_empty());
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  ASSERT_TRUE(clock->advance_to_next());
  ASSERT_TRUE(clock->wait_for_sleepers(1));  // the next timer: the tick is over
  // The finished tick has only queued the notice. These passes let the actor's own loop take it
  // and count it.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(platform::block_on(rt, []() -> Awaitable<void> { co_return; }()));
  EXPECT_EQ(counter->load(), 1);
  handle = actask::WatchdogHandle();
  // With its queues closed the watchdog's run ends and its timer goes with it.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (clock->sleepers() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // The wait above is bounded by real time, since the virtual clock stands still there. A timer
  // that stays fails this check instead of hanging the test.
  EXPECT_EQ(clock->sleepers(), 0u);
  // Twelve more intervals of 5 s; a surviving watchdog would raise the count above 1.
  clock->advance(60s);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(platform::block_on(rt, []() -> Awaitable<void> { co_return; }()));
  EXPECT_EQ(counter->load(), 1);
  (void)watched.stop();
}

}  // namespace watchdog_running_test

namespace watchdog_running_test {

// Stopping through the handle returns only once the watchdog's run is over, its timer with it:
// nothing of it is left on the clock.
TEST(WatchdogRunning, StoppingThroughTheHandleWaitsForItsRunToEnd) {
  auto clock = std::make_shared<platform::VirtualClock>();
  platform::Runtime rt{2, clock};
  auto guard = rt.enter();
  auto counter = std::make_shared<std::atomic<int>>(0);
  auto watched = actask::rt::create_spawn<Counted>(16, [&](const actask::TaskHandler<Counted>&) {
    return Counted{counter};
  });
  auto dog = actask::WatchdogBuilder().idle_timeout(5s).build(watched.sender.clone());
  ASSERT_TRUE(dog.has_value());
  actask::WatchdogHandle handle = std::move(*dog).spawn();
  ASSERT_TRUE(clock->wait_for_sleepers(1));

  // The sleepers are read in the same coroutine right after stop returns, so a timer that vanishes
  // a moment later is still caught. Handle and clock come in as parameters, which the coroutine
  // frame keeps, whereas captures would live in the lambda object.
  auto stopping = [](actask::WatchdogHandle* h, std::shared_ptr<platform::VirtualClock> c)
      -> Awaitable<std::size_t> {
    co_await h->stop();
    co_return c->sleepers();
  };
  auto left = platform::block_on(rt, stopping(&handle, clock));
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(*left, 0u) << "the watchdog's timer outlived its stop";
  EXPECT_TRUE(handle.is_empty());
  // Stopping an empty handle does nothing.
  ASSERT_TRUE(platform::block_on(rt, handle.stop()).has_value());

  // The actor is stopped and waited for as well, so that its task is over before the runtime goes.
  ASSERT_TRUE(watched.stop().has_value());
  ASSERT_TRUE(platform::block_on(rt, actask::wait_task_end(watched.status_handler.clone())).has_value());
}

}  // namespace watchdog_running_test

namespace watchdog_running_test {

// Initialised at namespace scope so that the recorder is in place before the tests start their
// tasks.
auto& recording = testing::support::install_recording_metrics();

// Watchdogs are one class, but their run metrics count each watched actor type apart.
TEST(WatchdogRunning, WatchdogsCountUnderTheTypeTheyWatch) {
  auto clock = std::make_shared<platform::VirtualClock>();
  platform::Runtime rt{2, clock};
  auto guard = rt.enter();
  EXPECT_EQ(actask::util::type_name_long<actask::Watchdog>(), "Watchdog");
  const metrics::Labels counted_label{{"task_type", "Watchdog<Counted>"}};
  const metrics::Labels watched_label{{"task_type", "Watchdog<Watched>"}};
  const metrics::Labels bare_label{{"task_type", "Watchdog"}};
  // The recorder is shared by the whole program and other tests run watchdogs too, so the checks
  // compare against these starting values, not against zero.
  const auto counted_before = recording.gauge("active_tasks_total", counted_label);
  const auto watched_before = recording.gauge("active_tasks_total", watched_label);
  const auto bare_before = recording.gauge("active_tasks_total", bare_label);

  auto counted = actask::rt::create_spawn<Counted>(16, [](const actask::TaskHandler<Counted>&) { return Counted{}; });
  auto watched = actask::task_channel<Watched>(16);
  // The clock is never advanced in this test, so neither watchdog ticks and the gauges change only
  // by starting and stopping.
  auto one = actask::WatchdogBuilder().idle_timeout(60s).build(counted.sender.clone());
  auto other = actask::WatchdogBuilder().idle_timeout(60s).build(watched.first.sender.clone());
  ASSERT_TRUE(one.has_value() && other.has_value());
  actask::WatchdogHandle handles[] = {std::move(*one).spawn(), std::move(*other).spawn()};
  ASSERT_TRUE(clock->wait_for_sleepers(2));  // both runs are past their start
  EXPECT_EQ(recording.gauge("active_tasks_total", counted_label), counted_before + 1);
  EXPECT_EQ(recording.gauge("active_tasks_total", watched_label), watched_before + 1);
  // The bare type name must stay untouched: a run counted under the watchdog's own long name would
  // show up here.
  EXPECT_EQ(recording.gauge("active_tasks_total", bare_label), bare_before);

  auto stopping = [](actask::WatchdogHandle* h) -> Awaitable<void> { co_await h->stop(); };
  // No further waiting is needed before reading the gauges, because stop returns only after the
  // run has ended.
  for (auto& handle : handles) ASSERT_TRUE(platform::block_on(rt, stopping(&handle)).has_value());
  EXPECT_EQ(recording.gauge("active_tasks_total", counted_label), counted_before);
  EXPECT_EQ(recording.gauge("active_tasks_total", watched_label), watched_before);

  ASSERT_TRUE(counted.stop().has_value());
  ASSERT_TRUE(platform::block_on(rt, actask::wait_task_end(counted.status_handler.clone())).has_value());
}

}  // namespace watchdog_running_test
