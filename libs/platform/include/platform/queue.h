#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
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
// taken; once the consumer is gone every send is refused as closed, and the queued items are
// destroyed outside the lock.
//
// Producer ends may be used from any threads at once. The receiver is the one consumer: its
// `recv`, `try_recv`, `poll` and its release are not called concurrently with each other (a
// pending `recv` may still be moved with its receiver).
//
// How it runs: a send takes the queue's lock once. The consumer moves every queued item to a
// batch of its own in one lock and then takes them one by one without the lock; they count
// against the capacity until taken. Each take is published in a counter that producers read only
// when a decision depends on it (near the capacity, or while an end is held back); the ends held
// back are let go by the next producer to look, in order, against the takes made after each was
// held. An end that parks because it is held back marks it, and the take that sees the mark
// wakes it; a send wakes the consumer only when it is parked.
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
  bool held_back = false;  // under the state's lock
};

// The producers' fields, the consumer's and the producers' parking mark sit on cache lines of
// their own: below the capacity, a take and a send write no line the other side reads.
inline constexpr std::size_t kLine = 64;

// Everything of a queue but its items: the counts, the ends held back and the wake-ups. It does
// not depend on the item type, so it is compiled once, in the library (src/queue.cpp); State<T>
// adds the two lists of items.
struct Core {
  explicit Core(std::size_t cap) : capacity(cap) {}
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Under `mutex`.
  std::mutex mutex;
  const std::size_t capacity;
  std::size_t senders = 0;
  bool receiver_alive = true;
  // Set by a `recv` that found nothing and is about to park; the next item or end clears it and
  // wakes the list. While the consumer keeps up, a send touches no second lock.
  bool consumer_parked = false;
  std::uint64_t pushed = 0;      // items ever queued
  std::uint64_t taken_seen = 0;  // `taken` as last read: pushed - taken_seen is at least the count
  std::uint64_t settled = 0;     // takes already matched against held-back ends
  struct Held {
    ProducerSlot* slot;  // erased before its end lets the slot go
    std::uint64_t since;  // takes made before the end was held back: they cannot let it go
  };
  std::deque<Held> held_back;  // longest held first
  platform::detail::WaitList item_or_end;    // wakes the consumer
  platform::detail::WaitList room_or_close;  // wakes waiting senders
  std::optional<Notifier> watcher;           // poked with the consumer's wake-ups

  // Written by the consumer only, without the lock.
  alignas(kLine) std::atomic<std::uint64_t> taken{0};  // items ever taken

  // Set by a held-back end before it parks; the consumer's next take clears it and wakes them.
  alignas(kLine) std::atomic<bool> senders_parked{false};

  // --- producers, under the lock ---

  // Reads the consumer's takes when the next push could depend on them, and lets go the ends
  // those takes release.
  void catch_up() {
    if (held_back.empty() && pushed - taken_seen < capacity) return;  // the next push stays within
    observe(taken.load(std::memory_order_acquire));
  }
  // Matches the takes up to `now` against the held-back ends, oldest first: each take made after
  // an end was held back lets one go.
  void observe(std::uint64_t now);
  // Counts an item just queued by an end that is not held back (after `catch_up`), and holds the
  // end back if the item takes the count past the capacity.
  void count_push(ProducerSlot* slot) {
    ++pushed;
    if (pushed - taken_seen > capacity) hold_back(slot);
  }
  void hold_back(ProducerSlot* slot);
  void forget(ProducerSlot* slot);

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
  void wake_consumer();

  // --- producer ends, each taking the lock ---

  void attach_sender();
  // The end owning `slot` is gone; the last one ends the queue for the consumer.
  void detach_sender(ProducerSlot* slot);
  [[nodiscard]] bool receiver_gone();

  // --- the consumer ---

  // Publishes a take. The take is published before the parking mark is read, and a parking end
  // sets the mark before it reads the takes, so either this take wakes it or it sees this take.
  void count_take() {
    taken.store(taken.load(std::memory_order_relaxed) + 1, std::memory_order_seq_cst);
    if (senders_parked.load(std::memory_order_seq_cst) && senders_parked.exchange(false)) room_or_close.notify_all();
  }
  // Under the lock, as the receiver goes: every send is refused from now on, and the ends held
  // back are let go.
  void close_locked();
  void set_watcher(Notifier n);
  [[nodiscard]] bool no_senders();
};

template <class T>
struct State : Core {
  explicit State(std::size_t cap) : Core(cap) {}

  // A line of its own: producers write it under the lock while the consumer reads the parking
  // mark above without it.
  alignas(kLine) std::deque<T> items;  // under the lock: queued by producers, not yet moved to the consumer's batch

  // The consumer's own: touched without the lock, by the consumer only.
  alignas(kLine) std::deque<T> batch;  // moved from `items` in one go; still counted until taken

  // Under the lock, after `catch_up`, by an end that is not held back.
  void push(T item, ProducerSlot* slot) {
    items.push_back(std::move(item));
    count_push(slot);
  }

  // Under the lock, with the batch empty: moves every queued item to the batch.
  bool refill() {
    if (items.empty()) return false;
    batch.swap(items);
    return true;
  }
  // Outside the lock, with the batch not empty: takes the oldest item.
  std::optional<T> take() {
    std::optional<T> out(std::move(batch.front()));
    batch.pop_front();
    count_take();
    return out;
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

  // Items queued and not yet taken, as of the call; 0 for an end without a queue.
  [[nodiscard]] std::size_t queued() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return static_cast<std::size_t>(state_->pushed - state_->taken.load(std::memory_order_acquire));
  }
  [[nodiscard]] std::size_t capacity() const { return state_ ? state_->capacity : 0; }

