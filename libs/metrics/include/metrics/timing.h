#pragma once

#include <chrono>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "metrics/metrics.h"

namespace metrics {

// The monotonic clock timers read by default. Tests pass a clock of their own with the same
// `now()`.
struct SteadyClock {
  [[nodiscard]] std::chrono::steady_clock::time_point now() const { return std::chrono::steady_clock::now(); }
};

template <class M>
concept DurationHistogram = requires(M& m, const Duration& d) { m.observe(d); };

// Records the lifetime of a scope into a histogram over durations when dropped (on every way out
// of the scope). The histogram is borrowed from its owner or owned.
template <DurationHistogram M, class Clock = SteadyClock>
class [[nodiscard]] ScopedTimer {
 public:
  static ScopedTimer borrowed(M& histogram, Clock clock = Clock{}) { return ScopedTimer(&histogram, std::move(clock)); }
  static ScopedTimer owned(M histogram, Clock clock = Clock{}) {
    return ScopedTimer(std::move(histogram), std::move(clock));
  }

  ScopedTimer(ScopedTimer&& other) noexcept
      : owned_(std::move(other.owned_)), clock_(std::move(other.clock_)), start_(other.start_) {
    histogram_ = owned_ ? &*owned_ : other.histogram_;
    other.histogram_ = nullptr;
  }
  ScopedTimer(const ScopedTimer&) = delete;
  ScopedTimer& operator=(const ScopedTimer&) = delete;
  ScopedTimer& operator=(ScopedTimer&&) = delete;
  ~ScopedTimer() {
    if (histogram_) histogram_->observe(std::chrono::duration_cast<Duration>(clock_.now() - start_));
  }

 private:
  ScopedTimer(M* histogram, Clock clock) : histogram_(histogram), clock_(std::move(clock)), start_(clock_.now()) {}
  ScopedTimer(M&& histogram, Clock clock)
      : owned_(std::move(histogram)), histogram_(&*owned_), clock_(std::move(clock)), start_(clock_.now()) {}

  std::optional<M> owned_;
  M* histogram_ = nullptr;
  Clock clock_;
  decltype(std::declval<const Clock&>().now()) start_;
};

// Consumes a single histogram over durations into a timer that owns it, started now.
template <DurationHistogram M, class Clock = SteadyClock>
ScopedTimer<std::remove_cvref_t<M>, Clock> into_timer(M&& histogram, Clock clock = Clock{}) {
  return ScopedTimer<std::remove_cvref_t<M>, Clock>::owned(std::forward<M>(histogram), std::move(clock));
}

// Bucket bounds for duration histograms; each list is built once, on first use.
struct TimingBuckets {
  static const std::vector<Duration>& sub_second();
  static const std::vector<Duration>& sub_ten_seconds();
  static const std::vector<Duration>& sub_minute();
};

}  // namespace metrics
