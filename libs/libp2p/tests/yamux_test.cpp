#include "libp2p/yamux.h"

#include <stdexcept>
#include <thread>
#include <string>
#include <utility>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "io_test_support.h"
#include "libp2p/keys.h"
#include "libp2p/noise.h"
#include "memory_pipe.h"
#include "raw_yamux.h"

namespace libp2p {
namespace yamux_test {

namespace asio = boost::asio;
using asio::awaitable;
using namespace asio::experimental::awaitable_operators;
using namespace libp2p::test;

constexpr std::uint32_t kWindow = 256 * 1024;

std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed = 1) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 13 + seed);
  return v;
}

TEST(Yamux, StreamsCarryDataBothWaysWithHalfClose) {
  asio::io_context io;
  test::run(io, [&]() -> awaitable<void> {
    auto [a, b] = co_await test::tcp_pair();
    auto client = YamuxSession::start(std::move(a), YamuxRole::Client);
    auto server = YamuxSession::start(std::move(b), YamuxRole::Server);
    auto out = co_await client->open_stream();
    CO_ASSERT(out.has_value());
    // More than the initial window, so window updates must flow for it to finish.
    auto request = pattern(3 * kWindow + 17);
    auto writer = [&]() -> awaitable<void> {
      EXPECT_TRUE(co_await (*out)->write(request));
      EXPECT_TRUE(co_await (*out)->close_write());
    };
    auto server_side = [&]() -> awaitable<void> {
      auto in = co_await server->accept_stream();
      CO_ASSERT(in.has_value());
      auto got = co_await read_to_end(**in, 4 * kWindow);
      EXPECT_EQ(got.value(), request);
      auto reply = pattern(1000, 9);
      EXPECT_TRUE(co_await (*in)->write(reply));
      EXPECT_TRUE(co_await (*in)->close_write());
    };
    co_await (writer() && server_side());
    auto reply = co_await read_to_end(**out, 4096);
    EXPECT_EQ(reply.value(), pattern(1000, 9));
    client->close();
    server->close();
  }());
}

// A reader on another executor that the session wakes as its data arrives may answer at once:
// a reply far larger than the output queue and the window is queued in part right there and
// finished by a wait that picks up where that part ended, so every byte arrives once, in order.
TEST(Yamux, ReplyFromAWokenReaderArrivesOnceAndInOrder) {
  asio::io_context io;
  test::run(io, [&]() -> awaitable<void> {
    auto [a, b] = co_await test::tcp_pair();
    YamuxConfig small_queue;
    small_queue.max_pending_output = 64 * 1024;
    auto client = YamuxSession::start(std::move(a), YamuxRole::Client);
    auto server = YamuxSession::start(std::move(b), YamuxRole::Server, small_queue);
    auto out = co_await client->open_stream();
    CO_ASSERT(out.has_value());
    const auto reply = pattern(3 * kWindow + 777, 5);
    auto answer = [](Stream* s, const std::vector<std::uint8_t>* r, bool* done) -> awaitable<void> {
      std::array<std::uint8_t, 8> request{};
      auto n = co_await s->read_some(request);
      EXPECT_TRUE(n.has_value() && *n == 1);
      EXPECT_TRUE(co_await s->write(*r));
      EXPECT_TRUE(co_await s->close_write());
      *done = true;
    };
    auto in = co_await server->accept_stream();
    CO_ASSERT(in.has_value());
    // The answer waits for the request first, so that the request's arrival is what wakes it.
    bool done = false;
    asio::co_spawn(io, answer(in->get(), &reply, &done), asio::detached);
    const std::array<std::uint8_t, 1> request{42};
    EXPECT_TRUE(co_await (*out)->write(request));
    auto got = co_await read_to_end(**out, 4 * kWindow);
    CO_ASSERT(got.has_value());
    EXPECT_EQ(got->size(), reply.size());
    EXPECT_TRUE(*got == reply);
    EXPECT_TRUE(done);
    client->close();
    server->close();
  }());
}

// The connection beneath the session: plain TCP, which takes pieces by gathering them, or Noise,
// which seals them and is done with them before they are written.
enum class Beneath { Tcp, Noise };
void PrintTo(Beneath b, std::ostream* os) { *os << (b == Beneath::Tcp ? "Tcp" : "Noise"); }

