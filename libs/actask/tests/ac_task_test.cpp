/*
 * Checks the texts of the error types, the default start, stop and error hooks, and how raw
 * spawned tasks report their end. The small actor structs each set up one case, and the hook tests
 * pass them straight to the actask functions, with no queue or runner between. Where something
 * must be awaited, a test builds a Runtime and blocks on it, with a ScopedCapture opened
 * beforehand if it also checks the recorded events.
 */
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "actask/ac_task.h"
#include "actask/errors.h"
#include "actask/runtime.h"
#include "platform/runtime.h"
#include "testing/capturing_recorder.h"
#include "watchdog_stand_in.h"

namespace ac_task_test {

using actask::TaskError;
using platform::Awaitable;
using platform::Runtime;
using platform::tracing::Level;

// Defines no hooks, so calls fall back on the defaults. The resource is shared so that a test can
// watch through a weak_ptr when the actor is destroyed.
struct Plain {
  using Error = platform::Error;
  int state = 1;
  std::shared_ptr<int> resource = std::make_shared<int>(0);
};

struct Dealer {
  using Error = actask::Infallible;
};

// RunnerErrorType replaces the error that RunningError carries; without it, as in Plain, that
// error is actask::RunnerError.
struct Parallel {
  using Error = platform::Error;
  using RunnerErrorType = actask::AcTaskParallelRunnerError;
};

struct Respawning {
  using Error = platform::Error;
  int generation = 0;
  // Takes the actor by value and hands the same one back with generation raised, so a test can
  // tell that this hook ran and how often.
  static Awaitable<actask::OnError<Respawning>> on_error(Respawning self, TaskError<Respawning>) {
    ++self.generation;
    co_return actask::OnError<Respawning>::respawn(std::move(self));
  }
};

TEST(TaskErrorText, EveryCaseDisplaysAsItsTable) {
  using E = TaskError<Plain>;
  const platform::Error t("T");
  EXPECT_EQ(E(E::StartError{t}).to_string(), "start error: T");
  // The name is printed verbatim, whether it is a hook such as run_interval or a qualified message
  // type.
  EXPECT_EQ(E(E::RunningErrorHandlingMessage{"run_interval", t}).to_string(),
            "running error handling message run_interval: T");
  EXPECT_EQ(E(E::RunningErrorHandlingMessage{"actask::watchdog::ActorTimedOut", t}).to_string(),
            "running error handling message actask::watchdog::ActorTimedOut: T");
  EXPECT_EQ(E(E::StopError{t}).to_string(), "stop error: T");
  EXPECT_EQ(E(E::StatusChannelClosed{}).to_string(), "status channel closed");
  EXPECT_EQ(E(E::RunningError{actask::RunnerError{}}).to_string(), "running error: runner error");
  using P = TaskError<Parallel>;
  EXPECT_EQ(P(P::RunningError{actask::AcTaskParallelRunnerError{}}).to_string(),
            "running error: error channel is closed");
  // The outermost text of a free-form error is what shows.
  EXPECT_EQ(E(E::StartError{platform::Error("root").context("outer")}).to_string(), "start error: outer");
}

TEST(TaskErrorText, AnInfallibleActorAdmitsOnlyTheCasesWithoutItsError) {
  using D = TaskError<Dealer>;
  // No Infallible value can be made, so the three cases that carry one can never be built.
  static_assert(!std::is_default_constructible_v<actask::Infallible>);
  static_assert(!std::is_constructible_v<actask::Infallible, int>);
  static_assert(!std::is_default_constructible_v<D::StartError>);
  EXPECT_EQ(D(D::StatusChannelClosed{}).to_string(), "status channel closed");
  EXPECT_EQ(D(D::RunningError{actask::RunnerError{}}).to_string(), "running error: runner error");
}

TEST(SendErrorText, EmptyAndErr) {
  auto empty = actask::SendError::empty();
  EXPECT_TRUE(empty.is_empty());
  EXPECT_EQ(empty.to_string(), "empty");
  EXPECT_EQ(empty.debug(), "Empty");
  EXPECT_EQ(empty.cause(), std::nullopt);
  auto full = actask::SendError::err(platform::Error("send failed because channel is full"));
  EXPECT_FALSE(full.is_empty());
  EXPECT_EQ(full.to_string(), "send failed because channel is full");
  EXPECT_EQ(full.debug(), "Err(send failed because channel is full)");
  EXPECT_EQ(full.cause(), std::nullopt);
  // Each context adds a layer: to_string shows the outermost and cause() the one beneath. The
  // unwrapped error above has nothing beneath, hence nullopt.
  auto wrapped = actask::SendError::err(platform::Error("inner").context("outer"));
  EXPECT_EQ(wrapped.to_string(), "outer");
  EXPECT_EQ(wrapped.cause(), std::optional<std::string>("inner"));
  EXPECT_EQ(to_string(actask::JoinError{}), "join error");
  EXPECT_EQ(to_string(actask::RunnerError{}), "runner error");
  EXPECT_EQ(to_string(actask::AcTaskParallelRunnerError{}), "error channel is closed");
}

TEST(DefaultHooks, StartAndStopSucceedAtOnceWithoutEventsOrChanges) {
  // Capturing from Debug upwards makes the empty event list below cover debug output as well as
  // warnings.
  testing::support::ScopedCapture capture(Level::Debug);
  Runtime rt(1);
  auto r = platform::block_on(rt, []() -> Awaitable<bool> {
    Plain p;
    auto s = co_await actask::start(p);
    auto t = co_await actask::stop(p);
    // An unchanged state shows that the hooks left the actor alone, not merely that they reported
    // success.
    co_return s.has_value() && t.has_value() && p.state == 1;
  }());
  // The outer result tells whether the coroutine ran to its end; the bool inside is its verdict.
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(*r);
  EXPECT_TRUE(capture->events().empty());
}

TEST(DefaultHooks, OnErrorWarnsOnceNamingTheActorThenDies) {
  testing::support::ScopedCapture capture(Level::Warn);
  Runtime rt(1);
  Plain p;
  // A weak_ptr doesn't keep the resource alive. As p is moved into on_error, expiry proves that
  // nothing, the returned decision included, still holds the actor.
  std::weak_ptr<int> resource = p.resource;
  auto decision = platform::block_on(
      rt, actask::on_error(std::move(p), TaskError<Plain>(TaskError<Plain>::StopError{platform::Error("disk gone")})));
  ASSERT_TRUE(decision.has_value());
  EXPECT_TRUE(decision->is_die());
  EXPECT_TRUE(resource.expired());  // the actor was released
  auto warns = capture->events(Level::Warn);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].target, "actask::task");
  // The address in the name differs between runs, so just the fixed start and end of the message
  // are compared.
  EXPECT_TRUE(warns[0].message.starts_with("Task Plain<0x")) << warns[0].message;
  EXPECT_TRUE(warns[0].message.ends_with("> will die because of error: stop error: disk gone")) << warns[0].message;

  // A watchdog is named by its short type name.
  capture->clear();
  using W = actask::watchdog::Watchdog;
  (void)platform::block_on(rt, actask::on_error(W{}, TaskError<W>(TaskError<W>::StatusChannelClosed{})));
  ASSERT_EQ(capture->events(Level::Warn).size(), 1u);
  EXPECT_TRUE(capture->events(Level::Warn)[0].message.starts_with("Task Watchdog<0x"));
}

