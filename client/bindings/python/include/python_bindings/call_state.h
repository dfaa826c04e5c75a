#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/task.h"

namespace python_bindings {

// Workers that are about to touch the interpreter register here first. At exit the interpreter is
// finalised while workers may still want the lock; a worker that asks for it then is ended by
// pthread_exit. Shutting down refuses new deliveries and waits, bounded, for the ones under way.
class DeliveryGate {
 public:
  // False once shutting down: the caller must not touch Python.
  [[nodiscard]] bool begin();
  void end();
  // Refuses further deliveries and waits up to `limit` for those begun; true if they all ended.
  bool shut_down(std::chrono::milliseconds limit);
  [[nodiscard]] bool shutting_down();

  // The process-wide gate the bridge and its exit hook share.
  static DeliveryGate& process();

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t active_ = 0;
  bool shutting_down_ = false;
};

// A begun delivery, ended when this goes out of scope.
class Delivery {
 public:
  explicit Delivery(DeliveryGate& gate) : gate_(gate), admitted_(gate.begin()) {}
  ~Delivery() {
    if (admitted_) gate_.end();
  }
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;
  [[nodiscard]] bool admitted() const { return admitted_; }

 private:
  DeliveryGate& gate_;
  bool admitted_;
};

// The interpreter-free part of one awaitable call: whether the awaitable was cancelled and how to
// drop its body. The done-callback (loop thread) and the body's task (a worker) race on it.
class CallCore {
 public:
  // Gives the core the running body. A cancel that came first drops it at once.
  void attach(platform::AbortHandle body);
  // Records the cancellation and drops the body if attached. True only for the first call.
  bool cancel();
  [[nodiscard]] bool cancelled();

 private:
  std::mutex mutex_;
  platform::AbortHandle body_;
  bool attached_ = false;
  bool cancelled_ = false;
};

// Outcomes waiting for one event loop. Workers post without the interpreter lock; the one that
// finds no drain pending schedules one on the loop, so a burst of outcomes costs the loop one
// wake-up. Items still held when the mailbox goes are not destroyed: freeing them may need the
// interpreter lock, which the last owner may not hold.
template <class T>
class Mailbox {
 public:
  // Adds `item`. True when no drain was pending: the caller must schedule one.
  [[nodiscard]] bool post(T item) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
    return !std::exchange(drain_pending_, true);
  }

  // Every item posted so far; the next post asks for a new drain.
  std::vector<T> take_all() {
    std::lock_guard lock(mutex_);
    drain_pending_ = false;
    return std::exchange(items_, {});
  }

  // Offers the items to `pick` in order, under the lock, until it accepts one; true then. When
  // it accepts none, every item moves to `taken` as by take_all and the result is false.
  template <class F>
  bool pick_or_take_all(F pick, std::vector<T>& taken) {
    std::lock_guard lock(mutex_);
    for (T& item : items_) {
      if (pick(item)) return true;
    }
    drain_pending_ = false;
    for (T& item : items_) taken.push_back(std::move(item));
    items_.clear();
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<T> items_;
  bool drain_pending_ = false;
};

}  // namespace python_bindings
