#pragma once

#include <optional>
#include <variant>

#include "libp2p/swarm.h"
#include "platform/notifier.h"

namespace libp2p {

// What a protocol behaviour beside the swarm offers its driver: it sees every
// swarm event, reports its own events when polled, and pokes a notifier when
// it has one ready.
template <class B>
concept NetworkBehaviour = requires(B &b, const SwarmEvent &e, platform::Notifier n) {
  typename B::Event;
  b.on_swarm_event(e);
  { b.poll() } -> std::same_as<std::optional<typename B::Event>>;
  b.set_notifier(n);
};

// The event of a behaviour that never reports anything: no value exists.
struct Void {
  Void() = delete;
};

template <class Event>
using SwarmOrBehaviourEvent = std::variant<SwarmEvent, Event>;

// One step of the driver: the behaviour's next event, or else the swarm's next
// event after the behaviour has seen it. Never waits.
template <NetworkBehaviour B>
std::optional<SwarmOrBehaviourEvent<typename B::Event>> poll_next(Swarm &swarm, B &behaviour) {
  if (auto ev = behaviour.poll()) return SwarmOrBehaviourEvent<typename B::Event>(std::in_place_index<1>, std::move(*ev));
  if (auto ev = swarm.poll_event()) {
    behaviour.on_swarm_event(*ev);
    return SwarmOrBehaviourEvent<typename B::Event>(std::in_place_index<0>, std::move(*ev));
  }
  return std::nullopt;
}

}  // namespace libp2p
