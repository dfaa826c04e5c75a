/*
 * Drives a watchdog by hand, without its runner: a test advances the virtual clock, passes
 * messages straight to the handlers and calls the interval step itself, so everything happens at a
 * known instant. What the watchdog decided is read from the watched actor's queue and from the
 * captured log lines. The idle and completion clocks both begin at construction and differ in what
 * restarts them, which most of the cases turn on. The builder's checks, the notice callback and
 * the handle are tested separately.
 */
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "actask/caller_location.h"
#include "actask/envelope.h"
#include "actask/task_handler.h"
#include "actask/watchdog.h"
#include "actask/watchdog_handle.h"
#include "platform/runtime.h"
#include "platform/task.h"
#include "testing/capturing_recorder.h"

namespace watchdog_test {

using namespace std::chrono_literals;
using platform::Awaitable;
using platform::Runtime;
using platform::VirtualClock;
using platform::tracing::Level;
using Duration = platform::Clock::Duration;

// The watched actor: only its queue matters here; the tests count the notices in it.
struct Watched {
  using Error = platform::Error;
  Awaitable<actask::HandleResult<Watched>> handle(actask::ActorTimedOut) { co_return actask::HandleResult<Watched>{}; }
};
using Dog = actask::Watchdog;

// The clock comes first because the runtime is built with it, and the queue of 64 leaves ample
// room, so a missing notice means that none was sent.
struct Fixture {
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  Runtime rt{1, clock};
  std::pair<actask::TaskHandler<Watched>, actask::TaskHandlerReceiver<Watched>> watched =
      actask::task_channel<Watched>(64);

  // Time counts from this call: whatever a test advances afterwards is idle and running time for
  // the new watchdog.
  Dog make(std::optional<Duration> idle, std::optional<Duration> completion) {
    auto guard = rt.enter();
    auto dog = Dog::create(watched.first.sender.clone(), idle, completion);
    EXPECT_TRUE(dog.has_value());
    return std::move(*dog);
  }
  // One interval step, which must succeed whether or not it sends a notice, and even when the
  // notice is refused.
  void tick(Dog& dog) { ASSERT_TRUE(platform::block_on(rt, dog.run_interval()).value().has_value()); }
  // Calls the handler directly, past the watchdog's queue, so the message has taken effect when
  // this returns.
  template <class M>
  void deliver(Dog& dog, M message) {
    ASSERT_TRUE(platform::block_on(rt, dog.handle(message)).value().has_value());
  }
  // Notices that reached the watched actor since the last call.
  int notices() {
    int n = 0;
    while (watched.second.receiver.try_recv()) ++n;
    return n;
  }
};

// A row expects either an interval or an error text, never both.
struct IntervalCase {
  std::optional<Duration> idle;
  std::optional<Duration> completion;
  std::optional<Duration> interval;  // nothing: building fails with `error`
  std::string error;
  std::optional<Duration> floor = std::nullopt;  // nothing: the builder's default
};

TEST(Watchdog, BuildingChecksTheTimeoutsAndDerivesTheTickInterval) {
  // The tick is a tenth of the idle time-out, or of the completion one when no idle is given, but
  // not below the floor, 5 s by default. So 75 s gives 7.5 s, 15 s gives 1.5 s raised to 5 s, and
  // 60 s with 600 s gives 6 s. With a 100 ms floor, 2 s gives 200 ms. Equal time-outs are
  // accepted; only an idle one above the completion one is refused.
  const std::vector<IntervalCase> cases = {
      {std::nullopt, std::nullopt, std::nullopt, "no timeout provided"},
      {30s, 20s, std::nullopt, "idle timeout must be smaller than completion one"},
      {30s, 30s, 5s, ""},
      {15s, std::nullopt, 5s, ""},
      {30s, std::nullopt, 5s, ""},
      {60s, std::nullopt, 6s, ""},
      {120s, std::nullopt, 12s, ""},
      {std::nullopt, 120s, 12s, ""},
      {std::nullopt, 15s, 5s, ""},
      {60s, 600s, 6s, ""},
      {2s, std::nullopt, 5s, ""},
      {75s, std::nullopt, 7500ms, ""},
      // A lowered floor lets shortened time-outs tick at a tenth; a raised one holds ticks back.
      {2s, std::nullopt, 200ms, "", 100ms},
      {std::nullopt, 3s, 500ms, "", 500ms},
      {60s, std::nullopt, 6s, "", 1s},
      {60s, std::nullopt, 10s, "", 10s},
      {30s, 20s, std::nullopt, "idle timeout must be smaller than completion one", 1s},
  };
  Fixture f;
  for (const auto& c : cases) {
    actask::WatchdogBuilder builder;
    // The setters consume the builder, so each result is assigned back. A value the row leaves out
    // is never set, which keeps the builder's default in play.
    if (c.idle) builder = std::move(builder).idle_timeout(*c.idle);
    if (c.completion) builder = std::move(builder).completion_timeout(*c.completion);
    if (c.floor) builder = std::move(builder).tick_floor(*c.floor);
    auto guard = f.rt.enter();
    auto dog = std::move(builder).build(f.watched.first.sender.clone());
    if (c.interval) {
      ASSERT_TRUE(dog.has_value()) << dog.error().to_string();
      EXPECT_EQ(dog->get_interval(), *c.interval);
    } else {
      ASSERT_FALSE(dog.has_value());
      EXPECT_EQ(dog.error().to_string(), c.error);
    }
  }
}

TEST(Watchdog, IdleTimeoutFiresOnceReachedAndAgainAtEveryTick) {
  Fixture f;
  testing::support::ScopedCapture capture(Level::Info);
  auto dog = f.make(15s, std::nullopt);
  std::vector<int> per_tick;
  for (int i = 0; i < 4; ++i) {
    f.clock->advance(5s);
    f.tick(dog);
    per_tick.push_back(f.notices());
  }
  // The ticks fall at 5, 10, 15 and 20 s. Firing does not restart the idle clock, so the next tick
  // fires again and its log line names the longer time.
  EXPECT_EQ(per_tick, (std::vector<int>{0, 0, 1, 1}));
  auto lines = capture->events(Level::Info, actask::kWatchdogTarget);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].message, "Stopping actor as it's been idle for 15s");  // the measured idle time
  EXPECT_EQ(lines[1].message, "Stopping actor as it's been idle for 20s");
}

