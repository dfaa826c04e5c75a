#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "libp2p/keys.h"
#include "libp2p/multiaddr.h"
#include "libp2p/peer_id.h"
#include "libp2p/tcp.h"
#include "libp2p/transport.h"
#include "libp2p/upgrader.h"
#include "platform/clock.h"
#include "platform/notifier.h"
#include "platform/result.h"

namespace libp2p {

using ConnectionId = std::uint64_t;
using ListenerId = std::uint64_t;

// Which side opened a connection, and where the other side is.
struct ConnectedPoint {
  Direction direction;
  Multiaddr remote_address;
  friend bool operator==(const ConnectedPoint &, const ConnectedPoint &) = default;
};

enum class DialCondition {
  Disconnected,  // dial only when no connection to the peer exists
  // ... and no dial to it is under way either: the caller then waits for that dial's outcome
  // (ConnectionEstablished or OutgoingConnectionError) instead of opening another connection.
  DisconnectedAndNotDialing,
  Always,
};

struct DialOpts {
  std::optional<PeerId> peer;
  std::vector<Multiaddr> addresses;
  DialCondition condition = DialCondition::Disconnected;
};

struct DialError {
  enum class Kind {
    NoAddresses,     // neither the caller nor any address source knows where the
                     // peer is
    ConditionFalse,  // the dial condition ruled the dial out (already connected, or dialing)
    Denied,          // the connection gate refused the peer
    LocalPeerId,     // the peer is ourselves
    Transport,       // every address failed; detail: each address with its failure
    Aborted,         // the swarm was shut down
  };
  Kind kind;
  std::string detail;

  [[nodiscard]] std::string to_string() const;
  friend bool operator==(const DialError &, const DialError &) = default;
};

struct ConnectionEstablished {
  PeerId peer;
  ConnectionId connection;
  ConnectedPoint endpoint;
};
struct ConnectionClosed {
  PeerId peer;
  ConnectionId connection;
  ConnectedPoint endpoint;
};
struct OutgoingConnectionError {
  std::optional<PeerId> peer;
  DialError error;
};
struct IncomingConnectionError {
  Multiaddr remote_address;
  std::string error;
};
struct NewListenAddr {
  ListenerId listener;
  Multiaddr address;
};
struct ListenerClosed {
  ListenerId listener;
  std::string reason;
};
struct Dialing {
  std::optional<PeerId> peer;
};

using SwarmEvent = std::variant<ConnectionEstablished, ConnectionClosed, OutgoingConnectionError,
                                IncomingConnectionError, NewListenAddr, ListenerClosed, Dialing>;

// A stream the remote side opened, with the protocol negotiated on it.
struct InboundStream {
  PeerId peer;
  ConnectionId connection;
  std::string protocol;
  StreamPtr stream;
};

// Bounds on connections that others open to us: those still in their handshake, those
// established, and those of one peer. A connection past the first two is closed at once (reported
// as an `IncomingConnectionError`); past the third, the peer's oldest inbound connection is closed
// instead, so that a peer back under the same identity is not locked out by connections it left
// behind. Connections we dial are not counted. A cluster holds a handful
// of connections to a client; these leave room for many clusters at once.
inline constexpr std::size_t kMaxPendingIncoming = 32;
inline constexpr std::size_t kMaxIncoming = 128;
inline constexpr std::size_t kMaxIncomingPerPeer = 4;

struct SwarmConfig {
  UpgraderConfig upgrader;
  TcpConfig tcp;
  // Raw connections for dials and listeners; null means plain TCP with `tcp`.
  std::shared_ptr<Transport> transport;
  // A connection without any open stream for this long is closed.
  std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(3600);
  // Events queued for the consumer; a task with an event beyond this waits
  // until one is taken.
  std::size_t event_capacity = 64;
  // Time source of every timer; null means real time.
  std::shared_ptr<platform::Clock> clock;
  std::size_t max_pending_incoming = kMaxPendingIncoming;
  std::size_t max_incoming = kMaxIncoming;
  std::size_t max_incoming_per_peer = kMaxIncomingPerPeer;
};

// Owns the listeners and the connections of the local peer. Its state may be
// reached from any thread; its work runs on the executor it was made with.
//
// Events are never dropped: a connection or dial task with an event waits while
// the consumer is behind, so a slow consumer holds the network back instead of
// losing what happened.
class Swarm {
 public:
  using InboundHandler = std::function<void(InboundStream)>;
  // Addresses known for a peer elsewhere (identify's cache, request-response
  // address books...).
  using AddressSource = std::function<std::vector<Multiaddr>(const PeerId &)>;
  // Whether a connection with a peer may exist; asked before dialling a known
  // peer and once the handshake has told the peer of any connection.
  using ConnectionGate = std::function<bool(const PeerId &)>;

