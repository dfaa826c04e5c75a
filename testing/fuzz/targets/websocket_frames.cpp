// The WebSocket layer of /ws and /wss connections, fed what the other end sends: as the dialer (the
// client's side), the server's answer to our opening request and then its frames; as the listener,
// a client's opening request and its frames. The first byte picks the role (low bit), whether we
// write a message first (0x02) and how many bytes each read of the socket hands out (the rest);
// the second the size of our reads of the stream.
//
// The dialer's key is random, so "{accept}" in the server's answer stands for the accept value
// that answers it: a fuzzer could not write it. What we read is never more than what was sent, and
// a stream that failed fails again.

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/websocket/detail/hybi13.hpp>

#include "fuzz_support.h"
#include "websocket/byte_stream.h"
#include "websocket/ws_stream.h"

namespace tavrix_fuzz {
namespace {

namespace asio = boost::asio;
namespace detail = libp2p::websocket::detail;
using boost::system::error_code;

enum Flags : std::uint8_t { kListener = 0x01, kWriteFirst = 0x02 };
constexpr std::array<std::size_t, 4> kReadSizes{1, 100, 4096, 1 << 20};
constexpr std::string_view kPlaceholder = "{accept}";
constexpr std::string_view kKeyHeader = "Sec-WebSocket-Key: ";

// The socket under the WebSocket layer, played from the input. A read hands out at most `chunk`
// bytes, then the end of the stream; every completion is posted, never called from within.
class InputByteStream final : public detail::ByteStream {
 public:
  InputByteStream(asio::any_io_executor ex, std::span<const std::uint8_t> input, std::size_t chunk, bool fill_accept)
      : socket_(ex), input_(input.begin(), input.end()), chunk_(chunk), fill_accept_(fill_accept) {}

  asio::ip::tcp::socket& socket() noexcept override { return socket_; }

  void async_read_some(const detail::MutableBuffers& buffers, asio::any_io_executor executor,
                       detail::IoHandler handler) override {
    if (fill_accept_) fill_accept();
    std::size_t n = 0;
    for (const auto& b : buffers) {
      const std::size_t take = std::min({b.size(), chunk_ - n, input_.size() - at_});
      std::copy_n(input_.begin() + static_cast<std::ptrdiff_t>(at_), take, static_cast<std::uint8_t*>(b.data()));
      at_ += take;
      n += take;
    }
    const error_code ec = n == 0 && buffers.count > 0 ? error_code(asio::error::eof) : error_code();
    complete(std::move(executor), std::move(handler), ec, n);
  }

  void async_write_some(const detail::ConstBuffers& buffers, asio::any_io_executor executor,
                        detail::IoHandler handler) override {
    std::size_t n = 0;
    for (const auto& b : buffers) {
      const auto* p = static_cast<const std::uint8_t*>(b.data());
      written_.insert(written_.end(), p, p + b.size());
      n += b.size();
    }
    complete(std::move(executor), std::move(handler), {}, n);
  }

  void async_teardown(boost::beast::role_type, asio::any_io_executor executor,
                      detail::TeardownHandler handler) override {
    asio::post(executor, [h = std::move(handler)]() mutable { std::move(h)(error_code()); });
  }

 private:
  static void complete(asio::any_io_executor executor, detail::IoHandler handler, error_code ec, std::size_t n) {
    asio::post(executor, [h = std::move(handler), ec, n]() mutable { std::move(h)(ec, n); });
  }

  // Once our opening request is out, the placeholder becomes the accept value of its key.
  void fill_accept() {
    const std::string_view written(reinterpret_cast<const char*>(written_.data()), written_.size());
    const auto key_at = written.find(kKeyHeader);
    if (key_at == std::string_view::npos) return;
    fill_accept_ = false;
    const auto key_begin = key_at + kKeyHeader.size();
    const auto key = written.substr(key_begin, written.find("\r\n", key_begin) - key_begin);
    if (key.size() > boost::beast::websocket::detail::sec_ws_key_type::static_capacity) return;
    boost::beast::websocket::detail::sec_ws_accept_type accept;
    boost::beast::websocket::detail::make_sec_ws_accept(accept, key);
    const std::string_view rest(reinterpret_cast<const char*>(input_.data()), input_.size());
    const auto at = rest.find(kPlaceholder);
    if (at == std::string_view::npos) return;
    input_.erase(input_.begin() + static_cast<std::ptrdiff_t>(at),
                 input_.begin() + static_cast<std::ptrdiff_t>(at + kPlaceholder.size()));
    input_.insert(input_.begin() + static_cast<std::ptrdiff_t>(at), accept.begin(), accept.end());
  }

