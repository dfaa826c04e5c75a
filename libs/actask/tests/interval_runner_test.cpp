/*
 * Runs AcTaskIntervalRunner on a virtual clock and checks in which order it serves ticks, messages
 * and stops. BasicFixture owns the clock, a runtime with one worker, both ends of the queues and a
 * ticker whose tick and handlers write to a log that the tests compare. A typical test starts the
 * run, waits until the runner sleeps on the clock, moves time on, then stops and joins. A Hold
 * message keeps a handler busy, so that time can pass and messages pile up before the runner
 * chooses again.
 */
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "actask/interval_runner.h"
#include "actask/task_handler.h"
#include "actask/type_name.h"
#include "platform/oneshot.h"
#include "platform/runtime.h"
#include "platform/task.h"
#include "testing/recording_metrics.h"

namespace interval_runner_test {

// Installed before any runner builds the process-wide counter.
testing::support::RecordingMetrics& recording = testing::support::install_recording_metrics();

using namespace std::chrono_literals;
using platform::Awaitable;
using Duration = platform::Clock::Duration;

struct Note {
  int value = 0;
};
// Holds its handler until the test sends on `open`.
struct Hold {
  // Set from inside the handler, so the test knows the runner is occupied before it moves the
  // clock.
  std::shared_ptr<std::promise<void>> entered;
  platform::oneshot::Receiver<int> open;
};

// Written on the runtime's worker and read from the test thread, hence the mutex; get returns a
// copy, so comparing needs no lock.
struct Log {
  std::mutex mutex;
  std::vector<std::string> entries;
  void add(std::string s) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(s));
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return entries;
  }
};

template <std::size_t BeforeTick>
struct BasicTicker {
  using Error = platform::Error;
  // How many waiting messages the runner may handle before a tick that is already due; with 0 the
  // tick goes first.
  static constexpr std::size_t kMessagesBeforeTick = BeforeTick;
  std::shared_ptr<Log> log = std::make_shared<Log>();
  Duration interval = 5s;
  // A positive value makes the tick itself sleep on the clock, so it takes a step of its own to
  // finish.
  Duration tick_takes = 0s;
  bool tick_fails = false;
  int intervals_asked = 0;

  Duration get_interval() const {
    // The getter is const, so the count goes through a const_cast; this is defined only as long as
    // the ticker object itself isn't const.
    ++const_cast<BasicTicker*>(this)->intervals_asked;
    return interval;
  }
  Awaitable<platform::Result<void, Error>> run_interval() {
    auto& clock = platform::current_runtime().clock();
    // Logged before the sleep, so the entry gives the time at which the tick began.
    log->add(fmt::format("tick@{}", std::chrono::duration_cast<std::chrono::seconds>(elapsed(clock)).count()));
    if (tick_takes > 0s) co_await clock.sleep_for(tick_takes);
    if (tick_fails) co_return platform::fail(platform::Error("tick failed"));
    co_return platform::Result<void, Error>{};
  }
  Awaitable<actask::HandleResult<BasicTicker>> handle(Note n) {
    log->add(fmt::format("note {}", n.value));
    co_return actask::HandleResult<BasicTicker>{};
  }
  Awaitable<actask::HandleResult<BasicTicker>> handle(Hold h) {
    h.entered->set_value();
    (void)co_await h.open.recv();
    log->add("held");
    co_return actask::HandleResult<BasicTicker>{};
  }

  // The cast throws std::bad_cast if the runtime wasn't built on a VirtualClock.
  static Duration elapsed(platform::Clock& clock) { return dynamic_cast<platform::VirtualClock&>(clock).elapsed(); }
};

using Ticker = BasicTicker<0>;

// One worker thread: whatever the runner can do without waiting is done before the test's next step.
template <class Ticker>
struct BasicFixture {
  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  platform::Runtime rt{1, clock};
  std::pair<actask::TaskHandler<Ticker>, actask::TaskHandlerReceiver<Ticker>> channel =
      actask::task_channel<Ticker>(16);
  actask::TaskHandler<Ticker>& handle = channel.first;
  actask::TaskHandlerReceiver<Ticker>& side = channel.second;
  Ticker ticker;
  std::string id = "Ticker<test>";
  // Declared last and so destroyed first, while the ticker and the queues that the run works on
  // still exist.
  platform::JoinHandle<actask::RunResult<Ticker>> run;

