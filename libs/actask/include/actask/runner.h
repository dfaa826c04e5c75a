#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "actask/ac_task.h"
#include "actask/envelope.h"
#include "actask/errors.h"
#include "actask/life.h"
#include "actask/task_handler.h"
#include "actask/type_name.h"
#include "metrics/maybe.h"
#include "metrics/metrics.h"
#include "platform/asio.h"
#include "platform/queue.h"
#include "platform/result.h"

namespace actask {

// The runners' shared metric: messages received, per actor type (its short type name).
struct TaskRunnerMetrics {
  metrics::MaybeMetric<metrics::CounterMetric> task_messages_received;

  static TaskRunnerMetrics make();
  [[nodiscard]] metrics::MaybeSingleMetric<metrics::SingleCounterMetric> task_messages_received_metric(
      std::string_view task_type) const;
};

// The process-wide record, built once on first use with the back end installed then.
const TaskRunnerMetrics& task_runner_metrics();

template <class T>
using RunResult = platform::Result<void, TaskError<T>>;

// The plain runner: one message at a time, in queue order, until a stop signal, the end of the
// stop queue or the end of the message queue. A stop request is looked at before each message
// and never interrupts a handler.
struct AcTaskRunner {
  template <AcTask T>
  static platform::Awaitable<RunResult<T>> run(T& task, platform::queue::Receiver<BoxedEnvelope<T>>& messages,
                                               platform::queue::Receiver<StopSignal>& stop, const std::string& id) {
    return run_loop(&task, &messages, &stop, &id);
  }

 private:
  // The loop itself is compiled once, in the library (rt::detail::plain_loop).
  template <AcTask T>
  static platform::Awaitable<RunResult<T>> run_loop(T* task, platform::queue::Receiver<BoxedEnvelope<T>>* messages,
                                                    platform::queue::Receiver<StopSignal>* stop, const std::string* id) {
    rt::detail::TypedOps<T> ops(task, messages);
    const bool done = co_await rt::detail::plain_loop(ops, *stop, *id);
    if (!done) co_return platform::fail(ops.take_failure());
    co_return RunResult<T>{};
  }
};

enum class BackoffAdjustment { Reset = 0, Increase = 1, Decrease = 2 };

// Only the job runner's back-off step rule exists; no actor runs on it.
struct AcTaskJobRunner {
  static void calculate_backoff_iter(std::uint64_t& counter, BackoffAdjustment adjustment) {
    switch (adjustment) {
      case BackoffAdjustment::Reset: counter = 0; break;
      case BackoffAdjustment::Increase:
        if (counter != std::numeric_limits<std::uint64_t>::max()) ++counter;
        break;
      case BackoffAdjustment::Decrease:
        if (counter != 0) --counter;
        break;
    }
  }
};

}  // namespace actask
