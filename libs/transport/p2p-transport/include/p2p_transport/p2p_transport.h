#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "actask/ac_task.h"
#include "actask/errors.h"
#include "actask/run_loop.h"
#include "actask/runner.h"
#include "actask/task_handler.h"
#include "actask/task_sender.h"
#include "discovery/error.h"
#include "discovery/msg.h"
#include "discovery/schedule_node_discovery.h"
#include "libp2p/multiaddr.h"
#include "libp2p/network_behaviour.h"
#include "libp2p/peer_id.h"
#include "libp2p/swarm.h"
#include "p2p_transport/behaviour.h"
#include "p2p_transport/connection_mode.h"
#include "p2p_transport/metrics.h"
#include "p2p_transport/node_discovery_mode.h"
#include "p2p_transport/p2p_peer_type.h"
#include "p2p_transport/private_key.h"
#include "p2p_transport/request_connect_error.h"
#include "p2p_transport/swarm_stack.h"
#include "p2p_transport/wss_config.h"
#include "platform/error.h"
#include "platform/lru_cache.h"
#include "platform/queue.h"
#include "platform/result.h"
#include "transport_provider/receive_transport_message.h"
#include "transport_provider/send_transport_message.h"

namespace p2p_transport {

class P2PTransport;

// The answer to a send: the peer took the message, or why not.
using SendAnswer = platform::Result<void, platform::Error>;
using DiscoveryQuery = discovery::msg::Query<std::string>;
using DiscoveryQueryAll = discovery::msg::QueryAll<std::string>;
using QueryAllAnswer = DiscoveryQueryAll::Response;
using QueryAnswer = platform::Result<std::vector<std::uint8_t>, discovery::error::QueryFailure>;
using RegisterAnswer = platform::Result<void, discovery::error::RegistrationFailure>;
using UnRegisterAnswer = platform::Result<void, discovery::error::UnRegistrationFailure>;
using DiscoveryRegister = discovery::msg::Register<std::string, std::vector<std::uint8_t>>;
using DiscoveryUnRegister = discovery::msg::UnRegister<std::string>;
// Uniform 64-bit draws behind every random choice of discovery.
using RandomSource = std::function<std::uint64_t()>;

}  // namespace p2p_transport

template <>
struct actask::response_of<transport_provider::SendTransportMessage> {
  using type = p2p_transport::SendAnswer;
};

namespace p2p_transport {

// One swarm step as the actor sees it: a connection-level event or a behaviour event.
using TransportSwarmEvent = libp2p::SwarmOrBehaviourEvent<ComposedEvent>;

// The node-discovery tick; the runner hands it to the actor directly, never through the queue.
struct NodeDiscoveryEvent {};

// Asks for every address the swarm listens on now.
struct ListenAddressesRequest {
  using Response = std::vector<libp2p::Multiaddr>;
};

// A request parked while it waits for the network, with the attempt count it was sent with.
template <class M, class R>
struct PendingRequest {
  M msg;
  actask::Reply<R> reply;
  std::uint64_t retries = 0;
};

// A `QueryAll` while its providers are gathered and then asked, all at once.
struct ProviderGathering {
  PendingRequest<DiscoveryQueryAll, QueryAllAnswer> request;
  std::vector<libp2p::PeerId> providers;
  std::vector<discovery::msg::ProviderAnswer> answers;  // one per provider asked
  std::size_t outstanding = 0;                            // fetches not yet ended
  bool grace_running = false;
};

// The end of a `QueryAll`'s gathering grace, sent by the actor to itself.
struct ProviderGatheringDue {
  libp2p::kad::QueryId id = 0;
};

enum class RequestConnectStatus { Dialing, Connected, NotWhitelisted };

inline constexpr std::uint64_t kSendRetryLimit = 20;
inline constexpr std::chrono::milliseconds kSendRetryStep{200};
inline constexpr std::chrono::milliseconds kNodeDiscoveryStep{2000};
inline constexpr std::chrono::milliseconds kQueryRetryStep{600};
inline constexpr std::size_t kObservedAddressCapacity = 128;
// Providers of a key asked at once by one `QueryAll`.
inline constexpr std::size_t kQueryAllProviderLimit = 20;
// Once a `QueryAll`'s lookup has found a provider, how long it goes on gathering others before they
// are asked (divided by the time scale): a silent peer on the lookup's path delays it no longer.
inline constexpr std::chrono::milliseconds kProviderGatheringGrace{2000};

// The delay before attempt `retries + 1`: `retries` steps, divided by the time scale (0 counts as 1).
platform::Clock::Duration retry_delay(std::chrono::milliseconds step, std::uint64_t retries, std::uint32_t time_scale);

struct MultiaddrHash {
  std::size_t operator()(const libp2p::Multiaddr& address) const;
};

struct SwarmAcTaskRunner;

class P2PTransportBuilder {
 public:
  P2PTransportBuilder() = default;

