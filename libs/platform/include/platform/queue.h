#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/asio.h"
#include "platform/detail/wait_list.h"
#include "platform/notifier.h"
#include "platform/result.h"

// A bounded multi-producer, single-consumer FIFO queue.
//
// Capacity N is shared by all producer ends, and each producer end may place one item beyond it:
// a send that leaves more than N items queued holds that producer end back until the consumer
// takes an item (one held-back end is let go per item taken, the longest held first). So one
// producer end places N + 1 items before it is refused as full, and k ends place up to N + k.
// The queue ends for the consumer once the last producer end is gone and the queued items are
// taken; once the consumer is gone every send is refused as closed.
namespace platform::queue {

enum class SendFailure { Full, Closed };

inline std::string_view to_string(SendFailure f) {
  return f == SendFailure::Full ? "send failed because channel is full"
                                : "send failed because receiver is gone";
}

// A refused send: the reason and the item, handed back to the caller.
template <class T>
struct TrySendError {
  SendFailure reason;
  T item;
  [[nodiscard]] std::string_view to_string() const { return queue::to_string(reason); }
};

namespace detail {
struct ProducerSlot {
  bool held_back = false;
};

template <class T>
struct State {
  explicit State(std::size_t cap) : capacity(cap) {}
  std::mutex mutex;
  std::deque<T> items;
  std::size_t capacity;
  std::size_t senders = 0;
  bool receiver_alive = true;
  std::deque<std::shared_ptr<ProducerSlot>> held_back;
  platform::detail::WaitList item_or_end;   // wakes the consumer
  platform::detail::WaitList room_or_close;  // wakes waiting senders
  std::optional<Notifier> watcher;           // poked with the consumer's wake-ups
  // Set by a `recv` that found nothing and is about to park; the next item or end clears it and
  // wakes the list. While the consumer keeps up, a send touches no second lock.
  bool consumer_parked = false;

  // What a sender must wake once it gives up the lock, read together with its push.
  struct Wake {
    bool parked = false;
    std::optional<Notifier> watcher;
  };
  Wake take_wake() {  // under the lock
    Wake w{consumer_parked, std::nullopt};
    consumer_parked = false;
    if (watcher) w.watcher = watcher;
    return w;
  }
  // Outside the lock.
  void wake(Wake w) {
    if (w.parked) item_or_end.notify_all();
    if (w.watcher) w.watcher->notify();
  }

  // Outside the lock: wakes the consumer unconditionally, whether it waits in `recv` or on its
  // notifier (used when the queue ends).
  void wake_consumer() {
    item_or_end.notify_all();
    std::optional<Notifier> w;
    {
      std::lock_guard lock(mutex);
      consumer_parked = false;
      w = watcher;
    }
    if (w) w->notify();
  }

  // Under the lock: lets the longest held-back producer end go after an item was taken.
  bool release_one() {
    if (held_back.empty()) return false;
    held_back.front()->held_back = false;
    held_back.pop_front();
    return true;
  }
};
}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity);

