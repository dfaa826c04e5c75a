/*
 * Stores metric values in maps keyed by metric name and label set, so tests can read back what
 * code recorded. Creating a metric registers its family in a shared state and returns a family
 * object; with_labels on that checks the labels and returns a handle that writes to one map entry.
 * The back end, its families and their handles share ownership of the state, and its one mutex
 * guards every access to the maps. The scope type swaps such a back end in and puts the previous
 * one back.
 */
#include "testing/recording_metrics.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace testing::support {

using Key = std::pair<std::string, metrics::Labels>;

struct RecordingMetrics::State {
  mutable std::mutex mutex;
  std::map<std::string, Family> families;
  std::map<Key, std::uint64_t> counters;
  std::map<Key, std::int64_t> gauges;
  std::map<Key, std::vector<double>> histograms;

  // Registers a family. Creating the same family again shares its values; a different family
  // under a name already taken is refused, as a real registry would.
  metrics::Result<void> add(std::string_view name, Family family) {
    std::lock_guard lock(mutex);
    // family is copied in rather than moved because the comparison below still reads it when the
    // name is taken.
    auto [it, inserted] = families.try_emplace(std::string(name), family);
    const Family& old = it->second;
    // help is not compared: a repeat with other help text succeeds and the first text stays.
    if (!inserted && (old.type != family.type || old.label_names != family.label_names ||
                      old.buckets != family.buckets)) {
      return platform::fail(
          metrics::MetricError(fmt::format("metric {} is already registered with another definition", name)));
    }
    return {};
  }
};

namespace {

using State = RecordingMetrics::State;

// Label values must name exactly the family's declared labels.
metrics::Result<void> check_labels(const std::string& name, const metrics::LabelNames& declared,
                                   const metrics::Labels& labels) {
  // given is left in the iteration order of labels and only expected is sorted, so the test relies
  // on labels iterating by name. Declared names b, a become a, b and match labels a=1, b=2; a
  // missing or extra label fails.
  std::vector<std::string> given;
  for (const auto& [k, v] : labels) given.push_back(k);
  std::vector<std::string> expected(declared.begin(), declared.end());
  std::sort(expected.begin(), expected.end());
  if (given != expected) {
    return platform::fail(metrics::MetricError(
        fmt::format("labels [{}] do not match the labels [{}] of {}", fmt::join(given, ", "),
                    fmt::join(expected, ", "), name)));
  }
  return {};
}

// Handles hold a key, not a pointer to a value, so two made for the same name and labels add to
// one total: inc_by(2) on one and inc() on the other give 3.
class SingleCounter final : public metrics::SingleCounterMetric {
 public:
  SingleCounter(std::shared_ptr<State> s, Key key) : s_(std::move(s)), key_(std::move(key)) {}
  void inc() override { inc_by(1); }
  void inc_by(std::uint64_t amount) override {
    std::lock_guard lock(s_->mutex);
    s_->counters[key_] += amount;
  }
  [[nodiscard]] std::uint64_t get() const override {
    std::lock_guard lock(s_->mutex);
    auto it = s_->counters.find(key_);
    return it == s_->counters.end() ? 0 : it->second;
  }

 private:
  std::shared_ptr<State> s_;
  Key key_;
};

class SingleGauge final : public metrics::SingleGaugeMetric {
 public:
  SingleGauge(std::shared_ptr<State> s, Key key) : s_(std::move(s)), key_(std::move(key)) {}
  void set(std::int64_t value) override {
    std::lock_guard lock(s_->mutex);
    s_->gauges[key_] = value;
  }
  void inc() override {
    std::lock_guard lock(s_->mutex);
    // operator[] starts a missing gauge at zero, so a first inc gives 1 and a first dec gives -1.
    ++s_->gauges[key_];
  }
  void dec() override {
    std::lock_guard lock(s_->mutex);
    --s_->gauges[key_];
  }

 private:
  std::shared_ptr<State> s_;
  Key key_;
};

class SingleHistogram final : public metrics::SingleHistogramMetric<double> {
 public:
  SingleHistogram(std::shared_ptr<State> s, Key key) : s_(std::move(s)), key_(std::move(key)) {}
  void observe(const double& value) override {
    std::lock_guard lock(s_->mutex);
    s_->histograms[key_].push_back(value);
  }

