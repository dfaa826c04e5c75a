/*
 * Takes actors through whole lives on the run loop and checks what each life leaves behind.
 * launch() spawns a Life whose hooks fail or respawn as its Setup says; the test sends messages
 * and waits on the journal, which the actor shares with it, to know how far the actor has come.
 * wait_end comes before the final journal, status and metrics are read, since until then the actor
 * may still change them. Other tests look at the error hook, log lines, spans and watchdog labels.
 */
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "actask/catalogue.h"
#include "actask/run_loop.h"
#include "actask/spawn.h"
#include "actask/watchdog.h"
#include "life_actor.h"
#include "platform/clock.h"
#include "platform/runtime.h"
#include "platform/task.h"
#include "testing/capturing_recorder.h"
#include "testing/recording_metrics.h"

namespace run_loop_test {

// Initialised with the namespace's statics, ahead of the test bodies, so that metrics created by
// the actors reach this recorder.
auto& recording = testing::support::install_recording_metrics();

using namespace life_test;
using actask::TaskHandler;
using actask::TaskStatus;
using platform::Runtime;
using platform::tracing::Level;

// Life actors of all tests count under this one label, which is why the checks compare with values
// read beforehand.
const metrics::Labels kLifeLabel{{"task_type", "Life"}};

// The failure flags concern the first actor: in the table below, a replacement (g1) starts and
// stops normally even when g0 was set to fail. `respawns` is how many replacements are allowed;
// with 0 an error ends the life.
struct Setup {
  bool fail_start = false;
  bool fail_stop = false;
  int respawns = 0;
};

// Makes `rt` current while the actor is spawned. The factory is given the handle before the actor
// exists, so Life can hold a clone of the status handler and note the status at each step. An
// optional gate keeps the actor in its start hook until the test opens it.
TaskHandler<Life> launch(Runtime& rt, const std::shared_ptr<Journal>& journal, Setup setup,
                         std::optional<platform::oneshot::Receiver<int>> gate = std::nullopt) {
  auto entered = rt.enter();
  return actask::rt::create_spawn<Life>(actask::kMockActorCapacity, [&](const TaskHandler<Life>& handle) {
    Life actor(journal, handle.status_handler.clone());
    actor.fail_start = setup.fail_start;
    actor.fail_stop = setup.fail_stop;
    actor.respawns_left = setup.respawns;
    // Moved out of launch's own parameter, so the factory can supply the gate to one actor.
    actor.gate = std::move(gate);
    return actor;
  });
}

// Returns once the message is queued, not once it is handled; wait on the journal for that. The
// outer result belongs to block_on, the inner one to the send.
template <class M>
void send(Runtime& rt, TaskHandler<Life>& handle, M message) {
  auto sent = platform::block_on(rt, handle.sender.send(std::move(message)));
  ASSERT_TRUE(sent.has_value() && sent->has_value());
}

// Stop and Await are script steps and not messages: Stop calls handle.stop(), Await blocks until
// the journal has the given entry. An Await before a Stop makes sure that the note was handled,
// whatever order the loop gives to stops and messages.
struct Stop {};
struct Await {
  std::string prefix;
};
using Step = std::variant<Note, Boom, Throw, Stop, Await>;

// `steps` is run in order. `journal` is the complete expected record, so an extra or missing hook
// call fails the case as well.
struct LifeCase {
  const char* name;
  Setup setup;
  std::vector<Step> steps;
  std::vector<std::string> journal;
  TaskStatus final_status;
};

TEST(RunLoop, LifecycleTable) {
  const std::string boom = "running error handling message life_test::Boom: boom failed";
  // An entry gives the step, the status seen at that moment and the actor's generation. The start
  // hook still sees Created because Started follows a successful start, while the stop hook
  // already sees Stopped. A replacement goes through Created again, as g1.
  const std::vector<LifeCase> cases = {
      {"normal life", {}, {Note{1}, Await{"note 1"}, Stop{}},
       {"start [Created] g0", "note 1 [Started] g0", "stop [Stopped] g0"}, TaskStatus::Stopped},
      {"start hook fails", {.fail_start = true}, {},
       {"start [Created] g0", "on_error: start error: start refused"}, TaskStatus::Error},
      {"stop hook fails", {.fail_stop = true}, {Note{1}, Await{"note 1"}, Stop{}},
       {"start [Created] g0", "note 1 [Started] g0", "stop [Stopped] g0", "on_error: stop error: stop refused"},
       TaskStatus::Error},
      {"handler error ends the actor", {}, {Boom{}},
       {"start [Created] g0", "boom [Started] g0", "on_error: " + boom}, TaskStatus::Error},
      {"handler error respawns", {.respawns = 1}, {Boom{}, Await{"start [Created] g1"}, Note{2}, Await{"note 2"}, Stop{}},
       {"start [Created] g0", "boom [Started] g0", "on_error: " + boom, "start [Created] g1", "note 2 [Started] g1",
        "stop [Stopped] g1"},
       TaskStatus::Stopped},
      // The replacement of an actor whose start or stop failed runs on the same queues.
      {"start hook fails, then respawns", {.fail_start = true, .respawns = 1},
       {Await{"start [Created] g1"}, Note{2}, Await{"note 2"}, Stop{}},
       {"start [Created] g0", "on_error: start error: start refused", "start [Created] g1", "note 2 [Started] g1",
        "stop [Stopped] g1"},
       TaskStatus::Stopped},
      {"stop hook fails, then respawns", {.fail_stop = true, .respawns = 1},
       {Note{1}, Await{"note 1"}, Stop{}, Await{"start [Created] g1"}, Note{2}, Await{"note 2"}, Stop{}},
       {"start [Created] g0", "note 1 [Started] g0", "stop [Stopped] g0", "on_error: stop error: stop refused",
        "start [Created] g1", "note 2 [Started] g1", "stop [Stopped] g1"},
       TaskStatus::Stopped},
      // A fault is not an error of the actor: no hook, no status published, only this task ends.
      {"internal fault", {.respawns = 1}, {Throw{}}, {"start [Created] g0", "throw [Started] g0"}, TaskStatus::Started},
  };
  // In "handler error respawns", g0 fails on Boom and its error hook runs; the Await holds the
  // script until g1 has started, Note{2} is then handled by g1, and the Stop ends g1 with status
  // Stopped.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Runtime and journal are new for each case, so no entry can leak from one case into the next.
    Runtime rt(2);
    auto journal = std::make_shared<Journal>();
    const auto active_before = recording.gauge("active_tasks_total", kLifeLabel);
    auto handle = launch(rt, journal, c.setup);
    for (const auto& step : c.steps) {
      if (auto* n = std::get_if<Note>(&step)) send(rt, handle, *n);
      if (std::holds_alternative<Boom>(step)) send(rt, handle, Boom{});
      if (std::holds_alternative<Throw>(step)) send(rt, handle, Throw{});
      if (std::holds_alternative<Stop>(step)) {
        ASSERT_TRUE(handle.stop().has_value());
      }
      if (auto* a = std::get_if<Await>(&step)) {
        ASSERT_TRUE(journal->wait_for(a->prefix)) << a->prefix;
      }
    }
    // The journal is complete only after this; an earlier snapshot could miss the last hooks.
    wait_end(rt, handle);
    EXPECT_EQ(journal->snapshot(), c.journal);
    EXPECT_EQ(handle.status_handler.status(), c.final_status);
    // The gauge must come back to its old value however the life ended, the internal fault
    // included.
    EXPECT_EQ(recording.gauge("active_tasks_total", kLifeLabel), active_before);
    // Once the life is over, the actor's queues are closed.
    auto late = platform::block_on(rt, handle.sender.send(Note{9}));
    ASSERT_TRUE(late.has_value());
    ASSERT_FALSE(late->has_value());
    EXPECT_EQ(late->error().to_string(), "send failed because receiver is gone");
  }
}

