#pragma once

// Metrics that may be absent. Creating or labelling a metric never fails its user: a failure is
// logged once and leaves an absent metric, on which every operation is skipped.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "metrics/metrics.h"
#include "metrics/noop.h"

namespace metrics {

using LabelPair = std::pair<std::string_view, std::string_view>;

namespace detail {
void log_creation_failure(const MetricError& e);
void log_labels_failure(const MetricError& e);
}  // namespace detail

// One metric of a family, or nothing. Operations forward to the held metric when present.
template <class S>
class MaybeSingleMetric {
 public:
  MaybeSingleMetric() = default;
  explicit MaybeSingleMetric(std::shared_ptr<S> metric) : metric_(std::move(metric)) {}

  [[nodiscard]] bool present() const { return metric_ != nullptr; }
  [[nodiscard]] S* get_metric() const { return metric_.get(); }

  void inc()
    requires requires(S& s) { s.inc(); }
  {
    if (metric_) metric_->inc();
  }
  void dec()
    requires requires(S& s) { s.dec(); }
  {
    if (metric_) metric_->dec();
  }
  template <class A>
    requires requires(S& s, A a) { s.inc_by(a); }
  void inc_by(A amount) {
    if (metric_) metric_->inc_by(amount);
  }
  void set(std::int64_t value)
    requires requires(S& s) { s.set(value); }
  {
    if (metric_) metric_->set(value);
  }
  // An absent counter reads as zero.
  [[nodiscard]] auto get() const
    requires requires(const S& s) { s.get(); }
  {
    return metric_ ? metric_->get() : decltype(metric_->get()){};
  }
  template <class O>
    requires requires(S& s, const O& o) { s.observe(o); }
  void observe(const O& value) {
    if (metric_) metric_->observe(value);
  }

 private:
  std::shared_ptr<S> metric_;
};

// A metric family, or nothing. Decided once at creation.
template <class M>
class MaybeMetric {
 public:
  using single_type = typename M::single_type;

  MaybeMetric() = default;
  explicit MaybeMetric(std::shared_ptr<M> family) : family_(std::move(family)) {}

  // The outcome of a back end's `new`: a failure is logged at error level and gives an absent
  // family.
  template <class F>
  static MaybeMetric from(Result<std::shared_ptr<F>> created) {
    if (!created) {
      detail::log_creation_failure(created.error());
      return MaybeMetric();
    }
    return MaybeMetric(std::shared_ptr<M>(std::move(*created)));
  }

  [[nodiscard]] bool present() const { return family_ != nullptr; }

  // The single metric for these label values (a later pair with the same name wins). A labelling
  // failure is logged at warning level and gives an absent metric; an absent family gives an
  // absent metric silently.
  MaybeSingleMetric<single_type> with_labels(std::span<const LabelPair> pairs) const {
    if (!family_) return {};
    Labels labels;
    for (const auto& [name, value] : pairs) labels.insert_or_assign(std::string(name), std::string(value));
    auto single = family_->with_labels(labels);
    if (!single) {
      detail::log_labels_failure(single.error());
      return {};
    }
    return MaybeSingleMetric<single_type>(std::move(*single));
  }
  MaybeSingleMetric<single_type> with_labels(std::initializer_list<LabelPair> pairs) const {
    return with_labels(std::span<const LabelPair>(pairs.begin(), pairs.size()));
  }

 private:
  std::shared_ptr<M> family_;
};

namespace detail {

// Adapts a family over measurements to observations of type O.
template <Observable O>
class MeasuredSingleHistogram final : public SingleHistogramMetric<O> {
 public:
  explicit MeasuredSingleHistogram(std::shared_ptr<SingleHistogramMetric<double>> inner) : inner_(std::move(inner)) {}
  void observe(const O& value) override { inner_->observe(as_measurement(value)); }

 private:
  std::shared_ptr<SingleHistogramMetric<double>> inner_;
};

template <Observable O>
class MeasuredHistogram final : public HistogramMetric<O> {
 public:
  explicit MeasuredHistogram(std::shared_ptr<HistogramMetric<double>> inner) : inner_(std::move(inner)) {}
  Result<std::shared_ptr<SingleHistogramMetric<O>>> with_labels(const Labels& labels) const override {
    auto single = inner_->with_labels(labels);
    if (!single) return platform::fail(std::move(single.error()));
    return std::make_shared<MeasuredSingleHistogram<O>>(std::move(*single));
  }

 private:
  std::shared_ptr<HistogramMetric<double>> inner_;
};

}  // namespace detail

// `new` of a histogram family over observations of type O, through a back end.
template <Observable O>
Result<std::shared_ptr<HistogramMetric<O>>> new_histogram(MetricsBackend& backend, std::string_view name,
                                                          std::string_view help, const LabelNames& label_names,
                                                          const std::vector<O>& buckets) {
  if constexpr (std::same_as<O, double>) {
    return backend.new_histogram(name, help, label_names, buckets);
  } else {
    if (backend.discards()) return NoopHistogram<O>::create(name, help, label_names, buckets);
    std::vector<double> bounds;
    bounds.reserve(buckets.size());
    for (const auto& b : buckets) bounds.push_back(as_measurement(b));
    auto family = backend.new_histogram(name, help, label_names, std::move(bounds));
    if (!family) return platform::fail(std::move(family.error()));
    return std::make_shared<detail::MeasuredHistogram<O>>(std::move(*family));
  }
}

// Families created with the process-wide back end (see `current_backend`).
MaybeMetric<CounterMetric> make_counter(std::string_view name, std::string_view help, const LabelNames& label_names);
MaybeMetric<GaugeMetric> make_gauge(std::string_view name, std::string_view help, const LabelNames& label_names);
template <Observable O>
MaybeMetric<HistogramMetric<O>> make_histogram(std::string_view name, std::string_view help,
                                               const LabelNames& label_names, const std::vector<O>& buckets) {
  auto backend = current_backend();
  return MaybeMetric<HistogramMetric<O>>::from(new_histogram<O>(*backend, name, help, label_names, buckets));
}

}  // namespace metrics
