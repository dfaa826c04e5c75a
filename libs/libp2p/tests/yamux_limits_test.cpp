// Yamux sessions against peers that flood, stop reading, freeze or never read what they are sent:
// memory stays bounded and every wait ends, on virtual time.

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "io_test_support.h"
#include "libp2p/yamux.h"
#include "memory_pipe.h"
#include "platform/clock.h"
#include "raw_yamux.h"

namespace libp2p {
namespace yamux_limits_test {

namespace asio = boost::asio;
using asio::awaitable;
using namespace std::chrono_literals;
using namespace libp2p::test;

constexpr std::uint32_t kWindow = 256 * 1024;

// Lets every ready handler run until `done` holds; fails the test with `what` when it never does.
awaitable<bool> settle_until(const std::function<bool()>& done, const char* what) {
  auto ex = co_await asio::this_coro::executor;
  for (int i = 0; i < 10000; ++i) {
    if (done()) co_return true;
    co_await asio::post(ex, asio::use_awaitable);
  }
  ADD_FAILURE() << "never happened: " << what;
  co_return false;
}

awaitable<void> settle(int rounds = 200) {
  auto ex = co_await asio::this_coro::executor;
  for (int i = 0; i < rounds; ++i) co_await asio::post(ex, asio::use_awaitable);
}

YamuxConfig virtual_time(const std::shared_ptr<platform::VirtualClock>& clock) {
  YamuxConfig config;
  config.clock = clock;
  return config;
}

// A peer that sends pings and opens streams but never reads: we answer each with a control frame,
// which can only pile up. The session must end with a go away once the bound is passed, and the
// frames queued up to then must stay within that bound.
TEST(YamuxLimits, PeerFloodingControlFramesWithoutReadingLosesTheSession) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  test::run(io, [&]() -> awaitable<void> {
    constexpr std::size_t kPipe = 16 * 1024;
    auto [ours, raw] = pipe_pair(io, kPipe);
    auto config = virtual_time(clock);
    auto server = YamuxSession::start(std::move(ours), YamuxRole::Server, config);

    std::size_t sent = 0;
    std::uint32_t id = 1;
    while (!server->is_closed() && sent < 100000) {
      co_await send(*raw, frame(kPing, kSyn, 0, static_cast<std::uint32_t>(sent)));
      co_await send(*raw, frame(kUpdate, kSyn, id, 0));
      id += 2;
      sent += 2;
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
    EXPECT_TRUE(server->is_closed());
    EXPECT_EQ(server->failure(), YamuxError::ControlQueueFull);
    EXPECT_LT(sent, 100000u);

    // Now the peer reads: what we queued is bounded, and the go away with the protocol error
    // code comes last.
    std::size_t frames = 0;
    std::optional<RawFrame> last;
    while (auto f = co_await read_frame(*raw)) {
      ++frames;
      last = f;
      if (f->type == kGoAway) break;
    }
    CO_ASSERT(last.has_value());
    EXPECT_EQ(last->type, kGoAway);
    EXPECT_EQ(last->length, 1u);
    EXPECT_LE(frames * 12, 2 * config.max_pending_control_frames * 12 + kPipe + 12);

    // Other sessions on the same executor are untouched.
    auto [a, b] = pipe_pair(io, kPipe);
    auto client = YamuxSession::start(std::move(a), YamuxRole::Client, config);
    auto peer = YamuxSession::start(std::move(b), YamuxRole::Server, config);
    auto out = co_await client->open_stream();
    CO_ASSERT(out.has_value());
    std::array<std::uint8_t, 3> hello{'h', 'e', 'y'};
    EXPECT_TRUE(co_await (*out)->write(hello));
    EXPECT_TRUE(co_await (*out)->close_write());
    auto in = co_await peer->accept_stream();
    CO_ASSERT(in.has_value());
    auto got = co_await read_to_end(**in, 16);
    EXPECT_EQ(got.value(), std::vector<std::uint8_t>(hello.begin(), hello.end()));
    client->close();
    peer->close();
  }());
}

// Closing towards a peer that reads nothing: the session takes no more streams at once, and the
// connection is reset when the write time-out passes, not before.
TEST(YamuxLimits, CloseTowardsANonReadingPeerEndsAtTheWriteTimeout) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  test::run(io, [&]() -> awaitable<void> {
    auto [ours, raw] = pipe_pair(io, 4096);
    auto config = virtual_time(clock);
    auto client = YamuxSession::start(std::move(ours), YamuxRole::Client, config);
    auto stream = co_await client->open_stream();
    CO_ASSERT(stream.has_value());
    std::vector<std::uint8_t> data(64 * 1024, 7);
    EXPECT_TRUE(co_await (*stream)->write(data));  // queued; the writer now waits on the full pipe
    co_await settle();

    client->close();
    EXPECT_TRUE(client->is_closed());
    auto accepted = co_await client->accept_stream();
    EXPECT_FALSE(accepted.has_value());
    co_await settle();
    EXPECT_FALSE(client->failure().has_value());
    EXPECT_FALSE(raw->was_reset());

    clock->advance(config.write_timeout - 1ms);
    co_await settle();
    EXPECT_FALSE(client->failure().has_value());

    clock->advance(1ms);
    co_await settle_until([&] { return client->failure().has_value(); }, "write time-out");
    EXPECT_EQ(client->failure(), YamuxError::WriteTimedOut);
    EXPECT_TRUE(raw->was_reset());
    std::array<std::uint8_t, 4> buf{};
    auto n = co_await (*stream)->read_some(buf);
    CO_ASSERT(!n.has_value());
    EXPECT_EQ(n.error(), StreamError::ConnectionClosed);
  }());
}

// A write that the connection takes at once, then, later, one that stalls on a peer that stopped
// reading: the stall is caught at its own deadline, neither at the first write's (while it is
// still within its time) nor never.
TEST(YamuxLimits, AStallAfterAQuickWriteEndsAtItsOwnWriteTimeout) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  test::run(io, [&]() -> awaitable<void> {
    auto [ours, raw] = pipe_pair(io, 4096);
    auto config = virtual_time(clock);
    auto client = YamuxSession::start(std::move(ours), YamuxRole::Client, config);
    auto stream = co_await client->open_stream();
    CO_ASSERT(stream.has_value());
    std::vector<std::uint8_t> small(100, 3);
    EXPECT_TRUE(co_await (*stream)->write(small));  // fits in the pipe: done at once
    co_await settle();

    const auto half = config.write_timeout / 2;
    clock->advance(half);
    co_await settle();
    std::vector<std::uint8_t> large(64 * 1024, 7);
    EXPECT_TRUE(co_await (*stream)->write(large));  // queued; the writer now waits on the full pipe
    co_await settle();

    // Past the first write's deadline, within the second's.
    clock->advance(config.write_timeout - half + 1ms);
    co_await settle();
    EXPECT_FALSE(client->failure().has_value());
    clock->advance(half - 2ms);
    co_await settle();
    EXPECT_FALSE(client->failure().has_value());
    EXPECT_FALSE(raw->was_reset());

    clock->advance(1ms);
    co_await settle_until([&] { return client->failure().has_value(); }, "write time-out");
    EXPECT_EQ(client->failure(), YamuxError::WriteTimedOut);
    EXPECT_TRUE(raw->was_reset());
  }());
}

