#pragma once

#include <string>
#include <vector>

namespace discovery {

// Asks the transport to look out for these parties (base58 texts) on its next discovery rounds.
// A plain message: nothing answers it.
struct ScheduleNodeDiscovery {
  std::vector<std::string> parties;
  friend bool operator==(const ScheduleNodeDiscovery&, const ScheduleNodeDiscovery&) = default;
};

}  // namespace discovery
