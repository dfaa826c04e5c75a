#include "actask/life.h"

#include <fmt/format.h>

#include "actask/rt.h"
#include "actask/run_loop.h"
#include "actask/runner.h"
#include "actask/runtime.h"
#include "actask/task_handler.h"
#include "platform/in_span.h"
#include "platform/tracing.h"

// Every awaited result here is kept in a variable before it is tested. GCC 12.2 miscompiles a
// coroutine whose body has, outside any loop, an `if` whose condition awaits (`if (!co_await x)`)
// and also a `co_return` statement: the body then reads its parameters one frame slot off.
namespace actask::rt::detail {

std::string actor_id(std::string_view full_type_name, const void* where) {
  return util::id_text(util::short_name_of(full_type_name), where);
}

platform::Awaitable<bool> ready(bool value) { co_return value; }

namespace {

// Runs `body` inside a debug span named `name` with the actor's id, when debug is enabled.
platform::Awaitable<bool> traced(const char* name, const std::string& id, platform::Awaitable<bool> body) {
  if (!platform::tracing::enabled(platform::tracing::Level::Debug)) {
    const bool plain = co_await std::move(body);
    co_return plain;
  }
  auto span = platform::tracing::make_span(name, {platform::tracing::field("task_id", id)});
  const bool result = co_await platform::in_span(std::move(span), std::move(body));
  co_return result;
}

platform::Awaitable<bool> start_body(ActorOps& ops, TaskStatusReporter& reporter, const std::string& id) {
  TAVRIX_DEBUG(kRtTarget, "Starting Task {}", id);
  const bool started = co_await ops.start();
  if (!started) {
    TAVRIX_WARN(kRtTarget, "Error starting Task {}: {}", id, ops.error_text());
    ops.fail(Failure::Start);
    co_return false;
  }
  if (!reporter.send(TaskStatus::Started)) {
    TAVRIX_WARN(kRtTarget, "Error Sending Start Signal from task {}", id);
    ops.fail(Failure::StatusChannelClosed);
    co_return false;
  }
  TAVRIX_DEBUG(kRtTarget, "Task Started {}", id);
  co_return true;
}

platform::Awaitable<bool> stop_body(ActorOps& ops, TaskStatusReporter& reporter, const std::string& id) {
  // Announced first, whatever the hook does; nobody listening is no reason to fail the stop.
  (void)reporter.send(TaskStatus::Stopped);
  TAVRIX_DEBUG(kRtTarget, "Stopping task {}", id);
  const bool stopped = co_await ops.stop();
  if (!stopped) {
    TAVRIX_WARN(kRtTarget, "Error stopping task {}: {}", id, ops.error_text());
    ops.fail(Failure::Stop);
    co_return false;
  }
  TAVRIX_DEBUG(kRtTarget, "Task {} stopped", id);
  co_return true;
}

// One life: start sequence, runner, stop sequence, each at most once; then, after a failure, the
// error hook's decision. The life (the actor and its channels) goes with this frame.
platform::Awaitable<void> run_life(std::unique_ptr<LifeOps> life, std::string id) {
  bool failed = false;
  {
    const std::string task_type = life->task_type();
    auto alive = runtime_metrics().task_timer(task_type);
    auto active = runtime_metrics().active_tasks_gauge(task_type);
    const bool started = co_await start_sequence(*life, life->status(), id);
    if (!started) {
      failed = true;
    } else {
      const bool ran = co_await life->run(id);
      if (!ran) {
        failed = true;
      } else {
        const bool stopped = co_await stop_sequence(*life, life->status(), id);
        failed = !stopped;
      }
    }
    // Leaving this scope lowers the gauge, then records the lifetime, whatever the outcome; the
    // error hook's time is not part of the life.
  }
  if (!failed) co_return;

  TAVRIX_WARN(kRtTarget, "Task {} stop because error : {}", id, life->failure_text());
  const bool respawn = co_await life->on_error();
  TaskStatusReporter& reporter = life->status();
  if (!respawn) {
    if (!reporter.send(TaskStatus::Error)) {
      TAVRIX_ERROR(kRtTarget, "Task {} status reporter error : {}", id, "channel closed");
    }
    co_return;
  }
  if (!reporter.send(TaskStatus::Created)) {
    // Nobody can watch or reach the replacement any more: it is dropped unstarted.
    TAVRIX_ERROR(kRtTarget, "Task {} status reporter error : {}", id, "channel closed");
    co_return;
  }
  TAVRIX_INFO(kRtTarget, "Respawning Task {} with new id {}", id,
              actor_id(life->type_name(), life->replacement_address()));
  spawn_life(life->respawn());
}

}  // namespace

platform::Awaitable<bool> start_sequence(ActorOps& ops, TaskStatusReporter& reporter, const std::string& id) {
  return traced("rt.start_task", id, start_body(ops, reporter, id));
}

platform::Awaitable<bool> stop_sequence(ActorOps& ops, TaskStatusReporter& reporter, const std::string& id) {
  return traced("rt.stop_task", id, stop_body(ops, reporter, id));
}

platform::Awaitable<bool> plain_loop(ActorOps& ops, platform::queue::Receiver<StopSignal>& stop,
                                     const std::string& id) {
  auto received = task_runner_metrics().task_messages_received_metric(util::short_name_of(ops.type_name()));
  // Both queues poke one notifier; they are then polled in a fixed order, stop first.
  platform::Notifier wake;
  stop.set_notifier(wake);
  ops.set_notifier(wake);
  for (;;) {
    if (stop.poll()) break;  // a stop signal, or every stop sender gone
    const Polled next = ops.poll();
    if (next == Polled::Empty) {
      co_await wake.wait();
      continue;
    }
    if (next == Polled::Ended) break;  // the message queue ended
    TAVRIX_DEBUG("actask::task_runner", "Received message in Task {}", id);
    received.inc();
    const bool handled = co_await ops.dispatch();
    if (!handled) {
      ops.fail(Failure::Message);
      co_return false;
    }
  }
  co_return true;
}

platform::Awaitable<void> life_task(std::unique_ptr<LifeOps> life, std::string id) {
  if (!platform::tracing::enabled(platform::tracing::Level::Debug)) {
    co_await run_life(std::move(life), std::move(id));
    co_return;
  }
  auto span =
      platform::tracing::make_span("rt.run_task", {platform::tracing::field("task_id", fmt::format("{:?}", id))});
  co_await platform::in_span(std::move(span), run_life(std::move(life), std::move(id)));
}

void spawn_life(std::unique_ptr<LifeOps> life) {
  std::string id = actor_id(life->type_name(), life->actor_address());
  spawn_raw(life_task(std::move(life), std::move(id))).detach();
}

}  // namespace actask::rt::detail

namespace actask::detail {

void warn_will_die(const std::string& actor_id, const std::string& error_text) {
  TAVRIX_EVENT(platform::tracing::Level::Warn, "actask::task", {}, "Task {} will die because of error: {}", actor_id,
               error_text);
}

}  // namespace actask::detail
