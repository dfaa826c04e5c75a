// The byte stream under the WebSocket layer: reads and writes over more buffers than one of its
// operations takes still move every byte, in order, over TCP and over TLS.

#include <algorithm>
#include <numeric>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "io_test_support.h"
#include "test_certificates.h"
#include "websocket/byte_stream.h"
#include "websocket/tls.h"
#include "websocket/tls_byte_stream.h"

namespace libp2p {
namespace websocket_byte_stream_test {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using asio::awaitable;
using namespace asio::experimental::awaitable_operators;
using websocket::detail::kMaxBuffers;
using websocket::detail::TlsByteStream;
using websocket::detail::WsNext;

// `data` cut into pieces of `sizes` (each cut short where the data ends), in order, and a last
// piece with the rest.
template <class Buffer, class Byte>
std::vector<Buffer> pieces(Byte* data, std::size_t total, const std::vector<std::size_t>& sizes) {
  std::vector<Buffer> out;
  std::size_t at = 0;
  for (auto n : sizes) {
    n = std::min(n, total - at);
    out.emplace_back(data + at, n);
    at += n;
  }
  out.emplace_back(data + at, total - at);
  return out;
}

awaitable<std::pair<WsNext, WsNext>> connected(bool tls, ssl::context& client, ssl::context& server) {
  auto [dialled, accepted] = co_await test::tcp_pair();
  auto a = std::move(*dialled).take_socket();
  auto b = std::move(*accepted).take_socket();
  if (!tls) {
    co_return std::pair{WsNext(websocket::detail::plain_byte_stream(std::move(a))),
                        WsNext(websocket::detail::plain_byte_stream(std::move(b)))};
  }
  auto dialler = std::make_unique<TlsByteStream>(std::move(a), client);
  auto acceptor = std::make_unique<TlsByteStream>(std::move(b), server);
  co_await (dialler->stream().async_handshake(ssl::stream_base::client, asio::use_awaitable) &&
            acceptor->stream().async_handshake(ssl::stream_base::server, asio::use_awaitable));
  co_return std::pair{WsNext(std::move(dialler)), WsNext(std::move(acceptor))};
}

TEST(WsByteStream, ManyBuffersMoveEveryByteInOrder) {
  const auto pki = test::make_test_pki({"localhost"});
  auto server_context =
      websocket::detail::make_server_context({pki.server_key, {pki.server_certificate, pki.ca_certificate}});
  ASSERT_TRUE(server_context.has_value()) << server_context.error().to_string();
  // No verification: the certificates are not what this is about.
  ssl::context client_context(ssl::context::tls_client);

  // Several times the buffers one operation takes, with empty ones among them, sizes around a TLS
  // record's, and cuts that do not line up between the two sides.
  const std::vector<std::size_t> write_pattern = {0, 0, 1, 7, 0, 16384, 3, 1, 0, 70000, 2, 2, 2, 0, 0, 0,
                                                  0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 16385, 9000, 1, 1, 1, 30000};
  const std::vector<std::size_t> read_pattern = {0, 5, 0, 16384, 1, 1, 1, 1, 1, 1, 1, 1, 1, 40000, 0, 0,
                                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, 65536, 3, 3, 3, 7000};
  std::vector<std::size_t> write_sizes, read_sizes;
  while (write_sizes.size() <= 3 * kMaxBuffers) {
    write_sizes.insert(write_sizes.end(), write_pattern.begin(), write_pattern.end());
    read_sizes.insert(read_sizes.end(), read_pattern.begin(), read_pattern.end());
  }
  const std::size_t total = std::accumulate(write_sizes.begin(), write_sizes.end(), std::size_t{0}) + 12345;

  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "TCP");
    asio::io_context io;
    test::run(io, [&]() -> awaitable<void> {
      auto [writer, reader] = co_await connected(tls, client_context, **server_context);
      const auto sent = test::noise_bytes(total, tls ? 7 : 3);
      std::vector<std::uint8_t> received(total);

      auto send = [&]() -> awaitable<std::size_t> {
        // One operation alone: it skips the empty buffers in front and takes at most kMaxBuffers.
        std::vector<asio::const_buffer> singles(3);
        for (std::size_t i = 0; i < 3 * kMaxBuffers; ++i) singles.emplace_back(sent.data() + i, 1);
        const auto first = co_await writer.async_write_some(singles, asio::use_awaitable);
        EXPECT_GE(first, 1u);
        EXPECT_LE(first, kMaxBuffers);
        const auto rest = pieces<asio::const_buffer>(sent.data() + first, total - first, write_sizes);
        co_return first + co_await asio::async_write(writer, rest, asio::use_awaitable);
      };
      auto receive = [&]() -> awaitable<std::size_t> {
        std::vector<asio::mutable_buffer> head(3);
        head.emplace_back(received.data(), total);
        const auto first = co_await reader.async_read_some(head, asio::use_awaitable);
        EXPECT_GE(first, 1u);
        const auto rest = pieces<asio::mutable_buffer>(received.data() + first, total - first, read_sizes);
        co_return first + co_await asio::async_read(reader, rest, asio::use_awaitable);
      };
      auto [written, read] = co_await (send() && receive());
      EXPECT_EQ(written, total);
      EXPECT_EQ(read, total);
      EXPECT_TRUE(received == sent);
    }());
  }
}

}  // namespace websocket_byte_stream_test
}  // namespace libp2p
