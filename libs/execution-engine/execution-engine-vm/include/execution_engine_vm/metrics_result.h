#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "execution_engine_vm/insertion_ordered_map.h"

namespace execution_engine_vm::metrics {

// A reading of the monotonic clock, the same type as `platform::Clock::TimePoint`.
using TimePoint = std::chrono::steady_clock::time_point;

// A non-negative span of whole seconds and nanoseconds below one second.
struct Duration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;

  static constexpr std::uint32_t kNanosPerSec = 1'000'000'000;
  static constexpr Duration max() { return {UINT64_MAX, kNanosPerSec - 1}; }
  static constexpr Duration from_secs(std::uint64_t secs) { return {secs, 0}; }
  // Negative spans become zero.
  static Duration from_chrono(std::chrono::steady_clock::duration d);
  // From `earlier` to `later`, zero when `later` is not after `earlier`.
  static Duration elapsed(TimePoint earlier, TimePoint later);

  // Stays at `max()` instead of wrapping.
  [[nodiscard]] Duration plus(Duration other) const;
  // Rounded down to the nanosecond; `n` must not be zero.
  [[nodiscard]] Duration divided_by(std::uint64_t n) const;
  [[nodiscard]] bool is_zero() const { return secs == 0 && nanos == 0; }

  friend constexpr auto operator<=>(const Duration&, const Duration&) = default;
};

// "0s", or the non-zero parts from years down to nanoseconds: "1h 2m 3s 500ms".
std::string to_string(const Duration& d);

// A byte count in decimal units: "999 B", "1 kB", "1.23 MB"; two decimals, rounded, unless whole.
std::string size_text(std::uint64_t bytes);

// The sum, the least and the largest of a set of durations.
struct MinMaxDuration {
  Duration total;
  Duration min = Duration::max();
  Duration max;

  [[nodiscard]] MinMaxDuration update(Duration d) const;
  [[nodiscard]] MinMaxDuration merge(const MinMaxDuration& other) const;

  friend bool operator==(const MinMaxDuration&, const MinMaxDuration&) = default;
};

// "total duration: {total} (min: {min}, max: {max})".
std::string to_string(const MinMaxDuration& d);

struct LocalProtocol {
  std::optional<TimePoint> started_at;  // set while a run is in progress
  std::uint64_t calls = 0;
  MinMaxDuration total_duration;

  // The calls line and the duration line of the text report.
  [[nodiscard]] std::string display() const;

  friend bool operator==(const LocalProtocol&, const LocalProtocol&) = default;
};

struct OnlineProtocol {
  std::optional<TimePoint> started_at;  // set while running, empty while paused
  std::uint64_t calls = 0;
  std::uint64_t rounds = 0;
  std::uint64_t total_round_data_size = 0;
  MinMaxDuration total_duration;
  Duration active_time;  // running time gathered in the run in progress

  // Sums of the counts and merged durations; no run in progress.
  static OnlineProtocol merge(const OnlineProtocol& a, const OnlineProtocol& b);

  // The report lines that follow the protocol's name; the round data line only with `show_round_data`.
  [[nodiscard]] std::string display(bool show_round_data) const;

  friend bool operator==(const OnlineProtocol&, const OnlineProtocol&) = default;
};

struct MetricsOptions {
  bool enabled = false;
  bool round_size_calculation = false;

  static constexpr MetricsOptions disabled() { return {false, false}; }
  static constexpr MetricsOptions enabled_with(bool round_size_calculation) { return {true, round_size_calculation}; }

  friend bool operator==(const MetricsOptions&, const MetricsOptions&) = default;
};

using PreprocessingElementCounts = std::map<std::string, std::uint64_t>;

struct MetricsResult {
  InsertionOrderedMap<std::string, LocalProtocol> local_protocols;
  InsertionOrderedMap<std::string, OnlineProtocol> online_protocols;
  Duration execution_duration;
  PreprocessingElementCounts preprocessing_elements;
  bool round_size_calculation_was_enabled = false;

  // Empty protocol maps, zero duration, the given counts and the options' round size flag.
  static MetricsResult create(PreprocessingElementCounts preprocessing_elements, MetricsOptions options);

  // Per-result averages of every count and total, extremes of every minimum and maximum; none for
  // an empty list. The first result's round size flag is kept.
  static std::optional<MetricsResult> merge(std::vector<MetricsResult> results);

  friend bool operator==(const MetricsResult&, const MetricsResult&) = default;
};

}  // namespace execution_engine_vm::metrics
