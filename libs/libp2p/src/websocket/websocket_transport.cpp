// WebSocket transport and listener: addresses, TCP, and which handshake runs. The framing itself
// is in ws_stream.cpp, over the byte streams of the handshake sources.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <openssl/crypto.h>

#include "libp2p/websocket.h"
#include "platform/tracing.h"
#include "websocket/handshakes.h"
#include "websocket/tls.h"

namespace libp2p::websocket {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using asio::awaitable;
using asio::ip::tcp;

// Parses from the end of the address: drops one trailing peer id, takes ws or wss, and requires
// the rest to be a TCP target. An address ending in /tcp/443/wss/p2p/ID gives the part up to
// /tcp/443 with secure set. Without a ws or wss at that place the result is empty.
std::optional<Target> websocket_target(const Multiaddr& address) {
  auto protocols = address.protocols();
  if (!protocols.empty() && protocols.back().code() == ProtocolCode::P2p) protocols.pop_back();
  // An empty address, or one that was just a peer id, ends here; back() below needs an element.
  if (protocols.empty()) return std::nullopt;
  bool secure = false;
  if (protocols.back().code() == ProtocolCode::Wss) {
    secure = true;
  } else if (protocols.back().code() != ProtocolCode::Ws) {
    return std::nullopt;
  }
  protocols.pop_back();
  Multiaddr tcp_part(std::move(protocols));
  // Callers rely on this check: dial dereferences tcp_target of the returned part without testing
  // it again.
  if (!tcp_target(tcp_part)) return std::nullopt;
  return Target{std::move(tcp_part), secure};
}

namespace {

constexpr const char* kTarget = "libp2p::websocket";

// Puts back the suffix that websocket_target strips, so that reported addresses name the WebSocket
// transport and not bare TCP.
Multiaddr with_websocket(Multiaddr address, bool secure) {
  address.push(secure ? Protocol::wss() : Protocol::ws());
  return address;
}

// Wraps a TCP listener. Whether tls_ is null decides both the address suffix and the handshake, so
// the two cannot disagree.
class WsListener final : public Listener {
 public:
  WsListener(std::unique_ptr<TcpListener> inner, std::shared_ptr<ssl::context> tls)
      : inner_(std::move(inner)), tls_(std::move(tls)) {}

  // Waits for the TCP connection only. The handshake is packed into the pending connection and
  // runs when its callable is invoked, so a slow peer does not hold up the next accept.
  awaitable<TransportResult<PendingConnection>> accept() override {
    auto raw = co_await inner_->accept();
    if (!raw) co_return platform::fail(TransportError::from(raw.error()));
    const bool secure = tls_ != nullptr;
    auto local = with_websocket((*raw)->local_address(), secure);
    auto remote = with_websocket((*raw)->remote_address(), secure);
    // Taken after both addresses are read, because this moves the socket out of the raw stream.
    auto socket = std::move(**raw).take_socket();
    PendingConnection pending{
        local, remote,
        [socket = std::move(socket), tls = tls_, local,
         remote]() mutable -> awaitable<TransportResult<RawConnection>> {
          auto ex = socket.get_executor();
          awaitable<TransportResult<StreamPtr>> handshake;
          if (tls) {
            handshake = detail::tls_server_handshake(std::move(socket), std::move(tls));
          } else {
            handshake = detail::plain_server_handshake(std::move(socket));
          }
          // The awaitable is lazy: no part of the handshake runs until it is spawned here, on the
          // socket's own executor, whatever executor the caller uses.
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
  // Null for a /ws listener.
  std::shared_ptr<ssl::context> tls_;
};

class WsTransport final : public Transport {
 public:
  WsTransport(TcpConfig tcp, std::shared_ptr<ssl::context> client, std::shared_ptr<ssl::context> server)
      : tcp_(tcp), client_(std::move(client)), server_(std::move(server)) {}

  // Accepts /wss whether or not the server side has TLS, since make_transport yields no transport
  // without a client context.
  bool can_dial(const Multiaddr& address) const override { return websocket_target(address).has_value(); }
  bool can_listen(const Multiaddr& address) const override {
    auto target = websocket_target(address);
    // Listening on /wss needs the server context, which exists only when the configuration carried
    // TLS settings.
    if (!target || (target->secure && !server_)) return false;
    auto t = tcp_target(target->tcp);
    // A listener binds to a literal address, so a host name that would need resolution is refused.
    return t && !t->needs_resolution;
  }

  // Connects TCP first, then runs the handshake chosen by the address. An error from either stage
  // is returned as a TransportError, and no connection is handed out before the handshake
  // succeeds.
  awaitable<TransportResult<RawConnection>> dial(asio::any_io_executor executor, Multiaddr address) override {
    auto target = websocket_target(address);
    if (!target) co_return platform::fail(TransportError{TransportError::Kind::UnsupportedAddress, address.to_string()});
    // Kept from the address as dialed, because the TLS handshake needs the original host for the
    // server name and the certificate check.
    auto tcp = tcp_target(target->tcp);
    auto raw = co_await tcp_dial(std::move(executor), target->tcp, tcp_);
    if (!raw) co_return platform::fail(TransportError::from(raw.error()));
    auto local = with_websocket((*raw)->local_address(), target->secure);
    auto remote = with_websocket((*raw)->remote_address(), target->secure);
    auto socket = std::move(**raw).take_socket();
    // Read before the socket is moved into the handshake below.
    auto ex = socket.get_executor();
    // Named, not built inside the co_await: g++ 12 destroys such temporaries twice.
    awaitable<TransportResult<StreamPtr>> handshake;
    if (target->secure) {
      handshake = detail::tls_client_handshake(std::move(socket), client_, std::move(*tcp));
    } else {
      handshake = detail::plain_client_handshake(std::move(socket), std::move(*tcp));
    }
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
    // Has a value, as can_listen has just parsed the same address.
    auto target = websocket_target(address);
    auto l = TcpListener::listen(std::move(executor), target->tcp, tcp_);
    if (!l) return platform::fail(TransportError::from(l.error()));
    // A /ws listener gets no context even when the transport has one, which keeps it on the plain
    // handshake.
    return std::make_unique<WsListener>(std::move(*l), target->secure ? server_ : nullptr);
  }

 private:
  TcpConfig tcp_;
  std::shared_ptr<ssl::context> client_;
  // Null when no TLS was configured; can_listen then turns /wss down.
  std::shared_ptr<ssl::context> server_;
};

}  // namespace

// Builds the client context first and fails without it, so each transport can dial /wss. The
// server context is optional, but settings that are present and unusable fail the whole call
// instead of leaving a transport that cannot listen on /wss.
TransportResult<std::shared_ptr<Transport>> make_transport(Config config) {
  auto client = detail::make_client_context();
  if (!client) return platform::fail(std::move(client.error()));
  std::shared_ptr<ssl::context> server;
  if (config.tls) {
    auto made = detail::make_server_context(*config.tls);
    // OpenSSL holds its own copy of the key now.
    OPENSSL_cleanse(config.tls->private_key_der.data(), config.tls->private_key_der.size());
    // Tested only after the wipe, so the key bytes are cleared on failure too.
    if (!made) return platform::fail(std::move(made.error()));
    server = std::move(*made);
  }
  return std::make_shared<WsTransport>(config.tcp, std::move(*client), std::move(server));
}

}  // namespace libp2p::websocket

