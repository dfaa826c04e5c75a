#pragma once

#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "platform/asio.h"
#include "platform/detail/shared_executor.h"

namespace platform {
class Runtime;
}

namespace platform::detail {

// A task's strand on the runtime's pool. The pool's executor is held by its own type, not behind
// any_io_executor: every wake-up of a parked task goes through this strand, and Asio answers a
// property query on a type-erased executor with a heap allocation.
using TaskStrand = asio::strand<asio::thread_pool::executor_type>;
// What a task's coroutine sees as its executor (inside an Executor).
using TaskExecutor = SharedExecutor<TaskStrand>;

TaskStrand make_task_strand(Runtime& rt);

}  // namespace platform::detail
