#pragma once

#include <algorithm>
#include <cstddef>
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

// Encoding a message of this many values or more for each party takes a thread per party; below,
// starting the threads costs more than they save.
inline bool worth_a_thread(std::size_t values) { return values >= 64; }

}  // namespace vzk_sm::detail
