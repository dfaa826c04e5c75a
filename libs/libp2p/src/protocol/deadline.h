#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "libp2p/stream.h"
#include "platform/clock.h"
#include "platform/notifier.h"

namespace libp2p::detail {

// Bounds one exchange on a stream: when the time runs out before `finish`, the
// stream in use is reset (so pending reads and writes fail) and `expired`
// reports true. The watcher runs on the clock seam.
class Deadline : public std::enable_shared_from_this<Deadline> {
 public:
  // `on_expiry`, if set, runs once on the watcher's task when the time runs out.
  static std::shared_ptr<Deadline> start(const boost::asio::any_io_executor& ex, std::shared_ptr<platform::Clock> clock,
                                         platform::Clock::Duration timeout,
                                         std::function<boost::asio::awaitable<void>()> on_expiry = {});

  // Puts a stream under the deadline; resets it at once (and returns false)
  // when the time has already run out.
  bool attach(Stream& stream);
  void detach();
  // Ends the watch; returns false when the deadline expired first.
  bool finish();
  [[nodiscard]] bool expired() const;
  // Completes once the time has run out (never, after `finish`).
  boost::asio::awaitable<void> wait_expired();

 private:
  mutable std::mutex mutex_;
  Stream* stream_ = nullptr;
  bool expired_ = false;
  bool finished_ = false;
  platform::Notifier done_;
  platform::Notifier expired_signal_;
};

}  // namespace libp2p::detail

namespace libp2p::detail {

// Takes a stream whose exchange is over and drops it once the peer has finished
// writing too (or after `bound`), so that the peer sees a clean close rather
// than a reset.
void linger(StreamPtr stream, std::shared_ptr<platform::Clock> clock, platform::Clock::Duration bound);

}  // namespace libp2p::detail