  // Never waits: the item is queued, or handed back with the reason of the refusal.
  Result<void, TrySendError<T>> try_send(T item) {
    if (!state_) return fail(TrySendError<T>{SendFailure::Closed, std::move(item)});
    detail::Core::Wake wake;
    const Offer offered = offer(item, wake);
    if (offered == Offer::Closed) return fail(TrySendError<T>{SendFailure::Closed, std::move(item)});
    if (offered == Offer::HeldBack) return fail(TrySendError<T>{SendFailure::Full, std::move(item)});
    state_->wake(std::move(wake));
    return {};
  }

  // Waits while this producer end is held back. Hands the item back if the receiver is gone.
  // When cancelled, the item is released unsent.
  Awaitable<Result<void, TrySendError<T>>> send(T item) {
    if (!state_) co_return fail(TrySendError<T>{SendFailure::Closed, std::move(item)});
    detail::Core::Wake wake;
    const Offer offered = offer(item, wake);
    if (offered == Offer::Closed) co_return fail(TrySendError<T>{SendFailure::Closed, std::move(item)});
    if (offered == Offer::Placed) {
      state_->wake(std::move(wake));
      co_return Result<void, TrySendError<T>>{};
    }
    // Held back: wait for the consumer's takes. The state and the slot are held here, should this
    // end be moved meanwhile.
    auto state = state_;
    auto slot = slot_;
    for (;;) {
      std::uint64_t seen;
      {
        std::lock_guard lock(state->mutex);
        if (!state->receiver_alive) co_return fail(TrySendError<T>{SendFailure::Closed, std::move(item)});
        state->catch_up();
        if (!slot->held_back) {
          state->push(std::move(item), slot.get());
          wake = state->take_wake();
          break;
        }
        seen = state->room_or_close.epoch();
        // A take from here on sees the mark and wakes this end; one made before it is read now.
        state->senders_parked.store(true, std::memory_order_seq_cst);
        state->observe(state->taken.load(std::memory_order_seq_cst));
        if (!slot->held_back) {
          state->push(std::move(item), slot.get());
          wake = state->take_wake();
          break;
        }
      }
      co_await state->room_or_close.wait_change(seen);
    }
    state->wake(std::move(wake));
    co_return Result<void, TrySendError<T>>{};
  }

  [[nodiscard]] bool is_closed() const { return !state_ || state_->receiver_gone(); }

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>(std::size_t);
  explicit Sender(std::shared_ptr<detail::State<T>> s) : state_(std::move(s)) { attach(); }

  enum class Offer { Placed, HeldBack, Closed };
  // One lock: queues the item unless this end is held back or the receiver is gone (the item is
  // then left with the caller).
  Offer offer(T& item, detail::Core::Wake& wake) {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return Offer::Closed;
    state_->catch_up();
    if (slot_->held_back) return Offer::HeldBack;
    state_->push(std::move(item), slot_.get());
    wake = state_->take_wake();
    return Offer::Placed;
  }

  void attach() {
    if (!state_) return;
    slot_ = std::make_shared<detail::ProducerSlot>();
    state_->attach_sender();
  }
  void release() {
    if (!state_) return;
    state_->detach_sender(slot_.get());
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
    detail::State<T>* s = state_.get();
    if (!s) co_return std::nullopt;
    if (!s->batch.empty()) co_return s->take();
    std::shared_ptr<detail::State<T>> keep;  // holds the state while parked, should this end move
    for (;;) {
      std::uint64_t seen = 0;
      {
        std::lock_guard lock(s->mutex);
        if (!s->refill()) {
          if (s->senders == 0) co_return std::nullopt;
          seen = s->item_or_end.epoch();
          s->consumer_parked = true;
        }
      }
      if (!s->batch.empty()) co_return s->take();
      if (!keep) keep = state_;
      co_await s->item_or_end.wait_change(seen);
    }
  }

  // Never waits: an item if one is queued.
  std::optional<T> try_recv() {
    if (!state_) return std::nullopt;
    if (!state_->batch.empty()) return state_->take();
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->refill()) return std::nullopt;
    }
    return state_->take();
  }

  // Never waits: nothing while the queue is open and empty; otherwise the next item, or an empty
  // optional once the queue has ended.
  std::optional<std::optional<T>> poll() {
    if (!state_) return std::optional<T>();
    if (!state_->batch.empty()) return state_->take();
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->refill()) {
        if (state_->senders == 0) return std::optional<T>();
        return std::nullopt;
      }
    }
    return state_->take();
  }

  // Pokes `n` whenever an item arrives or the queue ends, so that one task can wait on several
  // queues at once and then poll them in its own order.
  void set_notifier(Notifier n) {
    if (state_) state_->set_watcher(std::move(n));
  }

  // True once every producer end is gone (queued items may remain).
  [[nodiscard]] bool senders_gone() const { return !state_ || state_->no_senders(); }

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>(std::size_t);
  explicit Receiver(std::shared_ptr<detail::State<T>> s) : state_(std::move(s)) {}
  void release() {
    if (!state_) return;
    std::deque<T> dropped;
    std::deque<T> batch;
    {
      std::lock_guard lock(state_->mutex);
      dropped.swap(state_->items);
      state_->close_locked();
    }
    batch.swap(state_->batch);  // the consumer's own
    state_->room_or_close.notify_all();
    state_.reset();
    // `dropped` and `batch` are destroyed here, outside the lock: items may run arbitrary
    // destructors.
  }
  std::shared_ptr<detail::State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  auto state = std::make_shared<detail::State<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(std::move(state))};
}

}  // namespace platform::queue
