#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace libp2p::detail {

// A broadcast wake-up on one strand: waiters park on a timer that never expires by itself, and
// `notify` cancels every pending wait. Waiters re-check their condition after waking.
struct Signal {
  explicit Signal(const boost::asio::any_io_executor& ex)
      : timer(ex, boost::asio::steady_timer::time_point::max()) {}
  boost::asio::awaitable<void> wait() {
    // The expiry stays at "never": setting it again would cancel the other waiters.
    boost::system::error_code ec;
    co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  }
  void notify() { timer.cancel(); }
  boost::asio::steady_timer timer;
};

}  // namespace libp2p::detail