awaitable<std::pair<StreamPtr, StreamPtr>> connection_pair(Beneath beneath) {
  auto [a, b] = co_await test::tcp_pair();
  if (beneath == Beneath::Tcp) co_return std::make_pair(StreamPtr(std::move(a)), StreamPtr(std::move(b)));
  auto [x, y] = co_await (noise_handshake(std::move(a), Keypair::generate(), NoiseRole::Initiator) &&
                          noise_handshake(std::move(b), Keypair::generate(), NoiseRole::Responder));
  if (!x || !y) throw std::runtime_error("Noise handshake failed");
  co_return std::make_pair(StreamPtr(std::move(*x)), StreamPtr(std::move(*y)));
}

class YamuxLentWrite : public ::testing::TestWithParam<Beneath> {};

// A large write from another executor hands its payloads to the connection without copying them,
// so it may return only once the session is done with every byte of the caller's buffer, and the
// buffer is overwritten the moment the write returns: had it returned early, the peer would read
// the overwritten bytes. With a small output queue the write waits for queue space and window
// updates many times over; with the default queue, once the window has grown, one write to the
// connection carries more frames than Noise seals before its first wait on the socket.
TEST_P(YamuxLentWrite, IsDoneWithTheCallersBytesWhenItReturns) {
  for (const std::size_t queue : {std::size_t{100 * 1024}, YamuxConfig{}.max_pending_output}) {
    SCOPED_TRACE(testing::Message() << "output queue of " << queue << " bytes");
    asio::io_context io;
    test::run(io, [&]() -> awaitable<void> {
      auto [a, b] = co_await connection_pair(GetParam());
      YamuxConfig config;
      config.max_pending_output = queue;
      auto client = YamuxSession::start(std::move(a), YamuxRole::Client, config);
      auto server = YamuxSession::start(std::move(b), YamuxRole::Server);
      auto out = co_await client->open_stream();
      CO_ASSERT(out.has_value());
      const auto sent = pattern(24 * kWindow + 4321, 3);
      auto buffer = sent;
      bool written = false;
      auto writer = [](Stream* s, std::vector<std::uint8_t>* buf, bool* ok) -> awaitable<void> {
        *ok = (co_await s->write(*buf)).has_value();
        std::fill(buf->begin(), buf->end(), std::uint8_t{0xee});
        EXPECT_TRUE(co_await s->close_write());
      };
      asio::co_spawn(io, writer(out->get(), &buffer, &written), asio::detached);
      auto in = co_await server->accept_stream();
      CO_ASSERT(in.has_value());
      auto got = co_await read_to_end(**in, 25 * kWindow);
      CO_ASSERT(got.has_value());
      EXPECT_TRUE(written);
      EXPECT_EQ(got->size(), sent.size());
      EXPECT_TRUE(*got == sent);
      client->close();
      server->close();
    }());
  }
}

// Writes that the window and the queue take whole at once may return at once only when the writer
// is done with their bytes: here one buffer is refilled for each of many writes in a row, as an echo
// does, while the writer is often still busy with the ones before. Bytes taken late would show the
// next write's contents.
TEST_P(YamuxLentWrite, OneBufferRefilledForEachOfManyWrites) {
  asio::io_context io;
  test::run(io, [&]() -> awaitable<void> {
    auto [a, b] = co_await connection_pair(GetParam());
    auto client = YamuxSession::start(std::move(a), YamuxRole::Client);
    auto server = YamuxSession::start(std::move(b), YamuxRole::Server);
    auto out = co_await client->open_stream();
    CO_ASSERT(out.has_value());
    constexpr std::size_t kWrites = 96;
    constexpr std::size_t kEach = 40 * 1024 + 3;
    std::vector<std::uint8_t> expected;
    for (std::size_t i = 0; i < kWrites; ++i) {
      const auto part = pattern(kEach, static_cast<std::uint8_t>(i));
      expected.insert(expected.end(), part.begin(), part.end());
    }
    auto writer = [](Stream* s) -> awaitable<void> {
      std::vector<std::uint8_t> buf;
      for (std::size_t i = 0; i < kWrites; ++i) {
        buf = pattern(kEach, static_cast<std::uint8_t>(i));
        if (!co_await s->write(buf)) co_return;
      }
      EXPECT_TRUE(co_await s->close_write());
    };
    asio::co_spawn(io, writer(out->get()), asio::detached);
    auto in = co_await server->accept_stream();
    CO_ASSERT(in.has_value());
    auto got = co_await read_to_end(**in, expected.size());
    CO_ASSERT(got.has_value());
    EXPECT_EQ(got->size(), expected.size());
    EXPECT_TRUE(*got == expected);
    client->close();
    server->close();
  }());
}

