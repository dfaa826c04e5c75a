/*
 * Lets a coroutine wait until a one-value channel is filled or its sender is gone. The wait parks
 * its handler in the shared Core; the sender's end or a cancellation takes it out under the mutex
 * and completes it after unlocking. A value and a lost sender end the wait alike, so the caller
 * must look at the state to tell them apart.
 */
#include "platform/oneshot.h"

namespace platform::oneshot::detail {

namespace {
// Installed in a parked `recv`'s cancellation slot; it may outlive the wait, hence the id.
struct RecvCanceller {
  std::shared_ptr<Core> state;
  std::uint64_t id;
  RecvCanceller(std::shared_ptr<Core> s, std::uint64_t n) : state(std::move(s)), id(n) {}
  void operator()(asio::cancellation_type_t type) {
    if ((type & (asio::cancellation_type::terminal | asio::cancellation_type::partial |
                 asio::cancellation_type::total)) == asio::cancellation_type::none)
      return;
    std::optional<platform::detail::Parked> parked;
    {
      std::lock_guard lock(state->mutex);
      // A canceller left from wait 1 does nothing once wait_id is 2, so it cannot abort a later
      // wait.
      if (state->wait_id == id) parked = state->take_waiter();
    }
    if (parked) std::move(*parked).complete(asio::error::operation_aborted);
  }
};
}  // namespace

void Core::sender_gone() {
  std::optional<platform::detail::Parked> parked;
  {
    std::lock_guard lock(mutex);
    sender_alive = false;
    parked = take_waiter();
  }
  if (parked) std::move(*parked).complete({});
}

bool Core::receiver_gone() {
  std::lock_guard lock(mutex);
  return !receiver_alive;
}

Awaitable<void> wait_for_value(std::shared_ptr<Core> state) {
  return asio::async_initiate<const asio::use_awaitable_t<>, void(boost::system::error_code)>(
      [state = std::move(state)](auto handler) {
        std::unique_lock lock(state->mutex);
        // Tested under the lock that also covers the parking, so sender_gone cannot run in between
        // and leave the waiter asleep.
        if (state->filled || !state->sender_alive) {
          lock.unlock();
          platform::detail::complete_later(std::move(handler), {});
          return;
        }
        const std::uint64_t id = ++state->wait_id;
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) slot.template emplace<RecvCanceller>(state, id);
        state->waiter.emplace(platform::detail::park(std::move(handler)));
      },
      asio::use_awaitable);
}

}  // namespace platform::oneshot::detail