TEST(DefaultHooks, OnErrorRecordsNothingWhenWarningsAreOff) {
  // A warning lies below this threshold. The decision and the release of the actor must be the
  // same whether or not the warning is recorded.
  testing::support::ScopedCapture capture(Level::Error);
  Runtime rt(1);
  Plain p;
  std::weak_ptr<int> resource = p.resource;
  auto decision = platform::block_on(
      rt, actask::on_error(std::move(p), TaskError<Plain>(TaskError<Plain>::StatusChannelClosed{})));
  ASSERT_TRUE(decision.has_value());
  EXPECT_TRUE(decision->is_die());
  EXPECT_TRUE(resource.expired());
  EXPECT_TRUE(capture->events().empty());
}

TEST(DefaultHooks, AnActorsOwnErrorHookIsUsed) {
  testing::support::ScopedCapture capture(Level::Warn);
  Runtime rt(1);
  auto decision = platform::block_on(
      rt, actask::on_error(Respawning{}, TaskError<Respawning>(TaskError<Respawning>::StatusChannelClosed{})));
  ASSERT_TRUE(decision.has_value());
  // Must be an ASSERT: if the decision were die, the std::get below would throw instead of failing
  // cleanly.
  ASSERT_FALSE(decision->is_die());
  EXPECT_EQ(std::get<actask::OnError<Respawning>::Respawn>(decision->value).actor.generation, 1);
  // The actor's hook replaces the default one entirely, so the default's warning must not appear.
  EXPECT_TRUE(capture->events().empty());
}

TEST(RuntimeGlue, SpawnRawRunsOnTheCurrentRuntimeAndFaultsBecomeJoinError) {
  Runtime rt(2);
  auto r = platform::block_on(rt, []() -> Awaitable<std::string> {
    // The closure is destroyed at the end of this statement while the coroutine may still run.
    // That works because the lambda captures nothing; a capture would dangle, so pass data as
    // parameters instead.
    auto good = actask::spawn_raw([]() -> Awaitable<int> { co_return 1; }());
    auto bad = actask::spawn_raw([]() -> Awaitable<int> {
      // The unreachable co_return below makes this lambda a coroutine. Without it, the exception
      // would leave the call itself and never reach the spawned task.
      throw std::logic_error("internal fault");
      co_return 0;
    }());
    auto g = co_await good.join();
    auto b = co_await bad.join();
    // A failed first task would show as -1 and a second one that wrongly succeeded as "ok", so the
    // single string checks both outcomes.
    co_return fmt::format("{} {}", g.value_or(-1), b ? std::string("ok") : std::string(to_string(b.error())));
  }());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "1 join error");
}

}  // namespace ac_task_test
