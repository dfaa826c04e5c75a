/*
 * Stops a task that shows no progress for too long or outlives a total limit. A runner calls
 * run_interval periodically; each tick compares the clock with last_progress_ and created_at_ and
 * calls the stored notice once a limit is reached. Progress, pause and resume arrive as messages
 * sent through WatchdogHandle and change the state that the ticks read. A watchdog is made by
 * create, then consumed by spawn; the returned handle keeps its queues open, so stopping the
 * handle ends the watching.
 */
#include "actask/watchdog.h"

#include <algorithm>

#include <fmt/format.h>

#include "actask/interval_runner.h"
#include "actask/spawn.h"
#include "actask/task_end.h"
#include "actask/task_handler.h"
#include "actask/watchdog_handle.h"
#include "platform/runtime.h"
#include "platform/tracing.h"

namespace actask::watchdog_detail {

// The idle limit sets the pace when present, since it may not exceed the completion limit; equal
// limits pass. The tick is a tenth of that limit but not below floor: 30s gives 3s, while 50ms
// with a floor of 10ms gives 10ms.
platform::Result<Duration, platform::Error> tick_interval(const std::optional<Duration>& idle,
                                                         const std::optional<Duration>& completion,
                                                         Duration floor) {
  if (idle && completion && *idle > *completion) {
    return platform::fail(platform::Error("idle timeout must be smaller than completion one"));
  }
  const std::optional<Duration> reference = idle ? idle : completion;
  if (!reference) return platform::fail(platform::Error("no timeout provided"));
  return std::max<Duration>(*reference / 10, floor);
}

std::string duration_text(Duration d) {
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  const auto whole = nanos / 1'000'000'000;
  auto fraction = nanos % 1'000'000'000;
  if (fraction == 0) return fmt::format("{}s", whole);
  // Padding to nine digits keeps leading zeros: 50 ms becomes 050000000, trimmed to 05, and prints
  // as 0.05s. Unpadded it would read 0.5s.
  std::string digits = fmt::format("{:09}", fraction < 0 ? -fraction : fraction);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  // Division truncates toward zero, so -0.5s has whole == 0 and would lose its sign; -1.5s already
  // carries it in whole = -1.
  return fmt::format("{}{}.{}s", nanos < 0 && whole == 0 ? "-" : "", whole, digits);
}

platform::Clock& current_clock() {
  if (auto* rt = platform::Runtime::current()) return rt->clock();
  // Never destroyed: watchdogs may tick on threads that outlive static destruction.
  static auto* const system = new platform::SystemClock();
  return *system;
}

}  // namespace actask::watchdog_detail

