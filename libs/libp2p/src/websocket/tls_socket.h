#pragma once

// The WebSocket stream over TLS. Its framing (reads, writes, close) is compiled once in
// tls_stream.cpp, apart from the TLS handshakes, so that the two heavy halves build in parallel.

#include <boost/asio/ssl/stream.hpp>

#include "websocket/ws_stream.h"

namespace libp2p::websocket::detail {

using TlsNext = asio::ssl::stream<tcp::socket>;
using TlsSocket = ws::stream<TlsNext>;

extern template class WsStream<TlsNext>;

}  // namespace libp2p::websocket::detail