template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      release();
      state_ = other.state_;
      attach();
    }
    return *this;
  }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)), slot_(std::move(other.slot_)) {}
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
      slot_ = std::move(other.slot_);
    }
    return *this;
  }
  ~Sender() { release(); }

  [[nodiscard]] Sender clone() const { return Sender(*this); }

  // Never waits: the item is queued, or handed back with the reason of the refusal.
  Result<void, TrySendError<T>> try_send(T item) {
    if (!state_) return fail(TrySendError<T>{SendFailure::Closed, std::move(item)});
    typename detail::State<T>::Wake wake;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return fail(TrySendError<T>{SendFailure::Closed, std::move(item)});
      if (slot_->held_back) return fail(TrySendError<T>{SendFailure::Full, std::move(item)});
      push(std::move(item));
      wake = state_->take_wake();
    }
    state_->wake(std::move(wake));
    return {};
  }

  // Waits while this producer end is held back. Hands the item back if the receiver is gone.
  // When cancelled, the item is released unsent.
  Awaitable<Result<void, TrySendError<T>>> send(T item) {
    auto state = state_;
    if (!state) co_return fail(TrySendError<T>{SendFailure::Closed, std::move(item)});
    typename detail::State<T>::Wake wake;
    for (;;) {
      std::uint64_t seen;
      {
        std::lock_guard lock(state->mutex);
        if (!state->receiver_alive) co_return fail(TrySendError<T>{SendFailure::Closed, std::move(item)});
        if (!slot_->held_back) {
          push(std::move(item));
          wake = state->take_wake();
          break;
        }
        seen = state->room_or_close.epoch();
      }
      co_await state->room_or_close.wait_change(seen);
    }
    state->wake(std::move(wake));
    co_return Result<void, TrySendError<T>>{};
  }

  [[nodiscard]] bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>(std::size_t);
  explicit Sender(std::shared_ptr<detail::State<T>> s) : state_(std::move(s)) { attach(); }

  void attach() {
    if (!state_) return;
    slot_ = std::make_shared<detail::ProducerSlot>();
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void push(T item) {  // under the lock
    state_->items.push_back(std::move(item));
    if (state_->items.size() > state_->capacity) {
      slot_->held_back = true;
      state_->held_back.push_back(slot_);
    }
  }
  void release() {
    if (!state_) return;
    bool last;
    {
      std::lock_guard lock(state_->mutex);
      if (slot_->held_back) {
        std::erase(state_->held_back, slot_);
        slot_->held_back = false;
      }
      last = --state_->senders == 0;
    }
    if (last) state_->wake_consumer();
    state_.reset();
    slot_.reset();
  }

  std::shared_ptr<detail::State<T>> state_;
  std::shared_ptr<detail::ProducerSlot> slot_;
};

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

  // The next item, or nothing once every producer end is gone and the queue is drained.
  // A cancelled `recv` takes no item.
  Awaitable<std::optional<T>> recv() {
    auto state = state_;
    if (!state) co_return std::nullopt;
    for (;;) {
      std::uint64_t seen;
      {
        std::unique_lock lock(state->mutex);
        if (!state->items.empty()) {
          std::optional<T> out(std::move(state->items.front()));
          state->items.pop_front();
          const bool released = state->release_one();
          lock.unlock();
          if (released) state->room_or_close.notify_all();
          co_return out;
        }
        if (state->senders == 0) co_return std::nullopt;
        seen = state->item_or_end.epoch();
        state->consumer_parked = true;
      }
      co_await state->item_or_end.wait_change(seen);
    }
  }

  // Never waits: an item if one is queued.
  std::optional<T> try_recv() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    if (state_->items.empty()) return std::nullopt;
    std::optional<T> out(std::move(state_->items.front()));
    state_->items.pop_front();
    const bool released = state_->release_one();
    lock.unlock();
    if (released) state_->room_or_close.notify_all();
    return out;
  }

  // Never waits: nothing while the queue is open and empty; otherwise the next item, or an empty
  // optional once the queue has ended.
  std::optional<std::optional<T>> poll() {
    if (!state_) return std::optional<T>();
    std::unique_lock lock(state_->mutex);
    if (state_->items.empty()) {
      if (state_->senders == 0) return std::optional<T>();
      return std::nullopt;
    }
    std::optional<T> out(std::move(state_->items.front()));
    state_->items.pop_front();
    const bool released = state_->release_one();
    lock.unlock();
    if (released) state_->room_or_close.notify_all();
    return out;
  }

  // Pokes `n` whenever an item arrives or the queue ends, so that one task can wait on several
  // queues at once and then poll them in its own order.
  void set_notifier(Notifier n) {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->watcher = std::move(n);
  }

  // True once every producer end is gone (queued items may remain).
  [[nodiscard]] bool senders_gone() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>(std::size_t);
  explicit Receiver(std::shared_ptr<detail::State<T>> s) : state_(std::move(s)) {}
  void release() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->items);
      for (auto& slot : state_->held_back) slot->held_back = false;
      state_->held_back.clear();
    }
    state_->room_or_close.notify_all();
    state_.reset();
    // `dropped` is destroyed here, outside the lock: items may run arbitrary destructors.
  }
  std::shared_ptr<detail::State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  auto state = std::make_shared<detail::State<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(std::move(state))};
}

}  // namespace platform::queue