// Keeps what its error hook was given, in the error's own type.
struct Refusing {
  using Error = platform::Error;
  using Seen = std::optional<actask::TaskError<Refusing>>;
  // The hook receives the actor by value and the actor ends with it, so the error is kept behind a
  // shared pointer that the test holds too.
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  Awaitable<platform::Result<void, Error>> start() {
    co_return platform::fail(platform::Error("root cause").context("cannot start"));
  }
  // Takes over the failed actor and its error. die() asks for no replacement, so the life ends
  // with status Error.
  static Awaitable<actask::OnError<Refusing>> on_error(Refusing self, actask::TaskError<Refusing> error) {
    self.seen->emplace(std::move(error));
    co_return actask::OnError<Refusing>::die();
  }
};

TEST(RunLoop, TheErrorHookGetsTheHooksErrorAsItWas) {
  Runtime rt(2);
  auto entered = rt.enter();
  Refusing actor;
  // Copied before the factory moves the actor away.
  auto seen = actor.seen;
  auto handle = actask::rt::create_spawn<Refusing>(actask::kMockActorCapacity,
                                                   [&](const TaskHandler<Refusing>&) { return std::move(actor); });
  wait_end(rt, handle);
  EXPECT_EQ(handle.status_handler.status(), TaskStatus::Error);
  ASSERT_TRUE(seen->has_value());
  // get_if yields null if the error is of another kind, so this also checks that a failed start is
  // reported as a StartError.
  const auto* start_error = std::get_if<actask::TaskError<Refusing>::StartError>(&(*seen)->value());
  ASSERT_NE(start_error, nullptr);
  // The added context comes first and the cause after it, which shows that the chain was not
  // flattened on its way to the hook.
  EXPECT_EQ(start_error->error.to_string_chain(), "cannot start: root cause");
}

