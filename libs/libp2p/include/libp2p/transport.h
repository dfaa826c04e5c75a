#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "libp2p/multiaddr.h"
#include "libp2p/stream.h"
#include "libp2p/tcp.h"
#include "platform/move_only_function.h"
#include "platform/result.h"

namespace libp2p {

struct TransportError {
  enum class Kind {
    UnsupportedAddress,  // no transport takes this address; detail: the address
    ResolveFailed,       // detail: the resolver's text
    ConnectFailed,       // detail: the system's text
    Tls,                 // the TLS handshake or setup failed; detail: the TLS layer's text
    WebSocket,           // the WebSocket handshake failed; detail: its text
    ListenFailed,        // detail: the system's text
    AcceptFailed,        // detail: the system's text
    Closed,              // the listener was closed
  };
  Kind kind;
  std::string detail;

  static TransportError from(const TcpError& e);
  [[nodiscard]] std::string to_string() const;
  friend bool operator==(const TransportError&, const TransportError&) = default;
};

template <class T>
using TransportResult = platform::Result<T, TransportError>;

// A connection before security and multiplexing, with the addresses of both ends as the
// transport names them (for WebSocket: .../tcp/N/ws).
struct RawConnection {
  StreamPtr stream;
  Multiaddr local_address;
  Multiaddr remote_address;
};

// A connection a listener took whose transport handshakes (TLS, WebSocket) have not run yet: they
// run in `finish`, so that they fall under the same time bound as the upgrade after them and a
// slow peer holds up no other accept.
struct PendingConnection {
  Multiaddr local_address;
  Multiaddr remote_address;
  // Called at most once.
  platform::MoveOnlyFunction<boost::asio::awaitable<TransportResult<RawConnection>>()> finish;
};

class Listener {
 public:
  virtual ~Listener() = default;
  virtual boost::asio::awaitable<TransportResult<PendingConnection>> accept() = 0;
  // The bound address, with the actual port.
  [[nodiscard]] virtual Multiaddr local_address() const = 0;
  // Stops listening; a pending accept fails with `Closed`.
  virtual void close() = 0;
};

// Makes raw connections for the addresses it takes.
class Transport {
 public:
  virtual ~Transport() = default;
  [[nodiscard]] virtual bool can_dial(const Multiaddr& address) const = 0;
  [[nodiscard]] virtual bool can_listen(const Multiaddr& address) const = 0;
  // Arguments by value: the coroutine may outlive the caller's temporaries. Honours terminal
  // cancellation.
  virtual boost::asio::awaitable<TransportResult<RawConnection>> dial(boost::asio::any_io_executor executor,
                                                                      Multiaddr address) = 0;
  virtual TransportResult<std::unique_ptr<Listener>> listen(boost::asio::any_io_executor executor,
                                                            const Multiaddr& address) = 0;
};

// Plain TCP (/ip4|ip6|dns|dns4|dns6/../tcp/N, optionally /p2p/..), names resolved by the system.
std::shared_ptr<Transport> make_tcp_transport(TcpConfig config = {});

// Hands each address to the first of `transports` that takes it.
std::shared_ptr<Transport> make_choice_transport(std::vector<std::shared_ptr<Transport>> transports);

}  // namespace libp2p
