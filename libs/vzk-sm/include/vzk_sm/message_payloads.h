#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "ludra_value/encrypted.h"
#include "math/ring_tuple.h"

namespace vzk_sm {

// A node's shares of the blinding factors of each value, one ring tuple per factor, as sent.
using EncodedBlindingFactorShares = std::unordered_map<std::string, std::vector<math::EncodedRingTuple>>;

// One party's part of each named value (shares, particles, public elements) in wire form.
using EncodedValues = std::unordered_map<std::string, ludra_value::EncodedValue>;

}  // namespace vzk_sm
