/*
 * Checks the fixed-width integers, the moduli built on them and the prime field over those moduli,
 * with GMP as an independent reference. The integer tests cover little-endian byte conversion, bit
 * counts and remainders. The moduli tests derive each constant again from its formula and test it
 * for primality, then check how the encoded tags map to widths and safe primes. The last part
 * checks the field's conversions to and from plain integers.
 */
#include <cstdint>
#include <vector>

#include <gmpxx.h>
#include <gtest/gtest.h>

#include "math/encoded_modulo.h"
#include "math/modulus.h"
#include "math/uint.h"

namespace math {
namespace uint_test {

TEST(Uint, TryFromU8SliceTable) {
  struct Case {
    std::size_t length;
    std::size_t words;
    bool ok;
  };
  // More bytes than the width overflow even when the excess bytes are zero.
  for (const auto& c : std::vector<Case>{{0, 1, true}, {3, 1, true}, {8, 1, true}, {9, 1, false}, {16, 1, false},
                                         {16, 2, true}, {17, 2, false}, {32, 4, true}, {33, 4, false}}) {
    // The width is a template parameter, so the row's word count has to select one of three
    // separate calls.
    std::vector<std::uint8_t> bytes(c.length, 0);
    bool ok = false;
    if (c.words == 1) ok = U64::try_from_u8_slice(bytes).has_value();
    if (c.words == 2) ok = U128::try_from_u8_slice(bytes).has_value();
    if (c.words == 4) ok = U256::try_from_u8_slice(bytes).has_value();
    EXPECT_EQ(ok, c.ok) << c.length << " bytes into " << c.words << " words";
  }
  // Input shorter than the width is zero-extended, and empty input is simply zero.
  EXPECT_EQ(U64::try_from_u8_slice({}).value(), U64(0));
  const std::vector<std::uint8_t> three{0x01, 0x02, 0x03};
  EXPECT_EQ(U64::try_from_u8_slice(three).value(), U64(0x030201));
  // A partial top chunk is read little-endian into the right word.
  const std::vector<std::uint8_t> ten{1, 0, 0, 0, 0, 0, 0, 0, 0xaa, 0xbb};
  // The first eight bytes fill word 0 with 1; the last two fill word 1 with 0xaa + (0xbb << 8) =
  // 0xbbaa.
  EXPECT_EQ(U128::try_from_u8_slice(ten).value(), U128({1, 0xbbaa}));
}

TEST(Uint, BytesBigIntegersBitsAndRemainder) {
  const U256 v = U256::from_hex("0x0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20");
  const auto bytes = v.to_u8_vec();
  ASSERT_EQ(bytes.size(), 32u);
  // The hex text starts with the highest byte but to_u8_vec starts with the lowest, so 0x20 comes
  // first and 0x01 last.
  EXPECT_EQ(bytes[0], 0x20);
  EXPECT_EQ(bytes[31], 0x01);
  EXPECT_EQ(U256::try_from_u8_slice(bytes).value(), v);
  EXPECT_EQ(v.to_biguint(), mpz_class("0x0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20"));
  EXPECT_EQ(U64(1).to_u8_vec(), (std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(U64(0).bits(), 0u);
  EXPECT_EQ(U64(1).bits(), 1u);
  // Words run from low to high, so {0, 1} is 2^64, whose top bit is the 65th.
  EXPECT_EQ(U128({0, 1}).bits(), 65u);
  EXPECT_EQ(U64SafePrime::modulus.bits(), 64u);
  // q = (p - 1) / 2 is one bit shorter than p, hence 63 and 255 beside 64 and 256.
  EXPECT_EQ(U64SophiePrime::modulus.bits(), 63u);
  EXPECT_EQ(U256SafePrime::modulus.bits(), 256u);
  EXPECT_EQ(U256SophiePrime::modulus.bits(), 255u);
  const mpz_class big = U256::max().to_biguint();
  const mpz_class mod = U256SophiePrime::modulus.to_biguint();
  // Here 2q = 2^256 - 0x673ffffd - 1, so the remainder is 0x673ffffd.
  EXPECT_EQ(U256::max().rem_euclid(U256SophiePrime::modulus).to_biguint(), mpz_class(big % mod));
  EXPECT_EQ(U64(17).rem_euclid(U64(5)), U64(2));
}

TEST(Moduli, ConstantsAndRelations) {
  // p = 2^w - c, q = (p - 1) / 2, and the even modulus is p - 1.
  auto check = []<class P>(P, const char* c) {
    const mpz_class p = P::modulus.to_biguint();
    const mpz_class q = P::SophiePrime::modulus.to_biguint();
    const mpz_class e = P::SemiPrime::modulus.to_biguint();
    const std::size_t w = P::Normal::kBits;
    // The power is formed in GMP because 2^w itself does not fit in w bits. For w = 64 this gives
    // p = 0xffffffffc0200003 and q = 0x7fffffffe0100001.
    EXPECT_EQ(p, mpz_class((mpz_class(1) << w) - mpz_class(c)));
    EXPECT_EQ(q, mpz_class((p - 1) / 2));
    EXPECT_EQ(e, mpz_class(p - 1));
    // GMP returns 0 only for a number it has shown to be composite, so both nonzero results,
    // probably and certainly prime, pass.
    EXPECT_NE(mpz_probab_prime_p(p.get_mpz_t(), 30), 0);
    EXPECT_NE(mpz_probab_prime_p(q.get_mpz_t(), 30), 0);
  };
  check(U64SafePrime{}, "0x3fdffffd");
  check(U128SafePrime{}, "0x9ebffffd");
  check(U256SafePrime{}, "0x673ffffd");
}

TEST(EncodedModulo, BitsAndSafePrimeSelection) {
  EXPECT_EQ(bits(EncodedModulo::U64SemiPrime), 64u);
  // This is the storage width, not the length of the modulus, which is 127 bits here.
  EXPECT_EQ(bits(EncodedModulo::U128SophiePrime), 128u);
  EXPECT_EQ(bits(EncodedModulo::U256SemiPrime), 256u);
  EXPECT_EQ(try_safe_prime_from_bits(64).value(), EncodedModulo::U64SafePrime);
  EXPECT_EQ(static_cast<int>(try_safe_prime_from_bits(128).value()), 3);
  EXPECT_EQ(static_cast<int>(try_safe_prime_from_bits(256).value()), 6);
  for (std::uint32_t b : {0u, 63u, 65u, 192u, 512u}) {
    const auto r = try_safe_prime_from_bits(b);
    ASSERT_FALSE(r.has_value()) << b;
    EXPECT_EQ(to_string(r.error()), "Supported prime sizes are 64, 128, and 256");
  }
  for (int t = 0; t < kEncodedModuloCount; ++t) {
    const auto m = static_cast<EncodedModulo>(t);
    // Tags come in groups of three per size with the safe prime first, which is why 128 and 256
    // bits map to 3 and 6 above.
    EXPECT_EQ(require_safe_prime(m).has_value(), t % 3 == 0) << t;
  }
  EXPECT_EQ(to_string(require_safe_prime(EncodedModulo::U64SophiePrime).error()), "not a safe prime");
  EXPECT_EQ(to_string(EncodedModulo::U128SemiPrime), "U128SemiPrime");
  EXPECT_EQ(U256SophiePrime::tag, EncodedModulo::U256SophiePrime);
}

}  // namespace uint_test
}  // namespace math

#include "math/prime_field.h"

namespace math {
namespace uint_test {

static_assert(Field<PrimeField<U64SafePrime>>);
static_assert(Field<PrimeField<U256SophiePrime>>);

TEST(PrimeField, InnerElementsAndConversions) {
  using F = PrimeField<U128SafePrime>;
  EXPECT_EQ(F::inner_elements(3).value(), (std::vector<U128>{U128(0), U128(1), U128(2)}));
  EXPECT_TRUE(F::inner_elements(0).value().empty());
  // as_element reduces its argument, so the modulus itself becomes zero, while a smaller value
  // such as 9 comes back unchanged.
  EXPECT_TRUE(F::as_element(U128SafePrime::modulus).is_zero());
  EXPECT_EQ(F::as_inner(F::as_element(U128(9))), U128(9));
}

}  // namespace uint_test
}  // namespace math
