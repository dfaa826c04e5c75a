/*
 * Checks how MaybeMetric turns failures of a back end into absent metrics plus one log event, and
 * how present metrics reach the recorder. Failures come from a back end defined here, which either
 * refuses creation or hands out a family that refuses labels. Some tests call a back end directly,
 * others go through the process-wide one, which has to be put back afterwards. The last tests pin
 * down the recording back end itself.
 */
#include "metrics/maybe.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "metrics/noop.h"
#include "testing/capturing_recorder.h"
#include "testing/recording_metrics.h"

namespace maybe_test {

using platform::tracing::Level;
using testing::support::ScopedCapture;
using testing::support::ScopedRecordingMetrics;

// A back end whose creations fail, or whose families fail to label.
class FailingBackend final : public metrics::MetricsBackend {
 public:
  // The flag matters to counters only; gauges and histograms fail whatever its value.
  explicit FailingBackend(bool fail_creation) : fail_creation_(fail_creation) {}

  // Created without error but rejects any labels, which separates a labelling failure from a
  // creation failure.
  class Family final : public metrics::CounterMetric {
   public:
    metrics::Result<std::shared_ptr<metrics::SingleCounterMetric>> with_labels(const metrics::Labels&) const override {
      return platform::fail(metrics::MetricError("no such label"));
    }
  };

  metrics::Result<std::shared_ptr<metrics::CounterMetric>> new_counter(std::string_view, std::string_view,
                                                                       const metrics::LabelNames&) override {
    if (fail_creation_) return platform::fail(metrics::MetricError("registry closed"));
    return std::make_shared<Family>();
  }
  metrics::Result<std::shared_ptr<metrics::GaugeMetric>> new_gauge(std::string_view, std::string_view,
                                                                   const metrics::LabelNames&) override {
    return platform::fail(metrics::MetricError("registry closed"));
  }
  metrics::Result<std::shared_ptr<metrics::HistogramMetric<double>>> new_histogram(std::string_view,
                                                                                   std::string_view,
                                                                                   const metrics::LabelNames&,
                                                                                   std::vector<double>) override {
    return platform::fail(metrics::MetricError("registry closed"));
  }

 private:
  bool fail_creation_;
};

TEST(MaybeMetric, CreationFailureLogsOnceAndLeavesAnAbsentMetric) {
  ScopedCapture capture(Level::Debug);
  FailingBackend backend(/*fail_creation=*/true);
  // Calls the local back end directly, so the process-wide one is untouched.
  auto family = metrics::MaybeMetric<metrics::CounterMetric>::from(backend.new_counter("c", "help", {"kind"}));
  EXPECT_FALSE(family.present());

  // Labelling an absent family gives an absent metric and logs nothing more; the single event
  // counted below is the one from creation.
  auto single = family.with_labels({{"kind", "x"}});
  EXPECT_FALSE(single.present());
  single.inc();
  single.inc_by(std::uint64_t{3});
  // An absent counter reads as zero, even after the increments of 1 and 3.
  EXPECT_EQ(single.get(), 0u);

  auto events = capture->events();
  // Asserted rather than expected, because the next lines index the first event.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, Level::Error);
  EXPECT_EQ(events[0].message, "Failed to initialize metric: registry closed");
}

TEST(MaybeMetric, TypedHistogramCreationFailureIsAbsent) {
  ScopedCapture capture(Level::Debug);
  // make_histogram takes its back end from the process-wide slot, so the failing one has to be
  // installed there for the call.
  auto previous = metrics::set_backend(std::make_shared<FailingBackend>(true));
  auto family = metrics::make_histogram<std::uint32_t>("h", "help", {"op"}, {1, 2});
  // Restored right after creation, so that later tests do not inherit the failing back end.
  metrics::set_backend(previous);
  EXPECT_FALSE(family.present());
  // Observing through an absent family must be harmless and must not add a second error.
  family.with_labels({{"op", "x"}}).observe(std::uint32_t{5});
  EXPECT_EQ(capture->events(Level::Error).size(), 1u);
}

TEST(MaybeMetric, LabellingFailureLogsAWarningAndGivesAnAbsentMetric) {
  ScopedCapture capture(Level::Debug);
  FailingBackend backend(/*fail_creation=*/false);
  auto family = metrics::MaybeMetric<metrics::CounterMetric>::from(backend.new_counter("c", "help", {"kind"}));
  // Presence says only that creation worked; the family still refuses labels in the next step.
  EXPECT_TRUE(family.present());
  auto single = family.with_labels({{"kind", "x"}});
  EXPECT_FALSE(single.present());
  // Dropped silently: the event count below stays at one.
  single.inc();

  auto events = capture->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, Level::Warn);
  EXPECT_EQ(events[0].message, "Failed to set metric labels: no such label");
}

