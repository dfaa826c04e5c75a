/*
 * Lets coroutines sleep on two clocks: one backed by an asio timer, the other by a time that moves
 * only when told to. A virtual sleep parks its handler in a map ordered by deadline; advancing
 * moves `now`, takes the due sleepers under the mutex and completes them after releasing it.
 * Cancellation takes its entry out of the same map, so whichever comes first completes the sleeper
 * and the other finds nothing.
 */
#include "platform/clock.h"

#include <map>
#include <optional>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "platform/detail/wait_list.h"

namespace platform {

Awaitable<void> SystemClock::sleep_until(TimePoint deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::use_awaitable);
}

struct VirtualClock::Impl {
  struct Sleeper {
    std::uint64_t id;
    detail::Parked parked;
  };
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  // Time begins an hour past the epoch; elapsed() subtracts `start` and so still begins at zero.
  TimePoint start{std::chrono::hours(1)};
  TimePoint now = start;
  std::uint64_t next_id = 0;
  std::multimap<TimePoint, Sleeper> sleepers;
  std::map<TimePoint, std::size_t> armed;  // deadlines still ahead only

  // Under the lock: takes every sleeper due at `now`, earliest first.
  std::vector<Sleeper> take_due() {
    std::vector<Sleeper> due;
    // upper_bound includes a deadline equal to `now`, so a sleeper wakes exactly on time.
    auto end = sleepers.upper_bound(now);
    for (auto it = sleepers.begin(); it != end; ++it) due.push_back(std::move(it->second));
    sleepers.erase(sleepers.begin(), end);
    armed.erase(armed.begin(), armed.upper_bound(now));
    return due;
  }
};

namespace {
struct SleepCanceller {
  std::shared_ptr<VirtualClock::Impl> impl;
  std::uint64_t id;
  void operator()(asio::cancellation_type_t) {
    std::optional<detail::Parked> parked;
    {
      std::lock_guard lock(impl->mutex);
      // The map is keyed by deadline, so finding an id takes a full scan; an id already woken is
      // simply not found.
      for (auto it = impl->sleepers.begin(); it != impl->sleepers.end(); ++it) {
        if (it->second.id == id) {
          parked.emplace(std::move(it->second.parked));
          impl->sleepers.erase(it);
          break;
        }
      }
      impl->changed.notify_all();
    }
    // Completed outside the lock, because the resumed coroutine may use this clock again.
    if (parked) std::move(*parked).complete(asio::error::operation_aborted);
  }
};
}  // namespace

VirtualClock::VirtualClock() : impl_(std::make_shared<Impl>()) {}
VirtualClock::~VirtualClock() = default;

Clock::TimePoint VirtualClock::now() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->now;
}

Clock::Duration VirtualClock::elapsed() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->now - impl_->start;
}

Awaitable<void> VirtualClock::sleep_until(TimePoint deadline) {
  return asio::async_initiate<const asio::use_awaitable_t<>, void(boost::system::error_code)>(
      [impl = impl_, deadline](auto handler) {
        std::unique_lock lock(impl->mutex);
        if (deadline <= impl->now) {
          lock.unlock();
          detail::complete_later(std::move(handler), {});
          return;
        }
        const std::uint64_t id = ++impl->next_id;
        auto slot = asio::get_associated_cancellation_slot(handler);
        // Installed while the handler is still here, before park takes it. A cancellation on
        // another thread waits for the mutex and then finds the sleeper in the map.
        if (slot.is_connected()) slot.template emplace<SleepCanceller>(SleepCanceller{impl, id});
        impl->sleepers.emplace(deadline, Impl::Sleeper{id, detail::park(std::move(handler))});
        ++impl->armed[deadline];
        impl->changed.notify_all();
      },
      asio::use_awaitable);
}

void VirtualClock::advance(Duration d) {
  std::vector<Impl::Sleeper> due;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->now += d;
    due = impl_->take_due();
    impl_->changed.notify_all();
  }
  for (auto& s : due) std::move(s.parked).complete({});
}

bool VirtualClock::advance_to_next() {
  std::vector<Impl::Sleeper> due;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->sleepers.empty()) return false;
    // Jumps to the earliest deadline and wakes all that share it; the max keeps time from going
    // back.
    impl_->now = std::max(impl_->now, impl_->sleepers.begin()->first);
    due = impl_->take_due();
    impl_->changed.notify_all();
  }
  for (auto& s : due) std::move(s.parked).complete({});
  return true;
}

std::size_t VirtualClock::sleepers() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->sleepers.size();
}

// Counts the sleeps registered for this deadline, cancelled ones included, until time reaches it;
// from then on it gives 0.
std::size_t VirtualClock::armed_at(TimePoint deadline) const {
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->armed.find(deadline);
  return it == impl_->armed.end() ? 0 : it->second;
}

bool VirtualClock::wait_for_sleepers(std::size_t n, std::chrono::milliseconds real_timeout) const {
  std::unique_lock lock(impl_->mutex);
  // The timeout runs in real time; false means fewer than n sleepers were parked when it ended.
  return impl_->changed.wait_for(lock, real_timeout, [&] { return impl_->sleepers.size() >= n; });
}

}  // namespace platform
