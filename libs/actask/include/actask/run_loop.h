#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "actask/ac_task.h"
#include "actask/errors.h"
#include "actask/rt.h"
#include "actask/runner.h"
#include "actask/task_handler.h"
#include "actask/task_status.h"
#include "actask/type_name.h"
#include "metrics/gauge.h"
#include "metrics/maybe.h"
#include "metrics/metrics.h"
#include "metrics/timing.h"
#include "platform/asio.h"
#include "platform/clock.h"
#include "platform/in_span.h"
#include "platform/runtime.h"
#include "platform/tracing.h"

namespace actask {

// The runner an actor type runs on: the one it names as `T::Runner`, else the plain runner.
template <class T>
struct runner_of {
  using type = AcTaskRunner;
};
template <class T>
  requires requires { typename T::Runner; }
struct runner_of<T> {
  using type = typename T::Runner;
};
template <class T>
using runner_of_t = typename runner_of<T>::type;

namespace rt {

// Reads the clock of the runtime current on the reading thread, so that lifetimes follow virtual
// time in tests; outside any runtime, real monotonic time. Looked up at each reading rather than
// kept, since a task's frame may be released while its runtime is being torn down.
struct RuntimeClock {
  [[nodiscard]] platform::Clock::TimePoint now() const {
    auto* runtime = platform::Runtime::current();
    return runtime ? runtime->clock().now() : std::chrono::steady_clock::now();
  }
};

// The run loop's metrics: actors alive now and how long each life lasted, per actor type.
struct RuntimeMetrics {
  using ActiveGauge = metrics::ScopedGauge<metrics::MaybeSingleMetric<metrics::SingleGaugeMetric>>;
  using AliveTimer =
      metrics::ScopedTimer<metrics::MaybeSingleMetric<metrics::SingleHistogramMetric<metrics::Duration>>, RuntimeClock>;

  metrics::MaybeMetric<metrics::GaugeMetric> active_tasks;
  metrics::MaybeMetric<metrics::HistogramMetric<metrics::Duration>> task_duration;

  static RuntimeMetrics make();
  // Raises the gauge of `task_type` now and lowers it when the hold is released.
  [[nodiscard]] ActiveGauge active_tasks_gauge(std::string_view task_type) const;
  // Observes, when released, the time since this call.
  [[nodiscard]] AliveTimer task_timer(std::string_view task_type) const;
};

// The process-wide record, built once on first use with the back end installed then.
const RuntimeMetrics& runtime_metrics();

// Starts the run loop of `actor` on queues that already exist, as a detached task of the current
// runtime. Never waits.
template <AcTask T>
void spawn(TaskHandlerReceiver<T> receiver, T actor);

namespace detail {

// The actor side of the channels as the loop holds it. When the loop ends (or its task is aborted)
// the queues close before the status watch does, so a watcher that sees the watch close knows that
// sends to the actor already fail.
template <class T>
struct LoopEnds {
  TaskHandlerReceiver<T> side;
  ~LoopEnds() {
    [[maybe_unused]] auto messages = std::move(side.receiver);
    [[maybe_unused]] auto stops = std::move(side.stop_receiver);
  }
};

template <AcTask T>
platform::Awaitable<void> run_body(T actor, TaskHandlerReceiver<T> receiver, std::string id) {
  LoopEnds<T> ends{std::move(receiver)};
  TaskHandlerReceiver<T>& side = ends.side;
  std::optional<TaskError<T>> failure;
  {
    const std::string task_type = util::type_name_long<T>();
    auto alive = runtime_metrics().task_timer(task_type);
    auto active = runtime_metrics().active_tasks_gauge(task_type);
    SequenceResult<T> started = co_await start_task(actor, side.status_reporter, id);
    if (!started) {
      failure.emplace(std::move(started.error()));
    } else {
      RunResult<T> ran = co_await runner_of_t<T>::run(actor, side.receiver, side.stop_receiver, id);
      if (!ran) {
        failure.emplace(std::move(ran.error()));
      } else {
        SequenceResult<T> stopped = co_await stop_task(actor, side.status_reporter, id);
        if (!stopped) failure.emplace(std::move(stopped.error()));
      }
    }
    // Leaving this scope lowers the gauge, then records the lifetime, whatever the outcome; the
    // error hook's time is not part of the life.
  }
  if (!failure) co_return;

  TAVRIX_WARN(kRtTarget, "Task {} stop because error : {}", id, failure->to_string());
  OnError<T> decision = co_await actask::on_error(std::move(actor), std::move(*failure));
  if (decision.is_die()) {
    if (!side.status_reporter.send(TaskStatus::Error)) {
      TAVRIX_ERROR(kRtTarget, "Task {} status reporter error : {}", id, "channel closed");
    }
    co_return;
  }
  T& replacement = std::get<typename OnError<T>::Respawn>(decision.value).actor;
  if (!side.status_reporter.send(TaskStatus::Created)) {
    // Nobody can watch or reach the replacement any more: it is dropped unstarted.
    TAVRIX_ERROR(kRtTarget, "Task {} status reporter error : {}", id, "channel closed");
    co_return;
  }
  TAVRIX_INFO(kRtTarget, "Respawning Task {} with new id {}", id, actask::id(replacement));
  rt::spawn(std::move(side), std::move(replacement));
}

}  // namespace detail

// One life of an actor: start sequence, its runner, stop sequence; on an error the actor's error
// hook decides between ending (status Error) and a replacement on the same queues. A fault that
// aborts the task unwinds through here: the metrics are released and the queues and status close,
// with nothing published.
template <AcTask T>
platform::Awaitable<void> run_task(T actor, TaskHandlerReceiver<T> receiver, std::string id) {
  if (!platform::tracing::enabled(platform::tracing::Level::Debug)) {
    co_await detail::run_body(std::move(actor), std::move(receiver), std::move(id));
    co_return;
  }
  auto span = platform::tracing::make_span("rt.run_task", {platform::tracing::field("task_id", fmt::format("{:?}", id))});
  co_await platform::in_span(std::move(span), detail::run_body(std::move(actor), std::move(receiver), std::move(id)));
}

}  // namespace rt
}  // namespace actask

#include "actask/spawn.h"