  void start() {
    run = platform::spawn_on(rt, actask::AcTaskIntervalRunner::run(ticker, side.receiver, side.stop_receiver, id));
  }
  actask::RunResult<Ticker> finish() {
    auto r = platform::block_on(rt, run.join());
    // The two outer results cover the join and the run's task; the RunResult inside may still hold
    // a task error, which is left for the test to judge.
    EXPECT_TRUE(r.has_value() && r->has_value()) << "the run was cancelled or faulted";
    return std::move(**r);
  }
  template <class M>
  void send(M m) {
    ASSERT_TRUE(handle.sender.envelope_sender().send(std::move(m), actask::CallerLocation::current()));
  }
  // Sends a Hold and waits until its handler runs; the returned sender releases it.
  platform::oneshot::Sender<int> hold() {
    auto entered = std::make_shared<std::promise<void>>();
    auto began = entered->get_future();
    auto [open_tx, open_rx] = platform::oneshot::channel<int>();
    send(Hold{entered, std::move(open_rx)});
    began.wait();
    return std::move(open_tx);
  }
  void step() {
    ASSERT_TRUE(clock->advance_to_next());
    // Waiting for a new sleeper lets the runner finish what the deadline released before the test
    // goes on.
    ASSERT_TRUE(clock->wait_for_sleepers(1));
  }
};

using Fixture = BasicFixture<Ticker>;

TEST(IntervalRunner, TicksComeAFixedDelayAfterTheEarlierTickEnded) {
  Fixture f;
  f.ticker.tick_takes = 2s;
  f.start();
  ASSERT_TRUE(f.clock->wait_for_sleepers(1));
  for (int i = 0; i < 6; ++i) f.step();  // three timers, each followed by its tick's sleep
  // The timer fires at 5 and the tick sleeps until 7; the next timer fires at 7 + 5 = 12 and its
  // tick ends at 14, so the third comes at 19. The six steps thus land on 5, 7, 12, 14, 19 and 21.
  EXPECT_EQ(f.ticker.log->get(), (std::vector<std::string>{"tick@5", "tick@12", "tick@19"}));
  ASSERT_TRUE(f.handle.stop());
  EXPECT_TRUE(f.finish().has_value());
}

TEST(IntervalRunner, ADueTickGoesBeforeAWaitingMessageAndOnlyOnceAfterALongHandler) {
  Fixture f;
  // The counter is shared by the whole process, so the test compares a difference: one for the
  // Hold and one for the Note.
  const auto before = recording.counter("task_messages_received_total", {{"task_type", std::string(actask::util::type_name_short<Ticker>())}});
  f.start();
  auto open = f.hold();
  f.send(Note{1});
  f.clock->advance(15s);  // three intervals pass inside the handler
  ASSERT_TRUE(std::move(open).send(0));
  ASSERT_TRUE(f.clock->wait_for_sleepers(1));  // the next timer, started after the tick
  f.step();
  // The timer due at 5 gives a single tick, logged at 15 because the handler held the runner until
  // then. Missed intervals aren't made up: the next timer starts at 15 and fires at 20.
  EXPECT_EQ(f.ticker.log->get(), (std::vector<std::string>{"held", "tick@15", "note 1", "tick@20"}));
  // Messages are counted, ticks are not.
  EXPECT_EQ(recording.counter("task_messages_received_total", {{"task_type", std::string(actask::util::type_name_short<Ticker>())}}) - before, 2u);
  ASSERT_TRUE(f.handle.stop());
  EXPECT_TRUE(f.finish().has_value());
}

