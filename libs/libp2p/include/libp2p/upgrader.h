#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "libp2p/keys.h"
#include "libp2p/multiaddr.h"
#include "libp2p/peer_id.h"
#include "libp2p/stream.h"
#include "libp2p/tcp.h"
#include "libp2p/transport.h"
#include "libp2p/yamux.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/result.h"

namespace libp2p {

struct UpgradeError {
  enum class Kind {
    Transport,    // dialling failed; detail: the transport's text
    Negotiation,  // multistream-select failed; detail: its text
    Security,     // the Noise handshake failed; detail: its text
    TimedOut,     // the upgrade did not finish within its bound
  };
  Kind kind;
  std::string detail;

  [[nodiscard]] std::string to_string() const;
  friend bool operator==(const UpgradeError&, const UpgradeError&) = default;
};

template <class T>
using UpgradeResult = platform::Result<T, UpgradeError>;

struct UpgraderConfig {
  // Bound on the whole upgrade of one connection (negotiation, handshake, negotiation again), and
  // on the negotiation of each inbound stream of the connection.
  // For a dial the bound also covers the transport's own work (TCP connect, TLS, WebSocket
  // handshake); for an accepted connection, the transport handshakes after the accept.
  std::chrono::steady_clock::duration timeout = std::chrono::seconds(5);
  YamuxConfig yamux;
  // Time source of the bound; null means the Yamux clock, or real time when that is null too.
  std::shared_ptr<platform::Clock> clock;
};

enum class Direction { Outbound, Inbound };

struct NegotiatedStream {
  StreamPtr stream;
  std::string protocol;
};

// A connection that is authenticated (Noise) and multiplexed (Yamux).
class Connection {
 public:
  Connection(std::shared_ptr<YamuxSession> session, PeerId remote_peer, PublicKey remote_key, Multiaddr local_address,
             Multiaddr remote_address, Direction direction,
             std::chrono::steady_clock::duration negotiation_timeout = std::chrono::seconds(5));
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  [[nodiscard]] const PeerId& remote_peer() const { return remote_peer_; }
  [[nodiscard]] const PublicKey& remote_public_key() const { return remote_key_; }
  [[nodiscard]] const Multiaddr& local_address() const { return local_address_; }
  [[nodiscard]] const Multiaddr& remote_address() const { return remote_address_; }
  [[nodiscard]] Direction direction() const { return direction_; }
  [[nodiscard]] YamuxSession& session() { return *session_; }
  [[nodiscard]] bool is_closed() const { return session_->is_closed(); }

  boost::asio::awaitable<YamuxResult<StreamPtr>> open_stream() { return session_->open_stream(); }
  boost::asio::awaitable<YamuxResult<StreamPtr>> accept_stream() { return session_->accept_stream(); }

  // Opens a stream and negotiates the first of `protocols` that the peer supports.
  boost::asio::awaitable<platform::Result<NegotiatedStream>> open_protocol_stream(std::span<const std::string> protocols);
  // Returns the next inbound stream on which one of `supported` was negotiated. Inbound streams
  // are negotiated concurrently from the first call on, each within the negotiation time-out, so
  // one silent stream holds up no other; a stream whose negotiation fails or times out is reset
  // and skipped. Fails only once the connection takes no more streams. Calls must use the same
  // `supported` list; the latest one applies to streams negotiated after it.
  boost::asio::awaitable<platform::Result<NegotiatedStream>> accept_protocol_stream(
      std::span<const std::string> supported);

  void close() { session_->close(); }
  // Completes once the session and the negotiations of inbound streams have ended, so that no task
  // of the connection outlives it: after `close`, or once the connection failed.
  boost::asio::awaitable<void> join();

  struct Inbound;