// A large write still waiting for window when its session closes returns with the error rather
// than waiting for ever on bytes that will not be sent.
TEST_P(YamuxLentWrite, WaitingForWindowEndsWithItsSession) {
  asio::io_context io;
  test::run(io, [&]() -> awaitable<void> {
    auto [a, b] = co_await connection_pair(GetParam());
    auto client = YamuxSession::start(std::move(a), YamuxRole::Client);
    auto server = YamuxSession::start(std::move(b), YamuxRole::Server);
    auto out = co_await client->open_stream();
    CO_ASSERT(out.has_value());
    auto in = co_await server->accept_stream();  // never read: the window runs out
    CO_ASSERT(in.has_value());
    const auto data = pattern(4 * kWindow, 4);
    std::optional<StreamResult<void>> result;
    auto writer = [](Stream* s, const std::vector<std::uint8_t>* d,
                     std::optional<StreamResult<void>>* r) -> awaitable<void> { r->emplace(co_await s->write(*d)); };
    asio::co_spawn(io, writer(out->get(), &data, &result), asio::detached);
    asio::steady_timer timer(io);
    // Let the write spend the window and start waiting for more.
    for (int i = 0; i < 50 && !result; ++i) {
      timer.expires_after(std::chrono::milliseconds(2));
      co_await timer.async_wait(asio::use_awaitable);
    }
    EXPECT_FALSE(result.has_value());
    client->close();
    for (int i = 0; i < 1000 && !result; ++i) {
      timer.expires_after(std::chrono::milliseconds(2));
      co_await timer.async_wait(asio::use_awaitable);
    }
    CO_ASSERT(result.has_value());
    CO_ASSERT(!result->has_value());
    EXPECT_EQ(result->error(), StreamError::ConnectionClosed);
    server->close();
  }());
}

INSTANTIATE_TEST_SUITE_P(Beneath, YamuxLentWrite, ::testing::Values(Beneath::Tcp, Beneath::Noise),
                         [](const ::testing::TestParamInfo<Beneath>& info) {
                           return std::string(info.param == Beneath::Tcp ? "Tcp" : "Noise");
                         });

// The sender stops at the receive window it was granted and resumes on a window update. The
// raw peer checks this by sending a ping once it has the whole window: had the sender ignored the
// window, more data would arrive before the ping's answer.
TEST(Yamux, SenderRespectsTheReceiveWindow) {
  asio::io_context io;
  test::run(io, [&]() -> awaitable<void> {
    auto [a, raw] = co_await test::tcp_pair();
    auto client = YamuxSession::start(std::move(a), YamuxRole::Client);
    auto stream = co_await client->open_stream();
    CO_ASSERT(stream.has_value());
    const std::size_t total = kWindow + 40000;
    auto data = pattern(total);
    bool write_done = false;
    // State goes in as parameters: a lambda's captures die with the temporary closure.
    auto write_all = [](Stream* s, const std::vector<std::uint8_t>* d, bool* done) -> awaitable<void> {
      EXPECT_TRUE(co_await s->write(*d));
      *done = true;
    };
    asio::co_spawn(co_await asio::this_coro::executor, write_all(stream->get(), &data, &write_done), asio::detached);

    std::vector<std::uint8_t> received;
    std::uint32_t id = 0;
    while (received.size() < kWindow) {
      auto f = co_await read_frame(*raw);
      CO_ASSERT(f.has_value());
      if (f->flags & kSyn) id = f->id;
      if (f->type == kData) received.insert(received.end(), f->data.begin(), f->data.end());
    }
    EXPECT_EQ(received.size(), kWindow);
    EXPECT_EQ(id, 1u);  // the client's first stream id is odd
    co_await send(*raw, frame(kPing, kSyn, 0, 77));
    auto pong = co_await read_frame(*raw);
    CO_ASSERT(pong.has_value());
    EXPECT_EQ(pong->type, kPing);
    EXPECT_EQ(pong->flags, kAck);
    EXPECT_EQ(pong->length, 77u);
    EXPECT_FALSE(write_done);

    co_await send(*raw, frame(kUpdate, kAck, id, 64 * 1024));
    while (received.size() < total) {
      auto f = co_await read_frame(*raw);
      CO_ASSERT(f.has_value());
      if (f->type == kData) received.insert(received.end(), f->data.begin(), f->data.end());
    }
    EXPECT_EQ(received, data);
    client->close();
  }());
}

