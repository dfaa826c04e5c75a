/*
 * Covers the full life of spawned actors: creation through a builder, the start hook, message
 * handling, the stop, and death by a handler's error. The tests act from outside through the
 * handle and learn what happened from the journal, the status watcher, captured logs and recorded
 * metrics. Which handle clones survive matters throughout, since losing the stop senders ends an
 * actor and losing the last status watcher makes a failed or respawning actor's status impossible
 * to deliver. The spawn calls take no runtime argument, so each test first enters one and keeps
 * the guard alive.
 */
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "actask/catalogue.h"
#include "actask/spawn.h"
#include "life_actor.h"
#include "platform/oneshot.h"
#include "platform/runtime.h"
#include "platform/task.h"
#include "testing/capturing_recorder.h"
#include "testing/recording_metrics.h"

namespace spawn_test {

// Installed during static initialization, before a test can run, and shared by all of them; the
// metrics test therefore compares with values read beforehand.
auto& recording = testing::support::install_recording_metrics();

using namespace life_test;
using actask::TaskHandler;
using actask::TaskStatus;
using platform::Runtime;
using platform::tracing::Level;

// For conditions with no awaitable signal: spins (yielding) until true or a generous real-time limit.
template <class P>
bool eventually(P predicate) {
  // A steady clock keeps the limit unaffected by changes to the system time.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}

// The actor gets a clone of the status watcher alone. A clone of the whole handle would hold a
// stop sender inside the actor, and dropping the caller's handle could then no longer end it.
Life make_life(const std::shared_ptr<Journal>& journal, const TaskHandler<Life>& handle) {
  return Life(journal, handle.status_handler.clone());
}

TEST(CreateSpawn, AMessageSentRightAwayIsHandledAfterTheStartHook) {
  Runtime rt(2);
  auto enter = rt.enter();
  auto journal = std::make_shared<Journal>();
  // The actor waits on this gate until the test opens it, so the checks before that point do not
  // race with the start hook.
  auto [open, gate] = platform::oneshot::channel<int>();
  auto handle = actask::rt::create_spawn<Life>(actask::kMockActorCapacity, [&](const TaskHandler<Life>& h) {
    Life actor = make_life(journal, h);
    actor.gate = std::move(gate);
    return actor;
  });
  // The handle is returned without waiting for the start to complete; the closed gate makes that
  // visible.
  EXPECT_EQ(handle.status_handler.status(), TaskStatus::Created);
  // The queue accepts messages before the actor has started, and they wait until the start hook is
  // done.
  auto sent = platform::block_on(rt, handle.sender.send(Note{1}));
  ASSERT_TRUE(sent.has_value() && sent->has_value());
  ASSERT_TRUE(std::move(open).send(1).has_value());
  ASSERT_TRUE(journal->wait_for("note 1"));
  // The bracketed status is what the actor itself saw at that moment: still Created inside the
  // start hook, Started by the time the note is handled.
  EXPECT_EQ(journal->snapshot(), (std::vector<std::string>{"start [Created] g0", "note 1 [Started] g0"}));
  ASSERT_TRUE(handle.stop().has_value());
  wait_end(rt, handle);
}

TEST(CreateSpawn, DroppingTheHandleAtOnceDoesNotCancelTheActor) {
  Runtime rt(2);
  auto enter = rt.enter();
  auto journal = std::make_shared<Journal>();
  {
    // The handle dies at the closing brace, possibly before the actor has been scheduled for the
    // first time.
    auto dropped = actask::rt::create_spawn<Life>(actask::kMockActorCapacity,
                                                  [&](const TaskHandler<Life>& h) { return make_life(journal, h); });
  }
  // With no stop sender left the life is short, but it is whole.
  ASSERT_TRUE(journal->wait_for("stop"));
  // Both hooks ran, in order, although no message and no explicit stop was ever sent.
  EXPECT_EQ(journal->snapshot(), (std::vector<std::string>{"start [Created] g0", "stop [Stopped] g0"}));
}

TEST(CreateSpawn, ActorsAliveTogetherHaveDistinctIds) {
  testing::support::ScopedCapture capture(Level::Debug);
  Runtime rt(2);
  auto enter = rt.enter();
  auto journal = std::make_shared<Journal>();
  // Passed by name to both calls, so the two actors share one journal and differ only in identity.
  auto builder = [&](const TaskHandler<Life>& h) { return make_life(journal, h); };
  auto first = actask::rt::create_spawn<Life>(actask::kMockActorCapacity, builder);
  auto second = actask::rt::create_spawn<Life>(actask::kMockActorCapacity, builder);
  // Waiting for both starts guarantees that both "Starting Task" lines are captured and that the
  // two actors are alive at the same time.
  ASSERT_TRUE(platform::block_on(rt, first.status_handler.wait_started()).value().has_value());
  ASSERT_TRUE(platform::block_on(rt, second.status_handler.wait_started()).value().has_value());
  std::vector<std::string> ids;
  for (const auto& e : capture->events(Level::Debug, "actask::rt")) {
    // 14 is the length of "Starting Task ", so what remains is the id.
    if (e.message.starts_with("Starting Task ")) ids.push_back(e.message.substr(14));
  }
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(ids[0], ids[1]);
  for (const auto& id : ids) EXPECT_TRUE(id.starts_with("Life<0x") && id.ends_with(">")) << id;
  ASSERT_TRUE(first.stop().has_value());
  ASSERT_TRUE(second.stop().has_value());
  wait_end(rt, first);
  wait_end(rt, second);
}

// Unrelated to platform::Error, which shows that the builder's own error type reaches the caller
// unchanged.
struct BuildFailure {
  int code = 0;
};

TEST(TryCreateSpawn, AFailingBuilderGivesItsErrorAndLeavesNoOpenEnd) {
  testing::support::ScopedCapture capture(Level::Debug);
  Runtime rt(2);
  auto enter = rt.enter();
  std::optional<TaskHandler<Life>> kept;
  int calls = 0;
  auto made = actask::rt::try_create_spawn<Life>(
      actask::kMockActorCapacity, [&](const TaskHandler<Life>& h) -> platform::Result<Life, BuildFailure> {
        ++calls;
        // Keeps a clone beyond the failed call, so the test can probe whether the other ends of
        // the channels were really dropped.
        kept = h.clone();
        return platform::fail(BuildFailure{42});
      });
  EXPECT_EQ(calls, 1);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().code, 42);
  ASSERT_TRUE(kept.has_value());
  // The outer result says that block_on completed; the refusal is in the inner one, and it comes
  // back at once instead of waiting for a reader.
  auto late = platform::block_on(rt, kept->sender.send(Note{1}));
  ASSERT_TRUE(late.has_value());
  ASSERT_FALSE(late->has_value());
  EXPECT_EQ(late->error().to_string(), "send failed because receiver is gone");
  // The stop queue has lost its receiver too, so a stop reports failure.
  EXPECT_FALSE(kept->stop().has_value());
  EXPECT_EQ(kept->status_handler.status(), TaskStatus::Created);
  // No task ran: its status watch is already closed and nothing was logged.
  EXPECT_FALSE(platform::block_on(rt, kept->status_handler.wait_started()).value().has_value());
  EXPECT_TRUE(capture->events().empty());
}

TEST(TryCreateSpawn, ASucceedingBuilderStartsTheActor) {
  Runtime rt(2);
  auto enter = rt.enter();
  auto journal = std::make_shared<Journal>();
  // The lambda names its return type because it returns a plain Life, which converts to the
  // successful Result.
  auto made = actask::rt::try_create_spawn<Life>(
      actask::kMockActorCapacity,
      [&](const TaskHandler<Life>& h) -> platform::Result<Life, BuildFailure> { return make_life(journal, h); });
  ASSERT_TRUE(made.has_value());
  auto sent = platform::block_on(rt, made->sender.send(Note{5}));
  ASSERT_TRUE(sent.has_value() && sent->has_value());
  ASSERT_TRUE(journal->wait_for("note 5"));
  ASSERT_TRUE(made->stop().has_value());
  wait_end(rt, *made);
}

// An actor with only the default hooks, keeping its own handle: when it dies it takes the last
// status watcher with it, so the Error status has nobody to go to.
struct SelfHeld {
  using Error = platform::Error;
  // Set by the builder to a clone of the handle, so the actor itself keeps its status watch open.
  std::optional<TaskHandler<SelfHeld>> self;
  Awaitable<actask::HandleResult<SelfHeld>> handle(Boom) { co_return platform::fail(platform::Error("broken")); }
};

TEST(RunLoop, DyingWithTheLastWatcherLogsTheLostStatus) {
  testing::support::ScopedCapture capture(Level::Warn);
  Runtime rt(2);
  auto enter = rt.enter();
  // Lives outside the inner block so that a message can still be sent after the handle is gone. It
  // is a message sender only and does not count as a status watcher.
  std::optional<actask::TaskSender<SelfHeld>> sender;
  {
    // When this handle goes, the clone inside the actor holds the only watcher and the only stop
    // sender, so the actor lives on until Boom makes it fail.
    auto handle = actask::rt::create_spawn<SelfHeld>(actask::kMockActorCapacity, [](const TaskHandler<SelfHeld>& h) {
      return SelfHeld{h.clone()};
    });
    sender = handle.sender.clone();
  }
  auto sent = platform::block_on(rt, sender->send(Boom{}));
  ASSERT_TRUE(sent.has_value() && sent->has_value());
  // With no watcher left there is no status to wait for, so the error line in the log is the sign
  // that the loop has ended.
  ASSERT_TRUE(eventually([&] { return !capture->events(Level::Error, "actask::rt").empty(); }));
  auto errors = capture->events(Level::Error, "actask::rt");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].message.starts_with("Task SelfHeld<0x")) << errors[0].message;
  EXPECT_TRUE(errors[0].message.ends_with("> status reporter error : channel closed")) << errors[0].message;
  // The handler's failure is logged under another target and at a lower level than the lost
  // status, so the two are counted apart.
  auto warns = capture->events(Level::Warn, "actask::task");
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_TRUE(
      warns[0].message.ends_with("> will die because of error: running error handling message life_test::Boom: broken"))
      << warns[0].message;
}

}  // namespace spawn_test

