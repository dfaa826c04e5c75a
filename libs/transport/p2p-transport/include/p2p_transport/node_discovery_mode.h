#pragma once

namespace p2p_transport {

// Whether the transport searches for nodes periodically.
enum class NodeDiscoveryMode { Enabled, Disabled };

inline constexpr NodeDiscoveryMode kDefaultNodeDiscoveryMode = NodeDiscoveryMode::Disabled;

}  // namespace p2p_transport