// Frames reach the session in pieces of every size: headers split across reads, several frames in
// one read, and a payload larger than one read-ahead buffer.
TEST(Yamux, FramesSplitAtAnyBoundaryArriveWhole) {
  for (const std::size_t piece : {std::size_t{5}, std::size_t{4099}, std::size_t{1} << 20}) {
    SCOPED_TRACE(piece);
    asio::io_context io;
    auto [a, raw] = test::pipe_pair(io, piece);
    auto server = YamuxSession::start(std::move(a), YamuxRole::Server);
    const auto big = pattern(200000, 3);
    const auto tail = pattern(1000, 5);
    const auto wire = [&] {
      std::vector<std::uint8_t> w;
      for (const auto& f : {RawFrame{0, kData, kSyn, 1, static_cast<std::uint32_t>(big.size()), big},
                            frame(kData, kSyn, 3, 3, "abc"),
                            RawFrame{0, kData, kFin, 1, static_cast<std::uint32_t>(tail.size()), tail},
                            frame(kUpdate, kFin, 3, 0)}) {
        const auto bytes = encode(f);
        w.insert(w.end(), bytes.begin(), bytes.end());
      }
      return w;
    }();
    PipeEnd* peer = raw.get();
    asio::co_spawn(io, [](PipeEnd* s, const std::vector<std::uint8_t>* w) -> awaitable<void> {
      co_await s->write(*w);
    }(peer, &wire), asio::detached);
    // Our acks and window updates are read and dropped, so the session's writes never stall.
    asio::co_spawn(io, [](PipeEnd* s) -> awaitable<void> {
      std::vector<std::uint8_t> sink(4096);
      for (;;) {
        auto n = co_await s->read_some(sink);
        if (!n || *n == 0) co_return;
      }
    }(peer), asio::detached);
    test::run(io, [&]() -> awaitable<void> {
      auto first = co_await server->accept_stream();
      auto second = co_await server->accept_stream();
      CO_ASSERT(first.has_value() && second.has_value());
      auto one = co_await read_to_end(**first, kWindow);
      auto three = co_await read_to_end(**second, 16);
      CO_ASSERT(one.has_value() && three.has_value());
      std::vector<std::uint8_t> expected = big;
      expected.insert(expected.end(), tail.begin(), tail.end());
      EXPECT_EQ(*one, expected);
      EXPECT_EQ(std::string(three->begin(), three->end()), "abc");
      server->close();
    }());
  }
}

// Two streams send at once in writes of uneven sizes, large and small frames mixed, and are read
// in small pieces, so frame payload buffers are reused across frames and streams while other
// payloads are still partly unread.
TEST(Yamux, InterleavedStreamsOfLargeFramesArriveIntact) {
  asio::io_context io;
  test::run(io, [&]() -> awaitable<void> {
    auto [a, b] = co_await test::tcp_pair();
    auto client = YamuxSession::start(std::move(a), YamuxRole::Client);
    auto server = YamuxSession::start(std::move(b), YamuxRole::Server);
    auto first = co_await client->open_stream();
    auto second = co_await client->open_stream();
    CO_ASSERT(first.has_value() && second.has_value());
    const auto data_one = noise_bytes(3 * kWindow + 12345, 0x1234567u);
    const auto data_two = noise_bytes(2 * kWindow + 999, 0x89abcdefu);
    auto writer = [](Stream* s, const std::vector<std::uint8_t>* d) -> awaitable<void> {
      static constexpr std::size_t kSizes[] = {40000, 65536, 33000, 70000, 100, 32767};
      std::size_t offset = 0;
      for (std::size_t i = 0; offset < d->size(); ++i) {
        const auto n = std::min(kSizes[i % std::size(kSizes)], d->size() - offset);
        EXPECT_TRUE(co_await s->write(std::span(*d).subspan(offset, n)));
        offset += n;
      }
      EXPECT_TRUE(co_await s->close_write());
    };
    auto reader = [](Stream* s, std::vector<std::uint8_t>* got) -> awaitable<void> {
      std::vector<std::uint8_t> piece(7001);
      for (;;) {
        auto n = co_await s->read_some(piece);
        CO_ASSERT(n.has_value());
        if (*n == 0) co_return;
        got->insert(got->end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(*n));
      }
    };
    auto in_one = co_await server->accept_stream();
    auto in_two = co_await server->accept_stream();
    CO_ASSERT(in_one.has_value() && in_two.has_value());
    std::vector<std::uint8_t> got_one, got_two;
    co_await (writer(first->get(), &data_one) && writer(second->get(), &data_two) &&
              reader(in_one->get(), &got_one) && reader(in_two->get(), &got_two));
    EXPECT_EQ(got_one.size(), data_one.size());
    EXPECT_TRUE(got_one == data_one);
    EXPECT_EQ(got_two.size(), data_two.size());
    EXPECT_TRUE(got_two == data_two);
    client->close();
    server->close();
  }());
}

