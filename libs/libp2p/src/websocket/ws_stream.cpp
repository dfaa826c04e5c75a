// WebSocket framing on Boost.Beast, for /ws and /wss alike: the one instantiation of Beast's
// WebSocket stream, over the byte stream that hides which kind of socket is under it.

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <fmt/format.h>

#include "libp2p/websocket.h"
#include "platform/tracing.h"
#include "websocket/ws_stream.h"

namespace libp2p::websocket::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using asio::awaitable;
using asio::ip::tcp;

namespace {

constexpr const char* kWsTarget = "libp2p::websocket";

// Without permessage-deflate, which the connections never offer nor accept: the stream's default
// options leave it off, and this leaves its compression code out of the build.
using Socket = ws::stream<WsNext, false>;

StreamError stream_error(const beast::error_code& ec) {
  if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) return StreamError::Closed;
  if (ec == ws::error::message_too_big || ec == ws::error::buffer_overflow) return StreamError::TooLarge;
  if (ec == asio::error::connection_reset || ec == asio::error::broken_pipe || ec == asio::error::eof ||
      ec == asio::ssl::error::stream_truncated) {
    return StreamError::ConnectionClosed;
  }
  if (ec == ws::condition::protocol_violation) return StreamError::Protocol;
  return StreamError::Io;
}

void configure(Socket& s, beast::role_type role) {
  s.binary(true);
  s.auto_fragment(false);
  s.read_message_max(kMaxMessageSize);
  auto timeouts = ws::stream_base::timeout::suggested(role);
  // Liveness is Yamux's business; the opening handshake is under the upgrade's bound. This bounds
  // the closing handshake.
  timeouts.handshake_timeout = std::chrono::seconds(10);
  timeouts.idle_timeout = ws::stream_base::none();
  timeouts.keep_alive_pings = false;
  s.set_option(timeouts);
}

// One WebSocket connection as a byte stream. Every Beast operation runs on the socket's strand.
class WsStream final : public Stream {
 public:
  explicit WsStream(std::shared_ptr<Socket> socket) : ws_(std::move(socket)), ex_(ws_->get_executor()) {}
  ~WsStream() override { end(); }

  awaitable<StreamResult<std::size_t>> read_some(std::span<std::uint8_t> buffer) override {
    // A named local: g++ 12 mishandles co_await inside a condition.
    const auto current = co_await asio::this_coro::executor;
    if (current == ex_) co_return co_await do_read(buffer);
    co_return co_await asio::co_spawn(ex_, do_read(buffer), asio::use_awaitable);
  }
  awaitable<StreamResult<void>> write(std::span<const std::uint8_t> data) override {
    // A named local: g++ 12 mishandles co_await inside a condition.
    const auto current = co_await asio::this_coro::executor;
    if (current == ex_) co_return co_await do_write(data);
    co_return co_await asio::co_spawn(ex_, do_write(data), asio::use_awaitable);
  }
  // WebSocket has no half-close: this closes the connection with a close frame.
  awaitable<StreamResult<void>> close_write() override {
    // A named local: g++ 12 mishandles co_await inside a condition.
    const auto current = co_await asio::this_coro::executor;
    if (current == ex_) co_return co_await do_close();
    co_return co_await asio::co_spawn(ex_, do_close(), asio::use_awaitable);
  }
  void reset() override { end(); }
  asio::any_io_executor get_executor() const override { return ex_; }

 private:
  awaitable<StreamResult<std::size_t>> do_read(std::span<std::uint8_t> out) {
    while (message_.size() == 0) {
      if (error_) co_return platform::fail(*error_);
      if (eof_) co_return std::size_t{0};
      beast::error_code ec;
      co_await ws_->async_read(message_, asio::redirect_error(asio::use_awaitable, ec));
      if (ec == ws::error::closed) {
        // The fragments of a message the close cut short are not data.
        message_.clear();
        eof_ = true;
        co_return std::size_t{0};
      }
      if (ec) co_return platform::fail(fail_connection(stream_error(ec), ec.message()));
      if (!ws_->got_binary()) co_return platform::fail(fail_connection(StreamError::Protocol, "text message"));
    }
    const auto data = message_.data();
    const std::size_t n = std::min(out.size(), data.size());
    std::memcpy(out.data(), data.data(), n);
    message_.consume(n);
    co_return n;
  }

  awaitable<StreamResult<void>> do_write(std::span<const std::uint8_t> data) {
    if (write_closed_ || error_) co_return platform::fail(error_.value_or(StreamError::Closed));
    // The peer refuses messages above the limit: large writes go out in several.
    while (!data.empty()) {
      const auto chunk = data.first(std::min(data.size(), kMaxMessageSize));
      beast::error_code ec;
      co_await ws_->async_write(asio::buffer(chunk.data(), chunk.size()),
                                asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return platform::fail(stream_error(ec));
      data = data.subspan(chunk.size());
    }
    co_return StreamResult<void>{};
  }

  awaitable<StreamResult<void>> do_close() {
    if (write_closed_) co_return StreamResult<void>{};
    write_closed_ = true;
    beast::error_code ec;
    co_await ws_->async_close(ws::close_code::normal, asio::redirect_error(asio::use_awaitable, ec));
    if (ec && ec != ws::error::closed && ec != asio::error::eof) co_return platform::fail(stream_error(ec));
    co_return StreamResult<void>{};
  }

  // A broken frame or message ends the whole connection, not just this read.
  StreamError fail_connection(StreamError error, const std::string& why) {
    TAVRIX_DEBUG(kWsTarget, "WebSocket connection ended: {}", why);
    // What the failed read put in the buffer (a text message, the start of a message cut short)
    // must not come out of a later read as data.
    message_.clear();
    error_ = error;
    end();
    return error;
  }

  void end() {
    asio::dispatch(ex_, [ws = ws_] {
      beast::error_code ec;
      auto& socket = beast::get_lowest_layer(*ws);
      socket.cancel(ec);
      socket.close(ec);
    });
  }

  std::shared_ptr<Socket> ws_;
  asio::any_io_executor ex_;
  beast::flat_buffer message_{kMaxMessageSize};
  std::optional<StreamError> error_;
  bool eof_ = false;
  bool write_closed_ = false;
};

std::string host_header(const TcpTarget& target) {
  if (target.host.find(':') != std::string::npos) return fmt::format("[{}]:{}", target.host, target.port);
  return fmt::format("{}:{}", target.host, target.port);
}

TransportError handshake_error(const beast::error_code& ec) {
  return {TransportError::Kind::WebSocket, ec.message()};
}

}  // namespace

awaitable<TransportResult<StreamPtr>> ws_client_handshake(WsNext next, TcpTarget target) {
  beast::error_code ec;
  const auto host = host_header(target);
  auto s = std::make_shared<Socket>(std::move(next));
  configure(*s, beast::role_type::client);
  co_await s->async_handshake(host, "/", asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return platform::fail(handshake_error(ec));
  co_return std::make_unique<WsStream>(std::move(s));
}

awaitable<TransportResult<StreamPtr>> ws_server_handshake(WsNext next) {
  beast::error_code ec;
  auto s = std::make_shared<Socket>(std::move(next));
  configure(*s, beast::role_type::server);
  co_await s->async_accept(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return platform::fail(handshake_error(ec));
  co_return std::make_unique<WsStream>(std::move(s));
}

}  // namespace libp2p::websocket::detail
