#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "libp2p/allow_list.h"
#include "libp2p/identify.h"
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
  // NOT BUILT YET: the `KadBehaviour` case (Kademlia's event) belongs here,
  // between the discover and ping cases; it comes with the Kademlia member.
  struct Ping {
    libp2p::ping::Event event;
  };
  // The allow list's event type, which has no value.
  using Void = libp2p::Void;

  std::variant<Identify, RequestResponseTransport, RequestResponseDiscover, Ping, Void> value;

  [[nodiscard]] std::string_view case_name() const;
};

struct ComposedBehaviourConfig {
  libp2p::identify::Config identify;
  libp2p::request_response::Config request_response;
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

  // Member order matters: address sources are consulted in it (identify's
  // cache, then the request-response address books) and polls start at the
  // first member every time.
  libp2p::identify::Behaviour identify;
  TransportRequestResponse request_response_transport;
  DiscoverRequestResponse request_response_discover;
  // NOT BUILT YET: member 4, `kad_behaviour` (Kademlia on "/vzk/kad/0.1.0"),
  // joins here; it is informed, asked for addresses and polled after the
  // discover member and before the allow list.
  std::optional<libp2p::allow_list::Behaviour> allow_list;  // absent: every peer is admitted
  libp2p::ping::Behaviour ping;

  void on_swarm_event(const libp2p::SwarmEvent &event);
  std::optional<ComposedEvent> poll();
  void set_notifier(platform::Notifier notifier);
};

}  // namespace p2p_transport
