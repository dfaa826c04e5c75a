/*
 * Splits secrets among a cluster's parties and joins the shares again, with three Shamir instances
 * built from one party set and one degree. A secret modulo p or q goes through
 * generate_field_shares, which takes the points its Shamir produces and uses that Shamir's party
 * mapper to turn abscissas back into party ids. Shares of a ring element are split into a q-part
 * and a binary part, each recovered in its own field and then joined. Construction goes through
 * create, which yields an object only when all three instances were built. After that the
 * instances are const and shared by copies of the object.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "basic_types/party_id.h"
#include "math/gf256.h"
#include "math/modular_number.h"
#include "math/prime_field.h"
#include "math/ring_tuple.h"
#include "platform/result.h"
#include "shamir/errors.h"
#include "shamir/shamir.h"

namespace shamir {

// Holds no data, so any two values compare equal.
struct NotSafePrimeError {
  friend bool operator==(const NotSafePrimeError&, const NotSafePrimeError&) = default;
};
inline std::string_view to_string(const NotSafePrimeError&) { return "not a safe prime field"; }

// Shares over the prime field F of the given sharer, keyed by party.
template <math::Field F>
platform::Result<std::unordered_map<PartyId, typename F::Element>, GenerateSharesError> generate_field_shares(
    const typename F::Element& secret, bool double_degree, const Shamir<F>& sharer,
    math::RngRef rng = math::thread_rng());

// The one object through which a cluster's secrets are shared and rebuilt: Shamir over p for
// secrets, and over q and GF(2^8) for elements of the ring modulo 2q (joined by CRT).
template <math::SafePrime T>
class ShamirSecretSharer {
 public:
  using Sophie = typename T::SophiePrime;
  using Semi = typename T::SemiPrime;
  using PrimeNumber = math::ModularNumber<T>;
  using SophieNumber = math::ModularNumber<Sophie>;
  using RingElement = math::ModularNumber<Semi>;
  using Ring = math::RingTuple<Sophie>;

  // Builds the three instances from the same arguments and stops at the first error. The local
  // party is not looked up here: with an id outside the set, create can still succeed, and weigh
  // then returns party_not_found.
  static platform::Result<ShamirSecretSharer, ShamirError> create(PartyId local_party, std::uint64_t degree,
                                                                  std::vector<PartyId> parties);

  [[nodiscard]] const PartyId& local_party() const { return local_party_; }
  // The number of distinct parties.
  [[nodiscard]] std::size_t party_count() const { return prime_->party_count(); }
  [[nodiscard]] std::vector<PartyId> parties() const { return prime_->parties(); }
  // The polynomial degree t: fewer than t + 1 shares do not determine a secret.
  [[nodiscard]] std::uint64_t degree() const { return prime_->degree(); }

  // The reference lives as long as some copy of this object still holds the instance. A moved-from
  // object holds null pointers, so neither these accessors nor the calls below may be used on it.
  [[nodiscard]] const Shamir<math::PrimeField<T>>& prime_sharer() const { return *prime_; }
  [[nodiscard]] const Shamir<math::PrimeField<Sophie>>& sophie_sharer() const { return *sophie_; }
  [[nodiscard]] const Shamir<math::BinaryExtField>& binary_sharer() const { return *binary_; }

  // Shares modulo p.
  platform::Result<std::unordered_map<PartyId, PrimeNumber>, GenerateSharesError> generate_shares(
      const PrimeNumber& secret, bool double_degree, math::RngRef rng = math::thread_rng()) const {
    return generate_field_shares(secret, double_degree, *prime_, rng);
  }
  // Shares may come in any order, since each one is matched to its abscissa by party id. One
  // unknown party fails the whole call.
  platform::Result<PrimeNumber, RecoverSecretError> recover(std::vector<std::pair<PartyId, PrimeNumber>> shares) const {
    return prime_->recover_secret(std::move(shares));
  }
  // The coefficient belongs to the full party set, so the results add up to the secret only when
  // every party contributes. With abscissas 1, 2, 3 the coefficients are 3, -3, 1: the polynomial
  // 5 + 2x gives shares 7, 9, 11, and 21 - 27 + 11 = 5.
  platform::Result<PrimeNumber, RecoverSecretError> weigh(const PrimeNumber& share) const {
    return prime_->weigh(share);
  }

  // Shares modulo q.
  platform::Result<std::unordered_map<PartyId, SophieNumber>, GenerateSharesError> generate_shares(
      const SophieNumber& secret, bool double_degree, math::RngRef rng = math::thread_rng()) const {
    // With double_degree the polynomial has degree 2t, while create only ensures t < n. Recovery
    // then needs 2t + 1 shares: t = 1 works with three parties, but two parties could never
    // rebuild the secret.
    return generate_field_shares(secret, double_degree, *sophie_, rng);
  }
  platform::Result<SophieNumber, RecoverSecretError> weigh(const SophieNumber& share) const {
    return sophie_->weigh(share);
  }

  // Ring elements modulo 2q: the q-part and the binary part are recovered on their own, in that
  // order, and joined by CRT.
  platform::Result<RingElement, RecoverSecretError> recover(std::vector<std::pair<PartyId, Ring>> shares) const;

 private:
  ShamirSecretSharer(PartyId local_party, std::shared_ptr<const Shamir<math::PrimeField<T>>> prime,
                     std::shared_ptr<const Shamir<math::PrimeField<Sophie>>> sophie,
                     std::shared_ptr<const Shamir<math::BinaryExtField>> binary)
      : local_party_(std::move(local_party)), prime_(std::move(prime)), sophie_(std::move(sophie)), binary_(std::move(binary)) {}

  PartyId local_party_;
  // All three are built from one party list and one degree, so prime_ can answer party_count(),
  // parties() and degree() for the others too.
  std::shared_ptr<const Shamir<math::PrimeField<T>>> prime_;
  std::shared_ptr<const Shamir<math::PrimeField<Sophie>>> sophie_;
  // GF(2^8) has only 255 nonzero elements, which makes this the field with the least room for
  // distinct party abscissas.
  std::shared_ptr<const Shamir<math::BinaryExtField>> binary_;
};

// The result has one entry per distinct party, and its iteration order is unspecified. Callers
// that need party-id order have to take the points from the sharer itself.
template <math::Field F>
platform::Result<std::unordered_map<PartyId, typename F::Element>, GenerateSharesError> generate_field_shares(
    const typename F::Element& secret, bool double_degree, const Shamir<F>& sharer, math::RngRef rng) {
  auto points = sharer.generate_shares(secret, double_degree, rng);
  if (!points) return platform::fail(GenerateSharesError(points.error()));
  std::unordered_map<PartyId, typename F::Element> shares;
  // The size is read before the loop, because the loop consumes the points.
  shares.reserve(points->points().size());
  for (auto& point : std::move(*points).into_points()) {
    auto [x, y] = std::move(point).into_coordinates();
    // The points carry abscissas from this same mapper, so each should map back to its party. A
    // null would mean that the mapper's two maps disagree, and the call then returns no shares
    // rather than a partial set.
    const PartyId* party = sharer.party_mapper().party(x);
    if (party == nullptr) return platform::fail(GenerateSharesError::abscissa_mapping());
    shares.emplace(*party, std::move(y));
  }
  return shares;
}

template <math::SafePrime T>
platform::Result<ShamirSecretSharer<T>, ShamirError> ShamirSecretSharer<T>::create(PartyId local_party,
                                                                                  std::uint64_t degree,
                                                                                  std::vector<PartyId> parties) {
  auto prime = Shamir<math::PrimeField<T>>::create(local_party, degree, parties);
  if (!prime) return platform::fail(std::move(prime.error()));
  auto sophie = Shamir<math::PrimeField<Sophie>>::create(local_party, degree, parties);
  if (!sophie) return platform::fail(std::move(sophie.error()));
  // The last use of the list, so it can be moved; the two calls above need copies. The local party
  // is copied here as well, because the constructor call below still takes it.
  auto binary = Shamir<math::BinaryExtField>::create(local_party, degree, std::move(parties));
  if (!binary) return platform::fail(std::move(binary.error()));
  return ShamirSecretSharer(std::move(local_party),
                            std::make_shared<const Shamir<math::PrimeField<T>>>(std::move(*prime)),
                            std::make_shared<const Shamir<math::PrimeField<Sophie>>>(std::move(*sophie)),
                            std::make_shared<const Shamir<math::BinaryExtField>>(std::move(*binary)));
}

template <math::SafePrime T>
platform::Result<typename ShamirSecretSharer<T>::RingElement, RecoverSecretError> ShamirSecretSharer<T>::recover(
    std::vector<std::pair<PartyId, Ring>> shares) const {
  std::vector<std::pair<PartyId, SophieNumber>> q_shares;
  std::vector<std::pair<PartyId, math::GF256>> binary_shares;
  q_shares.reserve(shares.size());
  binary_shares.reserve(shares.size());
  for (auto& [party, tuple] : shares) {
    // The id is copied for the first list and moved into the second, so these two lines cannot be
    // swapped. Both lists end up naming the same parties in the same order.
    q_shares.emplace_back(party, tuple.prime_part());
    binary_shares.emplace_back(std::move(party), tuple.binary_part());
  }
  auto a = sophie_->recover_secret(std::move(q_shares));
  if (!a) return platform::fail(std::move(a.error()));
  auto b = binary_->recover_secret(std::move(binary_shares));
  if (!b) return platform::fail(std::move(b.error()));
  // The two residues fix one value modulo 2q because q is odd. With q = 11, the residues 3 modulo
  // 11 and 0 modulo 2 give 14 modulo 22.
  return math::crt(Ring(*a, *b));
}

// With extern as the first argument this declares the instances; with that argument empty, the
// same list defines them, which has to happen in one source file. generate_field_shares over
// GF(2^8) is not listed, so it is instantiated wherever it is used.
#define TAVRIX_SHAMIR_SECRET_SHARER_INSTANCES(EXTERN, T)                                                          \
  EXTERN template platform::Result<std::unordered_map<PartyId, math::ModularNumber<T>>, GenerateSharesError>     \
  generate_field_shares<math::PrimeField<T>>(const math::ModularNumber<T>&, bool,                                \
                                             const Shamir<math::PrimeField<T>>&, math::RngRef);                  \
  EXTERN template platform::Result<std::unordered_map<PartyId, math::ModularNumber<T::SophiePrime>>,             \
                                   GenerateSharesError>                                                          \
  generate_field_shares<math::PrimeField<T::SophiePrime>>(const math::ModularNumber<T::SophiePrime>&, bool,       \
                                                          const Shamir<math::PrimeField<T::SophiePrime>>&,       \
                                                          math::RngRef);                                         \
  EXTERN template class ShamirSecretSharer<T>;

// A prime type added here also needs its defining expansion, or users of the class fail to link.
TAVRIX_SHAMIR_SECRET_SHARER_INSTANCES(extern, math::U64SafePrime)
TAVRIX_SHAMIR_SECRET_SHARER_INSTANCES(extern, math::U128SafePrime)
TAVRIX_SHAMIR_SECRET_SHARER_INSTANCES(extern, math::U256SafePrime)

}  // namespace shamir
