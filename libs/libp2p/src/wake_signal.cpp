#include "wake_signal.h"

#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace libp2p::detail {

namespace asio = boost::asio;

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
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(initiate, asio::use_awaitable);
}

void Signal::notify() {
  // Waiters that a resumed coroutine adds wait for the next notify: the list is taken first.
  auto woken = std::exchange(waiters_, {});
  for (auto& w : woken) {
    // The slot's handler refers to the entry that goes away, so it stops listening first.
    if (w.slot.is_connected()) w.slot.clear();
    resume(std::move(w));
  }
}

}  // namespace libp2p::detail
