/*
 * Runs small coroutines on real worker threads and checks how tasks are spawned, joined, detached,
 * cancelled and woken. Time comes from a VirtualClock where a test needs timers, so a sleep ends
 * only when the test advances the clock, and wait_for_sleepers is called first to be sure the
 * tasks are suspended. Results come back to the test thread through block_on, promises or
 * channels, with ten-second limits on the promise waits. The last test adds a capturing recorder
 * to see which span is current on each side of a suspension.
 */
#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/oneshot.h"
#include "platform/queue.h"
#include "platform/runtime.h"
#include "platform/task.h"

namespace runtime_test {

using namespace std::chrono_literals;
using platform::Awaitable;
using platform::JoinError;
using platform::Runtime;

// Signals when the coroutine frame that owns it is destroyed: the task has ended for good.
struct EndSignal {
  // Shared so that a test can take the future before it moves the signal into a coroutine.
  std::shared_ptr<std::promise<void>> ended = std::make_shared<std::promise<void>>();
  EndSignal() = default;
  // A move leaves the source empty, so only the final owner signals. Passing the object into a
  // coroutine moves it more than once, and a second set_value on one promise would throw.
  EndSignal(EndSignal&& o) noexcept : ended(std::move(o.ended)) {}
  ~EndSignal() {
    if (ended) ended->set_value();
  }
};

TEST(Runtime, DroppingAHandleCancelsATaskWaitingOnATimer) {
  auto clock = std::make_shared<platform::VirtualClock>();
  Runtime rt(2, clock);
  auto after_wait = std::make_shared<std::atomic<bool>>(false);
  EndSignal end;
  // Taken before the move below, which leaves end.ended null.
  auto ended = end.ended->get_future();
  {
    // State is passed as parameters, which are stored in the coroutine frame. Captures would stay
    // in the closure and dangle if the frame outlived it. The unused EndSignal is there only to be
    // destroyed with the frame.
    auto body = [](std::shared_ptr<std::atomic<bool>> flag, [[maybe_unused]] EndSignal e) -> Awaitable<void> {
      co_await platform::sleep_for(1s);
      flag->store(true);
    };
    auto handle = platform::spawn_on(rt, body(after_wait, std::move(end)));
    ASSERT_TRUE(clock->wait_for_sleepers(1));
  }  // released without detach
  ASSERT_EQ(ended.wait_for(10s), std::future_status::ready);
  // Cancellation also takes the timer off the clock; advancing well past its 1s deadline then
  // wakes nothing.
  EXPECT_EQ(clock->sleepers(), 0u);
  clock->advance(5s);
  EXPECT_FALSE(after_wait->load());
}

TEST(Runtime, DetachedTaskRunsToItsEnd) {
  Runtime rt(2);
  auto [tx, rx] = platform::oneshot::channel<int>();
  auto done = std::make_shared<std::promise<int>>();
  auto body = [](platform::oneshot::Receiver<int> r, std::shared_ptr<std::promise<int>> d) -> Awaitable<void> {
    auto v = co_await r.recv();
    d->set_value(v.value_or(-1));
  };
  // The handle is a temporary, so without detach its release at the end of this statement would
  // cancel the task.
  std::move(platform::spawn_on(rt, body(std::move(rx), done))).detach();
  // The send may come before or after the task reaches recv; either order must deliver the 7.
  ASSERT_TRUE(std::move(tx).send(7).has_value());
  auto f = done->get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(f.get(), 7);
}

TEST(Runtime, JoinGivesTheValueOrJoinErrorForFaultsAndCancellation) {
  auto clock = std::make_shared<platform::VirtualClock>();
  Runtime rt(2, clock);
  auto result = platform::block_on(rt, [](Runtime& r) -> Awaitable<std::string> {
    auto ok = platform::spawn_on(r, []() -> Awaitable<int> { co_return 42; }());
    auto faulty = platform::spawn_on(r, []() -> Awaitable<int> {
      throw std::runtime_error("boom");
      // Never reached, but a co_return is what makes this lambda a coroutine. Without it the
      // exception would escape from the call itself, before spawn_on had a task to record it in.
      co_return 0;
    }());
    auto sleeper = platform::spawn_on(r, []() -> Awaitable<int> {
      co_await platform::sleep_for(1h);
      co_return 1;
    }());
    // The clock is never advanced, so the sleeper cannot finish by itself and the outcome does not
    // depend on when the abort lands.
    sleeper.abort();
    auto a = co_await ok.join();
    auto b = co_await faulty.join();
    auto c = co_await sleeper.join();
    if (!a || *a != 42) co_return "ok task lost its value";
    if (b || c) co_return "abnormal end reported as success";
    co_return std::string(to_string(b.error())) + "|" + std::string(to_string(c.error()));
  }(rt));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, "join error|join error");
}

TEST(Runtime, SpawnReturnsBeforeTheTaskRuns) {
  Runtime rt(1);  // the only worker is busy with the spawner, so nothing else can run meanwhile
  auto result = platform::block_on(rt, []() -> Awaitable<bool> {
    auto ran = std::make_shared<std::atomic<bool>>(false);
    // This closure is a temporary that is gone by the time the task first runs, so the flag has to
    // be a parameter and not a capture.
    auto h = platform::spawn([](std::shared_ptr<std::atomic<bool>> f) -> Awaitable<void> {
      f->store(true);
      co_return;
    }(ran));
    // Read with no suspension since the spawn, so the sole worker cannot have switched to the new
    // task.
    const bool ran_at_spawn = ran->load();
    // Suspending here frees the worker, which can then run the child.
    auto joined = co_await h.join();
    co_return !ran_at_spawn && joined.has_value() && ran->load();
  }());
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(*result);
}

