#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/asio.h"
#include "platform/detail/wait_list.h"
#include "platform/result.h"

namespace platform::oneshot {

namespace detail {
// Everything of a channel but its value: the ends alive and the parked `recv`. It does not depend
// on the value type, so it is compiled once, in the library (src/oneshot.cpp); State<T> adds the
// value.
struct Core {
  Core() = default;
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  std::mutex mutex;
  bool filled = false;  // `value` of State<T> holds one
  bool sender_alive = true;
  bool receiver_alive = true;
  std::optional<platform::detail::Parked> waiter;
  std::uint64_t wait_id = 0;  // tells a late cancellation from the receiver's next wait

  std::optional<platform::detail::Parked> take_waiter() {  // under the lock
    std::optional<platform::detail::Parked> w;
    w.swap(waiter);
    return w;
  }
  // The sender goes unsent: a parked `recv` learns that nothing comes.
  void sender_gone();
  [[nodiscard]] bool receiver_gone();
};

// One allocation and one lock per channel: the receiver's parked `recv` is held in place.
template <class T>
struct State : Core {
  std::optional<T> value;

  // Under the lock.
  std::optional<T> take_value() {
    std::optional<T> out = std::move(value);
    value.reset();
    filled = false;
    return out;
  }
};

// Completes once a value is there or the sender is gone (at once if so already).
Awaitable<void> wait_for_value(std::shared_ptr<Core> state);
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
    std::optional<platform::detail::Parked> waiter;
    bool delivered;
    {
      std::lock_guard lock(state->mutex);
      state->sender_alive = false;
      delivered = state->receiver_alive;
      if (delivered) {
        state->value.emplace(std::move(value));
        state->filled = true;
      }
      // A `recv` still parked after its receiver was released learns that nothing comes.
      waiter = state->take_waiter();
    }
    if (waiter) std::move(*waiter).complete({});
    if (!delivered) return fail(std::move(value));
    return {};
  }

  [[nodiscard]] bool is_closed() const { return !state_ || state_->receiver_gone(); }

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>();
  explicit Sender(std::shared_ptr<detail::State<T>> s) : state_(std::move(s)) {}
  void release() {
    if (!state_) return;
    state_->sender_gone();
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
    detail::State<T>* state = state_.get();
    if (!state) co_return std::nullopt;
    // Held from the first park on: this receiver may be released while its `recv` waits.
    std::shared_ptr<detail::State<T>> keep;
    for (;;) {
      {
        std::lock_guard lock(state->mutex);
        if (state->value) {
          std::optional<T> out = state->take_value();
          state->sender_alive = false;
          co_return out;
        }
        if (!state->sender_alive) co_return std::nullopt;
      }
      if (!keep) keep = state_;
      auto wait = detail::wait_for_value(keep);
      co_await std::move(wait);
    }
  }

  // Non-waiting: the value if it has arrived.
  std::optional<T> try_recv() {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    return state_->take_value();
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
      dropped = state_->take_value();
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
