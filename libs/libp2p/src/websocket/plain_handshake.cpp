#include "websocket/handshakes.h"
#include "websocket/ws_stream.h"

namespace libp2p::websocket::detail {

using PlainSocket = ws::stream<tcp::socket>;

awaitable<TransportResult<StreamPtr>> plain_client_handshake(tcp::socket socket, TcpTarget target) {
  beast::error_code ec;
  const auto host = host_header(target);
  auto s = std::make_shared<PlainSocket>(std::move(socket));
  configure(*s, beast::role_type::client);
  co_await s->async_handshake(host, "/", asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return platform::fail(handshake_error(ec));
  co_return std::make_unique<WsStream<tcp::socket>>(std::move(s));
}

awaitable<TransportResult<StreamPtr>> plain_server_handshake(tcp::socket socket) {
  beast::error_code ec;
  auto s = std::make_shared<PlainSocket>(std::move(socket));
  configure(*s, beast::role_type::server);
  co_await s->async_accept(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return platform::fail(handshake_error(ec));
  co_return std::make_unique<WsStream<tcp::socket>>(std::move(s));
}

}  // namespace libp2p::websocket::detail