TEST(Runtime, AwaitedHandleReleasedLaterHasNoEffect) {
  Runtime rt(2);
  auto result = platform::block_on(rt, []() -> Awaitable<int> {
    auto h = platform::spawn([]() -> Awaitable<int> { co_return 5; }());
    auto v = co_await h.join();
    // The handle is released when this frame ends, after its task was already joined.
    co_return v.value_or(-1);
  }());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 5);
}

TEST(Runtime, WorkerThreadsAreInsideTheirRuntimeAndEnterGuardRestores) {
  Runtime rt(2);
  EXPECT_EQ(Runtime::current(), nullptr);
  {
    auto guard = rt.enter();
    EXPECT_EQ(Runtime::current(), &rt);
  }
  EXPECT_EQ(Runtime::current(), nullptr);
  // The coroutine runs on a worker, so it sees the runtime although the test thread is outside it
  // again.
  auto inside = platform::block_on(rt, []() -> Awaitable<Runtime*> { co_return Runtime::current(); }());
  ASSERT_TRUE(inside.has_value());
  EXPECT_EQ(*inside, &rt);
}

TEST(VirtualClockTest, SleepersWakeInDeadlineOrderAndOnlyWhenTimeMoves) {
  auto clock = std::make_shared<platform::VirtualClock>();
  Runtime rt(2, clock);
  auto [tx, rx] = platform::queue::channel<int>(10);
  // Spawned out of deadline order, so that arrival as 10, 20, 30 can only come from the clock.
  for (int ms : {30, 10, 20}) {
    auto body = [](platform::queue::Sender<int> out, int d) -> Awaitable<void> {
      co_await platform::sleep_for(std::chrono::milliseconds(d));
      (void)out.try_send(d);
    };
    std::move(platform::spawn_on(rt, body(tx.clone(), ms))).detach();
  }
  // Drops the test's own sender. The remaining clones die with their tasks, which lets the last
  // recv report the end of the channel.
  tx = {};
  // All three sleeps must be armed before time moves; one armed later would count its delay from a
  // later start.
  ASSERT_TRUE(clock->wait_for_sleepers(3));
  EXPECT_FALSE(rx.try_recv().has_value());
  clock->advance(15ms);
  EXPECT_EQ(platform::block_on(rt, rx.recv()).value(), std::optional<int>(10));
  EXPECT_EQ(clock->sleepers(), 2u);
  // Undoes the 15ms advance to recover the starting instant, from which the deadlines at 10, 20
  // and 30ms are counted.
  const auto start = clock->now() - 15ms;
  EXPECT_EQ(clock->armed_at(start + 20ms), 1u);
  EXPECT_EQ(clock->armed_at(start + 10ms), 0u);  // passed already
  EXPECT_EQ(clock->armed_at(start + 25ms), 0u);
  for (int expected : {20, 30}) {
    // Jumps straight to the nearest deadline: from 15ms to 20ms, then to 30ms, which gives the
    // elapsed total below.
    ASSERT_TRUE(clock->advance_to_next());
    EXPECT_EQ(platform::block_on(rt, rx.recv()).value(), std::optional<int>(expected));
  }
  EXPECT_EQ(clock->elapsed(), 30ms);
  EXPECT_FALSE(clock->advance_to_next());
  EXPECT_EQ(platform::block_on(rt, rx.recv()).value(), std::nullopt);
}

}  // namespace runtime_test

#include "platform/in_span.h"
#include "testing/capturing_recorder.h"

namespace runtime_test {

TEST(InSpan, TheSpanIsCurrentWheneverTheBodyRunsAndOnlyThen) {
  using platform::tracing::current_span;
  // Declared before the runtime and so destroyed after it: the capture outlasts the worker
  // threads.
  testing::support::ScopedCapture capture(platform::tracing::Level::Debug);
  auto clock = std::make_shared<platform::VirtualClock>();
  Runtime rt(2, clock);
  auto span = platform::tracing::make_span("request");
  auto h = platform::spawn_on(rt, [](platform::tracing::SpanRef s) -> Awaitable<bool> {
    auto body = []() -> Awaitable<int> {
      TAVRIX_INFO("test", "before");
      co_await platform::sleep_for(10ms);  // resumes on some worker thread
      TAVRIX_INFO("test", "after");
      co_return 3;
    };
    const bool none_before = current_span() == nullptr;
    const int v = co_await platform::in_span(s, body());
    // The span must be gone again here, although this coroutine was resumed after the body had
    // slept.
    co_return none_before && v == 3 && current_span() == nullptr;
  }(span));
  // The first event is already recorded once the sleeper is armed, so advancing now separates the
  // two events by a real suspension.
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(10ms);
  auto ok = platform::block_on(rt, h.join());
  ASSERT_TRUE(ok.has_value() && ok->has_value());
  EXPECT_TRUE(**ok);
  auto events = capture->events(platform::tracing::Level::Info, "test");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].span, span);
  // Logged after the resumption, so the span has to be set again for it and not just left over
  // from the first run.
  EXPECT_EQ(events[1].span, span);
}

}  // namespace runtime_test
