#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/asio.h"
#include "platform/detail/wait_list.h"

namespace platform {

namespace detail {
struct TaskCount {
  std::mutex mutex;
  std::size_t live = 0;
  WaitList idle;
};
}  // namespace detail

// Counts the live tasks of an owner that spawns them detached, so that the owner can wait for the
// last of them to end before what they run on goes away. Each task holds a token in its frame; the
// task counts as live until that frame is released, however it ends. Copies share the count.
class TaskTracker {
 public:
  class Token {
   public:
    Token() = default;
    Token(Token&& other) noexcept = default;
    Token& operator=(Token&& other) noexcept {
      if (this != &other) {
        release();
        count_ = std::move(other.count_);
      }
      return *this;
    }
    ~Token() { release(); }

   private:
    friend class TaskTracker;
    explicit Token(std::shared_ptr<detail::TaskCount> count) : count_(std::move(count)) {}
    void release() {
      if (!count_) return;
      bool idle;
      {
        std::lock_guard lock(count_->mutex);
        idle = --count_->live == 0;
      }
      if (idle) count_->idle.notify_all();
      count_.reset();
    }
    std::shared_ptr<detail::TaskCount> count_;
  };

  TaskTracker() : count_(std::make_shared<detail::TaskCount>()) {}

  // Counts one more task until the token goes.
  [[nodiscard]] Token track() const {
    std::lock_guard lock(count_->mutex);
    ++count_->live;
    return Token(count_);
  }

  // `body` as a task counted from now until its frame is released, started or not.
  [[nodiscard]] Awaitable<void> wrap(Awaitable<void> body) const { return hold(std::move(body), track()); }

  [[nodiscard]] std::size_t live() const {
    std::lock_guard lock(count_->mutex);
    return count_->live;
  }

  // Completes once no token is alive (at once if none is). Honours cancellation.
  Awaitable<void> wait_idle() const {
    auto count = count_;
    for (;;) {
      std::uint64_t seen;
      {
        std::lock_guard lock(count->mutex);
        if (count->live == 0) co_return;
        seen = count->idle.epoch();
      }
      co_await count->idle.wait_change(seen);
    }
  }

 private:
  static Awaitable<void> hold(Awaitable<void> body, Token) { co_await std::move(body); }

  std::shared_ptr<detail::TaskCount> count_;
};

}  // namespace platform