  P2PTransportBuilder ws_listen_addr(std::string address) &&;
  P2PTransportBuilder private_key(PrivateKey key) &&;
  P2PTransportBuilder bootnodes(std::vector<std::string> addresses) &&;
  P2PTransportBuilder handler(actask::TaskHandler<P2PTransport> handler) &&;
  P2PTransportBuilder transport_sender(platform::queue::Sender<transport_provider::ReceiveTransportMessage> sender) &&;
  P2PTransportBuilder whitelist(std::set<std::string> peer_ids) &&;
  P2PTransportBuilder connection_mode(ConnectionMode mode) &&;
  P2PTransportBuilder node_discovery_mode(NodeDiscoveryMode mode) &&;
  P2PTransportBuilder wss_config(WSSConfig config) &&;
  P2PTransportBuilder external_addresses(std::set<std::string> addresses) &&;
  P2PTransportBuilder peer_type(P2pPeerType type) &&;
  // Replaces the system's random source (tests give a seeded one).
  P2PTransportBuilder random_source(RandomSource source) &&;
  // Divides every retry delay (a cluster on loopback answers sooner); 1 by default.
  P2PTransportBuilder time_scale(std::uint32_t divisor) &&;

  // Validates, derives the key pair and builds the swarm; opens no socket.
  platform::Result<P2PTransport> build() &&;

 private:
  std::optional<std::string> ws_listen_addr_;
  std::optional<PrivateKey> private_key_;
  std::optional<std::vector<std::string>> bootnodes_;
  std::optional<actask::TaskHandler<P2PTransport>> handler_;
  std::optional<platform::queue::Sender<transport_provider::ReceiveTransportMessage>> transport_sender_;
  std::optional<std::set<std::string>> whitelist_;
  std::optional<ConnectionMode> connection_mode_;
  NodeDiscoveryMode node_discovery_mode_ = NodeDiscoveryMode::Disabled;
  WSSConfig wss_config_;
  std::optional<std::set<std::string>> external_addresses_;
  std::optional<P2pPeerType> peer_type_;
  RandomSource random_source_;
  std::uint32_t time_scale_ = 1;
};

// The transport actor: one swarm, its own handle, the hand-over channel to the router and the
// requests parked while they wait for the network. Everything runs on the actor's one task.
class P2PTransport {
 public:
  using Error = platform::Error;
  using Runner = SwarmAcTaskRunner;
  using HandleResult = platform::Result<void, Error>;
  using SendMessage = transport_provider::SendTransportMessage;

  static P2PTransportBuilder builder() { return P2PTransportBuilder(); }

  // Out of line: moving the record touches every field, and is compiled once.
  P2PTransport(P2PTransport&&) noexcept;
  P2PTransport& operator=(P2PTransport&&) noexcept;
  ~P2PTransport();

  // Hooks of the run loop.
  platform::Awaitable<HandleResult> start();
  platform::Awaitable<HandleResult> stop();
  // Ends the network before the actor dies, as the stop hook does.
  static platform::Awaitable<actask::OnError<P2PTransport>> on_error(P2PTransport self,
                                                                     actask::TaskError<P2PTransport> error);
  // Shuts the swarm and its behaviours down and waits until every task of theirs has ended, so
  // that nothing of the network outlives the actor.
  platform::Awaitable<void> close_network();
  actask::TaskSender<P2PTransport>& self_sender() { return handler.sender; }

  // Outbound sends, retried through the actor's own queue.
  platform::Awaitable<platform::Result<actask::RetryResponse<SendMessage, SendAnswer>, Error>> handle(
      SendMessage message, std::uint64_t retries, actask::Reply<SendAnswer> reply);
  platform::Awaitable<HandleResult> all_retries_failed(SendMessage message, actask::Reply<SendAnswer> reply);

  platform::Awaitable<HandleResult> handle(TransportSwarmEvent event);
  platform::Awaitable<HandleResult> handle(discovery::ScheduleNodeDiscovery message);
  platform::Awaitable<HandleResult> handle(NodeDiscoveryEvent event);
  platform::Awaitable<HandleResult> handle(ListenAddressesRequest request,
                                           actask::Reply<std::vector<libp2p::Multiaddr>> reply);

  // The one way of asking the swarm for a connection.
  platform::Result<RequestConnectStatus, RequestConnectError> request_connect(libp2p::DialOpts options);
  // Dials the bootnodes in random order, feeds Kademlia and bootstraps it.
  platform::Result<void, Error> register_node();
  platform::Result<void, Error> start_listening();
  platform::Awaitable<HandleResult> handle_request_response_transport_event(TransportRequestResponse::Event event);

