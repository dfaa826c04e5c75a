#pragma once

#include <string>
#include <vector>

namespace discovery {

// The peers (base58 peer-id texts) that the transport's node-discovery ticks search for next,
// replacing any earlier list.
struct ScheduleNodeDiscovery {
  std::vector<std::string> peer_ids;
  friend bool operator==(const ScheduleNodeDiscovery&, const ScheduleNodeDiscovery&) = default;
};

}  // namespace discovery