TEST(Yamux, PeerFinResetAndGoAwayReachTheStreams) {
  asio::io_context io;
  test::run(io, [&]() -> awaitable<void> {
    auto [a, raw] = co_await test::tcp_pair();
    auto server = YamuxSession::start(std::move(a), YamuxRole::Server);
    // The raw peer is the client: odd ids.
    co_await send(*raw, frame(kData, kSyn, 1, 5, "hello"));
    co_await send(*raw, frame(kData, kFin, 1, 0));
    co_await send(*raw, frame(kUpdate, kSyn, 3, 0));
    co_await send(*raw, frame(kUpdate, kRst, 3, 0));
    co_await send(*raw, frame(kGoAway, 0, 0, 0));

    auto first = co_await server->accept_stream();
    CO_ASSERT(first.has_value());
    auto text = co_await read_to_end(**first, 100);
    EXPECT_EQ(std::string(text.value().begin(), text.value().end()), "hello");

    auto second = co_await server->accept_stream();
    CO_ASSERT(second.has_value());
    std::array<std::uint8_t, 8> buf{};
    auto n = co_await (*second)->read_some(buf);
    CO_ASSERT(!n.has_value());
    EXPECT_EQ(n.error(), StreamError::Reset);

    // Our own ACKs came back first; after the go away no new stream may be opened.
    for (int i = 0; i < 2; ++i) {
      auto ack = co_await read_frame(*raw);
      CO_ASSERT(ack.has_value());
      EXPECT_TRUE(ack->flags & kAck);
    }
    auto opened = co_await server->open_stream();
    CO_ASSERT(!opened.has_value());
    EXPECT_EQ(opened.error(), YamuxError::RemoteGoAway);
    EXPECT_FALSE(server->is_closed());
    server->close();
  }());
}

struct BadFrameCase {
  const char* name;
  std::vector<RawFrame> frames;
  YamuxError expected;
};
// Test names and failure messages show the case by its name, not by its bytes.
void PrintTo(const BadFrameCase& c, std::ostream* os) { *os << c.name; }

class YamuxBadInput : public ::testing::TestWithParam<BadFrameCase> {};

// Each of these ends the session with a clear reason and a go away carrying the protocol error
// code, and a stream that was open fails.
TEST_P(YamuxBadInput, EndsTheSessionWithAGoAway) {
  const auto& c = GetParam();
  asio::io_context io;
  test::run(io, [&]() -> awaitable<void> {
    auto [a, raw] = co_await test::tcp_pair();
    auto server = YamuxSession::start(std::move(a), YamuxRole::Server);
    co_await send(*raw, frame(kUpdate, kSyn, 1, 0));
    auto open = co_await server->accept_stream();
    CO_ASSERT(open.has_value());
    // The session may close the connection before a large frame is fully written: ignore that.
    for (const auto& f : c.frames) {
      auto bytes = encode(f);
      (void)co_await raw->write(bytes);
    }

    std::optional<RawFrame> go_away;
    for (;;) {
      auto f = co_await read_frame(*raw);
      if (!f) break;
      if (f->type == kGoAway) go_away = f;
    }
    CO_ASSERT(go_away.has_value());
    EXPECT_EQ(go_away->length, 1u);  // protocol error
    EXPECT_EQ(server->failure(), c.expected);
    std::array<std::uint8_t, 8> buf{};
    auto n = co_await (*open)->read_some(buf);
    CO_ASSERT(!n.has_value());
    EXPECT_EQ(n.error(), StreamError::ConnectionClosed);
    auto next = co_await server->accept_stream();
    EXPECT_FALSE(next.has_value());
  }());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, YamuxBadInput,
    ::testing::Values(
        BadFrameCase{"unknown_frame_type", {{0, 7, 0, 0, 0, {}}}, YamuxError::UnknownFrameType},
        BadFrameCase{"unsupported_version", {{1, kPing, kSyn, 0, 1, {}}}, YamuxError::UnsupportedVersion},
        BadFrameCase{"data_beyond_window",
                     {{0, kData, 0, 1, kWindow + 1, std::vector<std::uint8_t>(kWindow + 1, 0)}},
                     YamuxError::ReceiveWindowExceeded},
        BadFrameCase{"syn_with_our_parity", {{0, kUpdate, kSyn, 2, 0, {}}}, YamuxError::InvalidStreamId},
        BadFrameCase{"syn_reusing_an_id", {{0, kUpdate, kSyn, 1, 0, {}}}, YamuxError::InvalidStreamId},
        BadFrameCase{"ping_on_a_stream", {{0, kPing, kSyn, 1, 0, {}}}, YamuxError::InvalidSessionFrame},
        BadFrameCase{"window_overflow", {{0, kUpdate, 0, 1, 0xffffffffu, {}}}, YamuxError::SendWindowOverflow}),
    [](const auto& info) { return std::string(info.param.name); });

