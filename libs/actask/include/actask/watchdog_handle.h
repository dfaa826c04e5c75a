#pragma once

#include <optional>

#include "actask/task_handler.h"
#include "actask/watchdog.h"
#include "platform/asio.h"

namespace actask {

// The watched actor's side of its watchdog. An empty handle makes every operation a no-op, so an
// actor runs the same with or without a watchdog. Releasing a holding handle closes the
// watchdog's queues and so ends it.
class WatchdogHandle {
 public:
  WatchdogHandle();
  explicit WatchdogHandle(TaskHandler<Watchdog> handler);
  WatchdogHandle(WatchdogHandle&&) noexcept;
  WatchdogHandle& operator=(WatchdogHandle&&) noexcept;
  WatchdogHandle(const WatchdogHandle&) = delete;
  WatchdogHandle& operator=(const WatchdogHandle&) = delete;
  ~WatchdogHandle();

  [[nodiscard]] bool is_empty() const { return !handler_.has_value(); }

  // None of these waits: a full or closed watchdog queue drops the message silently. Progress
  // and resumption are stamped with the time they are reported, not the time the watchdog gets to them.
  platform::Awaitable<void> report_progress();
  platform::Awaitable<void> pause();
  platform::Awaitable<void> resume();

  // Ends the watchdog and waits until its run (timer included) is over, so that nothing of it is
  // left waiting once the watched actor is gone. The handle is empty afterwards.
  platform::Awaitable<void> stop();

 private:
  std::optional<TaskHandler<Watchdog>> handler_;
};

}  // namespace actask
