#include "websocket/tls_socket.h"

#include <boost/beast/websocket/ssl.hpp>

namespace libp2p::websocket::detail {

template class WsStream<TlsNext>;

}  // namespace libp2p::websocket::detail
