#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/asio.h"
#include "platform/detail/wait_list.h"
#include "platform/result.h"

// A single-value broadcast channel: one sender, any number of receivers. Each publish replaces
// the value and advances a version counter; receivers remember the last version they noted.
namespace platform::watch {

namespace detail {
template <class T>
struct State {
  explicit State(T v) : value(std::move(v)) {}
  mutable std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  bool sender_alive = true;
  std::size_t receivers = 0;
  platform::detail::WaitList wake;
};
}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(T initial);

template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { release(); }

  // Replaces the value and wakes every waiting receiver; hands the value back when no receiver
  // exists (the current value then stays).
  Result<void, T> send(T value) {
    if (!state_) return fail(std::move(value));
    {
      std::lock_guard lock(state_->mutex);
      if (state_->receivers == 0) return fail(std::move(value));
      state_->value = std::move(value);
      ++state_->version;
    }
    state_->wake.notify_all();
    return {};
  }

  [[nodiscard]] T borrow() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>(T);
  explicit Sender(std::shared_ptr<detail::State<T>> s) : state_(std::move(s)) {}
  void release() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_alive = false;
    }
    state_->wake.notify_all();
    state_.reset();
  }
  std::shared_ptr<detail::State<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(const Receiver& other) : state_(other.state_), seen_(other.seen_) { attach(); }
  Receiver& operator=(const Receiver& other) {
    if (this != &other) {
      release();
      state_ = other.state_;
      seen_ = other.seen_;
      attach();
    }
    return *this;
  }
  Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)), seen_(other.seen_) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
      seen_ = other.seen_;
    }
    return *this;
  }
  ~Receiver() { release(); }

  [[nodiscard]] Receiver clone() const { return Receiver(*this); }

  // The current value; does not note the change.
  [[nodiscard]] T borrow() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // The current value, noting the current version as seen.
  T borrow_and_update() {
    std::lock_guard lock(state_->mutex);
    seen_ = state_->version;
    return state_->value;
  }

  [[nodiscard]] bool has_changed() const {
    std::lock_guard lock(state_->mutex);
    return state_->version != seen_;
  }

  // Completes with true once a version not yet noted exists (noting it), or with false when the
  // sender is gone and every change was noted. A change is always reported before the close.
  Awaitable<bool> changed() {
    auto state = state_;
    for (;;) {
      std::uint64_t epoch;
      {
        std::lock_guard lock(state->mutex);
        if (state->version != seen_) {
          seen_ = state->version;
          co_return true;
        }
        if (!state->sender_alive) co_return false;
        epoch = state->wake.epoch();
      }
      co_await state->wake.wait_change(epoch);
    }
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>(T);
  explicit Receiver(std::shared_ptr<detail::State<T>> s) : state_(std::move(s)) { attach(); }
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
  }
  void release() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->receivers;
    }
    state_.reset();
  }
  std::shared_ptr<detail::State<T>> state_;
  std::uint64_t seen_ = 0;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel(T initial) {
  auto state = std::make_shared<detail::State<T>>(std::move(initial));
  return {Sender<T>(state), Receiver<T>(std::move(state))};
}

}  // namespace platform::watch