namespace spawn_test {

// Kept outside the actor because a respawn would replace the object, and atomic because the start
// hook runs on the runtime.
std::atomic<int> phoenix_starts{0};

// Keeps the only status watcher in itself and asks for a replacement that keeps none.
struct Phoenix {
  using Error = platform::Error;
  // Empty in the replacement, as Phoenix{} leaves it unset.
  std::optional<TaskHandler<Phoenix>> self;
  Awaitable<platform::Result<void, Error>> start() {
    ++phoenix_starts;
    co_return platform::Result<void, Error>{};
  }
  Awaitable<actask::HandleResult<Phoenix>> handle(Boom) { co_return platform::fail(platform::Error("broken")); }
  // Takes the failed actor by value, so its handle, and with it the last watcher, is destroyed
  // along with this coroutine. The replacement then has nobody to report to.
  static Awaitable<actask::OnError<Phoenix>> on_error(Phoenix, actask::TaskError<Phoenix>) {
    co_return actask::OnError<Phoenix>::respawn(Phoenix{});
  }
};

TEST(RunLoop, RespawnWithNoWatcherLeftIsGivenUp) {
  testing::support::ScopedCapture capture(Level::Info);
  Runtime rt(2);
  auto enter = rt.enter();
  // Reset so that a repeated run of this test in the same process starts from zero.
  phoenix_starts = 0;
  std::optional<actask::TaskSender<Phoenix>> sender;
  {
    auto handle = actask::rt::create_spawn<Phoenix>(actask::kMockActorCapacity, [](const TaskHandler<Phoenix>& h) {
      return Phoenix{h.clone()};
    });
    sender = handle.sender.clone();
  }
  auto sent = platform::block_on(rt, sender->send(Boom{}));
  ASSERT_TRUE(sent.has_value() && sent->has_value());
  // The queue closes at the loop's end; until then sends still go in.
  ASSERT_TRUE(eventually([&] {
    // Each try may queue another Boom, which does no harm as the actor is already failing. Success
    // here means the inner result is an error, that is, the receiver is gone.
    auto again = platform::block_on(rt, sender->send(Boom{}));
    return again.has_value() && !again->has_value();
  }));
  auto errors = capture->events(Level::Error, "actask::rt");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].message.ends_with("> status reporter error : channel closed")) << errors[0].message;
  EXPECT_TRUE(capture->events(Level::Info, "actask::rt").empty());  // no respawn announced
  // Only the first actor ever started; the replacement was given up before its start hook.
  EXPECT_EQ(phoenix_starts.load(), 1);
}

