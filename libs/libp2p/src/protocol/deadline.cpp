/*
 * Runs a timed watch beside a stream exchange and resets the stream if time runs out first. The
 * watcher and the caller settle the outcome under one mutex, so either expiry or a successful
 * finish wins, not both. An attached stream is held by plain pointer, so detach or finish must
 * come before it is destroyed.
 */
#include "deadline.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

namespace libp2p::detail {

namespace asio = boost::asio;

std::shared_ptr<Deadline> Deadline::start(const asio::any_io_executor& ex, std::shared_ptr<platform::Clock> clock,
                                          platform::Clock::Duration timeout,
                                          std::function<asio::awaitable<void>()> on_expiry) {
  auto d = std::make_shared<Deadline>();
  // Captures nothing: a coroutine lambda's captures would die with the lambda when start returns,
  // while its parameters live in the coroutine frame.
  auto watch = [](std::shared_ptr<Deadline> d, std::shared_ptr<platform::Clock> clock, platform::Clock::Duration t,
                  std::function<asio::awaitable<void>()> on_expiry) -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    co_await (clock->sleep_for(t) || d->done_.wait());
    {
      std::lock_guard lock(d->mutex_);
      // Checked under the lock, since finish may have run just as the sleep ended.
      if (d->finished_) co_return;
      d->expired_ = true;
      if (d->stream_) d->stream_->reset();
    }
    d->expired_signal_.notify();
    if (on_expiry) co_await on_expiry();
  };
  asio::co_spawn(ex, watch(d, std::move(clock), timeout, std::move(on_expiry)), asio::detached);
  return d;
}

bool Deadline::attach(Stream& stream) {
  std::lock_guard lock(mutex_);
  if (expired_) {
    stream.reset();
    return false;
  }
  stream_ = &stream;
  return true;
}

void Deadline::detach() {
  std::lock_guard lock(mutex_);
  stream_ = nullptr;
}

bool Deadline::finish() {
  bool ok;
  {
    std::lock_guard lock(mutex_);
    stream_ = nullptr;
    ok = !expired_;
    finished_ = true;
  }
  // Wakes the watcher early, so it does not sleep out the full timeout.
  done_.notify();
  return ok;
}

asio::awaitable<void> Deadline::wait_expired() {
  auto self = shared_from_this();
  co_await self->expired_signal_.wait();
}

bool Deadline::expired() const {
  std::lock_guard lock(mutex_);
  return expired_;
}

void linger(StreamPtr stream, std::shared_ptr<platform::Clock> clock, platform::Clock::Duration bound) {
  auto ex = stream->get_executor();
  auto task = [](StreamPtr stream, std::shared_ptr<platform::Clock> clock,
                 platform::Clock::Duration bound) -> asio::awaitable<void> {
    const auto ex = co_await asio::this_coro::executor;
    auto deadline = Deadline::start(ex, std::move(clock), bound);
    if (deadline->attach(*stream)) {
      // Anything the peer still sends is unwanted; a little is tolerated.
      (void)co_await read_to_end(*stream, 64);
    }
    // Clears the stream pointer before this task's frame, which owns the stream, goes away.
    deadline->finish();
  };
  asio::co_spawn(ex, task(std::move(stream), std::move(clock), bound), asio::detached);
}

}  // namespace libp2p::detail
