/*
 * Posts the spawn to the task's strand, so that connecting the cancellation slot, running the
 * coroutine and setting done never overlap; each handler keeps core alive.
 */
#include "platform/task.h"

namespace platform::detail {

void start_task(const std::shared_ptr<TaskCore>& core, Awaitable<void> task) {
  asio::post(core->strand, [core, task = std::move(task)]() mutable {
    asio::co_spawn(core->strand, std::move(task),
                   asio::bind_cancellation_slot(
                       core->signal.slot(),
                       asio::bind_executor(core->strand, [core](std::exception_ptr) { core->done = true; })));
  });
}

}  // namespace platform::detail
