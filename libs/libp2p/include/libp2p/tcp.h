#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "libp2p/multiaddr.h"
#include "libp2p/stream.h"
#include "platform/result.h"

namespace libp2p {

struct TcpError {
  enum class Kind {
    UnsupportedAddress,  // not /ip4|/ip6|/dns|/dns4|/dns6 followed by /tcp (and optionally /p2p)
    ResolveFailed,       // the name did not resolve; detail: the resolver's text
    ConnectFailed,       // no resolved address accepted the connection; detail: the system's text
    ListenFailed,        // detail: the system's text
    AcceptFailed,        // detail: the system's text
    Closed,              // the listener was closed
  };
  Kind kind;
  std::string detail;

  [[nodiscard]] std::string to_string() const;
  friend bool operator==(const TcpError&, const TcpError&) = default;
};

template <class T>
using TcpResult = platform::Result<T, TcpError>;

struct TcpConfig {
  bool nodelay = true;  // small Yamux and Noise frames must not wait for Nagle's algorithm
  // Listening sockets allow their port to be shared, so that outgoing connections can leave from
  // the listening port (see `tcp_dial`'s `local_port`) and peers see the address we listen on.
  bool port_reuse = true;
};

// A TCP connection as a byte stream. The socket lives on its own strand.
class TcpStream final : public Stream {
 public:
  explicit TcpStream(boost::asio::ip::tcp::socket socket);
  ~TcpStream() override;

  boost::asio::awaitable<StreamResult<std::size_t>> read_some(std::span<std::uint8_t> buffer) override;
  boost::asio::awaitable<StreamResult<void>> write(std::span<const std::uint8_t> data) override;
  boost::asio::awaitable<StreamResult<void>> write_pieces(std::span<const std::span<const std::uint8_t>> pieces,
                                                          PiecesReleased* released) override;
  boost::asio::awaitable<StreamResult<void>> close_write() override;
  void reset() override;
  boost::asio::any_io_executor get_executor() const override;

  // The peer's address as /ip4|/ip6/.../tcp/...; empty when the socket is already closed.
  [[nodiscard]] Multiaddr remote_address() const { return remote_; }
  [[nodiscard]] Multiaddr local_address() const { return local_; }

  // Hands the socket to a layer that needs it directly (TLS, WebSocket); the stream is unusable after.
  boost::asio::ip::tcp::socket take_socket() && { return std::move(socket_); }

 private:
  boost::asio::ip::tcp::socket socket_;
  Multiaddr remote_;
  Multiaddr local_;
};

// Host and port named by a TCP multiaddress; a trailing /p2p component is allowed and ignored.
struct TcpTarget {
  enum class Family { Any, V4, V6 };
  std::string host;
  std::uint16_t port = 0;
  Family family = Family::Any;
  bool needs_resolution = false;  // a /dns* name rather than an IP literal
};
TcpResult<TcpTarget> tcp_target(const Multiaddr& address);

Multiaddr to_multiaddr(const boost::asio::ip::tcp::endpoint& endpoint);

// Resolves /dns* names with the operating system's resolver and connects to the first address
// that accepts. With `config.port_reuse` and a `local_port`, the socket is bound to that port first
// (the port of one of our listeners). Arguments are taken by value: the coroutine may outlive the
// caller's temporaries.
boost::asio::awaitable<TcpResult<std::unique_ptr<TcpStream>>> tcp_dial(boost::asio::any_io_executor executor,
                                                                       Multiaddr address, TcpConfig config = {},
                                                                       std::optional<std::uint16_t> local_port = {});

class TcpListener {
 public:
  // Binds and listens on an /ip4 or /ip6 address; port 0 picks a free port.
  static TcpResult<std::unique_ptr<TcpListener>> listen(boost::asio::any_io_executor executor,
                                                        const Multiaddr& address, TcpConfig config = {});

  boost::asio::awaitable<TcpResult<std::unique_ptr<TcpStream>>> accept();
  // The bound address, with the actual port.
  [[nodiscard]] Multiaddr local_address() const { return local_; }
  // Stops listening; a pending accept fails with `Closed`.
  void close();

 private:
  TcpListener(boost::asio::ip::tcp::acceptor acceptor, TcpConfig config);
  boost::asio::ip::tcp::acceptor acceptor_;
  TcpConfig config_;
  Multiaddr local_;
};

}  // namespace libp2p