// A frozen peer reads and writes nothing: our ping goes unanswered and the session ends when the
// keep-alive time-out passes, failing the stream that was in use.
TEST(YamuxLimits, FrozenPeerIsDetectedByTheKeepAlive) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  test::run(io, [&]() -> awaitable<void> {
    auto [ours, raw] = pipe_pair(io, 1024 * 1024);
    auto config = virtual_time(clock);
    auto client = YamuxSession::start(std::move(ours), YamuxRole::Client, config);
    auto stream = co_await client->open_stream();
    CO_ASSERT(stream.has_value());
    std::vector<std::uint8_t> data(1000, 1);
    EXPECT_TRUE(co_await (*stream)->write(data));
    co_await settle();

    clock->advance(config.keep_alive_interval);
    co_await settle();
    // What the peer would have seen: the SYN, the data, then our ping.
    std::optional<RawFrame> ping;
    while (raw->unread() > 0) {
      auto f = co_await read_frame(*raw);
      CO_ASSERT(f.has_value());
      if (f->type == kPing) ping = f;
    }
    CO_ASSERT(ping.has_value());
    EXPECT_EQ(ping->flags, kSyn);
    EXPECT_FALSE(client->failure().has_value());

    clock->advance(config.keep_alive_timeout - 1ms);
    co_await settle();
    EXPECT_FALSE(client->failure().has_value());
    clock->advance(1ms);
    co_await settle_until([&] { return client->failure().has_value(); }, "keep-alive time-out");
    EXPECT_EQ(client->failure(), YamuxError::KeepAliveTimedOut);
    EXPECT_TRUE(client->is_closed());
    EXPECT_TRUE(raw->was_reset());
    std::array<std::uint8_t, 4> buf{};
    auto n = co_await (*stream)->read_some(buf);
    CO_ASSERT(!n.has_value());
    EXPECT_EQ(n.error(), StreamError::ConnectionClosed);
  }());
}

