#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/error.h"

namespace p2p_transport {

// The failure of asking the swarm to dial a peer.
class RequestConnectError {
 public:
  enum class Kind { Dial, NoPeerId };

  // Wraps the swarm's dial failure, which stays available as the cause.
  static RequestConnectError dial(platform::Error failure) { return RequestConnectError(Kind::Dial, std::move(failure)); }
  static RequestConnectError no_peer_id() { return RequestConnectError(Kind::NoPeerId, std::nullopt); }

  [[nodiscard]] Kind kind() const { return kind_; }
  // The dial failure of a `Dial` error; none for `NoPeerId`.
  [[nodiscard]] const std::optional<platform::Error>& source() const { return source_; }
  // "dial error: {failure}" or "no peer id in dial request".
  [[nodiscard]] std::string to_string() const;

 private:
  RequestConnectError(Kind kind, std::optional<platform::Error> source) : kind_(kind), source_(std::move(source)) {}
  Kind kind_;
  std::optional<platform::Error> source_;
};

inline std::string to_string(const RequestConnectError& e) { return e.to_string(); }

// Declared for callers that need the swarm before it exists; nothing raises it today.
struct SwarmNotInitialized {
  [[nodiscard]] std::string to_string() const { return "swarm not initialized"; }
};

inline std::string to_string(const SwarmNotInitialized& e) { return e.to_string(); }

}  // namespace p2p_transport
