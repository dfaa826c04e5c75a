#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "basic_types/party_id.h"
#include "math/ring_tuple.h"
#include "shamir/shamir.h"
#include "shamir/shamir_secret_sharer.h"

namespace shamir {

// Whether the shares lie on one polynomial of the sharer's degree t. With t + 1 shares or fewer
// any values fit one, so nothing can be checked and the answer is yes. Otherwise the first t
// shares and any further one must recover the same secret as the first t + 1: two polynomials of
// degree t that agree on t points and at zero are one.
//
// One share from each party of the set, the common case, takes the sharer's precomputed check:
// with distinct non-zero abscissas the test above holds exactly when every share past the first
// t + 1 (in party-id order) is the value there of the polynomial through those, so both refuse
// the same sets. Any other set (a party twice, one unknown, some missing) is interpolated.
template <math::Field F>
bool on_one_polynomial(const Shamir<F>& sharer, const std::vector<typename Shamir<F>::Share>& shares) {
  using Element = typename Shamir<F>::Element;
  const std::uint64_t degree = sharer.degree();
  if (static_cast<std::uint64_t>(shares.size()) <= degree + 1) return true;
  const std::size_t n = sharer.party_count();
  if (shares.size() == n) {
    constexpr std::size_t kInline = 16;
    Element inline_ys[kInline];
    std::uint8_t inline_seen[kInline] = {};
    std::vector<Element> heap_ys;
    std::vector<std::uint8_t> heap_seen;
    Element* ys = inline_ys;
    std::uint8_t* seen = inline_seen;
    if (n > kInline) {
      heap_ys.resize(n);
      heap_seen.assign(n, 0);
      ys = heap_ys.data();
      seen = heap_seen.data();
    }
    bool full_set = true;
    for (const auto& [party, y] : shares) {
      const std::size_t k = sharer.index_of(party);
      if (k == n || seen[k]) {
        full_set = false;
        break;
      }
      seen[k] = 1;
      ys[k] = y;
    }
    if (full_set) return sharer.on_degree_in_order(std::span<const Element>(ys, n));
  }
  const auto base = static_cast<std::size_t>(degree);
  std::vector<typename Shamir<F>::Share> subset(shares.begin(), shares.begin() + static_cast<std::ptrdiff_t>(base + 1));
  auto reference = sharer.recover_secret(subset);
  if (!reference) return false;
  for (std::size_t j = base + 1; j < shares.size(); ++j) {
    subset[base] = shares[j];
    auto other = sharer.recover_secret(subset);
    if (!other || !(*other == *reference)) return false;
  }
  return true;
}

// Ring shares modulo 2q: both parts, each over its own field. The binary part is compared whole,
// not only its lowest bit, so that no altered share can hide in the bits the join drops.
template <math::SafePrime T>
bool ring_shares_on_one_polynomial(
    const ShamirSecretSharer<T>& sharer,
    const std::vector<std::pair<PartyId, math::RingTuple<typename T::SophiePrime>>>& shares) {
  if (static_cast<std::uint64_t>(shares.size()) <= sharer.degree() + 1) return true;
  std::vector<typename Shamir<math::PrimeField<typename T::SophiePrime>>::Share> q_shares;
  std::vector<typename Shamir<math::BinaryExtField>::Share> binary_shares;
  q_shares.reserve(shares.size());
  binary_shares.reserve(shares.size());
  for (const auto& [party, tuple] : shares) {
    q_shares.emplace_back(party, tuple.prime_part());
    binary_shares.emplace_back(party, tuple.binary_part());
  }
  return on_one_polynomial(sharer.sophie_sharer(), q_shares) && on_one_polynomial(sharer.binary_sharer(), binary_shares);
}

}  // namespace shamir