  // Key/value discovery: a query finds a provider through Kademlia and fetches the value from it
  // over the discover protocol, retried through the actor's own queue.
  platform::Awaitable<platform::Result<actask::RetryResponse<DiscoveryQuery, QueryAnswer>, Error>> handle(
      DiscoveryQuery query, std::uint64_t retries, actask::Reply<QueryAnswer> reply);
  platform::Awaitable<HandleResult> all_retries_failed(DiscoveryQuery query, actask::Reply<QueryAnswer> reply);
  // The same for every provider found (up to `kQueryAllProviderLimit`) and every bootnode, asked in
  // parallel.
  platform::Awaitable<platform::Result<actask::RetryResponse<DiscoveryQueryAll, QueryAllAnswer>, Error>> handle(
      DiscoveryQueryAll query, std::uint64_t retries, actask::Reply<QueryAllAnswer> reply);
  platform::Awaitable<HandleResult> all_retries_failed(DiscoveryQueryAll query, actask::Reply<QueryAllAnswer> reply);
  platform::Awaitable<HandleResult> handle(ProviderGatheringDue due);
  platform::Awaitable<HandleResult> handle(DiscoveryRegister request, actask::Reply<RegisterAnswer> reply);
  platform::Awaitable<HandleResult> handle(DiscoveryUnRegister request, actask::Reply<UnRegisterAnswer> reply);
  // Handlers of the swarm's identify, discover and Kademlia events; none of them waits.
  HandleResult handle_request_response_discover_event(DiscoverRequestResponse::Event event);
  HandleResult handle_kademlia_event(libp2p::kad::KademliaEvent event);
  HandleResult handle_identify_event(libp2p::identify::Behaviour::Event event);

  // "P2PTransport<listen: {}>" or "P2PTransport<not listening, dialer client>".
  [[nodiscard]] std::string diagnostic() const;

  // The record; every handler reads and writes these fields.
  actask::TaskHandler<P2PTransport> handler;
  platform::queue::Sender<transport_provider::ReceiveTransportMessage> transport_sender;
  std::optional<libp2p::Multiaddr> ws_listen_address;
  std::shared_ptr<libp2p::Swarm> swarm;
  std::unique_ptr<ComposedBehaviour> behaviour;
  std::set<libp2p::PeerId> dialing_peers;
  std::unordered_map<libp2p::request_response::RequestId, PendingRequest<SendMessage, SendAnswer>>
      pending_request_transport;
  std::unordered_map<libp2p::kad::QueryId, PendingRequest<DiscoveryQuery, QueryAnswer>> pending_request_value_kad;
  std::unordered_map<libp2p::kad::QueryId, actask::Reply<RegisterAnswer>> pending_register_kad;
  std::unordered_map<libp2p::request_response::RequestId, PendingRequest<DiscoveryQuery, QueryAnswer>>
      pending_request_value_discover;
  // `QueryAll`s: by Kademlia lookup while their providers are gathered, then by gathering while
  // their fetches run, each fetch naming its gathering and its slot in the answers.
  std::unordered_map<libp2p::kad::QueryId, ProviderGathering> gathering_providers;
  std::map<std::uint64_t, ProviderGathering> fetching_from_providers;
  std::unordered_map<libp2p::request_response::RequestId, std::pair<std::uint64_t, std::size_t>> provider_fetches;
  std::uint64_t next_gathering = 1;
  std::vector<std::string> keys_to_provide;
  std::vector<libp2p::PeerId> node_discovery_targets;
  std::map<std::string, std::optional<libp2p::PeerId>> providers_cache;
  std::map<std::string, std::vector<std::uint8_t>> discovery_store;
  std::vector<libp2p::Multiaddr> bootnodes;
  std::optional<std::set<libp2p::PeerId>> whitelist;
  ConnectionMode connection_mode = ConnectionMode::dialer();
  std::optional<std::vector<libp2p::Multiaddr>> external_addresses;
  platform::LruCache<libp2p::Multiaddr, std::monostate, MultiaddrHash> observed_addresses{kObservedAddressCapacity};
  libp2p::PeerId peer_id;
  P2PMetricsCollector metrics;
  NodeDiscoveryMode node_discovery_mode = NodeDiscoveryMode::Disabled;
  P2pPeerType peer_type = P2pPeerType::Client;
  RandomSource random_source;
  std::uint32_t time_scale = 1;

 private:
  friend class P2PTransportBuilder;
  P2PTransport(actask::TaskHandler<P2PTransport> handler,
               platform::queue::Sender<transport_provider::ReceiveTransportMessage> transport_sender,
               libp2p::PeerId peer_id);
};

// Drives the swarm and the actor's mailbox from one loop; see `run`.
struct SwarmAcTaskRunner {
  // Biased, one item per pass: stop, then the (single) node-discovery tick, then the mailbox,
  // then the swarm. Handler failures are logged and the loop goes on.
  static platform::Awaitable<actask::RunResult<P2PTransport>> run(
      P2PTransport& transport, platform::queue::Receiver<actask::BoxedEnvelope<P2PTransport>>& messages,
      platform::queue::Receiver<actask::StopSignal>& stop, const std::string& id);
};

}  // namespace p2p_transport

// The actor's task (its run loop over the swarm and the mailbox) is compiled once, in the library:
// every program that spawns a transport shares it.
extern template void actask::rt::spawn<p2p_transport::P2PTransport>(
    actask::TaskHandlerReceiver<p2p_transport::P2PTransport> receiver, p2p_transport::P2PTransport actor);
