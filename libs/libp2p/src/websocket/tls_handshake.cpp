#include <openssl/ssl.h>

#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "websocket/handshakes.h"
#include "websocket/tls_socket.h"

namespace libp2p::websocket::detail {

namespace ssl = asio::ssl;

namespace {

TransportError tls_error(const beast::error_code& ec) { return {TransportError::Kind::Tls, ec.message()}; }

}  // namespace

awaitable<TransportResult<StreamPtr>> tls_client_handshake(tcp::socket socket, std::shared_ptr<ssl::context> tls,
                                                           TcpTarget target) {
  beast::error_code ec;
  const auto host = host_header(target);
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
  co_return std::make_unique<WsStream<TlsNext>>(std::move(s));
}

awaitable<TransportResult<StreamPtr>> tls_server_handshake(tcp::socket socket, std::shared_ptr<ssl::context> tls) {
  beast::error_code ec;
  auto s = std::make_shared<TlsSocket>(std::move(socket), *tls);
  co_await s->next_layer().async_handshake(ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return platform::fail(tls_error(ec));
  configure(*s, beast::role_type::server);
  co_await s->async_accept(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return platform::fail(handshake_error(ec));
  co_return std::make_unique<WsStream<TlsNext>>(std::move(s));
}

}  // namespace libp2p::websocket::detail
