/*
 * Implements the metric interfaces with objects that drop whatever they are given. NoopBackend
 * makes a family through its create function, and the family's with_labels returns a handle to one
 * shared single metric whose operations have empty bodies. No step fails, so a MaybeMetric built
 * on this back end is present rather than absent, and its calls still run but have no effect. The
 * single metrics are shared by all families and threads, which works only while they hold no
 * state.
 */
#pragma once

// The back end this system runs with: every metric accepts every operation and records nothing.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "metrics/metrics.h"

namespace metrics {

// The no-op back end's error type; it is never produced.
struct NoopError {
  [[nodiscard]] std::string to_string() const { return "no op"; }
  // Being implicit, this lets a NoopError stand wherever a MetricError is expected; only the text
  // carries over.
  operator MetricError() const { return MetricError(to_string()); }
};
inline std::string to_string(const NoopError& e) { return e.to_string(); }

namespace detail {
// A shared handle to a process-wide stateless object: no reference counting. Never destroyed, since
// threads that outlive static destruction may still hold and use it.
template <class Interface, class T>
std::shared_ptr<Interface> static_handle() {
  // There is one instance for each pair of Interface and T. Initialization of a local static is
  // thread-safe, so concurrent first calls still create a single object.
  static T* const instance = new T;
  // Aliasing an empty shared_ptr gives a handle that points at the instance but has no control
  // block. It is non-null, so MaybeSingleMetric::present() holds, yet its use_count is 0 and
  // dropping it never deletes the object.
  return std::shared_ptr<Interface>(std::shared_ptr<void>(), instance);
}
}  // namespace detail

class NoopSingleCounter final : public SingleCounterMetric {
 public:
  void inc() override {}
  void inc_by(std::uint64_t) override {}
  // Reads zero however often the counter was raised, just as an absent counter does through
  // MaybeSingleMetric.
  [[nodiscard]] std::uint64_t get() const override { return 0; }
};

class NoopSingleFloatCounter final : public SingleFloatCounterMetric {
 public:
  void inc_by(double) override {}
  [[nodiscard]] double get() const override { return 0.0; }
};

class NoopSingleGauge final : public SingleGaugeMetric {
 public:
  void set(std::int64_t) override {}
  void inc() override {}
  void dec() override {}
};

template <class O>
class NoopSingleHistogram final : public SingleHistogramMetric<O> {
 public:
  void observe(const O&) override {}
};

class NoopCounter final : public CounterMetric {
 public:
  static Result<std::shared_ptr<CounterMetric>> create(std::string_view, std::string_view, const LabelNames&) {
    return std::make_shared<NoopCounter>();
  }
  Result<std::shared_ptr<SingleCounterMetric>> with_labels(const Labels&) const override {
    // Labels are neither stored nor checked, so every label set yields the same object.
    return detail::static_handle<SingleCounterMetric, NoopSingleCounter>();
  }
};

class NoopFloatCounter final : public FloatCounterMetric {
 public:
  Result<std::shared_ptr<SingleFloatCounterMetric>> with_labels(const Labels&) const override {
    return detail::static_handle<SingleFloatCounterMetric, NoopSingleFloatCounter>();
  }
};

class NoopGauge final : public GaugeMetric {
 public:
  static Result<std::shared_ptr<GaugeMetric>> create(std::string_view, std::string_view, const LabelNames&) {
    return std::make_shared<NoopGauge>();
  }
  Result<std::shared_ptr<SingleGaugeMetric>> with_labels(const Labels&) const override {
    return detail::static_handle<SingleGaugeMetric, NoopSingleGauge>();
  }
};

template <class O>
class NoopHistogram final : public HistogramMetric<O> {
 public:
  // Takes buckets of the observation type itself, so new_histogram in metrics/maybe.h can call it
  // without converting them to doubles first.
  static Result<std::shared_ptr<HistogramMetric<O>>> create(std::string_view, std::string_view, const LabelNames&,
                                                            const std::vector<O>&) {
    return std::make_shared<NoopHistogram<O>>();
  }
  Result<std::shared_ptr<SingleHistogramMetric<O>>> with_labels(const Labels&) const override {
    return detail::static_handle<SingleHistogramMetric<O>, NoopSingleHistogram<O>>();
  }
};

class NoopRegistry final : public MetricsRegistry {
 public:
  // Returns no export at all, which a caller can tell apart from an export that is empty.
  [[nodiscard]] std::optional<std::string> encode_metrics() const override { return std::nullopt; }
};

class NoopMetricsEngine final : public MetricsEngine {
 public:
  Result<void> initialize(std::map<std::string, std::string> configuration) override {
    // The map was taken by value, so this empties only the local copy; any configuration is
    // accepted.
    configuration.clear();
    return {};
  }
};

class NoopBackend final : public MetricsBackend {
 public:
  Result<std::shared_ptr<CounterMetric>> new_counter(std::string_view name, std::string_view help,
                                                     const LabelNames& label_names) override {
    return NoopCounter::create(name, help, label_names);
  }
  Result<std::shared_ptr<GaugeMetric>> new_gauge(std::string_view name, std::string_view help,
                                                 const LabelNames& label_names) override {
    return NoopGauge::create(name, help, label_names);
  }
  Result<std::shared_ptr<HistogramMetric<double>>> new_histogram(std::string_view name, std::string_view help,
                                                                 const LabelNames& label_names,
                                                                 std::vector<double> buckets) override {
    return NoopHistogram<double>::create(name, help, label_names, buckets);
  }
  // Makes new_histogram<O> return a NoopHistogram<O> directly for types other than double. With
  // false, it would wrap the double histogram and convert each observation only to drop it.
  [[nodiscard]] bool discards() const override { return true; }
};

}  // namespace metrics