std::vector<std::string> expected_backlog_answers() { return {"1 ack", "3 ack", "5 rst"}; }

TEST(Yamux, InboundStreamsBeyondTheBacklogAreReset) {
  asio::io_context io;
  test::run(io, [&]() -> awaitable<void> {
    auto [a, raw] = co_await test::tcp_pair();
    YamuxConfig config;
    config.accept_backlog = 2;
    auto server = YamuxSession::start(std::move(a), YamuxRole::Server, config);
    for (std::uint32_t id = 1; id <= 5; id += 2) co_await send(*raw, frame(kUpdate, kSyn, id, 0));
    std::vector<std::string> answers;
    for (int i = 0; i < 3; ++i) {
      auto f = co_await read_frame(*raw);
      CO_ASSERT(f.has_value());
      answers.push_back(std::to_string(f->id) + (f->flags == kAck ? " ack" : f->flags == kRst ? " rst" : " other"));
    }
    EXPECT_EQ(answers, expected_backlog_answers());
    server->close();
  }());
}

// A window that holds a fast stream back grows while our reader keeps up. A raw peer either sends
// all the credit it is granted at once, in one frame as js-libp2p does, or in 64 KiB frames as our
// own sessions do, each followed by a ping whose answer it waits for: our reader has then taken
// every frame before the next one comes, so credit falls due with half the window still unspent
// and only the reader waiting on the peer shows that the window holds the stream back. The credit
// the peer holds at its peak shows how far the window grew; the maximum and half the receive
// budget bound it. Once the stream ends, every byte of the budget it held is back: as many fresh
// streams as the budget has initial windows are all accepted.
struct WindowGrowthCase {
  const char* name;
  std::size_t max_stream_window;
  std::size_t receive_budget;
  std::uint64_t largest_window;  // what the window may grow to in this configuration
  std::uint32_t paced_frame = 0;   // when set: the peer's largest frame, each one awaited by a ping
};

void PrintTo(const WindowGrowthCase& c, std::ostream* os) { *os << c.name; }

class YamuxWindowGrowth : public ::testing::TestWithParam<WindowGrowthCase> {};

