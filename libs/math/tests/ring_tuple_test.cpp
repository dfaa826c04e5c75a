/*
 * Checks how a residue modulo a prime q and a GF256 byte are paired, joined and serialized. The
 * join maps the residue v and the byte's lowest bit to the one value below 2q that matches both;
 * because q is odd, that is v when the parities agree and v + q otherwise. Fixed cases pin this
 * for the 64-bit size, and random ones compare three sizes with GMP. The remaining tests take
 * tuples through encoding, decoding and two wire configurations, including input that must be
 * refused.
 */
#include "math/ring_tuple.h"

#include <cstdint>
#include <vector>

#include <gmpxx.h>
#include <gtest/gtest.h>

#include "encoding/serialize.h"
#include "testing/deterministic_rng.h"

namespace ring_tuple_test {

using math::EncodedModularNumber;
using math::EncodedModulo;
using math::EncodedRingTuple;
using math::GF256;
using math::ModularNumber;
using math::RingTuple;
using Bytes = std::vector<std::uint8_t>;
using Tuple64 = RingTuple<math::U64SophiePrime>;

TEST(Crt, JoinsResidueAndParityForTheSmallSize) {
  const std::uint64_t q = 0x7fffffffe0100001ULL;
  struct Case {
    std::uint32_t prime;
    std::uint8_t binary;
    std::uint64_t joined;
  };
  // With 3 and 0x00 the residue is odd but an even value is wanted, so the odd q is added; 3 with
  // 0x01 already agrees and stays. For 0xff the lowest bit is 1, so 4 becomes q + 4.
  const Case cases[] = {
      {3, 0x00, q + 3}, {3, 0x01, 3}, {4, 0xff, q + 4}, {4, 0x02, 4}, {0, 0x01, q}, {0, 0x00, 0},
      {0, 0xfe, 0},  // only the lowest bit counts
  };
  for (const auto& c : cases) {
    const Tuple64 tuple(ModularNumber<math::U64SophiePrime>::from_u32(c.prime), GF256(c.binary));
    const auto z = math::crt(tuple);
    // The join lands in the ring modulo 2q. The expected type carries const because decltype
    // reports z as it was declared.
    static_assert(std::is_same_v<decltype(z), const ModularNumber<math::U64SemiPrime>>);
    EXPECT_EQ(z.into_value(), math::Uint<1>(c.joined)) << c.prime << " " << int(c.binary);
  }
}

// z = v (mod q) and z = t (mod 2), checked against GMP for random tuples of every size.
template <class T>
void expect_crt_congruences(testing::support::DeterministicRng& rng) {
  const mpz_class q = T::modulus.to_biguint();
  for (int i = 0; i < 200; ++i) {
    const auto prime = ModularNumber<T>::gen_random_with_rng(rng);
    const auto binary = GF256::gen_random_with_rng(rng);
    const mpz_class z = math::crt(RingTuple<T>(prime, binary)).to_biguint();
    // The range check and the two remainder checks together leave just one possible z, so they pin
    // the result completely.
    ASSERT_GE(z, 0);
    ASSERT_LT(z, 2 * q);
    ASSERT_EQ(mpz_class(z % q), prime.to_biguint()) << T::name;
    ASSERT_EQ(mpz_class(z % 2), mpz_class(binary.value() & 1)) << T::name;
  }
  // The largest residue, both parities.
  const auto top = ModularNumber<T>::max_value();
  // q is odd, so q - 1 is even: parity 0 gives q - 1 unchanged, and parity 1 gives 2q - 1, the
  // largest value the joined ring can hold.
  EXPECT_EQ(math::crt(RingTuple<T>(top, GF256(0))).to_biguint(), q - 1 + (q - 1) % 2 * q);
  EXPECT_EQ(math::crt(RingTuple<T>(top, GF256(1))).to_biguint(), q - 1 + (1 - (q - 1) % 2) * q);
}

TEST(Crt, CongruencesHoldForEverySize) {
  testing::support::DeterministicRng rng(11);
  expect_crt_congruences<math::U64SophiePrime>(rng);
  expect_crt_congruences<math::U128SophiePrime>(rng);
  expect_crt_congruences<math::U256SophiePrime>(rng);
}

TEST(RingTuple, PartsAndEncodingRoundTrip) {
  const auto prime = ModularNumber<math::U128SophiePrime>::from_u32(77);
  const RingTuple<math::U128SophiePrime> tuple(prime, GF256(0xa5));
  const auto [p, b] = tuple.as_parts();
  EXPECT_EQ(p, prime);
  EXPECT_EQ(b, GF256(0xa5));

  const EncodedRingTuple encoded = tuple.encode();
  EXPECT_EQ(encoded.prime_element, EncodedModularNumber::from(prime));
  EXPECT_EQ(encoded.binary_ext_element, 0xa5);
  EXPECT_EQ(encoded.try_decode<math::U128SophiePrime>(), tuple);

  auto [p2, b2] = RingTuple<math::U128SophiePrime>(tuple).into_parts();
  EXPECT_EQ(p2, prime);
  EXPECT_EQ(b2, GF256(0xa5));
}

TEST(RingTuple, DecodingFailsOnlyThroughThePrimePart) {
  const auto encoded = Tuple64(ModularNumber<math::U64SophiePrime>::from_u32(5), GF256(1)).encode();
  auto other_size = encoded.try_decode<math::U128SophiePrime>();
  ASSERT_FALSE(other_size);
  EXPECT_EQ(to_string(other_size.error()), "modulo mismatch");

  // new_unchecked accepts four bytes where this modulus needs eight, so the length error surfaces
  // only on decoding.
  const EncodedRingTuple short_prime{EncodedModularNumber::new_unchecked(Bytes(4, 0), EncodedModulo::U64SophiePrime),
                                     0xff};
  auto short_result = Tuple64::try_from_encoded(short_prime);
  ASSERT_FALSE(short_result);
  EXPECT_EQ(to_string(short_result.error()), "invalid value length");

  // A prime part at or above q is reduced; every byte is a valid binary part.
  const EncodedRingTuple above_q{EncodedModularNumber::new_unchecked(Bytes(8, 0xff), EncodedModulo::U64SophiePrime),
                                 0xff};
  auto reduced = Tuple64::try_from_encoded(above_q);
  ASSERT_TRUE(reduced);
  // 2^64 - 1 less 2q leaves 0x3fdffffd, which is below q and so is the expected residue.
  EXPECT_EQ(reduced->prime_part().into_value(), math::Uint<1>(0xffffffffffffffffULL % 0x7fffffffe0100001ULL));
  EXPECT_EQ(reduced->binary_part(), GF256(0xff));
}

TEST(EncodedRingTuple, WireBytesInBothConfigurations) {
  const auto encoded = Tuple64(ModularNumber<math::U64SophiePrime>::from_u32(5), GF256(1)).encode();
  // The layout is the length 8, eight little-endian value bytes, the modulus tag and the binary
  // byte, 11 bytes in all. ConfigC widens the length to eight bytes and the tag to four, which
  // makes 21.
  const Bytes want_a = {0x08, 0x05, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x01};
  EXPECT_EQ(encoding::serialize<encoding::ConfigA>(encoded), want_a);
  const Bytes want_c = {0x08, 0, 0, 0, 0, 0, 0, 0, 0x05, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0x01};
  EXPECT_EQ(encoding::serialize<encoding::ConfigC>(encoded), want_c);
  EXPECT_EQ((encoding::deserialize<encoding::ConfigA, EncodedRingTuple>(want_a)), encoded);
  EXPECT_EQ((encoding::deserialize<encoding::ConfigC, EncodedRingTuple>(want_c)), encoded);

  // A list of tuples, as the value decoders receive them.
  const std::vector<EncodedRingTuple> list = {encoded, EncodedRingTuple{}};
  auto list_bytes = encoding::serialize<encoding::ConfigA>(list);
  ASSERT_TRUE(list_bytes);
  EXPECT_EQ((encoding::deserialize<encoding::ConfigA, std::vector<EncodedRingTuple>>(*list_bytes)), list);

  // Each proper prefix, from empty to one byte short, must fail as input that ended early.
  for (std::size_t n = 0; n < want_a.size(); ++n) {
    auto cut = encoding::deserialize<encoding::ConfigA, EncodedRingTuple>(std::span(want_a.data(), n));
    ASSERT_FALSE(cut) << n;
    EXPECT_EQ(cut.error().kind(), encoding::DecodeError::Kind::Io) << n;
  }
}

}  // namespace ring_tuple_test