  asio::ip::tcp::socket socket_;
  Bytes input_;
  std::size_t at_ = 0;
  std::size_t chunk_;
  bool fill_accept_;
  Bytes written_;
};

asio::awaitable<void> session(asio::any_io_executor ex, std::span<const std::uint8_t> input, std::uint8_t flags,
                              std::size_t read_size) {
  const bool listener = flags & kListener;
  const std::size_t chunk = flags / 4 + 1;
  auto socket = std::make_unique<InputByteStream>(ex, input, chunk, !listener);
  detail::WsNext next(std::move(socket));
  auto stream = listener ? co_await detail::ws_server_handshake(std::move(next))
                         : co_await detail::ws_client_handshake(std::move(next), libp2p::TcpTarget{"127.0.0.1", 4001});
  if (!stream) co_return;
  if (flags & kWriteFirst) {
    const Bytes message(3000, 0x5A);
    (void)co_await (*stream)->write(message);
  }
  std::vector<std::uint8_t> buffer(read_size);
  std::size_t total = 0;
  while (true) {
    auto n = co_await (*stream)->read_some(buffer);
    if (!n) {
      FUZZ_CHECK(!(co_await (*stream)->read_some(buffer)).has_value());
      break;
    }
    if (*n == 0) break;
    total += *n;
  }
  // The accept value is longer than its placeholder by 20 bytes.
  FUZZ_CHECK(total <= input.size() + 20);
  (void)co_await (*stream)->close_write();
}

Bytes text_bytes(std::string_view text) { return {text.begin(), text.end()}; }

// A frame as the peer sends it; a client's frames are masked.
Bytes frame(std::uint8_t opcode, std::string_view payload, bool masked) {
  Bytes out{static_cast<std::uint8_t>(0x80 | opcode)};
  const std::uint8_t mask_bit = masked ? 0x80 : 0;
  if (payload.size() < 126) {
    out.push_back(static_cast<std::uint8_t>(mask_bit | payload.size()));
  } else {
    out.push_back(mask_bit | 126);
    out.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(payload.size()));
  }
  const std::array<std::uint8_t, 4> mask{0x12, 0x34, 0x56, 0x78};
  if (masked) out.insert(out.end(), mask.begin(), mask.end());
  for (std::size_t i = 0; i < payload.size(); ++i) {
    out.push_back(static_cast<std::uint8_t>(payload[i]) ^ (masked ? mask[i % 4] : 0));
  }
  return out;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

void fuzz_one(std::span<const std::uint8_t> input) {
  if (input.size() < 2) return;
  const std::uint8_t flags = input[0];
  const std::size_t read_size = kReadSizes[input[1] % kReadSizes.size()];
  asio::io_context io;
  bool done = false;
  asio::co_spawn(io, session(io.get_executor(), input.subspan(2), flags, read_size),
                 [&](std::exception_ptr e) { done = !e; });
  io.run();
  FUZZ_CHECK(done);
}

std::vector<Bytes> fuzz_seeds() {
  const auto answer = text_bytes(
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: {accept}\r\n\r\n");
  const auto request = text_bytes(
      "GET / HTTP/1.1\r\nHost: 127.0.0.1:4001\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  const std::string large(300, 'x');
  const std::string close_normal{'\x03', '\xE8'};
  return {
      // Dialer: messages, a ping, a continued message, the close.
      join({Bytes{0x00 | kWriteFirst | (7 << 2), 1}, answer, frame(0x2, "hello", false), frame(0x9, "p", false),
            frame(0x2, large, false), frame(0x8, close_normal, false)}),
      join({Bytes{0x00 | (63 << 2), 0}, answer, Bytes{0x02, 0x02, 'a', 'b'}, Bytes{0x80, 0x01, 'c'}}),
      // Dialer: a text message ends the connection.
      join({Bytes{0x00 | (20 << 2), 2}, answer, frame(0x1, "text", false)}),
      // Listener: masked messages, a pong, the close.
      join({Bytes{kListener | kWriteFirst | (5 << 2), 3}, request, frame(0x2, "hello", true), frame(0xA, "", true),
            frame(0x2, large, true), frame(0x8, close_normal, true)}),
      // Listener: an unmasked frame from a client.
      join({Bytes{kListener | (63 << 2), 2}, request, frame(0x2, "hello", false)}),
  };
}

}  // namespace tavrix_fuzz
