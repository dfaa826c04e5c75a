#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "libp2p/stream.h"
#include "libp2p/tcp.h"
#include "libp2p/transport.h"

namespace boost::asio::ssl {
class context;
}

// The WebSocket opening handshakes, each run on the socket's strand. Plain and TLS each wrap their
// socket in a byte stream of their own kind; the WebSocket layer over both is in ws_stream.cpp.
namespace libp2p::websocket::detail {

boost::asio::awaitable<TransportResult<StreamPtr>> plain_client_handshake(boost::asio::ip::tcp::socket socket,
                                                                          TcpTarget target);
boost::asio::awaitable<TransportResult<StreamPtr>> plain_server_handshake(boost::asio::ip::tcp::socket socket);

// Sends SNI for names (never for address literals) and checks the server's certificate against
// `tls`'s roots and the host name.
boost::asio::awaitable<TransportResult<StreamPtr>> tls_client_handshake(boost::asio::ip::tcp::socket socket,
                                                                        std::shared_ptr<boost::asio::ssl::context> tls,
                                                                        TcpTarget target);
boost::asio::awaitable<TransportResult<StreamPtr>> tls_server_handshake(boost::asio::ip::tcp::socket socket,
                                                                        std::shared_ptr<boost::asio::ssl::context> tls);

}  // namespace libp2p::websocket::detail
