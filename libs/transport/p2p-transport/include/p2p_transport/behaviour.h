#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "libp2p/allow_list.h"
#include "libp2p/identify.h"
#include "libp2p/kad.h"
#include "libp2p/network_behaviour.h"
#include "libp2p/ping.h"
#include "libp2p/request_response.h"
#include "libp2p/swarm.h"
#include "p2p_transport/discover_message_codec.h"
#include "p2p_transport/transport_message_codec.h"
#include "platform/notifier.h"

namespace p2p_transport {

using TransportRequestResponse = libp2p::request_response::Behaviour<TransportMessageCodec>;
using DiscoverRequestResponse = libp2p::request_response::Behaviour<DiscoverMessageCodec>;

// The one event type of the transport's swarm behaviour; cases in declaration
// order.
struct ComposedEvent {
  struct Identify {
    std::unique_ptr<libp2p::identify::Behaviour::Event> event;
  };
  struct RequestResponseTransport {
    TransportRequestResponse::Event event;
  };
  struct RequestResponseDiscover {
    DiscoverRequestResponse::Event event;
  };
  struct KadBehaviour {
    libp2p::kad::KademliaEvent event;
  };
  struct Ping {
    libp2p::ping::Event event;
  };
  // The allow list's event type, which has no value.
  using Void = libp2p::Void;

  std::variant<Identify, RequestResponseTransport, RequestResponseDiscover, KadBehaviour, Ping, Void> value;

  [[nodiscard]] std::string_view case_name() const;
};

struct ComposedBehaviourConfig {
  libp2p::identify::Config identify;
  libp2p::request_response::Config request_response;
  libp2p::kad::KademliaConfig kad;
  libp2p::ping::Config ping;
  // Only with a whitelist: an allow list that admits no peer until told.
  bool with_allow_list = false;
};

// The transport's swarm behaviour: its members side by side, asked, informed
// and polled in member order.
class ComposedBehaviour {
 public:
  using Event = ComposedEvent;

  ComposedBehaviour(std::shared_ptr<libp2p::Swarm> swarm, ComposedBehaviourConfig config);
  ~ComposedBehaviour();
  ComposedBehaviour(const ComposedBehaviour &) = delete;
  ComposedBehaviour &operator=(const ComposedBehaviour &) = delete;

  // Member order matters: address sources are consulted in it (identify's
  // cache, then the request-response address books) and polls start at the
  // first member every time.
  libp2p::identify::Behaviour identify;
  TransportRequestResponse request_response_transport;
  DiscoverRequestResponse request_response_discover;
  // Shared because its timers and stream tasks hold it; identify's news of a
  // peer's protocols is passed on to it, so a peer enters the routing table
  // only once it says it speaks the Kademlia protocol.
  std::shared_ptr<libp2p::kad::Kademlia> kad_behaviour;
  std::optional<libp2p::allow_list::Behaviour> allow_list;  // absent: every peer is admitted
  libp2p::ping::Behaviour ping;

  void on_swarm_event(const libp2p::SwarmEvent &event);
  std::optional<ComposedEvent> poll();
  void set_notifier(platform::Notifier notifier);
  // Ends Kademlia's queries and its timer task; call it while the executor still runs, since
  // that task holds Kademlia until it sees the end.
  void shutdown();
  // Shuts down, drops the events not taken and waits until every task of every member has ended.
  // Tasks on a connection end with it, so the swarm is shut down first.
  boost::asio::awaitable<void> join();
};

}  // namespace p2p_transport
