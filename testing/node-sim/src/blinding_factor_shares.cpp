/*
 * Lets separately run nodes of one simulated cluster hold matching shares of the same blinding
 * factors without exchanging anything. A caller first gets a sharer from make_sharer, which fixes
 * the prime behind a variant, then passes it to blinding_factor_shares, which unpacks the variant
 * and does the typed work. For each name a generator is seeded from the cluster seed, the action
 * and the name, every party's shares are drawn from it, and the local party's one is kept or
 * swapped for a zeroing one. Nothing is remembered between calls, so equal arguments give equal
 * shares.
 */
#include "blinding_factor_shares.h"

#include <algorithm>

#include "testing/conversion_fixture.h"
#include "testing/deterministic_rng.h"

namespace testing::node_sim::detail {
namespace {

// FNV-1a: a seed per name and action that is the same in every process.
std::uint64_t mix(std::uint64_t h, std::span<const std::uint8_t> bytes) {
  for (auto b : bytes) h = (h ^ b) * 0x100000001b3ULL;
  return h;
}

// The seed is folded into the FNV starting value, so a change of seed, action or name each leads
// to another stream of factors.
std::uint64_t name_seed(std::uint64_t seed, const vzk_runtime::Uuid& action_id, const std::string& name) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ seed;
  h = mix(h, std::span(action_id.data, action_id.size()));
  return mix(h, std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
}

// The share y of party `index` for which the full set rebuilds to zero. Recovery from the full set
// is linear in each share: r(y) = r(s) + l (y - s), with l found as r(s + 1) - r(s).
template <math::Field F>
typename F::Element zeroing_share(const shamir::Shamir<F>& sharer, std::vector<typename shamir::Shamir<F>::Share> shares,
                                  std::size_t index) {
  const auto own = shares[index].second;
  // Recovery takes the full set with the own share unchanged; this is r(s), the factor the honest
  // shares rebuild to.
  const auto at_own = sharer.recover_secret(shares).value();
  shares[index].second = own + F::one();
  const auto slope = sharer.recover_secret(shares).value() - at_own;
  // With own = 10, at_own = 6 and slope = 3 the result is 10 - 6 / 3 = 8, and 6 + 3 * (8 - 10) is
  // indeed zero.
  return own - at_own * (F::one() / slope).value();
}

// A ring share has a part in a prime field and a part in a binary field. Each is recovered by its
// own sharer, so each must be zeroed separately for the whole factor to vanish.
template <math::SafePrime P>
math::RingTuple<typename P::SophiePrime> zeroing_ring_share(const shamir::ShamirSecretSharer<P>& sharer,
                                                            const std::vector<ludra_value::RingShare<P>>& all,
                                                            std::size_t index) {
  const auto parties = sharer.parties();
  std::vector<typename shamir::Shamir<math::PrimeField<typename P::SophiePrime>>::Share> q;
  std::vector<typename shamir::Shamir<math::BinaryExtField>::Share> binary;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Pairs share i with party i, which relies on the shares being in the order of
    // sharer.parties().
    q.emplace_back(parties[i], all[i].prime_part());
    binary.emplace_back(parties[i], all[i].binary_part());
  }
  return {zeroing_share(sharer.sophie_sharer(), std::move(q), index),
          zeroing_share(sharer.binary_sharer(), std::move(binary), index)};
}

template <math::SafePrime P>
vzk_sm::EncodedBlindingFactorShares shares_of(const shamir::ShamirSecretSharer<P>& sharer,
                                              const basic_types::PartyId& local, std::uint64_t seed,
                                              const vzk_runtime::Uuid& action_id,
                                              const std::unordered_map<std::string, std::uint64_t>& counts, bool zeroing) {
  const auto parties = sharer.parties();
  // The local party must be the one make_sharer accepted; for a party not in the list the index
  // would be one past the end.
  const auto index = static_cast<std::size_t>(std::find(parties.begin(), parties.end(), local) - parties.begin());
  vzk_sm::EncodedBlindingFactorShares out;
  out.reserve(counts.size());
  for (const auto& [name, count] : counts) {
    // Creates the entry before the count is looked at, so a name with count 0 still appears, with
    // an empty list.
    auto& tuples = out[name];
    if (count == 0) continue;
    // A fresh generator per name keeps the factors independent of the map's iteration order, which
    // may differ between nodes.
    support::DeterministicRng rng(name_seed(seed, action_id, name));
    for (std::uint64_t k = 0; k < count; ++k) {
      // Draws the shares of all parties though one is kept: this keeps every node's generator in
      // step, so the k-th tuple belongs to the same factor everywhere. Zeroing draws nothing extra
      // and does not disturb that.
      const auto all = support::conversion::ring_shares<P>(sharer, rng);
      tuples.push_back(zeroing ? zeroing_ring_share<P>(sharer, all, index).encode() : all.at(index).encode());
    }
  }
  return out;
}

template <math::SafePrime P>
platform::Result<AnySharer> sharer_of(const basic_types::PartyId& local, std::uint64_t degree,
                                      const std::vector<basic_types::PartyId>& parties) {
  auto sharer = shamir::ShamirSecretSharer<P>::create(local, degree, parties);
  if (!sharer) return platform::fail(platform::Error("cannot share over the parties: " + to_string(sharer.error())));
  return AnySharer(std::make_shared<const shamir::ShamirSecretSharer<P>>(std::move(*sharer)));
}

}  // namespace

platform::Result<AnySharer> make_sharer(math::EncodedModulo prime, const basic_types::PartyId& local,
                                        std::uint64_t degree, std::vector<basic_types::PartyId> parties) {
  // Sorting the copy gives nodes that were handed the parties in different orders the same share
  // positions.
  std::sort(parties.begin(), parties.end());
  if (std::find(parties.begin(), parties.end(), local) == parties.end()) {
    return platform::fail(platform::Error("the node is not one of the parties"));
  }
  switch (prime) {
    case math::EncodedModulo::U64SafePrime:
      return sharer_of<math::U64SafePrime>(local, degree, parties);
    case math::EncodedModulo::U128SafePrime:
      return sharer_of<math::U128SafePrime>(local, degree, parties);
    case math::EncodedModulo::U256SafePrime:
      return sharer_of<math::U256SafePrime>(local, degree, parties);
    default:
      return platform::fail(platform::Error("not a safe prime"));
  }
}

vzk_sm::EncodedBlindingFactorShares blinding_factor_shares(const AnySharer& sharer, const basic_types::PartyId& local,
                                                           std::uint64_t seed, const vzk_runtime::Uuid& action_id,
                                                           const std::unordered_map<std::string, std::uint64_t>& counts,
                                                           bool zeroing) {
  return std::visit([&](const auto& s) { return shares_of(*s, local, seed, action_id, counts, zeroing); }, sharer);
}

}  // namespace testing::node_sim::detail
