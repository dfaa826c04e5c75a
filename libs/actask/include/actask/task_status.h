#pragma once

#include <cstdint>
#include <utility>

#include "platform/asio.h"
#include "platform/result.h"
#include "platform/watch.h"

namespace actask {

// Where an actor stands in its life. Published by its run task, observed through handlers.
enum class TaskStatus : std::uint8_t { Created = 0, Started = 1, Stopped = 2, Error = 3 };

// The wait ended because the actor's run task is gone without the awaited status.
struct StatusWaitError {
  friend bool operator==(const StatusWaitError&, const StatusWaitError&) = default;
};

class TaskStatusHandler;

// The one sending side of an actor's status channel; releasing it closes the channel.
class TaskStatusReporter {
 public:
  TaskStatusReporter() = default;
  TaskStatusReporter(TaskStatusReporter&&) noexcept = default;
  TaskStatusReporter& operator=(TaskStatusReporter&&) noexcept = default;

  // Fails, handing the status back, when no handler is left; the current value then stays.
  platform::Result<void, TaskStatus> send(TaskStatus status) { return sender_.send(status); }

 private:
  friend std::pair<TaskStatusReporter, TaskStatusHandler> new_task_status_pair();
  explicit TaskStatusReporter(platform::watch::Sender<TaskStatus> s) : sender_(std::move(s)) {}
  platform::watch::Sender<TaskStatus> sender_;
};

// A receiving side; clones read the same channel and start with the clone source's seen mark.
class TaskStatusHandler {
 public:
  TaskStatusHandler() = default;
  [[nodiscard]] TaskStatusHandler clone() const { return TaskStatusHandler(receiver_.clone()); }

  [[nodiscard]] TaskStatus status() const { return receiver_.borrow(); }

  // Succeeds once the current value is the wanted one (at once if it is); fails when the reporter
  // is gone and every change has been looked at without seeing it.
  platform::Awaitable<platform::Result<void, StatusWaitError>> wait_stopped() {
    return wait_for(&receiver_, TaskStatus::Stopped);
  }
  platform::Awaitable<platform::Result<void, StatusWaitError>> wait_started() {
    return wait_for(&receiver_, TaskStatus::Started);
  }
  platform::Awaitable<platform::Result<void, StatusWaitError>> wait_error() {
    return wait_for(&receiver_, TaskStatus::Error);
  }

 private:
  friend std::pair<TaskStatusReporter, TaskStatusHandler> new_task_status_pair();
  explicit TaskStatusHandler(platform::watch::Receiver<TaskStatus> r) : receiver_(std::move(r)) {}

  static platform::Awaitable<platform::Result<void, StatusWaitError>> wait_for(
      platform::watch::Receiver<TaskStatus>* receiver, TaskStatus wanted) {
    bool seen = false;
    for (;;) {
      if (receiver->borrow() == wanted) {
        seen = true;
        break;
      }
      const bool changed = co_await receiver->changed();
      if (!changed) break;
    }
    if (!seen) co_return platform::fail(StatusWaitError{});
    co_return platform::Result<void, StatusWaitError>{};
  }

  platform::watch::Receiver<TaskStatus> receiver_;
};

// A new status channel reading TaskStatus::Created.
inline std::pair<TaskStatusReporter, TaskStatusHandler> new_task_status_pair() {
  auto [tx, rx] = platform::watch::channel<TaskStatus>(TaskStatus::Created);
  return {TaskStatusReporter(std::move(tx)), TaskStatusHandler(std::move(rx))};
}

}  // namespace actask
