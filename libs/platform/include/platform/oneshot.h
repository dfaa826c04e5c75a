#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/asio.h"
#include "platform/detail/wait_list.h"
#include "platform/result.h"

namespace platform::oneshot {

namespace detail {
template <class T>
struct State {
  std::mutex mutex;
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
  platform::detail::WaitList wake;
};
}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;

template <class T>
std::pair<Sender<T>, Receiver<T>> channel();

// The sending end of a one-value channel. Sending never waits; releasing it unsent tells the
// receiver that no value will come.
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

  // Hands the value back when the receiver is gone.
  Result<void, T> send(T value) && {
    auto state = std::move(state_);
    if (!state) return fail(std::move(value));
    {
      std::lock_guard lock(state->mutex);
      state->sender_alive = false;
      if (!state->receiver_alive) return fail(std::move(value));
      state->value.emplace(std::move(value));
    }
    state->wake.notify_all();
    return {};
  }

  [[nodiscard]] bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>();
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

// The receiving end. `recv` completes with the value, or with nothing when the sender was released
// unsent. A cancelled `recv` takes nothing: the value stays for a later `recv`.
template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { release(); }

  Awaitable<std::optional<T>> recv() {
    auto state = state_;
    if (!state) co_return std::nullopt;
    for (;;) {
      std::uint64_t seen;
      {
        std::lock_guard lock(state->mutex);
        if (state->value) {
          std::optional<T> out = std::move(state->value);
          state->value.reset();
          state->sender_alive = false;
          co_return out;
        }
        if (!state->sender_alive) co_return std::nullopt;
        seen = state->wake.epoch();
      }
      co_await state->wake.wait_change(seen);
    }
  }

  // Non-waiting: the value if it has arrived.
  std::optional<T> try_recv() {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    std::optional<T> out = std::move(state_->value);
    state_->value.reset();
    return out;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>();
  explicit Receiver(std::shared_ptr<detail::State<T>> s) : state_(std::move(s)) {}
  void release() {
    if (!state_) return;
    std::optional<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped = std::move(state_->value);
      state_->value.reset();
    }
    state_.reset();
  }
  std::shared_ptr<detail::State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto state = std::make_shared<detail::State<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace platform::oneshot