 private:
  std::shared_ptr<State> s_;
  Key key_;
};

template <class Interface, class Single>
class FamilyImpl final : public Interface {
 public:
  FamilyImpl(std::shared_ptr<State> s, std::string name, metrics::LabelNames label_names)
      : s_(std::move(s)), name_(std::move(name)), label_names_(std::move(label_names)) {}

  metrics::Result<std::shared_ptr<typename Interface::single_type>> with_labels(
      const metrics::Labels& labels) const override {
    if (auto ok = check_labels(name_, label_names_, labels); !ok) return platform::fail(ok.error());
    return std::make_shared<Single>(s_, Key{name_, labels});
  }

 private:
  std::shared_ptr<State> s_;
  std::string name_;
  metrics::LabelNames label_names_;
};

}  // namespace

RecordingMetrics::RecordingMetrics() : state_(std::make_shared<State>()) {}

metrics::Result<std::shared_ptr<metrics::CounterMetric>> RecordingMetrics::new_counter(
    std::string_view name, std::string_view help, const metrics::LabelNames& label_names) {
  if (auto ok = state_->add(name, {Type::Counter, std::string(help), label_names, {}}); !ok)
    return platform::fail(ok.error());
  return std::make_shared<FamilyImpl<metrics::CounterMetric, SingleCounter>>(state_, std::string(name), label_names);
}

metrics::Result<std::shared_ptr<metrics::GaugeMetric>> RecordingMetrics::new_gauge(
    std::string_view name, std::string_view help, const metrics::LabelNames& label_names) {
  if (auto ok = state_->add(name, {Type::Gauge, std::string(help), label_names, {}}); !ok)
    return platform::fail(ok.error());
  return std::make_shared<FamilyImpl<metrics::GaugeMetric, SingleGauge>>(state_, std::string(name), label_names);
}

metrics::Result<std::shared_ptr<metrics::HistogramMetric<double>>> RecordingMetrics::new_histogram(
    std::string_view name, std::string_view help, const metrics::LabelNames& label_names,
    std::vector<double> buckets) {
  // Buckets serve only the comparison on registration and family(); observations are kept raw, not
  // sorted into them.
  if (auto ok = state_->add(name, {Type::Histogram, std::string(help), label_names, std::move(buckets)}); !ok)
    return platform::fail(ok.error());
  return std::make_shared<FamilyImpl<metrics::HistogramMetric<double>, SingleHistogram>>(state_, std::string(name),
                                                                                         label_names);
}

std::optional<RecordingMetrics::Family> RecordingMetrics::family(const std::string& name) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->families.find(name);
  if (it == state_->families.end()) return std::nullopt;
  return it->second;
}

// Labels are not checked here, so a misspelt name or label reads as zero rather than as an error.
std::uint64_t RecordingMetrics::counter(const std::string& name, const metrics::Labels& labels) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->counters.find(Key{name, labels});
  return it == state_->counters.end() ? 0 : it->second;
}

std::int64_t RecordingMetrics::gauge(const std::string& name, const metrics::Labels& labels) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->gauges.find(Key{name, labels});
  return it == state_->gauges.end() ? 0 : it->second;
}

std::vector<double> RecordingMetrics::observations(const std::string& name, const metrics::Labels& labels) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->histograms.find(Key{name, labels});
  return it == state_->histograms.end() ? std::vector<double>{} : it->second;
}

// Existing handles stay usable, as their next write recreates the entry: a counter that stood at 5
// reads 1 after a reset and one inc.
void RecordingMetrics::reset() {
  std::lock_guard lock(state_->mutex);
  state_->counters.clear();
  state_->gauges.clear();
  state_->histograms.clear();
}

// The static is initialised once, even with concurrent first calls. Later calls return the same
// object without installing it again, so a back end set in between stays in force.
RecordingMetrics& install_recording_metrics() {
  static const std::shared_ptr<RecordingMetrics> installed = [] {
    auto m = std::make_shared<RecordingMetrics>();
    metrics::set_backend(m);
    return m;
  }();
  return *installed;
}

// metrics_ is declared before previous_, so it is built by the time set_backend receives it;
// set_backend returns the back end it replaces.
ScopedRecordingMetrics::ScopedRecordingMetrics()
    : metrics_(std::make_shared<RecordingMetrics>()), previous_(metrics::set_backend(metrics_)) {}

// Nested scopes must end in reverse order, or the back end of a scope already ended would be
// installed again.
ScopedRecordingMetrics::~ScopedRecordingMetrics() { metrics::set_backend(std::move(previous_)); }

}  // namespace testing::support
