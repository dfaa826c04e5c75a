#pragma once

#include <string_view>

namespace p2p_transport {

// Whether this transport presents itself as a node or as a client.
enum class P2pPeerType { Node, Client };

inline constexpr P2pPeerType kDefaultP2pPeerType = P2pPeerType::Client;

// "node" or "client", as announced in the identify agent version.
constexpr std::string_view to_string(P2pPeerType type) { return type == P2pPeerType::Node ? "node" : "client"; }

}  // namespace p2p_transport