TEST(Watchdog, ProgressKeepsAnIdleWatchdogQuietButNotACompletionOne) {
  Fixture f;
  testing::support::ScopedCapture capture(Level::Info);
  auto idle = f.make(15s, std::nullopt);
  auto completion = f.make(std::nullopt, 30s);
  int idle_notices = 0;
  std::vector<int> completion_ticks;
  // Both watchdogs notify the same queue, so it is drained after each one's tick to tell their
  // notices apart. Progress comes every 10 s and before the tick, so the idle time seen is 0 or 5
  // s, well under 15 s. The completion clock ignores progress and fires at 30 s and at every tick
  // after it.
  for (int second = 5; second <= 60; second += 5) {
    f.clock->advance(5s);
    if (second % 10 == 0) {
      f.deliver(idle, actask::ActorProgressed{});
      f.deliver(completion, actask::ActorProgressed{});
    }
    f.tick(idle);
    idle_notices += f.notices();
    f.tick(completion);
    if (f.notices() > 0) completion_ticks.push_back(second);
  }
  EXPECT_EQ(idle_notices, 0);
  EXPECT_EQ(completion_ticks, (std::vector<int>{30, 35, 40, 45, 50, 55, 60}));
  // The completion line names the configured time-out, however late the tick.
  for (const auto& e : capture->events(Level::Info, actask::kWatchdogTarget)) {
    EXPECT_EQ(e.message, "Stopping actor as it hasn't finished after 30s");
  }
}

TEST(Watchdog, PauseSuppressesFiringAndResumeRestartsOnlyTheIdleClock) {
  Fixture f;
  // Both time-outs are set and both pass during the 100 s pause, so the silence shows that neither
  // check runs while paused.
  auto dog = f.make(15s, 40s);
  f.deliver(dog, actask::Pause{});
  f.deliver(dog, actask::Pause{});  // pausing twice is harmless
  for (int i = 0; i < 20; ++i) {
    f.clock->advance(5s);
    f.tick(dog);
  }
  EXPECT_EQ(f.notices(), 0);
  f.deliver(dog, actask::ActorProgressed{});  // accepted while paused, checks stay off
  f.clock->advance(5s);
  f.tick(dog);
  EXPECT_EQ(f.notices(), 0);

  f.deliver(dog, actask::Resume{});
  EXPECT_FALSE(dog.paused());
  // 105 s since construction: the completion check fires at once; the idle clock counts from Resume.
  f.clock->advance(5s);
  f.tick(dog);
  // The idle time is only 5 s here, so this single notice comes from the completion check.
  EXPECT_EQ(f.notices(), 1);
}

