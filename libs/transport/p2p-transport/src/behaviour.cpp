/*
 * Joins the node's protocol behaviours over one shared swarm. Swarm events are passed to the
 * members one by one, and what the members produce comes back through poll, a single event per
 * call, wrapped in a ComposedEvent. Draining them takes repeated calls until poll returns nullopt.
 * The allow list is optional, so its uses are guarded.
 */
#include "p2p_transport/behaviour.h"

namespace p2p_transport {

std::string_view ComposedEvent::case_name() const {
  // Indexed by the variant's position, so the order must follow the alternatives of `value`, and a
  // new alternative needs its name here.
  static constexpr std::string_view kNames[] = {"Identify", "RequestResponseTransport", "RequestResponseDiscover",
                                                "KadBehaviour",            "Ping",
                                                "Void"};
  return kNames[value.index()];
}

ComposedBehaviour::ComposedBehaviour(std::shared_ptr<libp2p::Swarm> swarm, ComposedBehaviourConfig config)
    : identify(swarm, std::move(config.identify)),
      request_response_transport(
          swarm, {{TransportMessageProtocol{}, libp2p::request_response::ProtocolSupport::Full}},
          config.request_response),
      request_response_discover(swarm, {{DiscoverMessageProtocol{}, libp2p::request_response::ProtocolSupport::Full}},
                                config.request_response),
      kad_behaviour(libp2p::kad::Kademlia::create(swarm, std::move(config.kad))),
      ping(swarm, config.ping) {
  // Made after the ping member; ping adds neither a gate nor an address source,
  // so the swarm's hooks still run in member order.
  if (config.with_allow_list) allow_list.emplace(swarm);
}

ComposedBehaviour::~ComposedBehaviour() { shutdown(); }

// Reached from both join and the destructor, so the Kademlia shutdown must bear being called more
// than once.
void ComposedBehaviour::shutdown() { kad_behaviour->shutdown(); }

// Uses the members across suspensions, so this object must outlive the coroutine.
boost::asio::awaitable<void> ComposedBehaviour::join() {
  shutdown();
  co_await identify.join();
  co_await request_response_transport.join();
  co_await request_response_discover.join();
  co_await kad_behaviour->join();
  co_await ping.join();
}

void ComposedBehaviour::on_swarm_event(const libp2p::SwarmEvent &event) {
  identify.on_swarm_event(event);
  request_response_transport.on_swarm_event(event);
  request_response_discover.on_swarm_event(event);
  kad_behaviour->on_swarm_event(event);
  if (allow_list) allow_list->on_swarm_event(event);
  ping.on_swarm_event(event);
}

std::optional<ComposedEvent> ComposedBehaviour::poll() {
  // Members are asked in a fixed order, and a later one is reached only when those before it have
  // nothing.
  if (auto e = identify.poll()) {
    // Kademlia learns the peer's protocols from the identify report; this has to come before the
    // event is moved out below.
    if (const auto *received = std::get_if<libp2p::identify::Received>(&*e)) {
      kad_behaviour->on_peer_protocols(received->peer, received->info.protocols);
    }
    return ComposedEvent{
        ComposedEvent::Identify{std::make_unique<libp2p::identify::Behaviour::Event>(std::move(*e))}};
  }
  if (auto e = request_response_transport.poll()) {
    return ComposedEvent{ComposedEvent::RequestResponseTransport{std::move(*e)}};
  }
  if (auto e = request_response_discover.poll()) {
    return ComposedEvent{ComposedEvent::RequestResponseDiscover{std::move(*e)}};
  }
  if (auto e = kad_behaviour->poll_event()) return ComposedEvent{ComposedEvent::KadBehaviour{std::move(*e)}};
  if (allow_list) {
    if (auto e = allow_list->poll()) return ComposedEvent{*e};
  }
  if (auto e = ping.poll()) return ComposedEvent{ComposedEvent::Ping{std::move(*e)}};
  return std::nullopt;
}

void ComposedBehaviour::set_notifier(platform::Notifier notifier) {
  identify.set_notifier(notifier);
  request_response_transport.set_notifier(notifier);
  request_response_discover.set_notifier(notifier);
  kad_behaviour->set_event_notifier(notifier);
  if (allow_list) allow_list->set_notifier(notifier);
  // Stays last because it gives the notifier away, which the calls above still need.
  ping.set_notifier(std::move(notifier));
}

}  // namespace p2p_transport
