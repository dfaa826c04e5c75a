/*
 * Exercises ShamirSecretSharer for three sizes of safe prime. Secrets are shared modulo the safe
 * prime or modulo its Sophie prime q, and ring shares, which pair a part modulo q with a binary
 * part, are joined into a value modulo 2q. Shares travel keyed by party id, so the tests reorder
 * them before recovery. Limits on party count and degree, error texts and the encoding of
 * TooManyParties are checked as well.
 */
#include "shamir/shamir_secret_sharer.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "encoding/serialize.h"
#include "testing/deterministic_rng.h"

namespace shamir {
namespace shamir_secret_sharer_test {

using testing::support::DeterministicRng;

template <class T>
class EverySize : public ::testing::Test {};
using Sizes = ::testing::Types<math::U64SafePrime, math::U128SafePrime, math::U256SafePrime>;
// GoogleTest needs the type list registered before the first TYPED_TEST of the suite.
TYPED_TEST_SUITE(EverySize, Sizes);

// Ids run downwards in steps of 7, so parties(3) is 1014, 1007, 1000. The list is unsorted on
// purpose of the sorting checks, and id 1, used as the stranger below, is not in it for any n.
std::vector<PartyId> parties(std::size_t n) {
  std::vector<PartyId> out;
  for (std::size_t i = n; i-- > 0;) out.push_back(PartyId::from_u64(1000 + i * 7));
  return out;
}

TYPED_TEST(EverySize, SharesAndRecoversInAnyOrder) {
  using T = TypeParam;
  using N = math::ModularNumber<T>;
  DeterministicRng rng(31);
  const auto ps = parties(5);
  const auto sharer = ShamirSecretSharer<T>::create(ps[2], 2, ps).value();
  EXPECT_EQ(sharer.party_count(), 5u);
  EXPECT_EQ(sharer.degree(), 2u);
  auto sorted = ps;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sharer.parties(), sorted);

  for (const N secret : {N::from_u32(42), N::gen_random_with_rng(rng)}) {
    const auto shares = sharer.generate_shares(secret, false, rng).value();
    ASSERT_EQ(shares.size(), 5u);
    for (const auto& p : ps) EXPECT_TRUE(shares.contains(p));
    std::vector<std::pair<PartyId, N>> list(shares.begin(), shares.end());
    // Recovery must match each share to its party by id, not by its place in the list.
    std::shuffle(list.begin(), list.end(), rng);
    EXPECT_EQ(sharer.recover(list).value(), secret);
  }
  // The production generator is used when none is given.
  const auto fresh = sharer.generate_shares(N::from_u32(7), false).value();
  EXPECT_EQ(sharer.recover(std::vector<std::pair<PartyId, N>>(fresh.begin(), fresh.end())).value(), N::from_u32(7));

