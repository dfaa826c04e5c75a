/*
 * Exercises masking with shared exponents, from dealing the shares to the particle's bytes on the
 * wire. Most tests follow one path: a fixed-seed generator feeds `ring_shares`, the resulting jar
 * goes with the sharer into `Alpha`, and the mask is checked by unmasking or against a known power
 * of 20. Typed tests repeat this for three prime sizes. The remaining tests pin error texts, exact
 * encodings and the reduction of oversized values.
 */
#include "vzk/mask.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "encoding/serialize.h"
#include "testing/deterministic_rng.h"
#include "vzk/particle.h"

namespace vzk {
namespace mask_test {

using basic_types::PartyId;
using basic_types::PartyJar;
using testing::support::DeterministicRng;

// Empty fixture: it exists so that each typed test is instantiated once per prime in `Sizes`.
template <class T>
class EverySize : public ::testing::Test {};
using Sizes = ::testing::Types<math::U64SafePrime, math::U128SafePrime, math::U256SafePrime>;
TYPED_TEST_SUITE(EverySize, Sizes);

// Five parties with identifiers 40 to 44. The tests create their sharers as the first of these, so
// 999 is certain to be unknown to them.
std::vector<PartyId> parties() {
  std::vector<PartyId> out;
  for (std::uint64_t i = 0; i < 5; ++i) out.push_back(PartyId::from_u64(40 + i));
  return out;
}

// Deals the ring element with residue `a` modulo q and parity byte `b` among the sharer's parties,
// as the nodes hold alpha.
template <class T>
PartyJar<math::RingTuple<typename T::SophiePrime>> ring_shares(const shamir::ShamirSecretSharer<T>& sharer,
                                                               const math::ModularNumber<typename T::SophiePrime>& a,
                                                               math::GF256 b, DeterministicRng& rng) {
  using Sophie = typename T::SophiePrime;
  // The two halves are shared separately: the residue over the prime field, the parity over the
  // binary field. Their shares come back keyed differently, by party here and by x coordinate
  // below.
  const auto q_shares = sharer.generate_shares(a, false, rng).value();
  const auto b_points = sharer.binary_sharer().generate_shares(b, false, rng).value();
  PartyJar<math::RingTuple<Sophie>> jar(sharer.party_count());
  for (const auto& p : b_points.points()) {
    // The binary sharer's mapper turns the x coordinate back into its party, so that both halves
    // of a tuple belong to the same owner. Pairing them by position instead would rely on both
    // sharings listing parties in one order.
    const PartyId& party = *sharer.binary_sharer().party_mapper().party(p.x);
    EXPECT_TRUE(jar.add_element(party, math::RingTuple<Sophie>(q_shares.at(party), p.y)).has_value());
  }
  return jar;
}

TYPED_TEST(EverySize, UnmaskUndoesMaskForRandomValuesAndExponents) {
  using T = TypeParam;
  using N = math::ModularNumber<T>;
  using Q = math::ModularNumber<typename T::SophiePrime>;
  // A fixed seed makes a failing round repeatable.
  DeterministicRng rng(51);
  const auto sharer = shamir::ShamirSecretSharer<T>::create(parties()[0], 2, parties()).value();
  for (int round = 0; round < 20; ++round) {
    // The cast keeps the low eight bits of the draw, so the binary secret ranges over whole bytes
    // and not just 0 and 1.
    const auto alpha = Alpha<T>::from_shares(
        ring_shares(sharer, Q::gen_random_with_rng(rng), math::GF256(static_cast<std::uint8_t>(rng.next_u64())), rng),
        sharer).value();
    for (int k = 0; k < 5; ++k) {
      const N x = N::gen_random_with_rng(rng);
      const auto particle = alpha.mask(x);
      EXPECT_EQ(alpha.unmask(particle), x);
      if (!x.is_zero()) {
        EXPECT_NE(particle.value(), x);  // the mask is the identity only for alpha = 0 (or q)
      }
    }
    // Zero times any power of 20 is still zero, so a zero value shows through every mask. This is
    // why the inequality above leaves zero out.
    EXPECT_TRUE(alpha.mask(N::zero()).value().is_zero());
  }
}

// With alpha = 0 the factor is 20^0 = 1, so masking and unmasking must both return their input
// unchanged.
TYPED_TEST(EverySize, ZeroExponentIsTheIdentity) {
  using T = TypeParam;
  using N = math::ModularNumber<T>;
  using Q = math::ModularNumber<typename T::SophiePrime>;
  DeterministicRng rng(52);
  const auto sharer = shamir::ShamirSecretSharer<T>::create(parties()[0], 2, parties()).value();
  // Residue 0 modulo q and parity 0: alpha = 0.
  const auto alpha = Alpha<T>::from_shares(ring_shares(sharer, Q::zero(), math::GF256(0), rng), sharer).value();
  const N x = N::gen_random_with_rng(rng);
  EXPECT_EQ(alpha.mask(x).value(), x);
  EXPECT_EQ(alpha.unmask(Particle<T>(x)), x);
}

// Runs `for_masking` on good and bad factors. Residue 0 with parity 1 is the odd multiple of q,
// alpha = q; since p = 2q + 1, 20^q is 1 or -1 modulo p, so the particle would be x or -x.
// Accepted factors must also give the same mask as `from_shares`, which is called without these
// refusals being expected.
TYPED_TEST(EverySize, ADealerMasksOnlyWithAFactorThatHidesTheValue) {
  using T = TypeParam;
  using N = math::ModularNumber<T>;
  using Q = math::ModularNumber<typename T::SophiePrime>;
  using Kind = MaskConstructionError::Kind;
  DeterministicRng rng(54);
  const auto sharer = shamir::ShamirSecretSharer<T>::create(parties()[0], 2, parties()).value();
  struct Case {
    const char* name;
    Q residue;
    math::GF256 parity;
    // An index into the jar's element list, not a party identifier; -1 leaves every share as
    // dealt.
    int shifted = -1;  // this party's binary part has its top bit flipped
    // Empty when the factor must be accepted.
    std::optional<Kind> refused;
  };
  const Case cases[] = {
      {"a random factor", Q::gen_random_with_rng(rng), math::GF256(1), -1, std::nullopt},
      {"zero", Q::zero(), math::GF256(0), -1, Kind::Unmasked},
      {"q, which only negates or keeps", Q::zero(), math::GF256(1), -1, Kind::Unmasked},
      {"one share off the polynomial", Q::gen_random_with_rng(rng), math::GF256(1), 3, Kind::InconsistentShares},
      {"the lowest share off the polynomial", Q::gen_random_with_rng(rng), math::GF256(0), 0, Kind::InconsistentShares},
  };
  for (const auto& c : cases) {
    auto jar = ring_shares(sharer, c.residue, c.parity, rng);
    auto elements = std::move(jar).into_elements();
    if (c.shifted >= 0) {
      auto& share = elements[static_cast<std::size_t>(c.shifted)].second;
      // The prime part is carried over unchanged, so only the binary sharing becomes inconsistent.
      // Flipping a bit by XOR alters the share whatever its value, for example 0x01 becomes 0x81.
      share = math::RingTuple<typename T::SophiePrime>(share.prime_part(),
                                                       math::GF256(static_cast<std::uint8_t>(share.binary_part().value() ^ 0x80)));
    }
    // Builds a new jar per call from the kept elements, because both constructors below must work
    // on identical shares for their masks to be comparable.
    auto shares = [&] { return PartyJar<math::RingTuple<typename T::SophiePrime>>::new_with_elements(elements).value(); };
    const auto alpha = Alpha<T>::for_masking(shares(), sharer);
    if (c.refused) {
      // ASSERT rather than EXPECT: it leaves the test at once, so `error()` is not read from a
      // successful result.
      ASSERT_FALSE(alpha) << c.name;
      EXPECT_EQ(alpha.error().kind(), *c.refused) << c.name;
      continue;
    }
    ASSERT_TRUE(alpha) << c.name << ": " << to_string(alpha.error());
    // The kept mask is the one the factor gives.
    const auto unchecked = Alpha<T>::from_shares(shares(), sharer).value();
    const N x = N::gen_random_with_rng(rng);
    EXPECT_EQ(alpha->mask(x).value(), unchecked.mask(x).value()) << c.name;
    EXPECT_EQ(alpha->unmask(alpha->mask(x)), x) << c.name;
  }
  EXPECT_EQ(to_string(MaskConstructionError::unmasked()), "blinding factor leaves the value unmasked");
  EXPECT_EQ(to_string(MaskConstructionError::inconsistent_shares()), "blinding factor shares do not lie on one polynomial");
}

// Small enough to check by hand: unmasking multiplies by 20^1, so 1 becomes 20. Masking 1 gives
// the inverse of 20 modulo p, which is checked by multiplying it by 20 and expecting 1.
TEST(Alpha, ExponentOneOverThe64BitPrime) {
  using T = math::U64SafePrime;
  using N = math::ModularNumber<T>;
  using Q = math::ModularNumber<math::U64SophiePrime>;
  DeterministicRng rng(53);
  const auto sharer = shamir::ShamirSecretSharer<T>::create(parties()[0], 2, parties()).value();
  // Residue 1 with parity 1 is alpha = 1.
  const auto alpha = Alpha<T>::from_shares(ring_shares(sharer, Q::one(), math::GF256(1), rng), sharer).value();
  EXPECT_EQ(alpha.unmask(Particle<T>(N::one())), N::from_u32(20));
  EXPECT_EQ(N::from_u32(20) * alpha.mask(N::one()).value(), N::one());
}

TEST(Alpha, AShareOfAnUnknownPartyFailsRecovery) {
  using T = math::U64SafePrime;
  using Sophie = math::U64SophiePrime;
  const auto sharer = shamir::ShamirSecretSharer<T>::create(parties()[0], 2, parties()).value();
  // A single share, owned by a party outside 40 to 44, so recovery fails on looking up the party.
  PartyJar<math::RingTuple<Sophie>> jar(1);
  ASSERT_TRUE(jar.add_element(PartyId::from_u64(999), math::RingTuple<Sophie>(math::ModularNumber<Sophie>::one(),
                                                                              math::GF256(1))).has_value());
  const auto alpha = Alpha<T>::from_shares(std::move(jar), sharer);
  ASSERT_FALSE(alpha.has_value());
  EXPECT_EQ(to_string(alpha.error()), "recovery: party not found");
  // Builds the decoding case directly, to check its prefix without needing shares that fail to
  // decode.
  EXPECT_EQ(to_string(MaskConstructionError(math::DecodeError::modulo_mismatch())), "decoding: modulo mismatch");
}

// Follows one particle, 5, through encoding, decoding and serialization, with malformed encodings
// alongside. The value bytes run from the least significant up, hence 5 followed by seven zeros.
TEST(Particle, EncodingDecodingAndWireForm) {
  using P64 = Particle<math::U64SafePrime>;
  const P64 five(math::ModularNumber<math::U64SafePrime>::from_u32(5));
  const EncodedParticle encoded = five.encode();
  const std::vector<std::uint8_t> five_bytes{5, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(encoded.value().value, five_bytes);
  EXPECT_EQ(encoded.value().modulo, math::EncodedModulo::U64SafePrime);
  EXPECT_EQ(encoded.try_decode<math::U64SafePrime>().value(), five);
  // The bytes are intact but carry the 64-bit tag, so decoding for another prime must report the
  // tag.
  EXPECT_EQ(to_string(encoded.try_decode<math::U128SafePrime>().error()), "modulo mismatch");
  // Seven bytes under the right tag, which leaves the width as the only thing to refuse.
  const EncodedParticle short_one(
      math::EncodedModularNumber::new_unchecked(std::vector<std::uint8_t>(7, 1), math::EncodedModulo::U64SafePrime));
  EXPECT_EQ(to_string(short_one.try_decode<math::U64SafePrime>().error()), "invalid value length");
  // A value at or above p is reduced, as numbers decode.
  const EncodedParticle all_ones(
      math::EncodedModularNumber::new_unchecked(std::vector<std::uint8_t>(8, 0xff), math::EncodedModulo::U64SafePrime));
  // Eight 0xff bytes are 2^64 - 1, and 0x3fdffffc is its remainder modulo p.
  EXPECT_EQ(all_ones.try_decode<math::U64SafePrime>().value().value().into_value(), math::U64(0x3fdffffc));

  EXPECT_TRUE(EncodedParticle(math::EncodedModularNumber::new_unchecked(std::vector<std::uint8_t>(8, 0),
                                                                        math::EncodedModulo::U64SafePrime))
                  .is_zero());
  EXPECT_FALSE(encoded.is_zero());
  EXPECT_EQ(EncodedParticle(encoded.value()).value(), encoded.value());
  // `into_value` needs an rvalue, so it is called on a temporary copy and `encoded` stays intact
  // for the checks below.
  EXPECT_EQ(EncodedParticle(encoded).into_value(), encoded.value());

  // A newtype adds nothing on the wire: the bytes are those of the encoded number.
  const std::vector<std::uint8_t> wire{0x08, 5, 0, 0, 0, 0, 0, 0, 0, 0x00};
  // ConfigA is held to exact bytes, so a change of layout fails here even if reading and writing
  // still agree. ConfigC is checked by round trip only.
  EXPECT_EQ(encoding::serialize<encoding::ConfigA>(encoded).value(), wire);
  EXPECT_EQ((encoding::deserialize<encoding::ConfigA, EncodedParticle>(wire).value()), encoded);
  EXPECT_EQ((encoding::deserialize<encoding::ConfigC, EncodedParticle>(
                encoding::serialize<encoding::ConfigC>(encoded).value())
                 .value()),
            encoded);
}

}  // namespace mask_test
}  // namespace vzk
