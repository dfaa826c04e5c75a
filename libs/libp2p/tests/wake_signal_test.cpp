#include "wake_signal.h"

#include <chrono>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

namespace libp2p::detail {
namespace wake_signal_test {

namespace asio = boost::asio;
using asio::awaitable;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

awaitable<void> wait_and_count(Signal* s, int* woken) {
  co_await s->wait();
  ++*woken;
}

// Every coroutine waiting when `notify` is called wakes; one that starts waiting after it waits for
// the next notify.
TEST(WakeSignal, NotifyWakesTheWaitersOfThatMoment) {
  asio::io_context io;
  auto strand = asio::make_strand(io);
  Signal signal(strand);
  int woken = 0;
  asio::co_spawn(strand, wait_and_count(&signal, &woken), asio::detached);
  asio::co_spawn(strand, wait_and_count(&signal, &woken), asio::detached);
  io.poll();
  EXPECT_EQ(woken, 0);
  asio::post(strand, [&] {
    signal.notify();
    asio::co_spawn(strand, wait_and_count(&signal, &woken), asio::detached);
  });
  io.poll();
  EXPECT_EQ(woken, 2);
  asio::post(strand, [&] { signal.notify(); });
  io.poll();
  EXPECT_EQ(woken, 3);
}

// A parked waiter counts as work of its executor, so that `run` does not return under it.
TEST(WakeSignal, AParkedWaiterIsWorkOfItsExecutor) {
  asio::io_context io;
  auto strand = asio::make_strand(io);
  Signal signal(strand);
  int woken = 0;
  asio::co_spawn(strand, wait_and_count(&signal, &woken), asio::detached);
  io.poll();
  EXPECT_FALSE(io.stopped());
  asio::post(strand, [&] { signal.notify(); });
  io.run_for(std::chrono::seconds(30));
  EXPECT_EQ(woken, 1);
  EXPECT_TRUE(io.stopped());
}

// The losing side of `||` ends at once and leaves the signal: a later notify finds no stale waiter.
TEST(WakeSignal, AWaitGivenUpInsideOrEnds) {
  asio::io_context io;
  auto strand = asio::make_strand(io);
  Signal signal(strand);
  int which = -1;
  auto race = [](Signal* s, int* out) -> awaitable<void> {
    asio::steady_timer t(co_await asio::this_coro::executor, 1ms);
    auto r = co_await (s->wait() || t.async_wait(asio::use_awaitable));
    *out = static_cast<int>(r.index());
  };
  asio::co_spawn(strand, race(&signal, &which), asio::detached);
  io.run_for(std::chrono::seconds(30));
  EXPECT_EQ(which, 1);
  EXPECT_TRUE(io.stopped());
  asio::post(strand, [&] { signal.notify(); });
  io.restart();
  io.run_for(std::chrono::seconds(30));
  EXPECT_EQ(which, 1);
}

// Destroying the signal resumes whoever still waits, as a timer's destruction would.
TEST(WakeSignal, DestructionResumesTheWaiters) {
  asio::io_context io;
  auto strand = asio::make_strand(io);
  auto signal = std::make_unique<Signal>(strand);
  int woken = 0;
  asio::co_spawn(strand, wait_and_count(signal.get(), &woken), asio::detached);
  io.poll();
  asio::post(strand, [&] { signal.reset(); });
  io.run_for(std::chrono::seconds(30));
  EXPECT_EQ(woken, 1);
}

}  // namespace wake_signal_test
}  // namespace libp2p::detail

namespace libp2p::detail {
namespace wake_signal_test {

// A signal inside what its waiter keeps alive, as a session's signals are kept by its own tasks.
struct Holder {
  explicit Holder(const asio::any_io_executor& ex) : signal(ex) {}
  Signal signal;
};

awaitable<void> wait_holding(std::shared_ptr<Holder> h) { co_await h->signal.wait(); }

// A coroutine still waiting when its execution context goes away is destroyed with it, and lets go
// of what its frame holds, as it would when waiting on any operation of the context.
TEST(WakeSignal, AWaiterLeftAtShutdownIsDestroyed) {
  std::weak_ptr<Holder> watch;
  {
    asio::io_context io;
    auto strand = asio::make_strand(io);
    auto holder = std::make_shared<Holder>(strand);
    watch = holder;
    asio::co_spawn(strand, wait_holding(std::move(holder)), asio::detached);
    io.poll();
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired());
}

}  // namespace wake_signal_test
}  // namespace libp2p::detail
