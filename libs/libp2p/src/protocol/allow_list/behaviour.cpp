/*
 * Limits a swarm to a set of allowed peers through a connection gate. The gate and the behaviour
 * share one mutex-guarded state, which the gate co-owns, so it can still run after the behaviour
 * is destroyed.
 */
#include <mutex>
#include <set>

#include "libp2p/allow_list.h"

namespace libp2p::allow_list {

struct Behaviour::State {
  mutable std::mutex mutex;
  std::set<PeerId> allowed;
  // Once the behaviour is gone its gate admits everyone again.
  bool active = true;
};

Behaviour::Behaviour(std::shared_ptr<Swarm> swarm) : swarm_(std::move(swarm)), state_(std::make_shared<State>()) {
  swarm_->add_connection_gate([state = state_](const PeerId &peer) {
    std::lock_guard lock(state->mutex);
    return !state->active || state->allowed.contains(peer);
  });
}

Behaviour::~Behaviour() {
  std::lock_guard lock(state_->mutex);
  state_->active = false;
}

bool Behaviour::allow_peer(const PeerId &peer) {
  std::lock_guard lock(state_->mutex);
  return state_->allowed.insert(peer).second;
}

bool Behaviour::disallow_peer(const PeerId &peer) {
  bool was;
  {
    // The peer leaves the set before its connections are closed, so the gate already refuses a
    // reconnect; the lock is released first because the gate takes the same mutex.
    std::lock_guard lock(state_->mutex);
    was = state_->allowed.erase(peer) > 0;
  }
  if (was) swarm_->close_connections(peer);
  return was;
}

bool Behaviour::is_allowed(const PeerId &peer) const {
  std::lock_guard lock(state_->mutex);
  return state_->allowed.contains(peer);
}

std::vector<PeerId> Behaviour::allowed_peers() const {
  std::lock_guard lock(state_->mutex);
  return {state_->allowed.begin(), state_->allowed.end()};
}

}  // namespace libp2p::allow_list
