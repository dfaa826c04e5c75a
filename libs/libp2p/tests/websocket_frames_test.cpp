// Frames a WebSocket peer must not send: each ends its own connection with a clear error, after
// the good message before it was delivered.

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "io_test_support.h"
#include "libp2p/websocket.h"

namespace libp2p {
namespace websocket_frames_test {

namespace asio = boost::asio;
using asio::awaitable;
using namespace asio::experimental::awaitable_operators;
using Bytes = std::vector<std::uint8_t>;

// The defaults describe a valid, final, masked binary frame, so a case names just the fields that
// make its frame bad.
struct FrameSpec {
  std::uint8_t opcode = 0x2;  // binary
  bool fin = true;
  std::uint8_t rsv = 0;       // the three reserved bits, already shifted into place
  bool masked = true;         // clients must mask
  // When empty, the real payload size is written. Setting it lets a frame announce a huge message
  // without sending one.
  std::optional<std::uint64_t> declared_length;  // a length field that differs from the payload
};

// Builds one frame in wire order: flags and opcode, mask bit with length, mask key, payload. With
// the defaults, the four bytes of "good" start with 82 84, then the key.
Bytes frame(const Bytes& payload, FrameSpec spec = {}) {
  Bytes out;
  out.push_back(static_cast<std::uint8_t>((spec.fin ? 0x80 : 0) | spec.rsv | spec.opcode));
  const std::uint64_t n = spec.declared_length.value_or(payload.size());
  const std::uint8_t mask_bit = spec.masked ? 0x80 : 0;
  // The length takes the shortest form that holds it. Up to 125 it sits in the low seven bits; 126
  // there announces two more bytes and 127 eight more, high byte first. A 700 KiB part is 716800
  // bytes, above 0xffff, so it uses the eight-byte form.
  if (n < 126) {
    out.push_back(static_cast<std::uint8_t>(mask_bit | n));
  } else if (n <= 0xffff) {
    out.push_back(mask_bit | 126);
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
  } else {
    out.push_back(mask_bit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
  }
  const std::uint8_t mask[4] = {0x12, 0x34, 0x56, 0x78};
  if (spec.masked) out.insert(out.end(), mask, mask + 4);
  // Masking XORs each payload byte with the key byte at its index modulo four. The header is left
  // as it is, and an unmasked frame carries no key at all.
  for (std::size_t i = 0; i < payload.size(); ++i) {
    out.push_back(spec.masked ? static_cast<std::uint8_t>(payload[i] ^ mask[i % 4]) : payload[i]);
  }
  return out;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Does the HTTP upgrade by hand over a raw stream, so that the test can afterwards write frames
// that a proper WebSocket client would refuse to produce.
awaitable<bool> client_handshake(Stream& s) {
  const auto request = text(
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  if (!co_await s.write(request)) co_return false;
  std::string response;
  std::uint8_t byte = 0;
  // Byte by byte, so that nothing after the response is taken.
  while (!response.ends_with("\r\n\r\n")) {
    auto n = co_await s.read_some(std::span(&byte, 1));
    // A failed read, an end of stream or a response that grows past 4096 bytes gives up, so the
    // loop cannot run on without the blank line.
    if (!n || *n == 0 || response.size() > 4096) co_return false;
    response.push_back(static_cast<char>(byte));
  }
  co_return response.starts_with("HTTP/1.1 101");
}

// Reads until the server ends the connection; true when it did.
awaitable<bool> ended_by_server(Stream& s) {
  Bytes buf(4096);
  for (;;) {
    auto n = co_await s.read_some(buf);
    // Bytes that still arrive are thrown away, and an error counts as an end just as a zero-length
    // read does.
    if (!n || *n == 0) co_return true;
  }
}

TEST(WebSocketFrames, BadFramesEndTheirConnection) {
  const Bytes good = text("good");
  // Two parts make 1433600 bytes. The fragment case tests the running sum only while one part fits
  // within kMaxMessageSize and two do not.
  const Bytes big_part(700 * 1024, 0x5a);
  struct Case {
    const char* name;
    Bytes bytes;
    StreamError expected;
  };
  const Case cases[] = {
      {"text message", frame(text("hello"), {.opcode = 0x1}), StreamError::Protocol},
      {"unmasked client frame", frame(good, {.masked = false}), StreamError::Protocol},
      {"reserved bit", frame(good, {.rsv = 0x40}), StreamError::Protocol},
      {"unknown opcode", frame(good, {.opcode = 0x3}), StreamError::Protocol},
      {"continuation without a start", frame(good, {.opcode = 0x0}), StreamError::Protocol},
      {"declared length above the limit", frame({}, {.declared_length = 2 * websocket::kMaxMessageSize}),
       StreamError::TooLarge},
      {"fragments adding up above the limit", [&] {
         auto first = frame(big_part, {.fin = false});
         auto rest = frame(big_part, {.opcode = 0x0});
         first.insert(first.end(), rest.begin(), rest.end());
         return first;
       }(), StreamError::TooLarge},
  };
  auto transport = websocket::make_transport({}).value();
  asio::io_context io;
  auto listener = transport->listen(io.get_executor(), *Multiaddr::from_string("/ip4/127.0.0.1/tcp/0/ws")).value();
  // The raw client needs the plain TCP address under /ws, with the port the system picked for port
  // 0.
  auto tcp_address = websocket::websocket_target(listener->local_address())->tcp;
  // One listener serves all cases, so a connection ended by a bad frame must not stop the next one
  // from being accepted.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::run(io, [&]() -> awaitable<void> {
      auto ex = co_await asio::this_coro::executor;
      auto server = [&]() -> awaitable<std::pair<Bytes, std::optional<StreamError>>> {
        auto pending = co_await listener->accept();
        // The empty results returned on failure match neither the good message nor an expected
        // error, so a broken setup fails the checks below.
        if (!pending) co_return std::pair{Bytes{}, std::optional<StreamError>{}};
        auto raw = co_await pending->finish();
        if (!raw) co_return std::pair{Bytes{}, std::optional<StreamError>{}};
        Bytes first(good.size());
        auto got = co_await read_exact(*raw->stream, first);
        Bytes more(16);
        auto bad = co_await raw->stream->read_some(more);
        // The connection stays failed: no byte of the bad message is handed out afterwards.
        auto again = co_await raw->stream->read_some(more);
        std::optional<StreamError> error;
        // The error is reported only when both reads fail in the same way. Otherwise it stays
        // empty and the comparison with the expected error fails.
        if (!bad && !again && again.error() == bad.error()) error = bad.error();
        co_return std::pair{got ? first : Bytes{}, error};
      };
      auto client = [&]() -> awaitable<bool> {
        auto s = co_await tcp_dial(ex, tcp_address);
        if (!s || !co_await client_handshake(**s)) co_return false;
        auto ok = frame(good);
        if (!co_await (*s)->write(ok)) co_return false;
        (void)co_await (*s)->write(c.bytes);
        co_return co_await ended_by_server(**s);
      };
      // Both sides must run together: accept waits for the dial, and the handshake needs each to
      // answer the other. The server's stream dies with its coroutine, at the latest then letting
      // the client see the end.
      auto [seen, ended] = co_await (server() && client());
      EXPECT_EQ(seen.first, good);
      EXPECT_EQ(seen.second, std::optional(c.expected));
      EXPECT_TRUE(ended);
    }(), std::chrono::seconds(20));
  }
  listener->close();
}

}  // namespace websocket_frames_test
}  // namespace libp2p
