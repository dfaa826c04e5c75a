#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "libp2p/multiaddr.h"
#include "libp2p/tcp.h"
#include "libp2p/transport.h"
#include "platform/result.h"

// libp2p over WebSocket (/ws) and WebSocket over TLS (/wss). A connection carries the byte
// stream in binary messages; a text message, a malformed frame or a message above
// `kMaxMessageSize` ends the connection.
namespace libp2p::websocket {

inline constexpr std::size_t kMaxMessageSize = std::size_t{1} << 20;

// What a /wss listener serves: its private key and its certificate chain (own certificate first),
// all DER.
struct TlsServerConfig {
  std::vector<std::uint8_t> private_key_der;
  std::vector<std::vector<std::uint8_t>> certificate_chain_der;
};

struct Config {
  TcpConfig tcp;
  // Without it the transport listens on /ws only; it dials /wss either way, trusting the web roots
  // built into the library and checking the server's name.
  std::optional<TlsServerConfig> tls;
};

// Fails with `TransportError::Kind::Tls` when the key or the chain is not usable.
TransportResult<std::shared_ptr<Transport>> make_transport(Config config);

// The TCP part of a WebSocket address and whether it is secure; nothing when the address does not
// end in /ws or /wss (before an optional /p2p) or the part before it is not a TCP address.
struct Target {
  Multiaddr tcp;
  bool secure = false;
};
std::optional<Target> websocket_target(const Multiaddr& address);

}  // namespace libp2p::websocket