// Progress counts from when it was reported, not from when the watchdog got to it; an older stamp
// than the progress already counted does not move the idle start back.
TEST(Watchdog, StampedProgressCountsFromItsStamp) {
  struct Row {
    const char* label;
    bool resume;
  };
  for (const Row row : {Row{"progress", false}, Row{"resume", true}}) {
    SCOPED_TRACE(row.label);
    // A fresh fixture for each row, so both start with an unused clock and an empty queue.
    Fixture f;
    auto dog = f.make(15s, std::nullopt);
    const auto start = f.clock->now();
    f.clock->advance(5s);
    const auto reported = f.clock->now();
    f.clock->advance(3s);  // the message waited in the watchdog's queue meanwhile
    if (row.resume) {
      // Paused first, so that the resume has a pause to end.
      f.deliver(dog, actask::Pause{});
      f.deliver(dog, actask::Resume{reported});
    } else {
      f.deliver(dog, actask::ActorProgressed{reported});
    }
    // The stamp is at 5 s and the message is handled at 8 s. Were the idle start moved back to 0
    // by this older report, the tick at 19 s would fire; were it counted from 8 s, the tick at 20
    // s would stay silent.
    f.deliver(dog, actask::ActorProgressed{start});  // late and older: ignored
    f.clock->advance(11s);  // 14 s after the stamp
    f.tick(dog);
    EXPECT_EQ(f.notices(), 0);
    f.clock->advance(1s);  // 15 s after the stamp, 12 s after the watchdog handled it
    f.tick(dog);
    EXPECT_EQ(f.notices(), 1);
  }
}

TEST(Watchdog, BothTimeoutsExceededGiveOnlyTheIdleNotice) {
  Fixture f;
  testing::support::ScopedCapture capture(Level::Info);
  // At 25 s both limits of 20 s are passed. The idle check takes precedence, and a tick sends at
  // most one notice.
  auto dog = f.make(20s, 20s);
  f.clock->advance(25s);
  f.tick(dog);
  EXPECT_EQ(f.notices(), 1);
  auto lines = capture->events(Level::Info, actask::kWatchdogTarget);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "Stopping actor as it's been idle for 25s");
}

TEST(Watchdog, StartRestartsTheIdleClockButNotTheCompletionClock) {
  Fixture f;
  auto idle = f.make(15s, std::nullopt);
  auto completion = f.make(std::nullopt, 15s);
  f.clock->advance(10s);
  // Both are started at 10 s and ticked at 15 s. The idle one then sees 5 s and stays quiet, while
  // the completion one still counts from construction and sees its full 15 s.
  ASSERT_TRUE(platform::block_on(f.rt, idle.start()).value().has_value());
  ASSERT_TRUE(platform::block_on(f.rt, completion.start()).value().has_value());
  f.clock->advance(5s);
  f.tick(idle);
  EXPECT_EQ(f.notices(), 0);
  f.tick(completion);
  EXPECT_EQ(f.notices(), 1);
}

TEST(Watchdog, ANoticeRefusedByAFullQueueIsOfferedAgainAtTheNextTick) {
  Fixture f;
  auto [tx, rx] = actask::task_channel<Watched>(0);  // holds one notice, then refuses
  auto guard = f.rt.enter();
  auto dog = Dog::create(tx.sender.clone(), 5s, std::nullopt).value();
  for (int i = 0; i < 3; ++i) {
    f.clock->advance(5s);
    // Each tick must succeed even when the queue refuses the notice: a full queue is no error for
    // the watchdog.
    f.tick(dog);
  }
  EXPECT_TRUE(rx.receiver.try_recv());
  EXPECT_FALSE(rx.receiver.try_recv());  // the later two were dropped silently
  // A refused notice is not kept for later. This one is sent only because the next tick finds the
  // time-out still exceeded and the queue has room again.
  f.clock->advance(5s);
  f.tick(dog);
  EXPECT_TRUE(rx.receiver.try_recv());
}

