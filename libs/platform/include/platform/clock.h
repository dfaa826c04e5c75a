#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "platform/asio.h"

namespace platform {

// The seam through which every timer of the runtime goes, so that time-outs, retries and
// watchdogs can be tested on virtual time.
class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  [[nodiscard]] virtual TimePoint now() const = 0;
  // Completes at `deadline` (at once when it has passed). Honours cancellation.
  virtual Awaitable<void> sleep_until(TimePoint deadline) = 0;

  Awaitable<void> sleep_for(Duration d) { return sleep_until(now() + d); }
};

// Real monotonic time on the runtime's timers.
class SystemClock final : public Clock {
 public:
  [[nodiscard]] TimePoint now() const override { return std::chrono::steady_clock::now(); }
  Awaitable<void> sleep_until(TimePoint deadline) override;
};

// Time that moves only when told to. Sleepers whose deadline is reached wake in deadline order.
class VirtualClock final : public Clock {
 public:
  VirtualClock();
  ~VirtualClock() override;

  [[nodiscard]] TimePoint now() const override;
  Awaitable<void> sleep_until(TimePoint deadline) override;

  // Time elapsed since the clock was made.
  [[nodiscard]] Duration elapsed() const;
  // Moves time forward by `d`, waking every sleeper whose deadline is reached.
  void advance(Duration d);
  // Moves time to the earliest pending deadline and wakes the sleepers due then. Returns false
  // (and leaves time alone) when nobody sleeps.
  bool advance_to_next();
  [[nodiscard]] std::size_t sleepers() const;
  // How many sleeps have been armed for exactly `deadline`, cancelled ones included, while that
  // deadline is still ahead: tells a driver that a given timer has been armed since it last looked.
  [[nodiscard]] std::size_t armed_at(TimePoint deadline) const;
  // Blocks the calling (non-runtime) thread until at least `n` sleepers wait, or until
  // `real_timeout` of real time has passed. Returns whether the sleepers are there.
  bool wait_for_sleepers(std::size_t n,
                         std::chrono::milliseconds real_timeout = std::chrono::seconds(10)) const;

  struct Impl;  // shared with the cancellation handlers of pending sleeps

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform
