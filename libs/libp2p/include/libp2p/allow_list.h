#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "libp2p/network_behaviour.h"
#include "libp2p/peer_id.h"
#include "libp2p/swarm.h"
#include "platform/notifier.h"

// Connections only with listed peers: an unlisted peer is refused when we dial
// it (before any address is tried) and once the handshake names it on a
// connection it opened. The list starts empty, which refuses everyone.
namespace libp2p::allow_list {

class Behaviour {
 public:
  using Event = Void;

  explicit Behaviour(std::shared_ptr<Swarm> swarm);
  ~Behaviour();
  Behaviour(const Behaviour &) = delete;
  Behaviour &operator=(const Behaviour &) = delete;

  // Whether the peer was not listed yet.
  bool allow_peer(const PeerId &peer);
  // Closes the peer's connections; whether it was listed.
  bool disallow_peer(const PeerId &peer);
  [[nodiscard]] bool is_allowed(const PeerId &peer) const;
  [[nodiscard]] std::vector<PeerId> allowed_peers() const;

  void on_swarm_event(const SwarmEvent &) {}
  std::optional<Event> poll() { return std::nullopt; }
  void set_notifier(platform::Notifier) {}

  struct State;

 private:
  std::shared_ptr<Swarm> swarm_;
  std::shared_ptr<State> state_;
};

}  // namespace libp2p::allow_list
