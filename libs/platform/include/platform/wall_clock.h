#pragma once

#include <atomic>
#include <chrono>
#include <memory>

namespace platform {

// Calendar time (UTC), behind a seam so that timestamps, expiry checks and request stamps can be
// tested at fixed instants. The monotonic `Clock` stays the source of every timer.
class WallClock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  using Duration = std::chrono::system_clock::duration;

  virtual ~WallClock() = default;
  [[nodiscard]] virtual TimePoint now() const = 0;
};

class SystemWallClock final : public WallClock {
 public:
  [[nodiscard]] TimePoint now() const override { return std::chrono::system_clock::now(); }
};

// A wall clock that stands still until told to move. Thread-safe.
class FixedWallClock final : public WallClock {
 public:
  explicit FixedWallClock(TimePoint at = TimePoint{});
  [[nodiscard]] TimePoint now() const override;
  void set(TimePoint at);
  void advance(Duration d);

 private:
  std::atomic<TimePoint::rep> ticks_;
};

// Now, on the process-wide wall clock: the system's unless a test has put another in place.
[[nodiscard]] WallClock::TimePoint wall_now();

// Puts `clock` in place as the process-wide wall clock for the guard's lifetime (tests).
class ScopedWallClock {
 public:
  explicit ScopedWallClock(std::shared_ptr<const WallClock> clock);
  ~ScopedWallClock();
  ScopedWallClock(const ScopedWallClock&) = delete;
  ScopedWallClock& operator=(const ScopedWallClock&) = delete;

 private:
  std::shared_ptr<const WallClock> previous_;
};

}  // namespace platform
