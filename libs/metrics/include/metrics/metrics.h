#pragma once

// What a metric can do, as interfaces that a back end implements. Components hold metric
// families through `MaybeMetric` (metrics/maybe.h) and never see which back end made them.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace metrics {

// A back end's failure to create or label a metric; only its display text matters.
class MetricError {
 public:
  explicit MetricError(std::string text) : text_(std::move(text)) {}
  [[nodiscard]] const std::string& to_string() const { return text_; }
  friend bool operator==(const MetricError&, const MetricError&) = default;

 private:
  std::string text_;
};

inline const std::string& to_string(const MetricError& e) { return e.to_string(); }

template <class T>
using Result = platform::Result<T, MetricError>;

using LabelNames = std::vector<std::string>;
// Label name to label value.
using Labels = std::map<std::string, std::string>;
// Observations of durations.
using Duration = std::chrono::nanoseconds;

// The number a histogram records for an observation. Durations are seconds, fractional.
inline double as_measurement(std::uint32_t v) { return static_cast<double>(v); }
inline double as_measurement(std::uint64_t v) { return static_cast<double>(v); }
inline double as_measurement(double v) { return v; }
template <class Rep, class Period>
double as_measurement(std::chrono::duration<Rep, Period> d) {
  return std::chrono::duration_cast<std::chrono::duration<double>>(d).count();
}

template <class O>
concept Observable = requires(const O& o) {
  { as_measurement(o) } -> std::same_as<double>;
};

// ---- single metrics

class SingleCounterMetric {
 public:
  virtual ~SingleCounterMetric() = default;
  virtual void inc() = 0;
  virtual void inc_by(std::uint64_t amount) = 0;
  [[nodiscard]] virtual std::uint64_t get() const = 0;
};

class SingleFloatCounterMetric {
 public:
  virtual ~SingleFloatCounterMetric() = default;
  virtual void inc_by(double amount) = 0;
  [[nodiscard]] virtual double get() const = 0;
};

class SingleGaugeMetric {
 public:
  virtual ~SingleGaugeMetric() = default;
  virtual void set(std::int64_t value) = 0;
  virtual void inc() = 0;
  virtual void dec() = 0;
};

template <class O>
class SingleHistogramMetric {
 public:
  using observation_type = O;
  virtual ~SingleHistogramMetric() = default;
  virtual void observe(const O& value) = 0;
};

// ---- families

// A family's single metric for one set of label values.
template <class Single>
class LabelledMetric {
 public:
  using single_type = Single;
  virtual ~LabelledMetric() = default;
  virtual Result<std::shared_ptr<Single>> with_labels(const Labels& labels) const = 0;
};

class CounterMetric : public LabelledMetric<SingleCounterMetric> {};
class FloatCounterMetric : public LabelledMetric<SingleFloatCounterMetric> {};
class GaugeMetric : public LabelledMetric<SingleGaugeMetric> {};
template <class O>
class HistogramMetric : public LabelledMetric<SingleHistogramMetric<O>> {};

// ---- back end

// The text export of all metrics, or nothing.
class MetricsRegistry {
 public:
  virtual ~MetricsRegistry() = default;
  [[nodiscard]] virtual std::optional<std::string> encode_metrics() const = 0;
};

// Sets a back end up from its configuration.
class MetricsEngine {
 public:
  virtual ~MetricsEngine() = default;
  virtual Result<void> initialize(std::map<std::string, std::string> configuration) = 0;
};

// Creates metric families. Histograms are created over measurements (doubles, see
// `as_measurement`); `make_histogram` in metrics/maybe.h adapts them to any observable type.
class MetricsBackend {
 public:
  virtual ~MetricsBackend() = default;
  virtual Result<std::shared_ptr<CounterMetric>> new_counter(std::string_view name, std::string_view help,
                                                             const LabelNames& label_names) = 0;
  virtual Result<std::shared_ptr<GaugeMetric>> new_gauge(std::string_view name, std::string_view help,
                                                         const LabelNames& label_names) = 0;
  virtual Result<std::shared_ptr<HistogramMetric<double>>> new_histogram(std::string_view name,
                                                                         std::string_view help,
                                                                         const LabelNames& label_names,
                                                                         std::vector<double> buckets) = 0;
  // True when nothing this back end makes records anything; typed histograms then skip taking
  // measurements altogether.
  [[nodiscard]] virtual bool discards() const { return false; }
};

// The process-wide back end that components create their metrics with: the no-op back end unless
// one was installed. Metrics keep the back end they were created with.
[[nodiscard]] std::shared_ptr<MetricsBackend> current_backend();
// Installs a back end (null restores the no-op one) and returns the previous one.
std::shared_ptr<MetricsBackend> set_backend(std::shared_ptr<MetricsBackend> backend);

}  // namespace metrics