// The notice comes from the watchdog's own stop, whatever the actor type: one watchdog run for all.
TEST(Watchdog, TheNoticeReachesTheActorAsSentFromTheWatchdogsStop) {
  Fixture f;
  auto dog = f.make(5s, std::nullopt);
  f.clock->advance(5s);
  f.tick(dog);
  auto received = f.watched.second.receiver.try_recv();
  ASSERT_TRUE(received);
  actask::BoxedEnvelope<Watched>& envelope = *received;
  using Notice = actask::Envelope<actask::ActorTimedOut, Watched>;
  // Must hold before the cast below, which is valid only if the envelope really carries this
  // message type.
  ASSERT_EQ(envelope->type_id(), typeid(Notice));
  const std::string_view sender = static_cast<const Notice&>(*envelope).location().function_name();
  // Searched for, not compared whole, because compilers spell the rest of a function's name
  // differently.
  EXPECT_NE(sender.find("actask::Watchdog::stop_actor"), std::string_view::npos) << sender;
  EXPECT_EQ(f.notices(), 0);
}

TEST(Watchdog, TheNoticeToAnActorSaysWhetherItsQueueTookIt) {
  auto [tx, rx] = actask::task_channel<Watched>(0);  // holds one notice, then refuses
  Dog::Notice notice = Dog::notice_to(tx.sender.clone());
  const auto here = actask::CallerLocation::current();
  // The callback's answer follows the queue: true when the notice went in, false when there was no
  // room or no receiver. It can be called again after a refusal.
  EXPECT_TRUE(notice(here));
  EXPECT_FALSE(notice(here));  // full
  ASSERT_TRUE(rx.receiver.try_recv());
  EXPECT_TRUE(notice(here));  // room again
  { [[maybe_unused]] auto released = std::move(rx); }
  // The receiver was destroyed at the end of the block above, which closes the queue for good.
  EXPECT_FALSE(notice(here));  // nobody receives any more
}

TEST(Watchdog, BuildingWithoutANoticeFails) {
  Fixture f;
  auto guard = f.rt.enter();
  // The time-out is a valid one, so the error can come only from the empty callback.
  auto dog = Dog::create(Dog::Notice{}, 15s, std::nullopt);
  ASSERT_FALSE(dog.has_value());
  EXPECT_EQ(dog.error().to_string(), "no actor to notify");
}

TEST(Watchdog, DurationTextTrimsTheFraction) {
  const std::vector<std::pair<Duration, std::string>> cases = {
      {15s, "15s"}, {60004200us, "60.0042s"}, {1500ms, "1.5s"}, {1ns, "0.000000001s"}, {0s, "0s"}};
  // Trailing zeros of the fraction are dropped, down to nanoseconds: 60004200 us is 60.0042 s.
  // When no fraction is left the point goes too, as in "15s".
  for (const auto& [d, text] : cases) EXPECT_EQ(actask::watchdog_detail::duration_text(d), text);
}

TEST(WatchdogHandle, AnEmptyHandleDoesNothing) {
  Runtime rt{1};
  actask::WatchdogHandle handle;
  EXPECT_TRUE(handle.is_empty());
  // Every call completes with success although there is no watchdog to receive anything, so
  // callers need not test for an empty handle first.
  EXPECT_TRUE(platform::block_on(rt, handle.report_progress()).has_value());
  EXPECT_TRUE(platform::block_on(rt, handle.pause()).has_value());
  EXPECT_TRUE(platform::block_on(rt, handle.resume()).has_value());
}

TEST(WatchdogHandle, MessagesBeyondAFullQueueAreDroppedWithoutWaiting) {
  Runtime rt{1};
  // The receiving end is held but not read during the reports, so the queue is open and can only
  // fill up.
  auto [handler, side] = actask::task_channel<Dog>(actask::kWatchdogQueueCapacity);
  actask::WatchdogHandle handle(std::move(handler));
  // Nobody reads, so a report that waited for room would block here for good. The count of 20 has
  // to stay above the capacity plus one, or nothing would be dropped.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(platform::block_on(rt, handle.report_progress()).has_value());
  int queued = 0;
  while (side.receiver.try_recv()) ++queued;
  EXPECT_EQ(queued, static_cast<int>(actask::kWatchdogQueueCapacity) + 1);  // one end may exceed by one
}

}  // namespace watchdog_test
