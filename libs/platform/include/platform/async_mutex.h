#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/asio.h"
#include "platform/oneshot.h"

namespace platform {

// A mutex for tasks: `lock` suspends instead of blocking the thread. Waiters are served in the
// order they asked. A waiter cancelled before or after it was handed the lock gives it up to the
// next one, so cancellation never leaves the mutex held. The mutex must outlive its guards and
// its waiters.
class AsyncMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard();

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* m) : mutex_(m) {}
    AsyncMutex* mutex_;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  Awaitable<Guard> lock();
  // The lock if it is free and nobody is waiting for it.
  std::optional<Guard> try_lock();
  // Queued waiters, counting cancelled ones not yet passed over. For tests and diagnostics.
  [[nodiscard]] std::size_t waiting();

 private:
  void unlock();

  std::mutex state_mutex_;
  bool locked_ = false;
  std::deque<oneshot::Sender<Guard>> waiters_;
};

}  // namespace platform
