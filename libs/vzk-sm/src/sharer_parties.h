#pragma once

#include <algorithm>
#include <vector>

#include "basic_types/party_id.h"

namespace vzk_sm::detail {

// Only the parties of the sharer may fill a slot of a machine's jar: a message from anyone else is
// dropped before it is read, so that an outsider cannot take a node's place in the transition.
inline std::vector<basic_types::PartyId> sorted_parties(std::vector<basic_types::PartyId> parties) {
  std::sort(parties.begin(), parties.end());
  return parties;
}

inline bool is_member(const std::vector<basic_types::PartyId>& sorted, const basic_types::PartyId& party) {
  return std::binary_search(sorted.begin(), sorted.end(), party);
}

}  // namespace vzk_sm::detail