TEST(MaybeMetric, PresentMetricsForwardToTheirLabelSet) {
  ScopedRecordingMetrics rec;
  // Made after the recorder is in place, since a factory uses whichever back end is current at the
  // time of the call.
  auto counter = metrics::make_counter("requests_total", "Requests", {"kind"});
  auto gauge = metrics::make_gauge("active", "Active", {"kind"});
  auto histogram = metrics::make_histogram<std::uint32_t>("sizes", "Sizes", {"op"}, {1, 16});
  ASSERT_TRUE(counter.present() && gauge.present() && histogram.present());

  counter.with_labels({{"kind", "a"}}).inc();
  // A second lookup of the same labels reaches the same value, so kind a ends at 1 + 4 = 5 while
  // kind b stays at 1.
  counter.with_labels({{"kind", "a"}}).inc_by(std::uint64_t{4});
  counter.with_labels({{"kind", "b"}}).inc();
  EXPECT_EQ(counter.with_labels({{"kind", "a"}}).get(), 5u);
  EXPECT_EQ(rec->counter("requests_total", {{"kind", "a"}}), 5u);
  EXPECT_EQ(rec->counter("requests_total", {{"kind", "b"}}), 1u);

  auto g = gauge.with_labels({{"kind", "a"}});
  g.set(10);
  g.inc();
  g.dec();
  // The gauge goes 10, 11, 10, 9.
  g.dec();
  EXPECT_EQ(rec->gauge("active", {{"kind", "a"}}), 9);

  histogram.with_labels({{"op", "in"}}).observe(std::uint32_t{7});
  // Lies above the top bound of 16 and is still recorded: the recorder keeps raw observations, in
  // order and as doubles.
  histogram.with_labels({{"op", "in"}}).observe(std::uint32_t{4096});
  EXPECT_EQ(rec->observations("sizes", {{"op", "in"}}), (std::vector<double>{7, 4096}));
  EXPECT_EQ(rec->family("sizes")->buckets, (std::vector<double>{1, 16}));
}

TEST(MaybeMetric, LaterLabelPairWithTheSameNameWins) {
  ScopedRecordingMetrics rec;
  auto counter = metrics::make_counter("c", "help", {"kind"});
  // The pairs collapse to one label before the lookup, so the increment lands on second.
  counter.with_labels({{"kind", "first"}, {"kind", "second"}}).inc();
  EXPECT_EQ(rec->counter("c", {{"kind", "second"}}), 1u);
  // Nothing was counted under first, and the recorder answers zero for it.
  EXPECT_EQ(rec->counter("c", {{"kind", "first"}}), 0u);
}

TEST(MaybeMetric, WrongLabelNameIsALabellingFailureOfTheRecordingBackend) {
  ScopedRecordingMetrics rec;
  ScopedCapture capture(Level::Warn);
  auto counter = metrics::make_counter("c", "help", {"kind"});
  // The name is misspelt on purpose; the message checked below quotes both the given and the
  // declared names.
  auto single = counter.with_labels({{"knid", "x"}});
  EXPECT_FALSE(single.present());
  ASSERT_EQ(capture->events(Level::Warn).size(), 1u);
  EXPECT_EQ(capture->events(Level::Warn)[0].message,
            "Failed to set metric labels: labels [knid] do not match the labels [kind] of c");
}

TEST(Backend, DefaultIsTheDiscardingBackendAndCanBeReplaced) {
  // Holds only if earlier tests in the process have put the default back end back.
  EXPECT_TRUE(metrics::current_backend()->discards());
  auto mine = std::make_shared<testing::support::RecordingMetrics>();
  auto previous = metrics::set_backend(mine);
  EXPECT_EQ(metrics::current_backend(), mine);
  // Checks two things at once: the replaced back end is returned, and null installs a discarding
  // one.
  EXPECT_EQ(metrics::set_backend(nullptr), mine);
  EXPECT_TRUE(metrics::current_backend()->discards());
  metrics::set_backend(previous);
}

TEST(RecordingMetrics, RecreatingAFamilySharesValuesButAnotherDefinitionIsRefused) {
  testing::support::RecordingMetrics rec;
  auto a = metrics::MaybeMetric<metrics::CounterMetric>::from(rec.new_counter("c", "help", {"kind"}));
  // An identical definition is accepted again, and both handles feed one value, hence the 2 below.
  auto b = metrics::MaybeMetric<metrics::CounterMetric>::from(rec.new_counter("c", "help", {"kind"}));
  a.with_labels({{"kind", "x"}}).inc();
  b.with_labels({{"kind", "x"}}).inc();
  EXPECT_EQ(rec.counter("c", {{"kind", "x"}}), 2u);
  // The name is already taken by a counter, so a gauge is refused; the next line varies the label
  // names instead.
  EXPECT_FALSE(rec.new_gauge("c", "help", {"kind"}).has_value());
  EXPECT_FALSE(rec.new_counter("c", "help", {"other"}).has_value());

  rec.reset();
  EXPECT_EQ(rec.counter("c", {{"kind", "x"}}), 0u);
  // A family handle made before the reset still works and counts from zero again.
  a.with_labels({{"kind", "x"}}).inc();
  EXPECT_EQ(rec.counter("c", {{"kind", "x"}}), 1u);
}

// Labels are looked up inside the loop, so the lookup as well as the increment runs concurrently.
TEST(RecordingMetrics, CountsFromManyThreads) {
  testing::support::RecordingMetrics rec;
  auto counter = metrics::MaybeMetric<metrics::CounterMetric>::from(rec.new_counter("c", "help", {}));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) counter.with_labels({}).inc();
    });
  }
  // Joined before the total is read, and before the counter the threads hold by reference goes
  // away. A lost update would leave less than 4 * 1000.
  for (auto& t : threads) t.join();
  EXPECT_EQ(rec.counter("c"), 4000u);
}

}  // namespace maybe_test
