/*
 * Provides the gauge and the lifetime histogram that run_life holds around an actor's life, both
 * labelled by task type and drawn from one process-wide set.
 */
#include "actask/run_loop.h"

namespace actask::rt {

RuntimeMetrics RuntimeMetrics::make() {
  return RuntimeMetrics{
      metrics::make_gauge("active_tasks_total", "Number of active/running tasks for a given task type", {"task_type"}),
      metrics::make_histogram<metrics::Duration>("task_duration_seconds", "Total time each task type is alive",
                                                 {"task_type"}, metrics::TimingBuckets::sub_minute())};
}

// The count lasts as long as the returned guard, so the caller must keep it in a named local; a
// discarded one would end at once.
RuntimeMetrics::ActiveGauge RuntimeMetrics::active_tasks_gauge(std::string_view task_type) const {
  return metrics::into_scoped_gauge(active_tasks.with_labels({{"task_type", task_type}}));
}

RuntimeMetrics::AliveTimer RuntimeMetrics::task_timer(std::string_view task_type) const {
  return metrics::into_timer(task_duration.with_labels({{"task_type", task_type}}), RuntimeClock{});
}

const RuntimeMetrics& runtime_metrics() {
  // Never destroyed: actors may still run on threads that outlive static destruction.
  static const auto* const metrics = new RuntimeMetrics(RuntimeMetrics::make());
  return *metrics;
}

}  // namespace actask::rt
