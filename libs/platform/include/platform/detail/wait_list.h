#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include "platform/asio.h"
#include "platform/move_only_function.h"

namespace platform::detail {

// Hands a completion to its handler's own executor, never inline, so that wakers never run
// a waiter's continuation while holding a lock.
// Not asio::any_completion_handler: that one takes over the handler's cancellation slot, which our
// waits need for their own cancellation handlers.
using ErasedHandler = MoveOnlyFunction<void(boost::system::error_code)>;

// Posts `handler(ec)` to `executor`. A task's own strand is posted to directly, by its type.
void post_completion(const Executor& executor, ErasedHandler handler, boost::system::error_code ec);

// A waiter parked in a list: its handler and the executor it must be completed on.
struct Parked {
  Executor executor;
  ErasedHandler handler;
  void complete(boost::system::error_code ec) && { post_completion(executor, std::move(handler), ec); }
};

template <class Handler>
Parked park(Handler handler) {
  Executor ex = asio::get_associated_executor(handler);
  return Parked{std::move(ex), ErasedHandler(std::move(handler))};
}

template <class Handler>
void complete_later(Handler handler, boost::system::error_code ec) {
  park(std::move(handler)).complete(ec);
}

// A change counter that any number of waiters can wait on: every `notify_all` wakes every waiter
// registered before it. Channels read the epoch under their own lock before they give up the lock,
// so a change made after the check always wakes the waiter. A cancelled waiter completes with
// operation_aborted and has taken nothing.
class WaitList {
 public:
  WaitList() : impl_(std::make_shared<Impl>()) {}

  [[nodiscard]] std::uint64_t epoch() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->epoch;
  }

  void notify_all() {
    std::optional<Waiter> first;
    std::vector<Waiter> more;
    {
      std::lock_guard lock(impl_->mutex);
      ++impl_->epoch;
      first.swap(impl_->first);
      if (!impl_->more.empty()) more.swap(impl_->more);
    }
    if (first) std::move(first->parked).complete({});
    for (auto& w : more) std::move(w.parked).complete({});
  }

  // Completes once the epoch differs from `seen` (at once if it already does).
  Awaitable<void> wait_change(std::uint64_t seen) {
    return asio::async_initiate<const asio::use_awaitable_t<>, void(boost::system::error_code)>(
        [impl = impl_, seen](auto handler) {
          std::unique_lock lock(impl->mutex);
          if (impl->epoch != seen) {
            lock.unlock();
            complete_later(std::move(handler), {});
            return;
          }
          auto slot = asio::get_associated_cancellation_slot(handler);
          const std::uint64_t id = ++impl->next_id;
          if (slot.is_connected()) slot.template emplace<Canceller>(impl, id);
          if (!impl->first)
            impl->first.emplace(Waiter{id, park(std::move(handler))});
          else
            impl->more.push_back(Waiter{id, park(std::move(handler))});
        },
        asio::use_awaitable);
  }

 private:
  struct Waiter {
    std::uint64_t id;
    Parked parked;
  };
  struct Impl {
    std::mutex mutex;
    std::uint64_t epoch = 0;
    std::uint64_t next_id = 0;
    // Most lists have one waiter at a time (a queue's consumer, a one-shot's receiver): it is held
    // in place, so that parking it allocates nothing.
    std::optional<Waiter> first;
    std::vector<Waiter> more;
  };
  // Installed in the waiter's cancellation slot. It may outlive the wait (the slot is only
  // reset by the next operation), so it finds the waiter by id and does nothing once woken.
  struct Canceller {
    std::shared_ptr<Impl> impl;
    std::uint64_t id;
    Canceller(std::shared_ptr<Impl> i, std::uint64_t n) : impl(std::move(i)), id(n) {}
    void operator()(asio::cancellation_type_t type) {
      if ((type & (asio::cancellation_type::terminal | asio::cancellation_type::partial |
                   asio::cancellation_type::total)) == asio::cancellation_type::none)
        return;
      std::optional<Parked> parked;
      {
        std::lock_guard lock(impl->mutex);
        if (impl->first && impl->first->id == id) {
          parked.emplace(std::move(impl->first->parked));
          impl->first.reset();
        }
        if (!parked) {
          for (auto it = impl->more.begin(); it != impl->more.end(); ++it) {
            if (it->id == id) {
              parked.emplace(std::move(it->parked));
              impl->more.erase(it);
              break;
            }
          }
        }
      }
      if (parked) std::move(*parked).complete(asio::error::operation_aborted);
    }
  };

  std::shared_ptr<Impl> impl_;
};

}  // namespace platform::detail
