#include "wake_signal.h"

#include <mutex>
#include <unordered_set>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace libp2p::detail {

namespace asio = boost::asio;

class ParkingService final : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;
  explicit ParkingService(asio::execution_context& context) : service(context) {}

  void add(Parking* p) {
    std::lock_guard lock(mutex_);
    holders_.insert(p);
  }
  void remove(Parking* p) {
    std::lock_guard lock(mutex_);
    holders_.erase(p);
  }

 private:
  void shutdown() override {
    // Destroying a coroutine may destroy holders, so each batch goes away outside the lock and
    // the search starts over.
    for (;;) {
      std::vector<std::unique_ptr<Parked>> doomed;
      {
        std::lock_guard lock(mutex_);
        for (auto* p : holders_) {
          doomed = p->take_parked();
          if (!doomed.empty()) break;
        }
      }
      if (doomed.empty()) break;
    }
  }

  std::mutex mutex_;
  std::unordered_set<Parking*> holders_;
};

asio::execution_context::id ParkingService::id;

Parking::Parking(const asio::any_io_executor& ex)
    : service_(asio::use_service<ParkingService>(asio::query(ex, asio::execution::context))) {
  service_.add(this);
}

Parking::~Parking() { service_.remove(this); }

namespace {

template <class Handler>
struct ResumeHandler final : Signal::Resume {
  explicit ResumeHandler(Handler h) : handler(std::move(h)) {}
  void operator()() override { std::move(handler)(); }
  Handler handler;
};

// Posts the coroutine to its executor. Its work count is released only after the post took it.
void resume(Signal::Waiter w) {
  auto ex = w.work;
  asio::post(ex, [w = std::move(w)]() mutable { (*w.resume)(); });
}

}  // namespace

Signal::~Signal() { notify(); }

std::vector<std::unique_ptr<Parked>> Signal::take_parked() {
  std::vector<std::unique_ptr<Parked>> out;
  for (auto& w : waiters_) {
    if (w.slot.is_connected()) w.slot.clear();
    out.push_back(std::move(w.resume));
  }
  waiters_.clear();
  return out;
}

// Not a coroutine itself: the awaitable of the operation is returned as it is, one coroutine frame
// less for every wait.
asio::awaitable<void> Signal::wait() {
  auto initiate = [this](auto handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto ex = asio::get_associated_executor(handler, ex_);
    Waiter w{asio::prefer(ex, asio::execution::outstanding_work.tracked), slot,
             std::make_unique<ResumeHandler<decltype(handler)>>(std::move(handler))};
    auto it = waiters_.insert(waiters_.end(), std::move(w));
    if (slot.is_connected()) {
      // Cancellation is emitted on the strand, like every other use of the signal. The slot is
      // left as it is (the coroutine clears it when it resumes), so a second emission finds it
      // has fired already.
      slot.assign([this, it, fired = false](asio::cancellation_type type) mutable {
        if (fired || type == asio::cancellation_type::none) return;
        fired = true;
        auto w = std::move(*it);
        waiters_.erase(it);
        resume(std::move(w));
      });
    }
  };
  return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(initiate, asio::use_awaitable);
}

void Signal::notify() {
  if (waiters_.empty()) return;  // the common case, as when a write finds no writer waiting for room
  // Waiters that a resumed coroutine adds wait for the next notify: the list is taken first.
  auto woken = std::exchange(waiters_, {});
  for (auto& w : woken) {
    // The slot's handler refers to the entry that goes away, so it stops listening first.
    if (w.slot.is_connected()) w.slot.clear();
    resume(std::move(w));
  }
}

void Signal::notify_here() {
  if (waiters_.empty()) return;
  auto woken = std::exchange(waiters_, {});
  for (auto& w : woken) {
    if (w.slot.is_connected()) w.slot.clear();
    (*w.resume)();
  }
}

}  // namespace libp2p::detail
