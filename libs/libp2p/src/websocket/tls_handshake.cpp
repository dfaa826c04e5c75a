/*
 * Turns a connected TCP socket into a WebSocket stream over TLS. Each side moves the socket into a
 * TlsByteStream, runs its TLS handshake there, and only on success passes the stream on as WsNext
 * to the WebSocket opening handshake. A failed TLS step returns a Tls error and destroys the
 * stream, and the socket with it.
 */
#include <openssl/ssl.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "websocket/handshakes.h"
#include "websocket/tls_byte_stream.h"
#include "websocket/ws_stream.h"

namespace libp2p::websocket::detail {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using asio::awaitable;
using asio::ip::tcp;

namespace {

TransportError tls_error(const boost::system::error_code& ec) { return {TransportError::Kind::Tls, ec.message()}; }

}  // namespace

awaitable<TransportResult<StreamPtr>> tls_client_handshake(tcp::socket socket, std::shared_ptr<ssl::context> tls,
                                                           TcpTarget target) {
  boost::system::error_code ec;
  auto s = std::make_unique<TlsByteStream>(std::move(socket), *tls);
  auto& layer = s->stream();
  // SNI carries names only, never address literals.
  if (target.needs_resolution && SSL_set_tlsext_host_name(layer.native_handle(), target.host.c_str()) != 1) {
    co_return platform::fail(TransportError{TransportError::Kind::Tls, "cannot set the server name"});
  }
  // Both settings must precede the handshake, which is when they are consulted. Chain verification
  // alone would accept a trusted certificate issued for another host; the callback ties it to the
  // host that was dialed.
  layer.set_verify_mode(ssl::verify_peer);
  layer.set_verify_callback(ssl::host_name_verification(target.host));
  co_await layer.async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return platform::fail(tls_error(ec));
  // The target is given away only here, since the steps above still read its host.
  co_return co_await ws_client_handshake(WsNext(std::move(s)), std::move(target));
}

awaitable<TransportResult<StreamPtr>> tls_server_handshake(tcp::socket socket, std::shared_ptr<ssl::context> tls) {
  boost::system::error_code ec;
  auto s = std::make_unique<TlsByteStream>(std::move(socket), *tls);
  co_await s->stream().async_handshake(ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return platform::fail(tls_error(ec));
  co_return co_await ws_server_handshake(WsNext(std::move(s)));
}

}  // namespace libp2p::websocket::detail
