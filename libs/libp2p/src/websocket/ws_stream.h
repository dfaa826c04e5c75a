#pragma once

// The WebSocket opening handshakes over a connected byte stream (for /wss, one whose TLS
// handshake is done), each run on the socket's strand. Boost.Beast's WebSocket layer is compiled
// once, in ws_stream.cpp, for both kinds of byte stream.

#include <boost/asio/awaitable.hpp>

#include "libp2p/stream.h"
#include "libp2p/tcp.h"
#include "libp2p/transport.h"
#include "websocket/byte_stream.h"

namespace libp2p::websocket::detail {

boost::asio::awaitable<TransportResult<StreamPtr>> ws_client_handshake(WsNext next, TcpTarget target);
boost::asio::awaitable<TransportResult<StreamPtr>> ws_server_handshake(WsNext next);

}  // namespace libp2p::websocket::detail