TEST(RunLoop, ErrorPathLogsInOrder) {
  testing::support::ScopedCapture capture(Level::Info);
  Runtime rt(2);
  auto journal = std::make_shared<Journal>();
  auto handle = launch(rt, journal, {.fail_start = true});
  wait_end(rt, handle);
  // Collects the lines of both targets in the order they were recorded: first the failing hook,
  // then the end of the task.
  std::vector<std::string> lines;
  for (const auto& e : capture->events()) {
    if (e.target == std::string("actask::rt") || e.target == std::string("actask::task")) {
      lines.push_back(std::string(to_string(e.level)) + " " + e.message);
    }
  }
  // This actor's own error hook logs nothing.
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines[0].starts_with("WARN Error starting Task Life<0x")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("WARN Task Life<0x")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with("> stop because error : start error: start refused")) << lines[1];
}

TEST(RunLoop, EveryStepRunsInsideTheLoopSpan) {
  testing::support::ScopedCapture capture(Level::Debug);
  Runtime rt(2);
  auto journal = std::make_shared<Journal>();
  auto handle = launch(rt, journal, {});
  // Makes sure that the start step is over before the stop is sent, so that both lines looked for
  // below get logged.
  ASSERT_TRUE(platform::block_on(rt, handle.status_handler.wait_started()).value().has_value());
  ASSERT_TRUE(handle.stop().has_value());
  wait_end(rt, handle);
  int seen = 0;
  for (const auto& e : capture->events(Level::Debug, "actask::rt")) {
    if (!e.message.starts_with("Starting Task ") && !e.message.starts_with("Stopping task ")) continue;
    ++seen;
    // Both prefixes are 14 characters long (8 + 1 + 4 + 1), so one offset cuts out the task's id
    // in either case.
    const std::string id = e.message.substr(14);
    // Climbs from the event's own span through its parents. Ending on null means that the line was
    // logged outside the loop's span.
    platform::tracing::SpanRef loop = e.span;
    while (loop && loop->name != "rt.run_task") loop = loop->parent;
    ASSERT_TRUE(loop) << e.message;
    // Compares the whole field list: the id, recorded in quotes, must be the one field.
    EXPECT_EQ(loop->fields, (std::vector<platform::tracing::Field>{{"task_id", "\"" + id + "\""}}));
  }
  // Without this count the test would pass even if neither line had been logged.
  EXPECT_EQ(seen, 2);
}

