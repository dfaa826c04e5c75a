#include "platform/detail/wait_list.h"

#include "platform/detail/task_executor.h"

namespace platform::detail {

void post_completion(const Executor& executor, ErasedHandler handler, boost::system::error_code ec) {
  auto run = [h = std::move(handler), ec]() mutable { std::move(h)(ec); };
  // Posting through any_io_executor rewraps the executor for each property a post asks for (never
  // blocking, fork, allocator), and each rewrap of a task's strand allocates. The strand itself is
  // told only what matters: never run the handler inline.
  if (const auto* task = executor.target<TaskExecutor>()) {
    asio::require(task->inner(), asio::execution::blocking.never).execute(std::move(run));
    return;
  }
  asio::post(executor, std::move(run));
}

}  // namespace platform::detail
