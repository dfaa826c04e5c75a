/*
 * Holds the process-wide metrics back end and creates counters and gauges through it. One mutex
 * guards the slot that current_backend reads and set_backend swaps. The factories take their own
 * reference first, then turn the back end's result into a MaybeMetric, so callers get no error to
 * handle.
 */
#include "metrics/maybe.h"

#include <mutex>

#include "platform/tracing.h"

namespace metrics {

namespace detail {

void log_creation_failure(const MetricError& e) { TAVRIX_ERROR("metrics", "Failed to initialize metric: {}", e.to_string()); }

void log_labels_failure(const MetricError& e) { TAVRIX_WARN("metrics", "Failed to set metric labels: {}", e.to_string()); }

}  // namespace detail

namespace {
std::mutex g_backend_mutex;
// Never destroyed: metrics may be created from threads that outlive static destruction.
std::shared_ptr<MetricsBackend>& backend_slot() {
  static auto* const slot = new std::shared_ptr<MetricsBackend>(std::make_shared<NoopBackend>());
  return *slot;
}
}  // namespace

std::shared_ptr<MetricsBackend> current_backend() {
  std::lock_guard lock(g_backend_mutex);
  // The copy is made under the lock and keeps the back end alive for the caller, even if another
  // thread replaces it meanwhile.
  return backend_slot();
}

std::shared_ptr<MetricsBackend> set_backend(std::shared_ptr<MetricsBackend> backend) {
  // Null becomes a NoopBackend, so the slot is never empty and the factories can dereference it
  // unchecked.
  if (!backend) backend = std::make_shared<NoopBackend>();
  std::lock_guard lock(g_backend_mutex);
  return std::exchange(backend_slot(), std::move(backend));
}

MaybeMetric<CounterMetric> make_counter(std::string_view name, std::string_view help, const LabelNames& label_names) {
  auto backend = current_backend();
  return MaybeMetric<CounterMetric>::from(backend->new_counter(name, help, label_names));
}

MaybeMetric<GaugeMetric> make_gauge(std::string_view name, std::string_view help, const LabelNames& label_names) {
  auto backend = current_backend();
  return MaybeMetric<GaugeMetric>::from(backend->new_gauge(name, help, label_names));
}

}  // namespace metrics