TEST(RunLoop, RespawnIsAnnouncedWithBothIds) {
  testing::support::ScopedCapture capture(Level::Info);
  Runtime rt(2);
  auto journal = std::make_shared<Journal>();
  auto handle = launch(rt, journal, {.respawns = 1});
  send(rt, handle, Boom{});
  // Waits for the replacement, so that the stop reaches g1 and not the actor that is still
  // failing.
  ASSERT_TRUE(journal->wait_for("start [Created] g1"));
  ASSERT_TRUE(handle.stop().has_value());
  wait_end(rt, handle);
  auto infos = capture->events(Level::Info, "actask::rt");
  ASSERT_EQ(infos.size(), 1u);
  // The old id must come before the new one. Just the fixed parts can be compared, as the
  // addresses differ between runs.
  EXPECT_TRUE(infos[0].message.starts_with("Respawning Task Life<0x")) << infos[0].message;
  EXPECT_NE(infos[0].message.find("> with new id Life<0x"), std::string::npos) << infos[0].message;
}

TEST(RunLoop, RespawnedActorHandlesMessagesQueuedBeforeAndAfterTheFailure) {
  Runtime rt(2);
  auto journal = std::make_shared<Journal>();
  // While the gate is shut, g0 stays in its start hook and messages pile up in the queue.
  auto [open, gate] = platform::oneshot::channel<int>();
  auto handle = launch(rt, journal, {.respawns = 1}, std::move(gate));
  // All queued while the first actor is still in its start hook, so before the failure.
  send(rt, handle, Note{1});
  send(rt, handle, Boom{});
  send(rt, handle, Note{2});
  ASSERT_TRUE(std::move(open).send(1).has_value());
  ASSERT_TRUE(journal->wait_for("on_error"));
  // Sent after g0 has failed, whether or not g1 is running yet; the queue is the same for both.
  send(rt, handle, Note{3});
  ASSERT_TRUE(journal->wait_for("note 3"));
  ASSERT_TRUE(handle.stop().has_value());
  wait_end(rt, handle);
  // Note 2 stood behind Boom in the queue and goes to g1, so a failure loses no waiting message.
  // Boom itself is not handled again, or g1 would have failed too.
  EXPECT_EQ(journal->snapshot(),
            (std::vector<std::string>{"start [Created] g0", "note 1 [Started] g0", "boom [Started] g0",
                                      "on_error: running error handling message life_test::Boom: boom failed",
                                      "start [Created] g1", "note 2 [Started] g1", "note 3 [Started] g1",
                                      "stop [Stopped] g1"}));
}

TEST(RunLoop, MetricsFollowEachLife) {
  // With virtual time a life lasts exactly as long as the test advances the clock, so the recorded
  // duration can be compared with 3.0.
  auto clock = std::make_shared<platform::VirtualClock>();
  Runtime rt(2, clock);
  auto journal = std::make_shared<Journal>();
  const auto active_before = recording.gauge("active_tasks_total", kLifeLabel);
  const auto received_before = recording.counter("task_messages_received_total", kLifeLabel);
  const auto observed_before = recording.observations("task_duration_seconds", kLifeLabel).size();

  auto first = launch(rt, journal, {});
  auto second = launch(rt, journal, {});
  // Both actors must be up before the gauge is read, or it could still lack one of them.
  ASSERT_TRUE(platform::block_on(rt, first.status_handler.wait_started()).value().has_value());
  ASSERT_TRUE(platform::block_on(rt, second.status_handler.wait_started()).value().has_value());
  EXPECT_EQ(recording.gauge("active_tasks_total", kLifeLabel), active_before + 2);

  for (int i = 0; i < 10; ++i) send(rt, first, Note{i});
  // Notes are handled in the order sent, so the last one in the journal means that all ten were
  // received.
  ASSERT_TRUE(journal->wait_for("note 9"));
  EXPECT_EQ(recording.counter("task_messages_received_total", kLifeLabel), received_before + 10);

  // Both actors live through these three seconds, but `first` alone is stopped now, so one new
  // duration is expected: 3.0 seconds.
  clock->advance(std::chrono::seconds(3));
  ASSERT_TRUE(first.stop().has_value());
  wait_end(rt, first);
  EXPECT_EQ(recording.gauge("active_tasks_total", kLifeLabel), active_before + 1);
  auto observed = recording.observations("task_duration_seconds", kLifeLabel);
  ASSERT_EQ(observed.size(), observed_before + 1);
  EXPECT_DOUBLE_EQ(observed.back(), 3.0);

  ASSERT_TRUE(second.stop().has_value());
  wait_end(rt, second);
  EXPECT_EQ(recording.gauge("active_tasks_total", kLifeLabel), active_before);
  EXPECT_EQ(recording.observations("task_duration_seconds", kLifeLabel).size(), observed_before + 2);

  auto family = recording.family("task_duration_seconds");
  ASSERT_TRUE(family.has_value());
  EXPECT_EQ(family->help, "Total time each task type is alive");
  // Pins the bucket limits and, above, the help text. The 3.0 seconds from this test fall between
  // the limits 2 and 5.
  EXPECT_EQ(family->buckets, (std::vector<double>{0.001, 0.25, 0.5, 1, 2, 5, 10, 20, 30, 45, 60}));
  auto gauge = recording.family("active_tasks_total");
  ASSERT_TRUE(gauge.has_value());
  EXPECT_EQ(gauge->help, "Number of active/running tasks for a given task type");
}