// A generic actor type: the runners count under its short name, the run loop under its long one.
template <class X>
struct Wrapped {
  using Error = platform::Error;
  // Accepts and ignores notes, so just the counting around the handler is under test.
  Awaitable<actask::HandleResult<Wrapped>> handle(Note) { co_return actask::HandleResult<Wrapped>{}; }
};

TEST(RunLoop, RunnerAndRunLoopLabelTheActorType) {
  Runtime rt(2);
  auto enter = rt.enter();
  const metrics::Labels short_label{{"task_type", "Wrapped"}};
  const metrics::Labels long_label{{"task_type", "Wrapped<int>"}};
  // Other tests in this process use the same recorder, so the checks below are on the change from
  // these values.
  const auto received_before = recording.counter("task_messages_received_total", short_label);
  const auto active_before = recording.gauge("active_tasks_total", long_label);
  auto handle = actask::rt::create_spawn<Wrapped<int>>(actask::kMockActorCapacity,
                                                       [](const TaskHandler<Wrapped<int>>&) { return Wrapped<int>{}; });
  ASSERT_TRUE(platform::block_on(rt, handle.status_handler.wait_started()).value().has_value());
  // The gauge already includes the actor by the time Started is visible to a watcher.
  EXPECT_EQ(recording.gauge("active_tasks_total", long_label), active_before + 1);
  for (int i = 0; i < 10; ++i) {
    auto sent = platform::block_on(rt, handle.sender.send(Note{i}));
    ASSERT_TRUE(sent.has_value() && sent->has_value());
  }
  // Counted before each handler runs; wait until the tenth has been taken.
  ASSERT_TRUE(eventually(
      [&] { return recording.counter("task_messages_received_total", short_label) == received_before + 10; }));
  // Sent only after all ten notes are counted, because a stop is taken ahead of queued messages
  // and could otherwise leave some uncounted.
  ASSERT_TRUE(handle.stop().has_value());
  wait_end(rt, handle);
  // Still ten, so the stop signal is not counted as a message.
  EXPECT_EQ(recording.counter("task_messages_received_total", short_label), received_before + 10);
  EXPECT_EQ(recording.gauge("active_tasks_total", long_label), active_before);
}

}  // namespace spawn_test