// A task that asks for it has the messages already waiting handled before a due tick, at most as
// many as it names; the rest wait for the tick.
TEST(IntervalRunner, WaitingMessagesGoBeforeADueTickUpToTheTasksBound) {
  BasicFixture<BasicTicker<2>> f;
  f.start();
  auto open = f.hold();
  f.send(Note{1});
  f.send(Note{2});
  f.send(Note{3});
  f.clock->advance(5s);
  ASSERT_TRUE(std::move(open).send(0));
  ASSERT_TRUE(f.clock->wait_for_sleepers(1));  // the next timer, started after the tick
  f.step();
  // Notes 1 and 2 use up the bound of two, so the due tick runs before note 3. The next timer
  // starts at 5 and fires at 10.
  EXPECT_EQ(f.ticker.log->get(), (std::vector<std::string>{"held", "note 1", "note 2", "tick@5", "note 3", "tick@10"}));
  ASSERT_TRUE(f.handle.stop());
  EXPECT_TRUE(f.finish().has_value());
}

TEST(IntervalRunner, AStopGoesBeforeADueTickAndLeavesMessagesQueued) {
  Fixture f;
  f.start();
  auto open = f.hold();
  // The tick falls due while the handler is held, and a message and a stop join it, so on release
  // the runner must choose among all three.
  f.clock->advance(5s);
  f.send(Note{1});
  ASSERT_TRUE(f.handle.stop());
  ASSERT_TRUE(std::move(open).send(0));
  EXPECT_TRUE(f.finish().has_value());
  EXPECT_EQ(f.ticker.log->get(), (std::vector<std::string>{"held"}));
  // Finding the note still queued proves that the run ended without taking it.
  EXPECT_TRUE(f.side.receiver.try_recv().has_value());
}

TEST(IntervalRunner, AStopDuringATickLetsItFinishAndAsksForTheIntervalOnceMore) {
  Fixture f;
  f.ticker.tick_takes = 2s;
  f.start();
  ASSERT_TRUE(f.clock->wait_for_sleepers(1));
  f.step();  // the tick now sleeps
  f.send(Note{1});
  ASSERT_TRUE(f.handle.stop());
  // Ends the tick's sleep at 7s; the stop sent earlier takes effect only after that.
  ASSERT_TRUE(f.clock->advance_to_next());
  EXPECT_TRUE(f.finish().has_value());
  EXPECT_EQ(f.ticker.log->get(), (std::vector<std::string>{"tick@5"}));
  // Asked once for the first timer and once more after the tick, before the stop is acted on.
  EXPECT_EQ(f.ticker.intervals_asked, 2);
  EXPECT_TRUE(f.side.receiver.try_recv().has_value());
}

TEST(IntervalRunner, AFailingTickEndsTheRunNamingRunInterval) {
  Fixture f;
  f.ticker.tick_fails = true;
  f.start();
  ASSERT_TRUE(f.clock->wait_for_sleepers(1));
  ASSERT_TRUE(f.clock->advance_to_next());
  auto r = f.finish();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "running error handling message run_interval: tick failed");
}

TEST(IntervalRunner, EndsWhenTheClosedQueueIsDrainedOrEveryStopSenderIsGone) {
  {
    Fixture f;
    f.send(Note{1});
    f.send(Note{2});
    // Keeps the stop queue open, so the end can come only from the message queue, which is closed
    // but must be drained first.
    auto stop_holder = f.handle.stop_sender.clone();
    { auto gone = std::move(f.handle); }
    f.start();
    EXPECT_TRUE(f.finish().has_value());
    EXPECT_EQ(f.ticker.log->get(), (std::vector<std::string>{"note 1", "note 2"}));
    EXPECT_EQ(f.clock->sleepers(), 0u);  // no last tick, no timer left
  }
  {
    Fixture f;
    // The reverse case: the message queue stays open, so losing the last stop sender must end the
    // run by itself.
    auto message_holder = f.handle.sender.clone();
    f.start();
    { auto gone = std::move(f.handle); }
    EXPECT_TRUE(f.finish().has_value());
    EXPECT_TRUE(f.ticker.log->get().empty());
  }
}

}  // namespace interval_runner_test