// Two of our own sessions answer each other's pings, so keep-alive never ends a live connection.
TEST(YamuxLimits, LivePeersSurviveManyKeepAliveRounds) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  test::run(io, [&]() -> awaitable<void> {
    auto [a, b] = pipe_pair(io, 64 * 1024);
    auto config = virtual_time(clock);
    auto client = YamuxSession::start(std::move(a), YamuxRole::Client, config);
    auto server = YamuxSession::start(std::move(b), YamuxRole::Server, config);
    for (int round = 0; round < 5; ++round) {
      clock->advance(config.keep_alive_interval);
      co_await settle();
      clock->advance(config.keep_alive_timeout);
      co_await settle();
    }
    EXPECT_FALSE(client->failure().has_value());
    EXPECT_FALSE(server->failure().has_value());
    auto out = co_await client->open_stream();
    CO_ASSERT(out.has_value());
    EXPECT_TRUE(co_await (*out)->close_write());
    auto in = co_await server->accept_stream();
    EXPECT_TRUE(in.has_value());
    client->close();
    server->close();
  }());
}

// A peer opens 1,000 streams and fills the window of each we accept while we read none. Only as
// many streams as the receive budget holds are accepted, the rest are reset, and no data of an
// accepted stream is lost.
TEST(YamuxLimits, UnreadStreamsStayWithinTheReceiveBudget) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  test::run(io, [&]() -> awaitable<void> {
    auto [ours, raw_end] = pipe_pair(io, 1024 * 1024);
    std::shared_ptr<Stream> raw = std::move(raw_end);  // shared with the reader below
    auto config = virtual_time(clock);
    config.accept_backlog = 1024;  // so that the budget, not the backlog, is what refuses
    auto server = YamuxSession::start(std::move(ours), YamuxRole::Server, config);
    const std::vector<std::uint8_t> payload(kWindow, 0x5a);
    const std::size_t expected_accepted = config.receive_budget / kWindow;

    auto answers = std::make_shared<std::vector<RawFrame>>();
    auto reader = [](std::shared_ptr<Stream> s, std::shared_ptr<std::vector<RawFrame>> out) -> awaitable<void> {
      while (auto f = co_await read_frame(*s)) out->push_back(*f);
    };
    asio::co_spawn(co_await asio::this_coro::executor, reader(raw, answers), asio::detached);
    for (std::uint32_t i = 0; i < 1000; ++i) co_await send(*raw, frame(kUpdate, kSyn, 2 * i + 1, 0));
    co_await settle_until([&] { return answers->size() >= 1000; }, "an answer to every stream");
    std::vector<std::uint32_t> accepted;
    std::size_t reset = 0;
    for (const auto& a : *answers) {
      if (a.flags == kAck) accepted.push_back(a.id);
      if (a.flags == kRst) ++reset;
    }
    EXPECT_EQ(accepted.size(), expected_accepted);
    EXPECT_EQ(accepted.size() + reset, 1000u);
    EXPECT_LE(accepted.size() * kWindow, config.receive_budget);

    // Every accepted stream gets its whole window; data on refused streams is dropped unread.
    RawFrame full = frame(kData, 0, 0, kWindow);
    full.data = payload;
    for (auto id : accepted) {
      full.id = id;
      co_await send(*raw, full);
    }
    for (std::uint32_t id = 1; id < 2000; id += 2) {
      if (std::find(accepted.begin(), accepted.end(), id) == accepted.end()) {
        co_await send(*raw, frame(kData, 0, id, 5, "stale"));
      }
    }
    const std::size_t acked = accepted.size();
    for (std::size_t i = 0; i < acked; ++i) {
      auto in = co_await server->accept_stream();
      CO_ASSERT(in.has_value());
      std::vector<std::uint8_t> got(kWindow);
      EXPECT_TRUE(co_await read_exact(**in, got));
      EXPECT_EQ(got, payload);
    }
    // Dropped streams give their share back: a new stream is accepted again.
    co_await settle();
    answers->clear();
    co_await send(*raw, frame(kUpdate, kSyn, 2001, 0));
    co_await settle_until([&] { return !answers->empty(); }, "an answer to the new stream");
    EXPECT_EQ(answers->front().flags, kAck);
    server->close();
    raw->reset();  // ends the reader
  }());
}

}  // namespace yamux_limits_test
}  // namespace libp2p
