/*
 * Tests the signed and unsigned readings of a field element, and the conversions and text of
 * LudraInt and LudraUint. The typed suite repeats the range edges at three primes, writing each
 * prime out literally so that the expected values don't come from the code under test. The plain
 * test then covers native integers, booleans and numbers wider than 64 bits.
 */
#include "ludra_value/ludra_int.h"

#include <gtest/gtest.h>

#include "math/modulus.h"

namespace ludra_value {
namespace ludra_int_test {

template <class P>
struct PrimeCase {
  using Marker = P;
  // Left undefined for the general template: a prime added to the type list without its own
  // specialization fails at link time.
  static mpz_class prime();
};
template <>
mpz_class PrimeCase<math::U64SafePrime>::prime() {
  return mpz_class("ffffffffc0200003", 16);
}
template <>
mpz_class PrimeCase<math::U128SafePrime>::prime() {
  return mpz_class("ffffffffffffffffffffffff61400003", 16);
}
template <>
mpz_class PrimeCase<math::U256SafePrime>::prime() {
  mpz_class two_256 = mpz_class(1) << 256;
  return two_256 - mpz_class("673ffffd", 16);
}

template <class C>
class SignedView : public ::testing::Test {};
using Primes = ::testing::Types<PrimeCase<math::U64SafePrime>, PrimeCase<math::U128SafePrime>,
                                PrimeCase<math::U256SafePrime>>;
TYPED_TEST_SUITE(SignedView, Primes);

TYPED_TEST(SignedView, RangeEdges) {
  using P = typename TypeParam::Marker;
  const mpz_class p = TypeParam::prime();
  const mpz_class h = (p - 1) / 2;
  auto number = [](const mpz_class& v) { return math::ModularNumber<P>::try_from_biguint(v).value(); };
  struct Case {
    mpz_class element;
    mpz_class as_signed;
  };
  // Elements up to h read as themselves and larger ones as element - p. With p = 23, h is 11, so
  // 11 stays 11 while 12 becomes -11.
  const Case cases[] = {
      {0, 0}, {1, 1}, {h, h}, {h + 1, -h}, {p - 1, -1}, {p - 5, -5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(*LudraInt(number(c.element)), c.as_signed) << c.element.get_str(16);
    EXPECT_EQ(*LudraUint(number(c.element)), c.element) << c.element.get_str(16);
  }
  EXPECT_EQ(LudraInt(number(0)).to_string(), "0");
  EXPECT_EQ(LudraInt(number(p - 1)).to_string(), "-1");
  EXPECT_EQ(LudraUint(number(p - 1)).to_string(), mpz_class(p - 1).get_str(10));
}

TEST(LudraInt, ConversionsAndText) {
  EXPECT_EQ(LudraInt(std::int64_t{-5}).to_string(), "-5");
  EXPECT_EQ(LudraInt(std::int32_t{-7}).to_string(), "-7");
  // The top bit is set here, so passing the value through a signed 64-bit type would print -1.
  EXPECT_EQ(LudraInt(std::uint64_t{18446744073709551615ULL}).to_string(), "18446744073709551615");
  EXPECT_EQ(LudraInt(std::uint32_t{4294967295U}).to_string(), "4294967295");
  EXPECT_EQ(LudraInt(std::int64_t{INT64_MIN}).to_string(), "-9223372036854775808");
  EXPECT_EQ(fmt::format("{}", LudraInt(0)), "0");
  EXPECT_EQ(LudraUint(true).to_string(), "1");
  EXPECT_EQ(LudraUint(false).to_string(), "0");
  // An unsigned value refuses a negative number instead of taking its magnitude.
  EXPECT_FALSE(LudraUint::from_mpz(mpz_class(-1)));

  // Values beyond 64 bits are carried unchanged.
  mpz_class big("340282366920938463463374607431768211457");
  // This is 2^128 + 1, so losing the high words would leave just 1.
  LudraInt wide(big);
  EXPECT_EQ(*wide, big);
  EXPECT_EQ(static_cast<mpz_class>(wide), big);
  // Moves the number out, so it has to be the last use of wide.
  EXPECT_EQ(std::move(wide).into_inner(), big);
  LudraUint uwide = *LudraUint::from_mpz(big);
  *uwide += 1;
  EXPECT_EQ(*uwide, big + 1);
}

}  // namespace ludra_int_test
}  // namespace ludra_value
