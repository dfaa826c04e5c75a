/*
 * Provides the process-wide counter of received messages; plain_loop fetches its labelled series
 * once, before looping, and increments it ahead of each dispatch.
 */
#include "actask/runner.h"

namespace actask {

// The backend is read here, and task_runner_metrics keeps the result, so a backend installed after
// its first call is not picked up.
TaskRunnerMetrics TaskRunnerMetrics::make() {
  return TaskRunnerMetrics{metrics::MaybeMetric<metrics::CounterMetric>::from(metrics::current_backend()->new_counter(
      "task_messages_received_total", "Number of messages received by task", {"task_type"}))};
}

metrics::MaybeSingleMetric<metrics::SingleCounterMetric> TaskRunnerMetrics::task_messages_received_metric(
    std::string_view task_type) const {
  return task_messages_received.with_labels({{"task_type", task_type}});
}

const TaskRunnerMetrics& task_runner_metrics() {
  // Never destroyed: actors may still run on threads that outlive static destruction.
  static const auto* const metrics = new TaskRunnerMetrics(TaskRunnerMetrics::make());
  return *metrics;
}

}  // namespace actask
