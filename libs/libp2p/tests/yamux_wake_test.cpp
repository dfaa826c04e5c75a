// A read that waits on a Yamux stream, called from outside the session's strand as applications do,
// must end with whatever ends the wait, and a read given up inside `||` must not lose data.

#include <array>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "io_test_support.h"
#include "libp2p/yamux.h"
#include "raw_yamux.h"

namespace libp2p {
namespace yamux_wake_test {

namespace asio = boost::asio;
using asio::awaitable;
using namespace asio::experimental::awaitable_operators;
using namespace libp2p::test;
using namespace std::chrono_literals;

using ReadOutcome = std::optional<StreamResult<std::size_t>>;

awaitable<void> read_once(Stream* s, std::array<std::uint8_t, 16>* buf, ReadOutcome* out) {
  out->emplace(co_await s->read_some(*buf));
}

// Polls until the reader has its result; the test's own time limit bounds the wait.
awaitable<void> until_done(const ReadOutcome* out) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  while (!out->has_value()) {
    t.expires_after(1ms);
    co_await t.async_wait(asio::use_awaitable);
  }
}

// Raw frames go out built before the coroutine: g++ 12 cannot lower them inside one.
awaitable<void> send_data(Stream& raw, Stream&) { co_await send(raw, frame(kData, 0, 1, 2, "hi")); }
awaitable<void> send_fin(Stream& raw, Stream&) { co_await send(raw, frame(kUpdate, kFin, 1, 0)); }
awaitable<void> send_rst(Stream& raw, Stream&) { co_await send(raw, frame(kUpdate, kRst, 1, 0)); }
awaitable<void> reset_ours(Stream&, Stream& ours) {
  ours.reset();
  co_return;
}
awaitable<void> drop_connection(Stream& raw, Stream&) {
  raw.reset();
  co_return;
}

struct WakeCase {
  const char* name;
  awaitable<void> (*event)(Stream& raw, Stream& ours);
  std::optional<StreamError> error;  // or else the bytes read
  std::string bytes;
};
void PrintTo(const WakeCase& c, std::ostream* os) { *os << c.name; }

class YamuxWaitingRead : public ::testing::TestWithParam<WakeCase> {};

TEST_P(YamuxWaitingRead, EndsWithWhatEndsTheWait) {
  const auto& c = GetParam();
  asio::io_context io;
  test::run(io, [&]() -> awaitable<void> {
    auto [a, raw] = co_await test::tcp_pair();
    auto server = YamuxSession::start(std::move(a), YamuxRole::Server);
    co_await send(*raw, frame(kUpdate, kSyn, 1, 0));
    auto in = co_await server->accept_stream();
    CO_ASSERT(in.has_value());
    // The reader runs on the io_context, off the session's strand, and nothing has arrived yet.
    std::array<std::uint8_t, 16> buf{};
    ReadOutcome out;
    asio::co_spawn(io, read_once(in->get(), &buf, &out), asio::detached);
    EXPECT_FALSE(out.has_value());
    co_await c.event(*raw, **in);
    co_await until_done(&out);
    if (c.error) {
      CO_ASSERT(!out->has_value());
      EXPECT_EQ(out->error(), *c.error);
    } else {
      CO_ASSERT(out->has_value());
      EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(**out)), c.bytes);
    }
    server->close();
  }());
}

INSTANTIATE_TEST_SUITE_P(
    Events, YamuxWaitingRead,
    ::testing::Values(WakeCase{"Data", send_data, std::nullopt, "hi"},
                      WakeCase{"PeerFinishes", send_fin, std::nullopt, ""},
                      WakeCase{"PeerResets", send_rst, StreamError::Reset, ""},
                      WakeCase{"LocalReset", reset_ours, StreamError::Closed, ""},
                      WakeCase{"ConnectionLost", drop_connection, StreamError::ConnectionClosed, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Several frames that arrive before the read are all there for it, in order, and the stream's
// window is given back once they are read, so the peer may send more.
TEST(YamuxWaitingRead, TakesWhatArrivedBeforeIt) {
  asio::io_context io;
  test::run(io, [&]() -> awaitable<void> {
    auto [a, raw] = co_await test::tcp_pair();
    auto server = YamuxSession::start(std::move(a), YamuxRole::Server);
    co_await send(*raw, frame(kData, kSyn, 1, 3, "abc"));
    co_await send(*raw, frame(kData, 0, 1, 3, "def"));
    co_await send(*raw, frame(kData, kFin, 1, 3, "ghi"));
    auto in = co_await server->accept_stream();
    CO_ASSERT(in.has_value());
    auto all = co_await read_to_end(**in, 64);
    CO_ASSERT(all.has_value());
    EXPECT_EQ(std::string(all->begin(), all->end()), "abcdefghi");
    server->close();
  }());
}

// A read given up as the losing side of `||` takes nothing with it: what arrives next goes to the
// next read.
TEST(YamuxWaitingRead, GivenUpInsideOrLosesNoData) {
  asio::io_context io;
  test::run(io, [&]() -> awaitable<void> {
    auto [a, raw] = co_await test::tcp_pair();
    auto server = YamuxSession::start(std::move(a), YamuxRole::Server);
    co_await send(*raw, frame(kUpdate, kSyn, 1, 0));
    auto in = co_await server->accept_stream();
    CO_ASSERT(in.has_value());
    std::array<std::uint8_t, 16> buf{};
    asio::steady_timer timer(co_await asio::this_coro::executor, 5ms);
    auto first = co_await ((*in)->read_some(buf) || timer.async_wait(asio::use_awaitable));
    EXPECT_EQ(first.index(), 1u);
    co_await send(*raw, frame(kData, 0, 1, 4, "late"));
    auto n = co_await (*in)->read_some(buf);
    CO_ASSERT(n.has_value());
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n)), "late");
    server->close();
  }());
}

}  // namespace yamux_wake_test
}  // namespace libp2p

namespace libp2p {
namespace yamux_wake_test {

awaitable<void> read_holding(Stream* s, std::array<std::uint8_t, 16>* buf, std::shared_ptr<int> held) {
  co_await s->read_some(*buf);
  ++*held;
}

// A read still waiting when the io_context goes away is destroyed with it and lets go of what its
// coroutine holds; the session, whose own tasks wait on it, goes too (the leak check of the
// sanitizer build watches that).
TEST(YamuxWaitingRead, LeftAtShutdownIsDestroyed) {
  std::weak_ptr<int> watch;
  std::array<std::uint8_t, 16> buf{};
  {
    asio::io_context io;
    std::unique_ptr<Stream> raw;
    StreamPtr in;
    std::shared_ptr<YamuxSession> server;
    test::run(io, [&]() -> awaitable<void> {
      auto [a, b] = co_await test::tcp_pair();
      raw = std::move(b);
      server = YamuxSession::start(std::move(a), YamuxRole::Server);
      co_await send(*raw, frame(kUpdate, kSyn, 1, 0));
      auto accepted = co_await server->accept_stream();
      CO_ASSERT(accepted.has_value());
      in = std::move(*accepted);
    }());
    ASSERT_NE(in, nullptr);
    auto held = std::make_shared<int>(0);
    watch = held;
    asio::co_spawn(io, read_holding(in.get(), &buf, std::move(held)), asio::detached);
    io.restart();
    io.poll();
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired());
}

}  // namespace yamux_wake_test
}  // namespace libp2p