TEST(RunLoop, InternalFaultEndsOnlyItsOwnActor) {
  testing::support::ScopedCapture capture(Level::Info);
  Runtime rt(2);
  auto faulty_journal = std::make_shared<Journal>();
  auto other_journal = std::make_shared<Journal>();
  const auto active_before = recording.gauge("active_tasks_total", kLifeLabel);
  // A respawn is allowed here, and still none may happen: a fault bypasses the error hook, which
  // is where a replacement would come from.
  auto faulty = launch(rt, faulty_journal, {.respawns = 1});
  auto other = launch(rt, other_journal, {});
  send(rt, faulty, Throw{});
  wait_end(rt, faulty);
  // The fault publishes no status, so the last one stays. A status of Started therefore does not
  // prove that the actor is alive.
  EXPECT_EQ(faulty.status_handler.status(), TaskStatus::Started);
  send(rt, other, Note{7});
  // Shows that `other` still works after the fault, and that it has started, so its share of the
  // gauge read next is certain.
  EXPECT_TRUE(other_journal->wait_for("note 7"));
  EXPECT_EQ(recording.gauge("active_tasks_total", kLifeLabel), active_before + 1);
  EXPECT_TRUE(capture->events(Level::Warn, "actask::rt").empty());
  ASSERT_TRUE(other.stop().has_value());
  wait_end(rt, other);
  EXPECT_EQ(recording.gauge("active_tasks_total", kLifeLabel), active_before);
}


// What a watchdog watches; it only needs to take the notice.
struct Watched {
  using Error = platform::Error;
  Awaitable<actask::HandleResult<Watched>> handle(actask::ActorTimedOut) { co_return actask::HandleResult<Watched>{}; }
};

// The label a watchdog's run counts under: the watched type whichever way it is built, and the bare
// class name for one built from a notice alone.
TEST(RunLoop, AWatchdogIsLabelledByTheTypeItWatches) {
  using namespace std::chrono_literals;
  auto clock = std::make_shared<platform::VirtualClock>();
  Runtime rt(1, clock);
  // Keeps the runtime current to the end of the test, while the channel and the watchdogs are
  // built.
  auto entered = rt.enter();
  auto watched = actask::task_channel<Watched>(8);
  auto built = actask::WatchdogBuilder().idle_timeout(60s).build(watched.first.sender.clone());
  auto created = actask::Watchdog::create(watched.first.sender.clone(), 60s, std::nullopt);
  // A bare callable says nothing about the type being watched, so the label has no type argument.
  auto from_notice = actask::Watchdog::create([](const actask::CallerLocation&) { return true; }, 60s, std::nullopt);
  // Building can fail, so each result is checked before it is dereferenced. The watchdogs are not
  // run; just their labels are read.
  ASSERT_TRUE(built.has_value() && created.has_value() && from_notice.has_value());
  EXPECT_EQ(built->task_type(), "Watchdog<Watched>");
  EXPECT_EQ(created->task_type(), "Watchdog<Watched>");
  EXPECT_EQ(from_notice->task_type(), "Watchdog");
}

}  // namespace run_loop_test
