// Writes on a TCP stream: a write far larger than the socket takes at once, and a gathering write
// of many pieces, reach the reader whole and in order, however the reader takes them; a write to a
// peer that went away fails instead of hanging. A read waiting for data ends when its caller is
// cancelled, and the stream reads on after it.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "io_test_support.h"
#include "libp2p/tcp.h"

namespace libp2p {
namespace {

namespace asio = boost::asio;
using asio::awaitable;

struct WriteCase {
  std::string name;
  std::vector<std::size_t> pieces;  // one piece: a plain write; more: a gathering write
  std::size_t read_size;            // the reader's buffer
};

std::vector<std::size_t> many_pieces() {
  // More pieces than one system call takes, sizes from nothing to a few frames, so that the
  // socket stops in the middle of pieces as well as between them.
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < 300; ++i) sizes.push_back((i * 7919) % 40000 + (i % 5 == 0 ? 0 : 1));
  sizes[3] = 0;
  sizes[150] = 300 * 1024;
  return sizes;
}

// Test lists show the case by its name, not by its bytes, so that its name stays the same.
inline void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }
class TcpWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(TcpWrite, ReachesTheReaderWholeAndInOrder) {
  const auto& c = GetParam();
  std::size_t total = 0;
  for (auto n : c.pieces) total += n;
  const auto bytes = test::noise_bytes(total, 91);
  asio::io_context io;
  test::run(io, [&]() -> awaitable<void> {
    auto [a, b] = co_await test::tcp_pair();
    bool written = false;
    bool write_ok = false;
    auto writer = [&](TcpStream* s) -> awaitable<void> {
      std::vector<std::span<const std::uint8_t>> spans;
      std::size_t at = 0;
      for (auto n : c.pieces) {
        spans.emplace_back(bytes.data() + at, n);
        at += n;
      }
      StreamResult<void> r;
      if (spans.size() == 1) {
        r = co_await s->write(spans.front());
      } else {
        r = co_await s->write_pieces(spans, nullptr);
      }
      write_ok = r.has_value();
      written = true;
      co_await s->close_write();
    };
    asio::co_spawn(co_await asio::this_coro::executor, writer(a.get()), asio::detached);
    std::vector<std::uint8_t> got;
    std::vector<std::uint8_t> buf(c.read_size);
    for (;;) {
      auto n = co_await b->read_some(buf);
      CO_ASSERT(n.has_value());
      if (*n == 0) break;
      got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
    }
    EXPECT_TRUE(written);
    EXPECT_TRUE(write_ok);
    EXPECT_EQ(got.size(), bytes.size());
    EXPECT_TRUE(got == bytes);
  }());
}

INSTANTIATE_TEST_SUITE_P(Shapes, TcpWrite,
                         ::testing::Values(WriteCase{"OneLargeWriteSmallReads", {12 * 1024 * 1024}, 4096},
                                           WriteCase{"OneLargeWriteLargeReads", {12 * 1024 * 1024}, 1 << 20},
                                           WriteCase{"ManyPiecesSmallReads", many_pieces(), 1000},
                                           WriteCase{"ManyPiecesLargeReads", many_pieces(), 256 * 1024}),
                         [](const auto& info) { return info.param.name; });

TEST(TcpWrite, FailsOnceThePeerIsGone) {
  // More than the two sockets' buffers hold: the write is still going when the peer goes away.
  const std::vector<std::uint8_t> bytes(64 * 1024 * 1024, 0x5a);
  asio::io_context io;
  test::run(io, [&]() -> awaitable<void> {
    auto [a, b] = co_await test::tcp_pair();
    b.reset();  // the bytes that reach the closed socket are answered with a reset
    auto r = co_await a->write(bytes);
    EXPECT_FALSE(r.has_value());
  }());
}

TEST(TcpRead, AWaitingReadEndsWhenItsCallerIsCancelledAndTheStreamReadsOn) {
  asio::io_context io;
  test::run(io, [&]() -> awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto [a, b] = co_await test::tcp_pair();
    asio::cancellation_signal cancel;
    // Shared with the reader, which may outlive this test's frame when the cancellation is lost.
    struct Read {
      std::array<std::uint8_t, 16> buf{};
      std::optional<StreamResult<std::size_t>> got;
    };
    auto read = std::make_shared<Read>();
    auto reader = [](TcpStream* s, std::shared_ptr<Read> r) -> awaitable<void> { r->got = co_await s->read_some(r->buf); };
    asio::co_spawn(ex, reader(b.get(), read), asio::bind_cancellation_slot(cancel.slot(), asio::detached));
    for (int i = 0; i < 20; ++i) co_await asio::post(ex, asio::use_awaitable);
    EXPECT_FALSE(read->got.has_value());  // nothing was sent: the read waits

    cancel.emit(asio::cancellation_type::terminal);
    for (int i = 0; i < 1000 && !read->got; ++i) co_await asio::post(ex, asio::use_awaitable);
    CO_ASSERT(read->got.has_value());
    CO_ASSERT(!read->got->has_value());
    EXPECT_EQ(read->got->error(), StreamError::Closed);

    const std::array<std::uint8_t, 3> hello{'h', 'e', 'y'};
    EXPECT_TRUE(co_await a->write(hello));
    std::array<std::uint8_t, 16> buf{};
    auto n = co_await b->read_some(buf);
    CO_ASSERT(n.has_value());
    EXPECT_EQ(*n, hello.size());
    EXPECT_TRUE(std::equal(hello.begin(), hello.end(), buf.begin()));
  }());
}

}  // namespace
}  // namespace libp2p
