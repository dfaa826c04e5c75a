#pragma once

#include <memory>
#include <mutex>

#include "platform/asio.h"
#include "platform/detail/wait_list.h"

namespace platform {

// A wake-up with one stored permit: `notify` wakes a waiter, or, when none waits, lets the next
// `wait` complete at once. Several notifications before a wait count as one. Runners use it to
// wait on many sources at once and then poll them in their own priority order.
class Notifier {
 public:
  Notifier() : impl_(std::make_shared<Impl>()) {}

  void notify() const {
    {
      std::lock_guard lock(impl_->mutex);
      impl_->permit = true;
    }
    impl_->wake.notify_all();
  }

  // Takes the permit, waiting for one if needed. A cancelled wait takes no permit.
  Awaitable<void> wait() const {
    auto impl = impl_;
    for (;;) {
      std::uint64_t seen;
      {
        std::lock_guard lock(impl->mutex);
        if (impl->permit) {
          impl->permit = false;
          co_return;
        }
        seen = impl->wake.epoch();
      }
      co_await impl->wake.wait_change(seen);
    }
  }

 private:
  struct Impl {
    std::mutex mutex;
    bool permit = false;
    detail::WaitList wake;
  };
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform
