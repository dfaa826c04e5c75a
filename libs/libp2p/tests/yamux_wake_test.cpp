// A read that waits on a Yamux stream, called from outside the session's strand as applications do,
// must end with whatever ends the wait, and a read given up inside `||` must not lose data.

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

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

// A server session over a plain connection whose other end the test drives frame by frame, with
// stream 1 opened from that end and accepted. Members go in the order the tests let go of them.
struct RawServerStream {
  std::unique_ptr<Stream> raw;
  StreamPtr in;
  std::shared_ptr<YamuxSession> server;
};

RawServerStream open_raw_server_stream(asio::io_context& io) {
  RawServerStream r;
  test::run(io, [&]() -> awaitable<void> {
    auto [a, b] = co_await test::tcp_pair();
    r.raw = std::move(b);
    r.server = YamuxSession::start(std::move(a), YamuxRole::Server);
    co_await send(*r.raw, frame(kUpdate, kSyn, 1, 0));
    auto accepted = co_await r.server->accept_stream();
    CO_ASSERT(accepted.has_value());
    r.in = std::move(*accepted);
  }());
  return r;
}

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
    auto [raw, in, server] = open_raw_server_stream(io);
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

namespace libp2p {
namespace yamux_wake_test {

// A reader off the session's strand, as applications read: it waits with a buffer of its own size,
// which the session may fill straight from the connection, and keeps what each read brought.
struct Collected {
  std::string bytes;
  std::optional<StreamError> error;
  bool done = false;
};

awaitable<void> collect(Stream* s, std::size_t buffer_size, Collected* out) {
  std::vector<std::uint8_t> buf(buffer_size);
  for (;;) {
    auto n = co_await s->read_some(buf);
    if (!n) {
      out->error = n.error();
      break;
    }
    if (*n == 0) break;
    out->bytes.append(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  out->done = true;
}

awaitable<void> until_collected(const Collected* c) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  while (!c->done) {
    t.expires_after(1ms);
    co_await t.async_wait(asio::use_awaitable);
  }
}

// Gives the reader time to be waiting again before the next piece arrives. Only which way the
// bytes take depends on it; the checks hold either way.
awaitable<void> pause() {
  asio::steady_timer t(co_await asio::this_coro::executor, 3ms);
  co_await t.async_wait(asio::use_awaitable);
}

std::vector<std::uint8_t> joined(std::initializer_list<RawFrame> frames) {
  std::vector<std::uint8_t> out;
  for (const auto& f : frames) {
    auto bytes = encode(f);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

struct FillCase {
  const char* name;
  std::vector<std::uint8_t> wire;  // frames for stream 1 after it was opened, FIN included
  std::vector<std::size_t> cuts;   // where the wire is split into separate writes
  std::size_t buffer;              // size of the waiting reader's buffer
  std::string expected;
  bool connection_lost = false;    // the connection drops after the last piece
};
void PrintTo(const FillCase& c, std::ostream* os) { *os << c.name; }

const std::string kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

class YamuxWaitingReadFill : public ::testing::TestWithParam<FillCase> {};

// Bytes that reach a waiting read arrive whole and in order however the frames are cut up by the
// connection, and whatever the size of the read's buffer.
TEST_P(YamuxWaitingReadFill, GetsEveryByteInOrder) {
  const auto& c = GetParam();
  asio::io_context io;
  test::run(io, [&]() -> awaitable<void> {
    auto [a, raw] = co_await test::tcp_pair();
    auto server = YamuxSession::start(std::move(a), YamuxRole::Server);
    co_await send(*raw, frame(kUpdate, kSyn, 1, 0));
    auto in = co_await server->accept_stream();
    CO_ASSERT(in.has_value());
    Collected got;
    asio::co_spawn(io, collect(in->get(), c.buffer, &got), asio::detached);
    std::size_t from = 0;
    auto cuts = c.cuts;
    cuts.push_back(c.wire.size());
    for (auto to : cuts) {
      co_await pause();
      auto piece = std::span(c.wire).subspan(from, to - from);
      EXPECT_TRUE(co_await raw->write(piece));
      from = to;
    }
    if (c.connection_lost) {
      co_await pause();
      raw->reset();
    }
    co_await until_collected(&got);
    EXPECT_EQ(got.bytes, c.expected);
    EXPECT_EQ(got.error.has_value(), c.connection_lost);
    if (c.connection_lost && got.error) {
      EXPECT_EQ(*got.error, StreamError::ConnectionClosed);
    }
    server->close();
  }());
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, YamuxWaitingReadFill,
    ::testing::Values(
        FillCase{"FrameLargerThanTheBuffer", joined({frame(kData, kFin, 1, 40, kLetters.substr(0, 40))}), {}, 16,
                 kLetters.substr(0, 40)},
        FillCase{"FrameSplitAcrossReads",
                 joined({frame(kData, 0, 1, 30, kLetters.substr(0, 30)), frame(kUpdate, kFin, 1, 0)}),
                 {17, 27},
                 64,
                 kLetters.substr(0, 30)},
        FillCase{"HeaderSplitAcrossReads", joined({frame(kData, kFin, 1, 10, kLetters.substr(0, 10))}), {5}, 64,
                 kLetters.substr(0, 10)},
        FillCase{"ManyFramesInOneRead",
                 joined({frame(kData, 0, 1, 3, "abc"), frame(kData, 0, 1, 3, "def"),
                         frame(kData, kFin, 1, 3, "ghi")}),
                 {},
                 2,
                 "abcdefghi"},
        FillCase{"SplitFramesIntoASmallBuffer",
                 joined({frame(kData, 0, 1, 25, kLetters.substr(0, 25)),
                         frame(kData, kFin, 1, 25, kLetters.substr(25, 25))}),
                 {20, 40, 50},
                 7,
                 kLetters.substr(0, 50)},
        FillCase{"ConnectionLostInsideAFrame", joined({frame(kData, 0, 1, 20, "")}), {}, 64, "", true},
        FillCase{"ConnectionLostAfterAWholeFrame",
                 joined({frame(kData, 0, 1, 5, "hello"), frame(kData, 0, 1, 20, "")}),
                 {},
                 64,
                 "hello",
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

// Much more than a window, read by a waiting reader whose buffer fits no frame exactly or takes
// every frame whole: the credit for bytes read straight into it goes back to the sender, or the
// transfer stalls.
TEST(YamuxWaitingReadFill, ReturnsCreditForBytesReadStraightIn) {
  asio::io_context io;
  test::run(io, [&]() -> awaitable<void> {
    auto [a, b] = co_await test::tcp_pair();
    auto client = YamuxSession::start(std::move(a), YamuxRole::Client);
    auto server = YamuxSession::start(std::move(b), YamuxRole::Server);
    std::string data(3 * kYamuxInitialWindow + 4321, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = kLetters[(i * 7 + i / 61) % kLetters.size()];
    auto writer = [](Stream* s, const std::string* d) -> awaitable<void> {
      const std::span bytes(reinterpret_cast<const std::uint8_t*>(d->data()), d->size());
      EXPECT_TRUE(co_await s->write(bytes));
      EXPECT_TRUE(co_await s->close_write());
    };
    for (std::size_t buffer : {std::size_t{7001}, std::size_t{100000}}) {
      SCOPED_TRACE(buffer);
      auto out = co_await client->open_stream();
      CO_ASSERT(out.has_value());
      asio::co_spawn(io, writer(out->get(), &data), asio::detached);
      auto in = co_await server->accept_stream();
      CO_ASSERT(in.has_value());
      Collected got;
      asio::co_spawn(io, collect(in->get(), buffer, &got), asio::detached);
      co_await until_collected(&got);
      EXPECT_FALSE(got.error.has_value());
      EXPECT_EQ(got.bytes.size(), data.size());
      EXPECT_TRUE(got.bytes == data);
    }
    client->close();
    server->close();
  }());
}

// A read being filled when the io_context goes away is destroyed with the session's reader and
// lets go of what its coroutine holds (the leak check of the sanitizer build watches that).
TEST(YamuxWaitingReadFill, LeftAtShutdownInsideAFrameIsDestroyed) {
  std::weak_ptr<int> watch;
  std::array<std::uint8_t, 16> buf{};
  {
    asio::io_context io;
    auto [raw, in, server] = open_raw_server_stream(io);
    ASSERT_NE(in, nullptr);
    auto held = std::make_shared<int>(0);
    watch = held;
    asio::co_spawn(io, read_holding(in.get(), &buf, std::move(held)), asio::detached);
    test::run(io, [&]() -> awaitable<void> {
      co_await pause();
      auto part = encode(frame(kData, 0, 1, 30, "0123456789"));
      part.resize(12 + 10);  // the header and a third of the payload
      EXPECT_TRUE(co_await raw->write(part));
      co_await pause();
    }());
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired());
}

}  // namespace yamux_wake_test
}  // namespace libp2p