 private:
  std::shared_ptr<YamuxSession> session_;
  std::shared_ptr<Inbound> inbound_;
  PeerId remote_peer_;
  PublicKey remote_key_;
  Multiaddr local_address_;
  Multiaddr remote_address_;
  Direction direction_;
};

// Upgrades a raw connection we dialled: negotiates "/noise", runs the handshake as initiator
// (failing unless the peer is `expected_peer`, when given), then negotiates "/yamux/1.0.0".
boost::asio::awaitable<UpgradeResult<std::shared_ptr<Connection>>> upgrade_outbound(
    RawConnection raw, Keypair identity, std::optional<PeerId> expected_peer, UpgraderConfig config = {});
boost::asio::awaitable<UpgradeResult<std::shared_ptr<Connection>>> upgrade_outbound(
    std::unique_ptr<TcpStream> raw, Keypair identity, std::optional<PeerId> expected_peer, UpgraderConfig config = {});

// Upgrades a raw connection we accepted, as the responder.
boost::asio::awaitable<UpgradeResult<std::shared_ptr<Connection>>> upgrade_inbound(RawConnection raw, Keypair identity,
                                                                                   UpgraderConfig config = {});
boost::asio::awaitable<UpgradeResult<std::shared_ptr<Connection>>> upgrade_inbound(std::unique_ptr<TcpStream> raw,
                                                                                   Keypair identity,
                                                                                   UpgraderConfig config = {});
// Runs the accepted connection's transport handshakes, then upgrades it, all within one bound.
boost::asio::awaitable<UpgradeResult<std::shared_ptr<Connection>>> upgrade_inbound(PendingConnection pending,
                                                                                   Keypair identity,
                                                                                   UpgraderConfig config = {});

// Dials a multiaddress over `transport` and upgrades the connection, all within the upgrade's
// bound. A trailing /p2p/<id> names the peer we expect; `expected_peer` overrides it.
boost::asio::awaitable<UpgradeResult<std::shared_ptr<Connection>>> dial(std::shared_ptr<Transport> transport,
                                                                        boost::asio::any_io_executor executor,
                                                                        Multiaddr address, Keypair identity,
                                                                        std::optional<PeerId> expected_peer = std::nullopt,
                                                                        UpgraderConfig config = {});
// The same over plain TCP.
boost::asio::awaitable<UpgradeResult<std::shared_ptr<Connection>>> dial(boost::asio::any_io_executor executor,
                                                                        Multiaddr address, Keypair identity,
                                                                        std::optional<PeerId> expected_peer = std::nullopt,
                                                                        UpgraderConfig config = {});

// A raw transport with the upgrade of its connections: what it yields is authenticated (the peer's
// id) and multiplexed.
class UpgradedTransport {
 public:
  UpgradedTransport(std::shared_ptr<Transport> raw, Keypair identity, UpgraderConfig config = {})
      : raw_(std::move(raw)), identity_(std::move(identity)), config_(std::move(config)) {}

  [[nodiscard]] const std::shared_ptr<Transport>& raw() const { return raw_; }
  [[nodiscard]] const Keypair& identity() const { return identity_; }
  [[nodiscard]] const UpgraderConfig& config() const { return config_; }

  boost::asio::awaitable<UpgradeResult<std::shared_ptr<Connection>>> dial(
      boost::asio::any_io_executor executor, Multiaddr address, std::optional<PeerId> expected_peer = std::nullopt) {
    return libp2p::dial(raw_, std::move(executor), std::move(address), identity_, std::move(expected_peer), config_);
  }
  TransportResult<std::unique_ptr<Listener>> listen(boost::asio::any_io_executor executor, const Multiaddr& address) {
    return raw_->listen(std::move(executor), address);
  }
  boost::asio::awaitable<UpgradeResult<std::shared_ptr<Connection>>> upgrade(PendingConnection pending) {
    return upgrade_inbound(std::move(pending), identity_, config_);
  }

 private:
  std::shared_ptr<Transport> raw_;
  Keypair identity_;
  UpgraderConfig config_;
};

}  // namespace libp2p
