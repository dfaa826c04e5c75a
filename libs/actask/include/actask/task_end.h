#pragma once

#include "actask/task_status.h"
#include "platform/asio.h"

namespace actask {

// Completes once the run task behind `status` is over: its status channel has closed (the stop
// hook has run and the actor is released), or it published Error, after which it ends without
// waiting on anything. A stop requested by the caller is not enough: Stopped is published before
// the stop hook runs.
inline platform::Awaitable<void> wait_task_end(TaskStatusHandler status) {
  // Error is never followed by another wait, and every other end closes the channel.
  (void)co_await status.wait_error();
}

}  // namespace actask
