#pragma once

// Shared by the tests of the share conversions and of what is built on them: a cluster of simulated
// parties, blinding-factor shares as the nodes would send them, and random clear value trees.
//
// Everything here is compiled once for each safe prime in the fixture library: a test includes
// declarations only, not the sharing and masking it stands on.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "basic_types/party_id.h"
#include "ludra_value/clear.h"
#include "ludra_value/clear_to_encrypted.h"
#include "math/modular_number.h"
#include "shamir/shamir_secret_sharer.h"
#include "testing/deterministic_rng.h"
#include "vzk/particle.h"

namespace testing::support::conversion {

using ::ludra_value::BlindingFactors;
using ::ludra_value::blob_chunk_size;
using ::ludra_value::ClearValue;
using ::ludra_value::LudraInt;
using ::ludra_value::LudraType;
using ::ludra_value::LudraTypeKind;
using ::ludra_value::LudraUint;
using ::ludra_value::RingShare;

using Rng = DeterministicRng;

std::vector<basic_types::PartyId> make_parties(std::size_t n);

template <math::SafePrime P>
shamir::ShamirSecretSharer<P> make_sharer(std::size_t parties, std::uint64_t degree);

// Each party's share of one blinding factor: the q-part shared over q, the binary part by a random
// polynomial over GF(2^8) of the same degree, evaluated at the parties' abscissas 1..n.
template <math::SafePrime P>
std::vector<RingShare<P>> ring_shares(const shamir::ShamirSecretSharer<P>& sharer, Rng& rng);

// The number of blinding factors a value takes: one per secret non-zero leaf.
std::size_t non_zero_leaf_count(const ClearValue& value);

// `counts[name]` blinding factors per name, as every party would send them.
template <math::SafePrime P>
BlindingFactors<P> blinding_factors(const shamir::ShamirSecretSharer<P>& sharer,
                                    const std::unordered_map<std::string, std::size_t>& counts, Rng& rng);

// Random clear values of random types, within the prime's bounds; arrays are never empty.
template <math::SafePrime P>
class RandomValues {
 public:
  explicit RandomValues(std::uint64_t seed) : rng_(seed) {}

  Rng& rng() { return rng_; }

  LudraType type(std::size_t depth);
  ClearValue value(const LudraType& t);
  ClearValue value() { return value(type(1)); }

 private:
  std::uint64_t below(std::uint64_t n) { return rng_.next_u64() % n; }
  LudraInt signed_int();
  LudraUint unsigned_int();

  Rng rng_;
};

// The value a particle hides, unmasked with the factor rebuilt from every party's share of it.
template <math::SafePrime P>
math::ModularNumber<P> unmask_with(const shamir::ShamirSecretSharer<P>& sharer, const std::vector<RingShare<P>>& shares,
                                   const vzk::Particle<P>& particle);

extern template class RandomValues<math::U64SafePrime>;
extern template class RandomValues<math::U128SafePrime>;
extern template class RandomValues<math::U256SafePrime>;

}  // namespace testing::support::conversion