TEST_P(YamuxWindowGrowth, FollowsAReaderThatKeepsUpWithinItsBounds) {
  const auto param = GetParam();
  asio::io_context io;
  test::run(io, [&]() -> awaitable<void> {
    auto [ours, raw] = pipe_pair(io, 1024 * 1024);
    YamuxConfig config;
    config.max_stream_window = param.max_stream_window;
    config.receive_budget = param.receive_budget;
    config.accept_backlog = param.receive_budget / kWindow;
    auto server = YamuxSession::start(std::move(ours), YamuxRole::Server, config);

    const std::size_t total = 8 * 1024 * 1024;
    const auto data = pattern(total);
    std::vector<std::uint8_t> received;
    auto reader = [](YamuxSession* session, std::vector<std::uint8_t>* out) -> awaitable<void> {
      auto in = co_await session->accept_stream();
      CO_ASSERT(in.has_value());
      auto got = co_await read_to_end(**in, 16 * 1024 * 1024);
      CO_ASSERT(got.has_value());
      *out = std::move(*got);
      EXPECT_TRUE(co_await (*in)->close_write());
    };
    asio::co_spawn(co_await asio::this_coro::executor, reader(server.get(), &received), asio::detached);

    co_await send(*raw, frame(kUpdate, kSyn, 1, 0));
    std::uint64_t credit = kWindow;
    std::uint64_t peak = credit;
    std::size_t sent = 0;
    std::uint32_t ping = 0;
    // Reads frames until the one `done` accepts, taking the credit that comes on the way.
    auto read_until = [&](auto done) -> awaitable<bool> {
      for (;;) {
        auto f = co_await read_frame(*raw);
        if (!f) co_return false;
        if (f->type == kUpdate && f->id == 1) credit += f->length;
        peak = std::max(peak, credit);
        if (done(*f)) co_return true;
      }
    };
    while (sent < total) {
      if (credit == 0) {
        auto any_update = [](const RawFrame& f) { return f.type == kUpdate && f.id == 1; };
        auto waiting = read_until(any_update);
        CO_ASSERT(co_await std::move(waiting));
        continue;
      }
      std::uint64_t n = std::min<std::uint64_t>(credit, total - sent);
      if (param.paced_frame != 0) n = std::min<std::uint64_t>(n, param.paced_frame);
      RawFrame f = frame(kData, 0, 1, static_cast<std::uint32_t>(n));
      f.data.assign(data.begin() + static_cast<std::ptrdiff_t>(sent), data.begin() + static_cast<std::ptrdiff_t>(sent + n));
      co_await send(*raw, f);
      sent += n;
      credit -= n;
      if (param.paced_frame != 0) {
        co_await send(*raw, frame(kPing, kSyn, 0, ++ping));
        auto answer = [id = ping](const RawFrame& f) { return f.type == kPing && f.length == id; };
        auto waiting = read_until(answer);
        CO_ASSERT(co_await std::move(waiting));
      }
    }
    co_await send(*raw, frame(kUpdate, kFin, 1, 0));
    for (;;) {  // until our side closes the stream in turn
      auto f = co_await read_frame(*raw);
      CO_ASSERT(f.has_value());
      if (f->id == 1 && (f->flags & kFin)) break;
    }
    EXPECT_EQ(received, data);
    EXPECT_LE(peak, param.largest_window);
    EXPECT_GT(peak, param.largest_window / 2);

    const auto fresh = static_cast<std::uint32_t>(param.receive_budget / kWindow);
    for (std::uint32_t i = 0; i < fresh; ++i) co_await send(*raw, frame(kUpdate, kSyn, 3 + 2 * i, 0));
    std::uint32_t acked = 0, refused = 0;
    while (acked + refused < fresh) {
      auto f = co_await read_frame(*raw);
      CO_ASSERT(f.has_value());
      if (f->id < 3) continue;
      if (f->flags == kAck) ++acked;
      if (f->flags == kRst) ++refused;
    }
    EXPECT_EQ(acked, fresh);
    server->close();
  }());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, YamuxWindowGrowth,
    ::testing::Values(WindowGrowthCase{"up_to_the_configured_maximum", 1024 * 1024, 4 * 1024 * 1024, 1024 * 1024},
                      WindowGrowthCase{"within_half_the_receive_budget", 16 * 1024 * 1024, 2 * 1024 * 1024,
                                       1024 * 1024},
                      WindowGrowthCase{"not_when_growth_is_off", kWindow, 4 * 1024 * 1024, kWindow},
                      WindowGrowthCase{"in_frames_the_reader_keeps_up_with", 1024 * 1024, 4 * 1024 * 1024,
                                       1024 * 1024, 64 * 1024},
                      WindowGrowthCase{"in_paced_frames_not_when_growth_is_off", kWindow, 4 * 1024 * 1024, kWindow,
                                       64 * 1024}),
    [](const auto& info) { return std::string(info.param.name); });

