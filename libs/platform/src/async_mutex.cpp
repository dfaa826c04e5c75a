#include "platform/async_mutex.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace platform {

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    if (mutex_) mutex_->unlock();
    mutex_ = std::exchange(other.mutex_, nullptr);
  }
  return *this;
}

AsyncMutex::Guard::~Guard() {
  if (mutex_) mutex_->unlock();
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(state_mutex_);
  if (locked_ || !waiters_.empty()) return std::nullopt;
  locked_ = true;
  return Guard(this);
}

std::size_t AsyncMutex::waiting() {
  std::lock_guard lock(state_mutex_);
  return waiters_.size();
}

Awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  oneshot::Receiver<Guard> rx;
  {
    std::lock_guard lock(state_mutex_);
    if (!locked_) {
      locked_ = true;
      co_return Guard(this);
    }
    auto [tx, r] = oneshot::channel<Guard>();
    waiters_.push_back(std::move(tx));
    rx = std::move(r);
  }
  // Cancelled here, the receiver is dropped: a guard already sent to it is destroyed with it and
  // passes the lock on; one not yet sent finds the receiver gone.
  auto guard = co_await rx.recv();
  if (!guard) {
    // Senders are only dropped unsent by unlock after a failed hand-over, never for a live waiter.
    std::fputs("platform: async mutex lost a waiter\n", stderr);
    std::abort();
  }
  co_return std::move(*guard);
}

void AsyncMutex::unlock() {
  for (;;) {
    oneshot::Sender<Guard> next;
    {
      std::lock_guard lock(state_mutex_);
      if (waiters_.empty()) {
        locked_ = false;
        return;
      }
      next = std::move(waiters_.front());
      waiters_.pop_front();
    }
    // The lock stays held across the hand-over, so nobody can slip in ahead of the queue.
    auto sent = std::move(next).send(Guard(this));
    if (sent) return;
    // That waiter was cancelled: take the guard back without releasing and try the next one.
    sent.error().mutex_ = nullptr;
  }
}

}  // namespace platform
