#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "actask/ac_task.h"
#include "actask/envelope.h"
#include "actask/interval_runner.h"
#include "actask/task_sender.h"
#include "platform/asio.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/result.h"
#include "platform/tracing.h"

namespace actask {

// Sent to the watched actor: a time-out was reached and it is to end its work.
struct ActorTimedOut {};
// From the watched actor: restart the idle clock. `at` is when the progress was made (the
// handle stamps it as it sends); without it, the watchdog takes the time it handles the message.
// A stamp keeps a busy watchdog queue from pushing the time-out later than it should be.
struct ActorProgressed {
  std::optional<platform::Clock::TimePoint> at;
};
// From the watched actor: suspend every check.
struct Pause {};
// From the watched actor: restart the idle clock and resume the checks (`at` as above).
struct Resume {
  std::optional<platform::Clock::TimePoint> at;
};

inline constexpr const char* kWatchdogTarget = "actask::watchdog";
inline constexpr std::size_t kWatchdogQueueCapacity = 10;

namespace watchdog_detail {
using Duration = platform::Clock::Duration;

inline constexpr Duration kDefaultTickFloor = std::chrono::seconds(5);

// Checks the two time-outs and gives the tick interval: a tenth of the idle time-out (else of the
// completion one), never below `floor`, so short time-outs do not make the watchdog spin.
platform::Result<Duration, platform::Error> tick_interval(const std::optional<Duration>& idle,
                                                         const std::optional<Duration>& completion,
                                                         Duration floor = kDefaultTickFloor);

// A duration as seconds with the fraction trimmed, e.g. "60.0042s" or "15s".
std::string duration_text(Duration d);

// The clock of the current runtime, or the system clock outside any runtime.
platform::Clock& current_clock();
}  // namespace watchdog_detail

// Tells the watched actor T to stop once it has made no progress for the idle time-out, or has not
// finished within the completion time-out. It never stops the actor itself.
template <class T>
class WatchdogHandle;

// T must handle ActorTimedOut; it is not required here so that T may hold its own handle.
template <class T>
class Watchdog {
 public:
  using Error = platform::Error;
  using Duration = platform::Clock::Duration;
  using Runner = AcTaskIntervalRunner;
  // A due check first takes the reports already queued (at most a full queue), so that an actor
  // is never timed out on progress it reported before the check.
  static constexpr std::size_t kMessagesBeforeTick = kWatchdogQueueCapacity;

  static platform::Result<Watchdog, platform::Error> create(TaskSender<T> actor_sender,
                                                            std::optional<Duration> idle_timeout,
                                                            std::optional<Duration> completion_timeout,
                                                            Duration tick_floor = watchdog_detail::kDefaultTickFloor) {
    auto interval = watchdog_detail::tick_interval(idle_timeout, completion_timeout, tick_floor);
    if (!interval) return platform::fail(std::move(interval.error()));
    platform::Clock& clock = watchdog_detail::current_clock();
    return Watchdog(std::move(actor_sender), *interval, idle_timeout, completion_timeout, clock);
  }

  Watchdog(Watchdog&&) noexcept = default;
  Watchdog& operator=(Watchdog&&) noexcept = default;

  platform::Awaitable<platform::Result<void, Error>> start() {
    last_progress_ = clock_->now();
    co_return platform::Result<void, Error>{};
  }

  [[nodiscard]] Duration get_interval() const { return interval_; }

  platform::Awaitable<platform::Result<void, Error>> run_interval() {
    check();
    co_return platform::Result<void, Error>{};
  }

  platform::Awaitable<HandleResult<Watchdog>> handle(ActorProgressed progressed) {
    restart_idle(progressed.at);
    co_return HandleResult<Watchdog>{};
  }
  platform::Awaitable<HandleResult<Watchdog>> handle(Pause) {
    paused_ = true;
    co_return HandleResult<Watchdog>{};
  }
  platform::Awaitable<HandleResult<Watchdog>> handle(Resume resumed) {
    restart_idle(resumed.at);
    paused_ = false;
    co_return HandleResult<Watchdog>{};
  }

  [[nodiscard]] bool paused() const { return paused_; }

  // Runs the watchdog as an actor of its own (queue of 10); the handle is its only holder, so
  // releasing the handle ends it. Needs a current runtime.
  WatchdogHandle<T> spawn() &&;

 private:
  Watchdog(TaskSender<T> actor_sender, Duration interval, std::optional<Duration> idle,
           std::optional<Duration> completion, platform::Clock& clock)
      : interval_(interval),
        created_at_(clock.now()),
        last_progress_(created_at_),
        idle_timeout_(idle),
        completion_timeout_(completion),
        actor_sender_(std::move(actor_sender)),
        clock_(&clock) {}

  // Never moves the idle start back: a stamp older than a progress already counted is ignored.
  void restart_idle(const std::optional<platform::Clock::TimePoint>& at) {
    const auto when = at ? *at : clock_->now();
    if (when > last_progress_) last_progress_ = when;
  }

  void check() {
    if (paused_) return;
    const auto now = clock_->now();
    const Duration idle = now - last_progress_;
    if (idle_timeout_ && idle >= *idle_timeout_) {
      TAVRIX_INFO(kWatchdogTarget, "Stopping actor as it's been idle for {}", watchdog_detail::duration_text(idle));
      stop_actor();
      return;
    }
    if (completion_timeout_ && now - created_at_ >= *completion_timeout_) {
      TAVRIX_INFO(kWatchdogTarget, "Stopping actor as it hasn't finished after {}",
                  watchdog_detail::duration_text(*completion_timeout_));
      stop_actor();
    }
  }

  // A refused notice is dropped: the next tick offers it again while the condition holds.
  void stop_actor() { (void)actor_sender_.envelope_sender().send(ActorTimedOut{}, CallerLocation::current()); }

  Duration interval_;
  platform::Clock::TimePoint created_at_;
  platform::Clock::TimePoint last_progress_;
  std::optional<Duration> idle_timeout_;
  std::optional<Duration> completion_timeout_;
  TaskSender<T> actor_sender_;
  platform::Clock* clock_;
  bool paused_ = false;
};

// Collects the time-outs of a watchdog; at least one is required.
struct WatchdogBuilder {
  using Duration = platform::Clock::Duration;
  std::optional<Duration> idle;
  std::optional<Duration> completion;
  // The least tick interval; a cluster on loopback with shortened time-outs lowers it.
  Duration floor = watchdog_detail::kDefaultTickFloor;

  [[nodiscard]] WatchdogBuilder idle_timeout(Duration d) && {
    idle = d;
    return std::move(*this);
  }
  [[nodiscard]] WatchdogBuilder completion_timeout(Duration d) && {
    completion = d;
    return std::move(*this);
  }

  [[nodiscard]] WatchdogBuilder tick_floor(Duration d) && {
    floor = d;
    return std::move(*this);
  }

  template <class T>
  platform::Result<Watchdog<T>, platform::Error> build(TaskSender<T> actor_sender) && {
    return Watchdog<T>::create(std::move(actor_sender), idle, completion, floor);
  }
};

}  // namespace actask

#include "actask/watchdog_handle.h"  // completes Watchdog::spawn
