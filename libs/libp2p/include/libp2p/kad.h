#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "libp2p/kad_message.h"
#include "libp2p/kad_routing_table.h"
#include "libp2p/kad_store.h"
#include "libp2p/swarm.h"
#include "platform/notifier.h"
#include "platform/result.h"

// Kademlia as a behaviour of the swarm: routing table, iterative queries and an in-memory store.
namespace libp2p::kad {

using QueryId = std::uint64_t;

enum class Mode {
  Client,  // queries only; inbound streams of the protocol are refused and it is not advertised
  Server,  // also answers other peers' requests
};

struct KademliaConfig {
  std::string protocol = "/ipfs/kad/1.0.0";
  Mode mode = Mode::Server;
  std::size_t k = 20;
  std::size_t alpha = 3;
  std::chrono::steady_clock::duration query_timeout = std::chrono::seconds(60);
  // An inbound stream that brings no new request for this long is closed.
  std::chrono::steady_clock::duration inbound_idle_timeout = std::chrono::seconds(10);
  std::size_t max_message_size = kMaxMessageSize;
  std::chrono::steady_clock::duration pending_entry_timeout = std::chrono::seconds(60);
  std::chrono::steady_clock::duration provider_republish_interval = std::chrono::hours(12);
  // Peers whose addresses are remembered from responses, beyond the routing table.
  std::size_t address_book_capacity = 1024;
  StoreConfig store;
};

struct ProgressStep {
  std::size_t count = 1;
  bool last = true;
};

struct GetClosestPeersOk {
  std::vector<std::uint8_t> key;
  std::vector<KadPeer> peers;
};
struct GetClosestPeersTimeout {
  std::vector<std::uint8_t> key;
  std::vector<KadPeer> peers;
};
struct ProvidersFound {
  std::vector<std::uint8_t> key;
  std::vector<PeerId> providers;
};
struct NoMoreProviders {
  std::vector<PeerId> closest_peers;
};
struct GetProvidersTimeout {
  std::vector<std::uint8_t> key;
  std::vector<PeerId> closest_peers;
};
struct StartProvidingOk {
  std::vector<std::uint8_t> key;
};
struct StartProvidingTimeout {
  std::vector<std::uint8_t> key;
};
struct RepublishProviderOk {
  std::vector<std::uint8_t> key;
};
struct RepublishProviderTimeout {
  std::vector<std::uint8_t> key;
};
struct BootstrapOk {
  PeerId peer;
  std::size_t num_remaining = 0;
};
struct BootstrapTimeout {
  PeerId peer;
  std::size_t num_remaining = 0;
};

using QueryResult =
    std::variant<GetClosestPeersOk, GetClosestPeersTimeout, ProvidersFound, NoMoreProviders, GetProvidersTimeout,
                 StartProvidingOk, StartProvidingTimeout, RepublishProviderOk, RepublishProviderTimeout, BootstrapOk,
                 BootstrapTimeout>;

// Requests a query has sent so far and how they ended.
struct QueryStats {
  std::size_t requests = 0;
  std::size_t successes = 0;
  std::size_t failures = 0;
};

struct OutboundQueryProgressed {
  QueryId id;
  QueryResult result;
  ProgressStep step;
  QueryStats stats;
};
struct RoutingUpdated {
  PeerId peer;
  std::vector<Multiaddr> addresses;
  bool is_new_peer = true;
  std::optional<PeerId> old_peer;
};
// A peer that speaks the protocol but for which no address is known.
struct UnroutablePeer {
  PeerId peer;
};
// A peer's request that we answered (or, for ADD_PROVIDER and PUT_VALUE, took).
struct InboundRequest {
  PeerId peer;
  MessageType type;
};

using KademliaEvent = std::variant<OutboundQueryProgressed, RoutingUpdated, UnroutablePeer, InboundRequest>;

enum class BootstrapError { NoKnownPeers };
std::string_view to_string(BootstrapError e);

class Kademlia;

// A running query, to end it early.
class QueryRef {
 public:
  [[nodiscard]] QueryId id() const { return id_; }
  // Ends the query: it reports its final step with what it has and nothing after.
  void finish();

 private:
  friend class Kademlia;
  QueryRef(std::weak_ptr<void> owner, QueryId id) : owner_(std::move(owner)), id_(id) {}
  std::weak_ptr<void> owner_;
  QueryId id_;
};

// Its state may be reached from any thread; network work runs on the swarm's executor and every
// timer on the swarm's clock. The owner hands it every swarm event (`on_swarm_event`) and what
// identify learns of a peer's protocols (`on_peer_protocols`), and takes its events with
// `poll_event`.
class Kademlia {
 public:
  // Registers the inbound handler (server mode only) and the address source with the swarm, so it
  // must be made before the swarm listens or dials.
  static std::shared_ptr<Kademlia> create(std::shared_ptr<Swarm> swarm, KademliaConfig config);
  ~Kademlia();
  Kademlia(const Kademlia&) = delete;
  Kademlia& operator=(const Kademlia&) = delete;

  [[nodiscard]] Mode mode() const;
  [[nodiscard]] const std::string& protocol() const;

  RoutingOutcome add_address(const PeerId& peer, const Multiaddr& address);
  // Dropping a peer's last address drops its entry.
  void remove_address(const PeerId& peer, const Multiaddr& address);
  void remove_peer(const PeerId& peer);
  [[nodiscard]] std::optional<RoutingEntry> routing_entry(const PeerId& peer) const;
  [[nodiscard]] std::size_t routing_table_size() const;
  // The routing table's addresses of a peer, then those remembered from responses.
  [[nodiscard]] std::vector<Multiaddr> addresses_of(const PeerId& peer) const;

  platform::Result<QueryId, BootstrapError> bootstrap();
  QueryId get_closest_peers(std::vector<std::uint8_t> key);
  QueryId get_providers(std::vector<std::uint8_t> key);
  // Stores our provider record at once (a refusal of the store is returned), then announces it
  // to the closest peers of the key.
  platform::Result<QueryId, StoreError> start_providing(std::vector<std::uint8_t> key);
  void stop_providing(std::span<const std::uint8_t> key);
  [[nodiscard]] std::optional<QueryRef> query(QueryId id);

  // The providers of `key` the local store holds (our own record included).
  [[nodiscard]] std::vector<ProviderRecord> stored_providers(std::span<const std::uint8_t> key) const;
  [[nodiscard]] std::optional<StoredRecord> stored_record(std::span<const std::uint8_t> key) const;

  void on_swarm_event(const SwarmEvent& event);
  void on_peer_protocols(const PeerId& peer, std::span<const std::string> protocols);

  std::optional<KademliaEvent> poll_event();
  void set_event_notifier(platform::Notifier notifier);

  // Ends every query without reporting it and stops the timers.
  void shutdown();
  // Shuts down and waits until every task of this behaviour has ended. Inbound streams end with
  // their connections, so the swarm is shut down first.
  boost::asio::awaitable<void> join();

  struct Impl;

 private:
  explicit Kademlia(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace libp2p::kad
