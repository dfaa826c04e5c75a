/*
 * Runs a body once per index, in order on the calling thread or with a thread for each index but
 * 0, which the caller runs.
 */
#include "platform/concurrently.h"

#include <exception>
#include <thread>
#include <vector>

namespace platform {

void run_concurrently(std::size_t count, const std::function<void(std::size_t)>& body, bool at_once) {
  if (count == 0) return;
  if (!at_once || count == 1) {
    for (std::size_t i = 0; i < count; ++i) body(i);
    return;
  }
  std::vector<std::exception_ptr> failures(count);
  auto guarded = [&](std::size_t i) {
    try {
      body(i);
    } catch (...) {
      failures[i] = std::current_exception();
    }
  };
  {
    // This scope ends by joining the threads, so `failures` is complete before the lowest failing
    // index is rethrown.
    std::vector<std::jthread> threads;
    threads.reserve(count - 1);
    for (std::size_t i = 1; i < count; ++i) threads.emplace_back(guarded, i);
    guarded(0);
  }
  for (auto& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace platform