  static std::shared_ptr<Swarm> create(boost::asio::any_io_executor executor, Keypair identity,
                                       SwarmConfig config = {});
  ~Swarm();
  Swarm(const Swarm &) = delete;
  Swarm &operator=(const Swarm &) = delete;

  [[nodiscard]] const PeerId &local_peer_id() const;
  [[nodiscard]] const Keypair &identity() const;
  [[nodiscard]] platform::Clock &clock() const;
  [[nodiscard]] std::shared_ptr<platform::Clock> shared_clock() const;
  [[nodiscard]] boost::asio::any_io_executor get_executor() const;

  // Serves `protocol` on inbound streams of every connection made from now on,
  // dialled or accepted. Streams of a protocol that does not keep its
  // connection alive (ping, identify) leave the idle time-out running.
  void set_inbound_handler(std::string protocol, InboundHandler handler, bool keeps_alive = true);
  // The protocols served on inbound streams, in the order they were set.
  [[nodiscard]] std::vector<std::string> inbound_protocols() const;
  void add_address_source(AddressSource source);
  // Told of each connection that ended, as soon as it ends, so that work tied
  // to it can stop even while nobody takes the swarm's events.
  void add_closed_hook(std::function<void(ConnectionId)> hook);
  void add_connection_gate(ConnectionGate gate);

  // Starts listening; the bound address is reported as `NewListenAddr`.
  TransportResult<ListenerId> listen(const Multiaddr &address);
  [[nodiscard]] std::vector<Multiaddr> listen_addresses() const;

  // Starts a dial and returns at once; its outcome arrives as an event.
  // Addresses given here are tried before those of the address sources.
  platform::Result<void, DialError> dial(DialOpts opts);

  [[nodiscard]] bool is_connected(const PeerId &peer) const;
  // A dial to `peer` has started and not yet ended in a registered connection or a failure.
  [[nodiscard]] bool is_dialing(const PeerId &peer) const;
  [[nodiscard]] std::vector<PeerId> connected_peers() const;
  // The remote address of each open connection to `peer`.
  [[nodiscard]] std::vector<ConnectedPoint> connections_to(const PeerId &peer) const;
  [[nodiscard]] std::optional<std::shared_ptr<Connection>> connection(ConnectionId id) const;
  // Closes every connection to `peer`; returns whether there was one.
  bool close_connections(const PeerId &peer);

  void add_external_address(const Multiaddr &address);
  void remove_external_address(const Multiaddr &address);
  [[nodiscard]] std::vector<Multiaddr> external_addresses() const;

  // Opens a stream on an existing connection to `peer` and negotiates the first
  // of `protocols` the peer supports. Fails when no connection exists.
  boost::asio::awaitable<platform::Result<NegotiatedStream>> open_stream(PeerId peer,
                                                                         std::vector<std::string> protocols,
                                                                         bool keeps_alive = true);
  // The same on one given connection.
  boost::asio::awaitable<platform::Result<NegotiatedStream>> open_stream_on(ConnectionId connection,
                                                                            std::vector<std::string> protocols,
                                                                            bool keeps_alive = true);

  // The next event, if one is queued. Never waits.
  std::optional<SwarmEvent> poll_event();
  // Poked whenever an event is queued, so that a select can wait on the swarm
  // beside other sources.
  void set_event_notifier(platform::Notifier notifier);
  // Waits for the next event; nothing once the swarm has shut down and every
  // event was taken.
  boost::asio::awaitable<std::optional<SwarmEvent>> next_event();

  // Closes listeners and connections and aborts dials. Tasks end on their own.
  void shutdown();
  // Shuts down, drops the events nobody took and waits until every task of the swarm has ended,
  // those of its connections' sessions included.
  // Called by the one consumer of the events, once it is done with them.
  boost::asio::awaitable<void> join();

  struct Impl;

 private:
  explicit Swarm(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace libp2p
