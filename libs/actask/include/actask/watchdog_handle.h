#pragma once

#include <optional>
#include <utility>

#include "actask/spawn.h"
#include "actask/task_end.h"
#include "actask/task_handler.h"
#include "actask/watchdog.h"

namespace actask {

// The watched actor's side of its watchdog. An empty handle makes every operation a no-op, so an
// actor runs the same with or without a watchdog. Releasing a holding handle closes the
// watchdog's queues and so ends it.
template <class T>
class WatchdogHandle {
 public:
  WatchdogHandle() = default;
  explicit WatchdogHandle(TaskHandler<Watchdog<T>> handler) : handler_(std::move(handler)) {}
  WatchdogHandle(WatchdogHandle&&) noexcept = default;
  WatchdogHandle& operator=(WatchdogHandle&&) noexcept = default;
  WatchdogHandle(const WatchdogHandle&) = delete;
  WatchdogHandle& operator=(const WatchdogHandle&) = delete;

  [[nodiscard]] bool is_empty() const { return !handler_.has_value(); }

  // None of these waits: a full or closed watchdog queue drops the message silently. Progress
  // and resumption are stamped with the time they are reported, not the time the watchdog gets to them.
  platform::Awaitable<void> report_progress() { return offer(ActorProgressed{now()}); }
  platform::Awaitable<void> pause() { return offer(Pause{}); }
  platform::Awaitable<void> resume() { return offer(Resume{now()}); }

  // Ends the watchdog and waits until its run (timer included) is over, so that nothing of it is
  // left waiting once the watched actor is gone. The handle is empty afterwards.
  platform::Awaitable<void> stop() {
    if (!handler_) co_return;
    TaskStatusHandler status = handler_->status_handler.clone();
    // The handle holds the only senders: releasing them closes both queues.
    handler_.reset();
    co_await wait_task_end(std::move(status));
  }

 private:
  static platform::Clock::TimePoint now() { return watchdog_detail::current_clock().now(); }

  template <class M>
  platform::Awaitable<void> offer(M message) {
    if (handler_) (void)handler_->sender.envelope_sender().send(std::move(message), CallerLocation::current());
    co_return;
  }

  std::optional<TaskHandler<Watchdog<T>>> handler_;
};

template <class T>
WatchdogHandle<T> Watchdog<T>::spawn() && {
  // The watchdog keeps no sender of its own queue: the handle alone keeps it open.
  auto handler = rt::create_spawn<Watchdog<T>>(
      kWatchdogQueueCapacity, [dog = std::move(*this)](const TaskHandler<Watchdog<T>>&) mutable { return std::move(dog); });
  return WatchdogHandle<T>(std::move(handler));
}

}  // namespace actask