  std::vector<std::pair<PartyId, N>> stranger{{PartyId::from_u64(1), N::one()}};
  EXPECT_EQ(to_string(sharer.recover(stranger).error()), "party not found");
}

TYPED_TEST(EverySize, SophieSharesWeighToTheSecret) {
  using T = TypeParam;
  using Q = math::ModularNumber<typename T::SophiePrime>;
  DeterministicRng rng(32);
  const auto ps = parties(3);
  const Q secret = Q::gen_random_with_rng(rng);
  const auto shares = ShamirSecretSharer<T>::create(ps[0], 1, ps).value().generate_shares(secret, false, rng).value();
  Q sum = Q::zero();
  // Each share is weighed by a sharer created for its own party over the same party list and
  // degree. The weighed shares then only need adding, but all three must be in the sum.
  for (const auto& [party, share] : shares) sum = sum + ShamirSecretSharer<T>::create(party, 1, ps).value().weigh(share).value();
  EXPECT_EQ(sum, secret);
}

TYPED_TEST(EverySize, RingRecoveryJoinsTheParityByCrt) {
  using T = TypeParam;
  using Sophie = typename T::SophiePrime;
  using Q = math::ModularNumber<Sophie>;
  using Even = math::ModularNumber<typename T::SemiPrime>;
  DeterministicRng rng(33);
  const auto ps = parties(5);
  const auto sharer = ShamirSecretSharer<T>::create(ps[0], 2, ps).value();
  const auto q_shares = sharer.generate_shares(Q::from_u32(5), false, rng).value();
  // q is held as a number modulo 2q, so q + 5 below stays distinct from 5 instead of reducing to
  // it.
  const Even q(Sophie::modulus);
  struct Case {
    std::uint8_t binary_secret;
    Even expected;
  };
  // Modulo 2q, two values leave 5 modulo q: 5, which is odd, and q + 5, which is even because q is
  // odd. The binary secret's lowest bit picks between them: 1 gives 5, 0 gives q + 5, and 2, whose
  // lowest bit is 0, gives q + 5 too.
  for (const auto& c : {Case{1, Even::from_u32(5)}, Case{0, q + Even::from_u32(5)}, Case{2, q + Even::from_u32(5)}}) {
    const auto b_points = sharer.binary_sharer().generate_shares(math::GF256(c.binary_secret), false, rng).value();
    std::vector<std::pair<PartyId, math::RingTuple<Sophie>>> shares;
    for (const auto& p : b_points.points()) {
      // Binary shares come as points keyed by abscissa, the q shares by party. Going back to the
      // party id makes sure both halves of a tuple belong to one party.
      const PartyId& party = *sharer.binary_sharer().party_mapper().party(p.x);
      shares.emplace_back(party, math::RingTuple<Sophie>(q_shares.at(party), p.y));
    }
    std::reverse(shares.begin(), shares.end());
    // The cast to int makes a failure print the secret as a number; a std::uint8_t would print as
    // a character.
    EXPECT_EQ(sharer.recover(shares).value(), c.expected) << int(c.binary_secret);
  }
  std::vector<std::pair<PartyId, math::RingTuple<Sophie>>> stranger{
      {PartyId::from_u64(1), math::RingTuple<Sophie>(Q::one(), math::GF256(1))}};
  EXPECT_EQ(to_string(sharer.recover(stranger).error()), "party not found");
}

TYPED_TEST(EverySize, PartyAndDegreeLimits) {
  using T = TypeParam;
  // The prime fields alone would take 255 parties. The limit of 254 comes from the binary sharer
  // that is held beside them.
  auto ps = parties(255);
  EXPECT_EQ(to_string(ShamirSecretSharer<T>::create(ps[0], 2, ps).error()), "too many parties");
  ps.pop_back();
  EXPECT_TRUE(ShamirSecretSharer<T>::create(ps[0], 2, ps).has_value());
  const auto five = parties(5);
  // Degree 5 needs six points to recover, and there are only five parties.
  EXPECT_EQ(to_string(ShamirSecretSharer<T>::create(five[0], 5, five).error()),
            "polynomial degree too high for provided parties");
  // Duplicates do not count towards the degree bound.
  EXPECT_EQ(to_string(ShamirSecretSharer<T>::create(five[0], 2, {five[0], five[0], five[1]}).error()),
            "polynomial degree too high for provided parties");
}

TEST(GenerateSharesError, DisplayTexts) {
  // Two wrappers each add their text; the division by zero itself does not show.
  EXPECT_EQ(to_string(GenerateSharesError(ShareGenerationError(PolynomialError::DivByZero))),
            "share generation failed: failed evaluating polynomial");
  EXPECT_EQ(to_string(GenerateSharesError::abscissa_mapping()), "abscissa mapping failed");
  EXPECT_EQ(to_string(GenerateSharesError::invalid_operation("x")), "invalid operation: x");
  EXPECT_EQ(debug_string(GenerateSharesError::invalid_operation("x")), "InvalidOperation { msg: \"x\" }");
  EXPECT_EQ(to_string(NotSafePrimeError{}), "not a safe prime field");
}

}  // namespace shamir_secret_sharer_test
}  // namespace shamir

namespace shamir {
namespace shamir_secret_sharer_test {

TEST(TooManyPartiesWire, ReadsAsAUnitStructOfNoBytes) {
  // The type has no data to write, so it encodes to zero bytes, and reading from zero bytes must
  // succeed.
  const std::vector<std::uint8_t> empty;
  EXPECT_TRUE((encoding::deserialize<encoding::ConfigA, TooManyParties>(empty).has_value()));
  EXPECT_TRUE(encoding::serialize<encoding::ConfigA>(TooManyParties{}).value().empty());
}

}  // namespace shamir_secret_sharer_test
}  // namespace shamir
