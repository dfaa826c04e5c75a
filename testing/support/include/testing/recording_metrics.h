#pragma once

// A metrics back end for tests: keeps every counter, gauge and histogram value per label set so
// that tests can assert on what code recorded.
//
// Components keep their metric families in process-wide values built on first use, and a family
// keeps the back end it was created with. So install the recording back end before the code under
// test first creates its metrics: `install_recording_metrics()` at namespace scope of the test file
// does that for the whole test program. Values then accumulate across tests; call `reset()` at
// the start of a test or compare before and after.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "metrics/metrics.h"

namespace testing::support {

class RecordingMetrics : public metrics::MetricsBackend {
 public:
  enum class Type { Counter, Gauge, Histogram };

  struct Family {
    Type type;
    std::string help;
    metrics::LabelNames label_names;
    std::vector<double> buckets;  // histograms only, as measurements
  };

  RecordingMetrics();

  metrics::Result<std::shared_ptr<metrics::CounterMetric>> new_counter(std::string_view name, std::string_view help,
                                                                       const metrics::LabelNames& label_names) override;
  metrics::Result<std::shared_ptr<metrics::GaugeMetric>> new_gauge(std::string_view name, std::string_view help,
                                                                   const metrics::LabelNames& label_names) override;
  metrics::Result<std::shared_ptr<metrics::HistogramMetric<double>>> new_histogram(
      std::string_view name, std::string_view help, const metrics::LabelNames& label_names,
      std::vector<double> buckets) override;

  // The family registered under a name, if any.
  [[nodiscard]] std::optional<Family> family(const std::string& name) const;
  // Current values; zero or empty when nothing was recorded for that name and label set.
  [[nodiscard]] std::uint64_t counter(const std::string& name, const metrics::Labels& labels = {}) const;
  [[nodiscard]] std::int64_t gauge(const std::string& name, const metrics::Labels& labels = {}) const;
  // Every measurement observed, in order.
  [[nodiscard]] std::vector<double> observations(const std::string& name, const metrics::Labels& labels = {}) const;

  // Forgets every recorded value; families stay registered and keep recording.
  void reset();

  // Shared state, reached by the families and single metrics this back end hands out.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The process-wide recording back end: installed on the first call and left installed.
RecordingMetrics& install_recording_metrics();

// Installs a fresh recording back end for the scope's lifetime and restores the previous one.
// For metrics created inside the scope only; see the note at the top.
class ScopedRecordingMetrics {
 public:
  ScopedRecordingMetrics();
  ~ScopedRecordingMetrics();
  ScopedRecordingMetrics(const ScopedRecordingMetrics&) = delete;
  ScopedRecordingMetrics& operator=(const ScopedRecordingMetrics&) = delete;

  RecordingMetrics& operator*() { return *metrics_; }
  RecordingMetrics* operator->() { return metrics_.get(); }

 private:
  std::shared_ptr<RecordingMetrics> metrics_;
  std::shared_ptr<metrics::MetricsBackend> previous_;
};

}  // namespace testing::support