// Writers on a thread pool, each on a strand of its own, write small messages on streams of one
// session. A write that finishes at once may resume its writer in place, inside the session's
// strand, but only on the thread that started it while starting it: a writer is never resumed by
// another thread that ran the session's work later, outside the writer's own strand. Every stream
// still carries its writer's bytes whole and in order.
TEST(Yamux, SmallWritesFromAThreadPoolResumeEachWriterOnItsOwnStrand) {
  constexpr int kWriters = 6;
  constexpr std::size_t kWrites = 2000;
  constexpr std::size_t kMessage = 8;
  asio::thread_pool pool(4);
  struct Shared {
    std::atomic<int> left{2 * kWriters};
    std::promise<void> all_done;
    std::atomic<int> writes_failed{0};
    std::atomic<int> resumed_off_strand{0};
    std::atomic<int> streams_wrong{0};
    void finished() {
      if (--left == 0) all_done.set_value();
    }
  };
  auto shared = std::make_shared<Shared>();
  auto done = shared->all_done.get_future();
  auto writer = [](StreamPtr s, std::vector<std::uint8_t> bytes, asio::strand<asio::thread_pool::executor_type> own,
                   std::shared_ptr<Shared> shared) -> awaitable<void> {
    for (std::size_t i = 0; i < kWrites; ++i) {
      if (!co_await s->write(std::span(bytes).subspan(i * kMessage, kMessage))) ++shared->writes_failed;
      if (!own.running_in_this_thread()) ++shared->resumed_off_strand;
    }
    co_await s->close_write();
    shared->finished();
  };
  auto reader = [](StreamPtr s, std::vector<std::uint8_t> expected, std::shared_ptr<Shared> shared) -> awaitable<void> {
    auto got = co_await read_to_end(*s, expected.size() + 1);
    if (!got || *got != expected) ++shared->streams_wrong;
    shared->finished();
  };
  auto setup = [&]() -> awaitable<std::pair<std::shared_ptr<YamuxSession>, std::shared_ptr<YamuxSession>>> {
    auto [a, b] = co_await test::tcp_pair();
    auto client = YamuxSession::start(std::move(a), YamuxRole::Client);
    auto server = YamuxSession::start(std::move(b), YamuxRole::Server);
    for (int w = 0; w < kWriters; ++w) {
      auto out = co_await client->open_stream();
      if (!out) throw std::runtime_error("cannot open a stream");
      auto in = co_await server->accept_stream();
      if (!in) throw std::runtime_error("cannot accept a stream");
      auto bytes = test::noise_bytes(kWrites * kMessage, static_cast<std::uint32_t>(w + 1));
      auto own = asio::make_strand(pool.get_executor());
      asio::co_spawn(own, writer(std::move(*out), bytes, own, shared), asio::detached);
      asio::co_spawn(asio::make_strand(pool.get_executor()), reader(std::move(*in), std::move(bytes), shared),
                     asio::detached);
    }
    co_return std::make_pair(client, server);
  };
  auto sessions = asio::co_spawn(pool, setup(), asio::use_future);
  ASSERT_EQ(sessions.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto [client, server] = sessions.get();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(shared->writes_failed.load(), 0);
  EXPECT_EQ(shared->resumed_off_strand.load(), 0);
  EXPECT_EQ(shared->streams_wrong.load(), 0);
  client->close();
  server->close();
  pool.join();
}

// The same, made certain: the session's strand is busy on another thread while a writer starts its
// write, so the write runs later on that thread, and its writer must be resumed through its own
// strand rather than in place there.
TEST(Yamux, AWriteThatWaitsForABusySessionResumesItsWriterOnItsOwnStrand) {
  asio::thread_pool pool(3);
  auto sessions = asio::co_spawn(
      pool,
      []() -> awaitable<std::pair<std::shared_ptr<YamuxSession>, std::shared_ptr<YamuxSession>>> {
        auto [a, b] = co_await test::tcp_pair();
        co_return std::make_pair(YamuxSession::start(std::move(a), YamuxRole::Client),
                                 YamuxSession::start(std::move(b), YamuxRole::Server));
      }(),
      asio::use_future);
  ASSERT_EQ(sessions.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto [client, server] = sessions.get();
  auto out = asio::co_spawn(pool, client->open_stream(), asio::use_future);
  ASSERT_EQ(out.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto stream = out.get();
  ASSERT_TRUE(stream.has_value());

  // Holds the session's strand until released.
  std::promise<void> release;
  std::promise<void> holding;
  asio::post(client->get_executor(), [&] {
    holding.set_value();
    release.get_future().wait();
  });
  holding.get_future().wait();

  auto own = asio::make_strand(pool.get_executor());
  std::atomic<bool> writing{false};
  auto write = asio::co_spawn(
      own,
      [](Stream* s, asio::strand<asio::thread_pool::executor_type> own, std::atomic<bool>* writing) -> awaitable<bool> {
        const std::array<std::uint8_t, 4> hello{'h', 'e', 'l', 'o'};
        writing->store(true);
        const bool ok = (co_await s->write(hello)).has_value();
        co_return ok && own.running_in_this_thread();
      }(stream->get(), own, &writing),
      asio::use_future);
  while (!writing.load()) std::this_thread::yield();
  // Runs after the writer's turn on its strand, in which it handed the write to the session.
  asio::co_spawn(own, []() -> awaitable<void> { co_return; }(), asio::use_future).wait();
  release.set_value();

  ASSERT_EQ(write.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(write.get());
  client->close();
  server->close();
  pool.join();
}

}  // namespace yamux_test
}  // namespace libp2p
