#pragma once

// Clear values as the nodes would hand them back: converted, sent through the wire form and read.

#include <string>
#include <unordered_map>

#include "basic_types/party_jar.h"
#include "ludra_value/encrypted.h"
#include "shamir/shamir_secret_sharer.h"
#include "testing/conversion_fixture.h"

namespace ludra_value::test {

using namespace ::testing::support::conversion;

// What each node would hold and send back: its own map, through the wire form in the
// variable-length configuration. Compiled once for each safe prime, in node_forms.cpp.
template <math::SafePrime P>
basic_types::PartyJar<std::unordered_map<std::string, EncodedValue>> through_nodes(
    const std::unordered_map<std::string, ClearValue>& values, const shamir::ShamirSecretSharer<P>& sharer, Rng& rng);

}  // namespace ludra_value::test