namespace actask {

platform::Result<Watchdog, platform::Error> Watchdog::create(Notice notice, std::optional<Duration> idle_timeout,
                                                             std::optional<Duration> completion_timeout,
                                                             Duration tick_floor) {
  auto interval = watchdog_detail::tick_interval(idle_timeout, completion_timeout, tick_floor);
  if (!interval) return platform::fail(std::move(interval.error()));
  if (!notice) return platform::fail(platform::Error("no actor to notify"));
  // The watchdog keeps a pointer to this clock, so the runtime current at this call must outlive
  // it.
  platform::Clock& clock = watchdog_detail::current_clock();
  return Watchdog(std::move(notice), *interval, idle_timeout, completion_timeout, clock);
}

Watchdog::Watchdog(Notice notice, Duration interval, std::optional<Duration> idle, std::optional<Duration> completion,
                   platform::Clock& clock)
    : interval_(interval),
      created_at_(clock.now()),
      last_progress_(created_at_),
      idle_timeout_(idle),
      completion_timeout_(completion),
      notice_(std::move(notice)),
      clock_(&clock) {}

Watchdog::Watchdog(Watchdog&&) noexcept = default;
Watchdog& Watchdog::operator=(Watchdog&&) noexcept = default;
Watchdog::~Watchdog() = default;

platform::Awaitable<platform::Result<void, Watchdog::Error>> Watchdog::start() {
  // Idle time counts from the start of the task, not from creation; created_at_ stays, so the
  // completion limit includes the wait before the start.
  last_progress_ = clock_->now();
  co_return platform::Result<void, Error>{};
}

platform::Awaitable<platform::Result<void, Watchdog::Error>> Watchdog::run_interval() {
  check();
  co_return platform::Result<void, Error>{};
}

platform::Awaitable<HandleResult<Watchdog>> Watchdog::handle(ActorProgressed progressed) {
  restart_idle(progressed.at);
  co_return HandleResult<Watchdog>{};
}

platform::Awaitable<HandleResult<Watchdog>> Watchdog::handle(Pause) {
  // Both time stamps stay as they are, so a pause still counts towards the completion limit.
  paused_ = true;
  co_return HandleResult<Watchdog>{};
}

platform::Awaitable<HandleResult<Watchdog>> Watchdog::handle(Resume resumed) {
  // Restarting idle time before checks are allowed again keeps the pause from counting as
  // idleness.
  restart_idle(resumed.at);
  paused_ = false;
  co_return HandleResult<Watchdog>{};
}

void Watchdog::restart_idle(const std::optional<platform::Clock::TimePoint>& at) {
  const auto when = at ? *at : clock_->now();
  // Moves forward only: a report stamped 5s that arrives after one stamped 8s leaves 8s in place.
  if (when > last_progress_) last_progress_ = when;
}

void Watchdog::check() {
  if (paused_) return;
  const auto now = clock_->now();
  const Duration idle = now - last_progress_;
  // The limit is inclusive, so 30s fires at exactly 30s. The return below keeps one check from
  // giving two notices when both limits are reached.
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

// The outcome is ignored and nothing records the notice, so a later tick that still finds a limit
// exceeded calls it again.
void Watchdog::stop_actor() { (void)notice_(CallerLocation::current()); }

WatchdogHandle Watchdog::spawn() && {
  // The watchdog keeps no sender of its own queue: the handle alone keeps it open.
  auto handler = rt::create_spawn<Watchdog>(
      kWatchdogQueueCapacity, [dog = std::move(*this)](const TaskHandler<Watchdog>&) mutable { return std::move(dog); });
  return WatchdogHandle(std::move(handler));
}

namespace {

platform::Clock::TimePoint now() { return watchdog_detail::current_clock().now(); }

// Sends when awaited, as long as the handle still holds the watchdog then.
template <class M>
platform::Awaitable<void> offer(std::optional<TaskHandler<Watchdog>>* handler, M message) {
  // The pointer leads into the WatchdogHandle, which must therefore stay in place until the
  // operation has been awaited. A refused send is dropped silently.
  if (*handler) (void)(*handler)->sender.envelope_sender().send(std::move(message), CallerLocation::current());
  co_return;
}

}  // namespace

WatchdogHandle::WatchdogHandle() = default;
WatchdogHandle::WatchdogHandle(TaskHandler<Watchdog> handler) : handler_(std::move(handler)) {}
WatchdogHandle::WatchdogHandle(WatchdogHandle&&) noexcept = default;
WatchdogHandle& WatchdogHandle::operator=(WatchdogHandle&&) noexcept = default;
WatchdogHandle::~WatchdogHandle() = default;

// The time is taken at this call, not when the operation is awaited or the message handled, so
// delays in between don't count as progress.
platform::Awaitable<void> WatchdogHandle::report_progress() { return offer(&handler_, ActorProgressed{now()}); }
platform::Awaitable<void> WatchdogHandle::pause() { return offer(&handler_, Pause{}); }
platform::Awaitable<void> WatchdogHandle::resume() { return offer(&handler_, Resume{now()}); }

platform::Awaitable<void> WatchdogHandle::stop() {
  if (!handler_) co_return;
  // Cloned first, because the reset below destroys the original; waiting before the reset would
  // leave the queues open and the task running.
  TaskStatusHandler status = handler_->status_handler.clone();
  // The handle holds the only senders: releasing them closes both queues.
  handler_.reset();
  co_await wait_task_end(std::move(status));
}

}  // namespace actask

ACTASK_INSTANTIATE_SPAWN(actask::Watchdog);
