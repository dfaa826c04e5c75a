/*
 * Checks the value types that the metrics are built from: the text and range limits of Duration,
 * the text of byte sizes, the running minimum and maximum, and the merging of several results.
 * Merging relies on the others, since it adds durations, divides them by the number of results and
 * keeps the extremes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "execution_engine_vm/metrics_result.h"

namespace execution_engine_vm::metrics {
namespace metrics_result_test {

TEST(MetricsDurationTest, TextForm) {
  struct Case {
    Duration duration;
    const char* text;
  };
  // Units run from years to nanoseconds, and those with a zero amount are left out. A year is
  // 31'557'600 s, or 365.25 days, and a month is 2'630'016 s, or 30.44 days. Only year, month and
  // day take a plural s.
  const Case cases[] = {
      {{}, "0s"},
      {{3723, 500'000'000}, "1h 2m 3s 500ms"},
      {{0, 1'001}, "1us 1ns"},
      {{31'557'600, 0}, "1year"},
      {{2 * 31'557'600 + 2'630'016 + 86'400, 0}, "2years 1month 1day"},
      {{2 * 2'630'016 + 2 * 86'400 + 60, 7}, "2months 2days 1m 7ns"},
      {Duration::max(), "584542046090years 7months 15days 17h 5m 3s 999ms 999us 999ns"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_string(c.duration), c.text);
}

TEST(MetricsDurationTest, ArithmeticStaysInRange) {
  // The nanoseconds add up to 1'300'000'000, so one second is carried over.
  EXPECT_EQ((Duration{1, 600'000'000}).plus({2, 700'000'000}), (Duration{4, 300'000'000}));
  // Addition stops at the largest value instead of wrapping round to a small one.
  EXPECT_EQ(Duration::max().plus({0, 1}), Duration::max());
  // Rounds down to the nanosecond, carrying whole seconds into nanoseconds.
  EXPECT_EQ((Duration{5, 0}).divided_by(2), (Duration{2, 500'000'000}));
  EXPECT_EQ((Duration{1, 1}).divided_by(3), (Duration{0, 333'333'333}));
  EXPECT_EQ(Duration::max().divided_by(1), Duration::max());
  // A negative input becomes zero, as Duration has no negative values.
  EXPECT_EQ(Duration::from_chrono(std::chrono::milliseconds(-5)), Duration{});
  EXPECT_EQ(Duration::from_chrono(std::chrono::nanoseconds(3'000'000'007)), (Duration{3, 7}));
}

TEST(MetricsSizeTest, TextForm) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  // Units step by 1000, and two decimals appear unless the amount is a whole number of units;
  // 1'999 therefore gives 2.00 kB, not 2 kB. 1'005 fixes the rounding of halves upwards: the
  // double nearest to 1.005 lies just below it and would print as 1.00.
  const Case cases[] = {
      {0, "0 B"},
      {999, "999 B"},
      {1'000, "1 kB"},
      {1'999, "2.00 kB"},
      {1'005, "1.01 kB"},
      {1'234'567, "1.23 MB"},
      {999'999, "1000.00 kB"},  // stays in kB: the value is below 1000 before rounding
      {5'000'000'000, "5 GB"},
      {UINT64_MAX, "18.45 EB"},
  };
  for (const Case& c : cases) EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
}

TEST(MetricsDurationTest, MinMaxUpdateAndMerge) {
  const MinMaxDuration a = MinMaxDuration{}.update(Duration::from_secs(2)).update(Duration::from_secs(1));
  EXPECT_EQ(a, (MinMaxDuration{Duration::from_secs(3), Duration::from_secs(1), Duration::from_secs(2)}));
  const MinMaxDuration b = MinMaxDuration{}.update(Duration::from_secs(5));
  EXPECT_EQ(a.merge(b), (MinMaxDuration{Duration::from_secs(8), Duration::from_secs(1), Duration::from_secs(5)}));
  // A fresh MinMaxDuration is neutral in a merge: its total and maximum are zero and its minimum
  // is the largest duration.
  EXPECT_EQ(a.merge(MinMaxDuration{}), a);
  EXPECT_EQ(to_string(a), "total duration: 3s (min: 1s, max: 2s)");
}

// The maximum is fixed at 1 s whatever the other arguments are, and total also serves as the
// execution duration. The figures need not describe a possible run; they only feed the merge.
MetricsResult sample(std::uint64_t calls, Duration total, Duration min, std::uint64_t element_count) {
  MetricsResult r = MetricsResult::create({{"RAN", element_count}}, MetricsOptions::enabled_with(true));
  LocalProtocol& local = r.local_protocols.entry("Addition");
  local.calls = calls;
  local.total_duration = {total, min, Duration::from_secs(1)};
  r.execution_duration = total;
  return r;
}

TEST(MetricsResultTest, MergeAveragesCountsAndKeepsExtremes) {
  // With no results there is nothing to average, so the merge returns no value instead of an empty
  // result.
  EXPECT_EQ(MetricsResult::merge({}), std::nullopt);

  const MetricsResult one = sample(3, Duration::from_secs(2), Duration::from_secs(1), 5);
  EXPECT_EQ(MetricsResult::merge({one}), one);

  MetricsResult two = sample(4, Duration::from_secs(3), Duration{0, 500'000'000}, 2);
  two.round_size_calculation_was_enabled = false;
  two.preprocessing_elements["COMPARE"] = 7;
  OnlineProtocol& online = two.online_protocols.entry("Multiplication");
  online.calls = 5;
  online.rounds = 9;
  online.total_round_data_size = 101;
  online.total_duration = {Duration::from_secs(3), Duration::from_secs(1), Duration::from_secs(2)};
  two.local_protocols.entry("Not").calls = 1;

  auto merged = MetricsResult::merge({one, two});
  ASSERT_TRUE(merged);
  EXPECT_TRUE(merged->round_size_calculation_was_enabled);  // the first result's flag
  EXPECT_EQ(merged->execution_duration, (Duration{2, 500'000'000}));
  // RAN is (5 + 2) / 2 and COMPARE (0 + 7) / 2, both rounded down to 3. A result that lacks a name
  // counts as zero.
  EXPECT_EQ(merged->preprocessing_elements, (PreprocessingElementCounts{{"COMPARE", 3}, {"RAN", 3}}));

  ASSERT_EQ(merged->local_protocols.size(), 2u);
  auto local = merged->local_protocols.begin();
  EXPECT_EQ(local->first, "Addition");
  EXPECT_EQ(local->second.calls, 3u);
  // The total is the average of 2 s and 3 s, while the minimum is the smaller of 1 s and 0.5 s and
  // is not averaged.
  EXPECT_EQ(local->second.total_duration,
            (MinMaxDuration{Duration{2, 500'000'000}, Duration{0, 500'000'000}, Duration::from_secs(1)}));
  ++local;
  EXPECT_EQ(local->first, "Not");
  EXPECT_EQ(local->second.calls, 0u);  // 1 / 2, rounded down

  // Present in one result only: counts and totals halved, extremes kept.
  ASSERT_EQ(merged->online_protocols.size(), 1u);
  // The divisor is the number of results, not of those that contain the name: 5, 9 and 101 become
  // 2, 4 and 50, and 3 s becomes 1.5 s.
  EXPECT_EQ(
      merged->online_protocols.begin()->second,
      (OnlineProtocol{.calls = 2,
                      .rounds = 4,
                      .total_round_data_size = 50,
                      .total_duration = {Duration{1, 500'000'000}, Duration::from_secs(1), Duration::from_secs(2)}}));
}

}  // namespace metrics_result_test
}  // namespace execution_engine_vm::metrics
