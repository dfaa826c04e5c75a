/*
 * Checks the scope guards for gauges and timers: a guard acts once when its scope ends, including
 * after a move or an exception, and a moved-from guard does nothing. Results are read back through
 * a recording back end. Elapsed times come from a hand-driven clock where exact values matter. The
 * remaining tests fix the bucket lists and the conversion to seconds.
 */
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "metrics/gauge.h"
#include "metrics/maybe.h"
#include "metrics/timing.h"
#include "testing/recording_metrics.h"

namespace scoped_test {

using namespace std::chrono_literals;
using testing::support::ScopedRecordingMetrics;

TEST(ScopedGauge, RaisedWhileAliveOncePerScopedGauge) {
  ScopedRecordingMetrics rec;
  auto family = metrics::make_gauge("active_tasks_total", "help", {"task_type"});
  auto gauge = family.with_labels({{"task_type", "t"}});
  // Reads the recorder afresh on each call, so the gauge can be checked at each stage of the
  // nested scopes.
  auto value = [&] { return rec->gauge("active_tasks_total", {{"task_type", "t"}}); };
  {
    auto first = metrics::ScopedGauge<decltype(gauge)>::borrowed(gauge);
    EXPECT_EQ(value(), 1);
    {
      auto second = metrics::ScopedGauge<decltype(gauge)>::borrowed(gauge);
      EXPECT_EQ(value(), 2);
      auto moved = std::move(second);  // moving hands over the one lowering
      EXPECT_EQ(value(), 2);
    }
    // Two guards ended in the inner scope, but the moved-from one no longer lowers: 2 becomes 1,
    // not 0.
    EXPECT_EQ(value(), 1);
  }
  EXPECT_EQ(value(), 0);
}

TEST(ScopedGauge, OwnedGaugeIsLoweredWhenTheScopeFails) {
  ScopedRecordingMetrics rec;
  auto family = metrics::make_gauge("g", "help", {});
  EXPECT_THROW(
      {
        auto scoped = metrics::into_scoped_gauge(family.with_labels({}));
        EXPECT_EQ(rec->gauge("g"), 1);
        auto moved = std::move(scoped);
        throw std::runtime_error("failure inside the scope");
      },
      std::runtime_error);
  // Unwinding destroys both the moved-to and the moved-from guard; a double lowering would show as
  // -1.
  EXPECT_EQ(rec->gauge("g"), 0);
}

// A monotonic clock that only moves when told to.
struct ManualClock {
  // A pointer, because the timer keeps its own copy of the clock and must still see the test move
  // time. The time point has to outlive the timer.
  std::chrono::steady_clock::time_point* now_;
  [[nodiscard]] std::chrono::steady_clock::time_point now() const { return *now_; }
};

TEST(ScopedTimer, ObservesTheElapsedTimeInSeconds) {
  ScopedRecordingMetrics rec;
  auto family = metrics::make_histogram<metrics::Duration>("task_duration_seconds", "help", {"task_type"},
                                                           metrics::TimingBuckets::sub_minute());
  auto histogram = family.with_labels({{"task_type", "t"}});
  std::chrono::steady_clock::time_point now{};
  {
    // The timer only borrows the histogram, which is declared outside the block and so outlives
    // it.
    auto timer = metrics::ScopedTimer<decltype(histogram), ManualClock>::borrowed(histogram, ManualClock{&now});
    now += 1500ms;
  }
  {
    auto timer = metrics::into_timer(family.with_labels({{"task_type", "t"}}), ManualClock{&now});
    // The start time travels with the move, and the source must not record; otherwise a third
    // observation would appear.
    auto moved = std::move(timer);
    now += 250ms;
  }
  // 1500 ms and 250 ms come out as 1.5 and 0.25 seconds, in the order the timers ended.
  EXPECT_EQ(rec->observations("task_duration_seconds", {{"task_type", "t"}}), (std::vector<double>{1.5, 0.25}));
  EXPECT_EQ(rec->family("task_duration_seconds")->buckets.back(), 60.0);
}

TEST(ScopedTimer, DefaultClockMeasuresANonNegativeDuration) {
  ScopedRecordingMetrics rec;
  auto family = metrics::make_histogram<metrics::Duration>("d", "help", {}, metrics::TimingBuckets::sub_second());
  { auto timer = metrics::into_timer(family.with_labels({})); }
  auto seen = rec->observations("d");
  // The temporary histogram is owned by the timer, so it is still there when the timer records at
  // the end of its block.
  ASSERT_EQ(seen.size(), 1u);
  // Zero is allowed: a steady clock never runs backwards, but two close readings may be equal.
  EXPECT_GE(seen[0], 0.0);
}

TEST(TimingBuckets, ListsAreAsDeclaredAndBuiltOnce) {
  using metrics::TimingBuckets;
  EXPECT_EQ(TimingBuckets::sub_second(),
            (std::vector<metrics::Duration>{1ms, 5ms, 10ms, 25ms, 50ms, 100ms, 250ms, 500ms, 1000ms}));
  EXPECT_EQ(TimingBuckets::sub_ten_seconds(),
            (std::vector<metrics::Duration>{1ms, 100ms, 250ms, 500ms, 1000ms, 2000ms, 5000ms, 7500ms, 10000ms}));
  EXPECT_EQ(TimingBuckets::sub_minute(),
            (std::vector<metrics::Duration>{1ms, 250ms, 500ms, 1s, 2s, 5s, 10s, 20s, 30s, 45s, 60s}));

  std::vector<const void*> seen(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // The index is captured by value, since the loop changes it while threads run. Each thread
    // writes its own element, so no lock is needed.
    threads.emplace_back([&, i] { seen[i] = &TimingBuckets::sub_minute(); });
  }
  for (auto& t : threads) t.join();
  // Compares addresses, not contents: equal but separately built lists would fail here.
  for (const void* p : seen) EXPECT_EQ(p, &TimingBuckets::sub_minute());
}

TEST(Measurement, DurationsAreFractionalSeconds) {
  // The fraction survives: 1500 ms gives 1.5, not a truncated 1.
  EXPECT_EQ(metrics::as_measurement(metrics::Duration(1500ms)), 1.5);
  EXPECT_EQ(metrics::as_measurement(std::uint32_t{4096}), 4096.0);
}

}  // namespace scoped_test
