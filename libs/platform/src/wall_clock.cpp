/*
 * Reads the wall time through one process-wide clock that a ScopedWallClock can replace for a
 * while. FixedWallClock holds its time as an atomic tick count, so it can be moved while other
 * threads read it.
 */
#include "platform/wall_clock.h"

#include <mutex>
#include <utility>

namespace platform {

FixedWallClock::FixedWallClock(TimePoint at) : ticks_(at.time_since_epoch().count()) {}

WallClock::TimePoint FixedWallClock::now() const {
  return TimePoint(Duration(ticks_.load(std::memory_order_acquire)));
}

void FixedWallClock::set(TimePoint at) {
  ticks_.store(at.time_since_epoch().count(), std::memory_order_release);
}

void FixedWallClock::advance(Duration d) { ticks_.fetch_add(d.count(), std::memory_order_acq_rel); }

namespace {

std::mutex& current_mutex() {
  static std::mutex m;
  return m;
}

// Never destroyed: the clock may be read from threads that outlive static destruction.
std::shared_ptr<const WallClock>& current() {
  static auto* clock = new std::shared_ptr<const WallClock>(std::make_shared<SystemWallClock>());
  return *clock;
}

}  // namespace

WallClock::TimePoint wall_now() {
  // The copy keeps the clock alive if it is swapped meanwhile; now() runs outside the mutex.
  std::shared_ptr<const WallClock> clock;
  {
    std::lock_guard lock(current_mutex());
    clock = current();
  }
  return clock->now();
}

ScopedWallClock::ScopedWallClock(std::shared_ptr<const WallClock> clock) {
  std::lock_guard lock(current_mutex());
  previous_ = std::exchange(current(), std::move(clock));
}

// Scopes must end in reverse order of creation, or an already ended scope's clock is put back.
ScopedWallClock::~ScopedWallClock() {
  std::lock_guard lock(current_mutex());
  current() = std::move(previous_);
}

}  // namespace platform
