/*
 * Checks that the discarding metrics accept calls, report success and keep nothing. The first test
 * uses the no-op types directly; the second reaches them through the factories and the
 * process-wide default back end, and also demands silence in the log.
 */
#include "metrics/noop.h"

#include <chrono>

#include <gtest/gtest.h>

#include "metrics/maybe.h"
#include "testing/capturing_recorder.h"

namespace noop_test {

TEST(Noop, EveryOperationSucceedsAndRecordsNothing) {
  auto counter = metrics::NoopCounter::create("c", "help", {"a"});
  ASSERT_TRUE(counter.has_value());
  auto single = (*counter)->with_labels({{"a", "1"}});
  ASSERT_TRUE(single.has_value());
  for (int i = 0; i < 5; ++i) (*single)->inc();
  (*single)->inc_by(100);
  // Five single increments and one of 100 leave the value at zero.
  EXPECT_EQ((*single)->get(), 0u);

  auto float_single = metrics::NoopFloatCounter().with_labels({});
  ASSERT_TRUE(float_single.has_value());
  (*float_single)->inc_by(2.5);
  EXPECT_EQ((*float_single)->get(), 0.0);

  auto gauge = metrics::NoopGauge::create("g", "help", {});
  ASSERT_TRUE(gauge.has_value());
  auto g = (*gauge)->with_labels({});
  ASSERT_TRUE(g.has_value());
  (*g)->set(5);
  (*g)->inc();
  (*g)->dec();

  auto hist = metrics::NoopHistogram<std::uint32_t>::create("h", "help", {}, {1, 2, 3});
  ASSERT_TRUE(hist.has_value());
  auto h = (*hist)->with_labels({});
  ASSERT_TRUE(h.has_value());
  (*h)->observe(7u);

  // With nothing recorded there is no text to encode, so the result is empty rather than an empty
  // string.
  EXPECT_EQ(metrics::NoopRegistry().encode_metrics(), std::nullopt);
  EXPECT_TRUE(metrics::NoopMetricsEngine().initialize({{"endpoint", "x"}}).has_value());
  EXPECT_EQ(metrics::NoopError().to_string(), "no op");
  // Wrapping the no-op error in a MetricError keeps its text.
  EXPECT_EQ(metrics::MetricError(metrics::NoopError()).to_string(), "no op");
}

TEST(Noop, TheDefaultBackendGivesPresentMetricsAndLogsNothing) {
  testing::support::ScopedCapture capture(platform::tracing::Level::Debug);
  // No back end is installed here, so this relies on the default being current.
  auto counter = metrics::make_counter("c", "help", {"a"});
  auto gauge = metrics::make_gauge("g", "help", {"a"});
  auto hist = metrics::make_histogram<metrics::Duration>("h", "help", {"a"}, {std::chrono::seconds(1)});
  // Unlike a failed metric, a discarding one counts as present, although both read zero.
  EXPECT_TRUE(counter.present() && gauge.present() && hist.present());
  auto c = counter.with_labels({{"a", "x"}});
  EXPECT_TRUE(c.present());
  c.inc();
  EXPECT_EQ(c.get(), 0u);
  hist.with_labels({{"a", "x"}}).observe(metrics::Duration(5));
  // The capture starts before the metrics are made, so it covers creation, labelling and use.
  EXPECT_TRUE(capture->events().empty());
}

}  // namespace noop_test
