// The only source that compiles Boost.Beast: WebSocket framing over TCP or TLS.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include "libp2p/websocket.h"
#include "platform/tracing.h"
#include "websocket/tls.h"

namespace libp2p::websocket {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
namespace ws = beast::websocket;
using asio::awaitable;
using asio::ip::tcp;

std::optional<Target> websocket_target(const Multiaddr& address) {
  auto protocols = address.protocols();
  if (!protocols.empty() && protocols.back().code() == ProtocolCode::P2p) protocols.pop_back();
  if (protocols.empty()) return std::nullopt;
  bool secure = false;
  if (protocols.back().code() == ProtocolCode::Wss) {
    secure = true;
  } else if (protocols.back().code() != ProtocolCode::Ws) {
    return std::nullopt;
  }
  protocols.pop_back();
  Multiaddr tcp_part(std::move(protocols));
  if (!tcp_target(tcp_part)) return std::nullopt;
  return Target{std::move(tcp_part), secure};
}

namespace {

constexpr const char* kTarget = "libp2p::websocket";

StreamError stream_error(const beast::error_code& ec) {
  if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) return StreamError::Closed;
  if (ec == ws::error::message_too_big || ec == ws::error::buffer_overflow) return StreamError::TooLarge;
  if (ec == asio::error::connection_reset || ec == asio::error::broken_pipe || ec == asio::error::eof ||
      ec == ssl::error::stream_truncated) {
    return StreamError::ConnectionClosed;
  }
  if (ec == ws::condition::protocol_violation) return StreamError::Protocol;
  return StreamError::Io;
}

template <class Next>
void configure(ws::stream<Next>& s, beast::role_type role) {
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
template <class Next>
class WsStream final : public Stream {
 public:
  using Socket = ws::stream<Next>;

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
    TAVRIX_DEBUG(kTarget, "WebSocket connection ended: {}", why);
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

using PlainSocket = ws::stream<tcp::socket>;
using TlsSocket = ws::stream<ssl::stream<tcp::socket>>;

std::string host_header(const TcpTarget& target) {
  if (target.host.find(':') != std::string::npos) return fmt::format("[{}]:{}", target.host, target.port);
  return fmt::format("{}:{}", target.host, target.port);
}

Multiaddr with_websocket(Multiaddr address, bool secure) {
  address.push(secure ? Protocol::wss() : Protocol::ws());
  return address;
}

TransportError tls_error(const beast::error_code& ec) { return {TransportError::Kind::Tls, ec.message()}; }
TransportError handshake_error(const beast::error_code& ec) { return {TransportError::Kind::WebSocket, ec.message()}; }

// Runs on the socket's strand.
awaitable<TransportResult<StreamPtr>> client_handshake(tcp::socket socket, std::shared_ptr<ssl::context> tls,
                                                       TcpTarget target) {
  beast::error_code ec;
  const auto host = host_header(target);
  if (!tls) {
    auto s = std::make_shared<PlainSocket>(std::move(socket));
    configure(*s, beast::role_type::client);
    co_await s->async_handshake(host, "/", asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return platform::fail(handshake_error(ec));
    co_return std::make_unique<WsStream<tcp::socket>>(std::move(s));
  }
  auto s = std::make_shared<TlsSocket>(std::move(socket), *tls);
  auto& layer = s->next_layer();
  // SNI carries names only, never address literals.
  if (target.needs_resolution && SSL_set_tlsext_host_name(layer.native_handle(), target.host.c_str()) != 1) {
    co_return platform::fail(TransportError{TransportError::Kind::Tls, "cannot set the server name"});
  }
  layer.set_verify_mode(ssl::verify_peer);
  layer.set_verify_callback(ssl::host_name_verification(target.host));
  co_await layer.async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return platform::fail(tls_error(ec));
  configure(*s, beast::role_type::client);
  co_await s->async_handshake(host, "/", asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return platform::fail(handshake_error(ec));
  co_return std::make_unique<WsStream<ssl::stream<tcp::socket>>>(std::move(s));
}

// Runs on the socket's strand.
awaitable<TransportResult<StreamPtr>> server_handshake(tcp::socket socket, std::shared_ptr<ssl::context> tls) {
  beast::error_code ec;
  if (!tls) {
    auto s = std::make_shared<PlainSocket>(std::move(socket));
    configure(*s, beast::role_type::server);
    co_await s->async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return platform::fail(handshake_error(ec));
    co_return std::make_unique<WsStream<tcp::socket>>(std::move(s));
  }
  auto s = std::make_shared<TlsSocket>(std::move(socket), *tls);
  co_await s->next_layer().async_handshake(ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return platform::fail(tls_error(ec));
  configure(*s, beast::role_type::server);
  co_await s->async_accept(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return platform::fail(handshake_error(ec));
  co_return std::make_unique<WsStream<ssl::stream<tcp::socket>>>(std::move(s));
}

class WsListener final : public Listener {
 public:
  WsListener(std::unique_ptr<TcpListener> inner, std::shared_ptr<ssl::context> tls)
      : inner_(std::move(inner)), tls_(std::move(tls)) {}

  awaitable<TransportResult<PendingConnection>> accept() override {
    auto raw = co_await inner_->accept();
    if (!raw) co_return platform::fail(TransportError::from(raw.error()));
    const bool secure = tls_ != nullptr;
    auto local = with_websocket((*raw)->local_address(), secure);
    auto remote = with_websocket((*raw)->remote_address(), secure);
    auto socket = std::move(**raw).take_socket();
    PendingConnection pending{
        local, remote,
        [socket = std::move(socket), tls = tls_, local,
         remote]() mutable -> awaitable<TransportResult<RawConnection>> {
          auto ex = socket.get_executor();
          auto handshake = server_handshake(std::move(socket), tls);
          auto stream = co_await asio::co_spawn(ex, std::move(handshake), asio::use_awaitable);
          if (!stream) co_return platform::fail(std::move(stream.error()));
          co_return RawConnection{std::move(*stream), local, remote};
        }};
    co_return pending;
  }
  Multiaddr local_address() const override { return with_websocket(inner_->local_address(), tls_ != nullptr); }
  void close() override { inner_->close(); }

 private:
  std::unique_ptr<TcpListener> inner_;
  std::shared_ptr<ssl::context> tls_;
};

class WsTransport final : public Transport {
 public:
  WsTransport(TcpConfig tcp, std::shared_ptr<ssl::context> client, std::shared_ptr<ssl::context> server)
      : tcp_(tcp), client_(std::move(client)), server_(std::move(server)) {}

  bool can_dial(const Multiaddr& address) const override { return websocket_target(address).has_value(); }
  bool can_listen(const Multiaddr& address) const override {
    auto target = websocket_target(address);
    if (!target || (target->secure && !server_)) return false;
    auto t = tcp_target(target->tcp);
    return t && !t->needs_resolution;
  }

  awaitable<TransportResult<RawConnection>> dial(asio::any_io_executor executor, Multiaddr address) override {
    auto target = websocket_target(address);
    if (!target) co_return platform::fail(TransportError{TransportError::Kind::UnsupportedAddress, address.to_string()});
    auto tcp = tcp_target(target->tcp);
    auto raw = co_await tcp_dial(std::move(executor), target->tcp, tcp_);
    if (!raw) co_return platform::fail(TransportError::from(raw.error()));
    auto local = with_websocket((*raw)->local_address(), target->secure);
    auto remote = with_websocket((*raw)->remote_address(), target->secure);
    auto socket = std::move(**raw).take_socket();
    auto ex = socket.get_executor();
    // Named, not a conditional inside the co_await: g++ 12 destroys such temporaries twice.
    std::shared_ptr<ssl::context> tls;
    if (target->secure) tls = client_;
    auto handshake = client_handshake(std::move(socket), std::move(tls), std::move(*tcp));
    auto stream = co_await asio::co_spawn(ex, std::move(handshake), asio::use_awaitable);
    if (!stream) {
      TAVRIX_DEBUG(kTarget, "dial of {} failed: {}", address, stream.error().to_string());
      co_return platform::fail(std::move(stream.error()));
    }
    co_return RawConnection{std::move(*stream), std::move(local), std::move(remote)};
  }

  TransportResult<std::unique_ptr<Listener>> listen(asio::any_io_executor executor, const Multiaddr& address) override {
    if (!can_listen(address)) {
      return platform::fail(TransportError{TransportError::Kind::UnsupportedAddress, address.to_string()});
    }
    auto target = websocket_target(address);
    auto l = TcpListener::listen(std::move(executor), target->tcp, tcp_);
    if (!l) return platform::fail(TransportError::from(l.error()));
    return std::make_unique<WsListener>(std::move(*l), target->secure ? server_ : nullptr);
  }

 private:
  TcpConfig tcp_;
  std::shared_ptr<ssl::context> client_;
  std::shared_ptr<ssl::context> server_;
};

}  // namespace

TransportResult<std::shared_ptr<Transport>> make_transport(Config config) {
  auto client = detail::make_client_context();
  if (!client) return platform::fail(std::move(client.error()));
  std::shared_ptr<ssl::context> server;
  if (config.tls) {
    auto made = detail::make_server_context(*config.tls);
    // OpenSSL holds its own copy of the key now.
    OPENSSL_cleanse(config.tls->private_key_der.data(), config.tls->private_key_der.size());
    if (!made) return platform::fail(std::move(made.error()));
    server = std::move(*made);
  }
  return std::make_shared<WsTransport>(config.tcp, std::move(*client), std::move(server));
}

}  // namespace libp2p::websocket
