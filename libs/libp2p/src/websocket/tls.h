#pragma once

#include <memory>

#include <boost/asio/ssl/context.hpp>

#include "libp2p/transport.h"
#include "libp2p/websocket.h"

namespace libp2p::websocket::detail {

// Client side: TLS 1.2 or later, peer verification against the built-in web roots and any test
// anchor. The host name is checked per connection.
TransportResult<std::shared_ptr<boost::asio::ssl::context>> make_client_context();

// Server side from a DER key and a DER chain; fails with the TLS layer's text when they are not
// usable (never with key material).
TransportResult<std::shared_ptr<boost::asio::ssl::context>> make_server_context(const TlsServerConfig& config);

}  // namespace libp2p::websocket::detail
