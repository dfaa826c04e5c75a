/*
 * Exercises the tagged byte form of modular numbers from end to end. A number becomes
 * little-endian bytes plus a modulus tag, and decoding checks the tag, then the length, then
 * reduces the value. The same pair also travels through two wire configurations, whose reader is
 * more lenient: it accepts a value of another length and leaves that complaint to decoding. The
 * conversions to big integers pick the modulus from the tag, so they need no type argument.
 */
#include "math/encoded_modular_number.h"

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <gmpxx.h>
#include <gtest/gtest.h>

#include "encoding/serialize.h"
#include "testing/deterministic_rng.h"

namespace encoded_modular_number_test {

using math::DecodeError;
using math::EncodedModularNumber;
using math::EncodedModulo;
using math::ModularNumber;
using Bytes = std::vector<std::uint8_t>;

// Builds an expected byte string from leading bytes, a run of zeros and trailing bytes. With {1},
// 15 and an empty tail it gives the 16 little-endian bytes of the number 1.
Bytes with_tail(std::initializer_list<std::uint8_t> head, std::size_t zeros, std::initializer_list<std::uint8_t> tail) {
  Bytes out(head);
  out.insert(out.end(), zeros, 0);
  out.insert(out.end(), tail);
  return out;
}

TEST(EncodedModularNumber, EncodesTheCanonicalValueAtFullWidth) {
  const auto one = EncodedModularNumber::from(ModularNumber<math::U128SafePrime>::one());
  EXPECT_EQ(one.value, with_tail({1}, 15, {}));
  EXPECT_EQ(one.modulo, EncodedModulo::U128SafePrime);

  // p - 1 of the 64-bit safe prime: the value, not its Montgomery residue.
  const auto max = EncodedModularNumber::from(ModularNumber<math::U64SafePrime>::max_value());
  // The prime is 0xffffffffc0200003, so p - 1 ends in 02 and that low byte comes first.
  EXPECT_EQ(max.value, (Bytes{0x02, 0x00, 0x20, 0xc0, 0xff, 0xff, 0xff, 0xff}));

  const auto semi = EncodedModularNumber::from(ModularNumber<math::U256SemiPrime>::from_u32(0x0102));
  // 0x0102 is stored as 02 then 01, and 30 zeros fill it up to the 32 bytes of a 256-bit number;
  // small values are not shortened.
  EXPECT_EQ(semi.value, with_tail({0x02, 0x01}, 30, {}));
  EXPECT_EQ(semi.modulo, EncodedModulo::U256SemiPrime);
}

// Encodes fifty random numbers under T, decodes them again and compares. Width and tag are
// asserted first, so a wrong encoding is reported as such and not as a failed decode.
template <class T>
void expect_round_trips(testing::support::DeterministicRng& rng) {
  for (int i = 0; i < 50; ++i) {
    const auto x = ModularNumber<T>::gen_random_with_rng(rng);
    const auto encoded = EncodedModularNumber::from(x);
    ASSERT_EQ(encoded.value.size(), T::Normal::kBytes);
    ASSERT_EQ(encoded.modulo, T::tag);
    auto back = encoded.template try_decode<T>();
    ASSERT_TRUE(back) << T::name;
    ASSERT_EQ(*back, x) << T::name;
    // Encoding the decoded number must give back the same bytes and tag, this time by way of Codec
    // and not EncodedModularNumber::from.
    ASSERT_EQ(math::Codec<T>::encode(*back), encoded);
  }
}

TEST(EncodedModularNumber, RoundTripsForEveryModulus) {
  testing::support::DeterministicRng rng(7);
  expect_round_trips<math::U64SafePrime>(rng);
  expect_round_trips<math::U64SophiePrime>(rng);
  expect_round_trips<math::U64SemiPrime>(rng);
  expect_round_trips<math::U128SafePrime>(rng);
  expect_round_trips<math::U128SophiePrime>(rng);
  expect_round_trips<math::U128SemiPrime>(rng);
  expect_round_trips<math::U256SafePrime>(rng);
  expect_round_trips<math::U256SophiePrime>(rng);
  expect_round_trips<math::U256SemiPrime>(rng);
}

TEST(EncodedModularNumber, DecodingChecksTheTagBeforeTheLength) {
  // The 128-bit safe-prime 1 read as the Sophie prime of the same width: no reinterpretation.
  const auto one = EncodedModularNumber::from(ModularNumber<math::U128SafePrime>::one());
  // The value 1 is below both moduli and both use 16 bytes, so the tag is the one thing that can
  // cause the refusal.
  ASSERT_FALSE(one.try_decode<math::U128SophiePrime>());
  EXPECT_EQ(to_string(one.try_decode<math::U128SophiePrime>().error()), "modulo mismatch");

  // Each decoded as a 64-bit safe-prime number.
  struct Case {
    EncodedModularNumber encoded;
    std::string error;
  };
  // A 64-bit number needs exactly 8 bytes. The rows try one byte too few, one too many, double the
  // width and none at all, then a correct length under another tag.
  const Case cases[] = {
      {EncodedModularNumber::new_unchecked(Bytes(7, 1), EncodedModulo::U64SafePrime), "invalid value length"},
      {EncodedModularNumber::new_unchecked(Bytes(9, 1), EncodedModulo::U64SafePrime), "invalid value length"},
      {EncodedModularNumber::new_unchecked(Bytes(16, 0), EncodedModulo::U64SafePrime), "invalid value length"},
      {EncodedModularNumber::new_unchecked(Bytes{}, EncodedModulo::U64SafePrime), "invalid value length"},
      {EncodedModularNumber::new_unchecked(Bytes(8, 1), EncodedModulo::U64SophiePrime), "modulo mismatch"},
      // Tag and length both wrong: the tag wins.
      {EncodedModularNumber::new_unchecked(Bytes(9, 1), EncodedModulo::U256SafePrime), "modulo mismatch"},
      {EncodedModularNumber::new_unchecked(Bytes{}, EncodedModulo::U64SemiPrime), "modulo mismatch"},
  };
  for (const auto& c : cases) {
    auto decoded = c.encoded.try_decode<math::U64SafePrime>();
    ASSERT_FALSE(decoded) << c.error;
    EXPECT_EQ(to_string(decoded.error()), c.error);
  }
}

TEST(EncodedModularNumber, ValueAboveTheModulusIsReduced) {
  // Eight bytes of ff are 2^64 - 1, which fits the width but exceeds the prime.
  const auto encoded = EncodedModularNumber::new_unchecked(Bytes(8, 0xff), EncodedModulo::U64SafePrime);
  auto decoded = encoded.try_decode<math::U64SafePrime>();
  ASSERT_TRUE(decoded);
  // 0xffffffffffffffff - 0xffffffffc0200003 = 0x3fdffffc: one subtraction is enough, since twice
  // the prime is above 2^64. Oversized input is therefore accepted, and two different byte strings
  // can decode to the same number.
  EXPECT_EQ(decoded->into_value(), math::Uint<1>(0x3fdffffcULL));
}

TEST(EncodedModularNumber, ZeroTest) {
  // An empty value counts as zero here, although decoding it would fail on its length.
  EXPECT_TRUE(EncodedModularNumber::new_unchecked({}, EncodedModulo::U64SafePrime).is_zero());
  EXPECT_TRUE(EncodedModularNumber::from(ModularNumber<math::U256SafePrime>::zero()).is_zero());
  // The single nonzero byte is the last and most significant one, so a test that looked at the low
  // bytes alone would wrongly report zero.
  EXPECT_FALSE(EncodedModularNumber::new_unchecked(with_tail({}, 31, {1}), EncodedModulo::U256SafePrime).is_zero());
}

TEST(EncodedModularNumber, BigIntegersUseTheNumbersOwnModulus) {
  const auto p_minus_1 = EncodedModularNumber::from(ModularNumber<math::U64SafePrime>::max_value());
  // The signed reading maps the upper half of the range to negatives, so p - 1 becomes -1, while
  // the unsigned reading keeps the full value.
  EXPECT_EQ(p_minus_1.to_bigint(), mpz_class(-1));
  EXPECT_EQ(p_minus_1.to_biguint(), mpz_class("ffffffffc0200002", 16));

  // Half of the even modulus 2q is q: positive; q + 1 is -(q - 1).
  const mpz_class q("7fffffffe0100001", 16);
  const auto semi_q = EncodedModularNumber::from(ModularNumber<math::U64SemiPrime>(math::Uint<1>(0x7fffffffe0100001ULL)));
  EXPECT_EQ(semi_q.to_bigint(), q);
  const auto semi_q1 = EncodedModularNumber::from(ModularNumber<math::U64SemiPrime>(math::Uint<1>(0x7fffffffe0100002ULL)));
  EXPECT_EQ(semi_q1.to_bigint(), mpz_class(-(q - 1)));

  // 12345 is far below half of a 256-bit modulus, so the signed and unsigned readings agree.
  const auto big = EncodedModularNumber::from(ModularNumber<math::U256SophiePrime>::from_u32(12345));
  EXPECT_EQ(big.to_biguint(), mpz_class(12345));
  EXPECT_EQ(big.to_bigint(), mpz_class(12345));

  // The converter is chosen by tag, so the only possible failure is the length.
  const auto short_value = EncodedModularNumber::new_unchecked(Bytes(3, 1), EncodedModulo::U128SemiPrime);
  ASSERT_FALSE(short_value.to_biguint());
  EXPECT_EQ(short_value.to_biguint().error(), DecodeError::value_length());
  EXPECT_EQ(short_value.to_bigint().error(), DecodeError::value_length());
}

TEST(DecodeError, TextsAndSource) {
  EXPECT_EQ(to_string(DecodeError::modulo_mismatch()), "modulo mismatch");
  EXPECT_EQ(debug_string(DecodeError::modulo_mismatch()), "ModuloMismatch");
  EXPECT_EQ(to_string(DecodeError::value_length()), "invalid value length");
  EXPECT_EQ(debug_string(DecodeError::value_length()), "ValueLength");
  // The plain kinds wrap nothing, so their source is a null pointer.
  EXPECT_EQ(DecodeError::value_length().source(), nullptr);

  // The UnimplementedError converts implicitly and is kept inside, which lets the text, the debug
  // form and source() all report it.
  const DecodeError wrapped = basic_types::UnimplementedError("feature");
  EXPECT_EQ(wrapped.kind(), DecodeError::Kind::Unimplemented);
  EXPECT_EQ(to_string(wrapped), "not implemented: feature is unimplemented");
  EXPECT_EQ(debug_string(wrapped), R"(Unimplemented(UnimplementedError("feature")))");
  ASSERT_NE(wrapped.source(), nullptr);
  EXPECT_EQ(*wrapped.source(), basic_types::UnimplementedError("feature"));
}

TEST(EncodedModularNumber, WireBytesInBothConfigurations) {
  const auto five = EncodedModularNumber::from(ModularNumber<math::U64SafePrime>::from_u32(5));
  // One byte of length (8), eight value bytes with the low one first, and one byte for tag 0: ten
  // bytes in all.
  EXPECT_EQ(encoding::serialize<encoding::ConfigA>(five), with_tail({0x08, 0x05}, 7, {0x00}));
  // The same content with fixed-width integers: the length takes eight bytes and the tag four, so
  // the total is 8 + 8 + 4 = 20 bytes.
  EXPECT_EQ(encoding::serialize<encoding::ConfigC>(five),
            with_tail({0x08, 0, 0, 0, 0, 0, 0, 0, 0x05}, 7, {0x00, 0, 0, 0}));

  const auto one = EncodedModularNumber::from(ModularNumber<math::U256SemiPrime>::one());
  const auto one_a = encoding::serialize<encoding::ConfigA>(one);
  // 0x20 is the length 32, the value 1 follows with its 31 zero bytes, and tag 8 closes the
  // record, which makes 1 + 32 + 1 = 34 bytes.
  EXPECT_EQ(one_a, with_tail({0x20, 0x01}, 31, {0x08}));
  ASSERT_EQ(one_a->size(), 34u);

  // The third number has an empty value under a 128-bit tag. It must survive the trip as well,
  // because the wire layer does not compare length and tag.
  for (const auto& number : {five, one, EncodedModularNumber::new_unchecked({}, EncodedModulo::U128SemiPrime)}) {
    auto a = encoding::serialize<encoding::ConfigA>(number);
    auto c = encoding::serialize<encoding::ConfigC>(number);
    // Both results are dereferenced below, so a failed serialization has to stop the test first.
    ASSERT_TRUE(a && c);
    EXPECT_EQ((encoding::deserialize<encoding::ConfigA, EncodedModularNumber>(*a)), number);
    EXPECT_EQ((encoding::deserialize<encoding::ConfigC, EncodedModularNumber>(*c)), number);
  }
}

TEST(EncodedModularNumber, WireReadingAcceptsAnyLengthAndChecksOnlyTheTagRange) {
  // Three value bytes are read as they are; the length is a matter for decoding into a number.
  const Bytes odd_length = {3, 1, 2, 3, 7};
  auto read = encoding::deserialize<encoding::ConfigA, EncodedModularNumber>(odd_length);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->value, (Bytes{1, 2, 3}));
  EXPECT_EQ(read->modulo, EncodedModulo::U256SophiePrime);

  // Nine tags exist, numbered from 0, so 8 is the last one accepted and 9 the first one refused.
  auto tag8 = encoding::deserialize<encoding::ConfigA, EncodedModulo>(Bytes{8});
  EXPECT_EQ(tag8, EncodedModulo::U256SemiPrime);
  auto tag9 = encoding::deserialize<encoding::ConfigA, EncodedModulo>(Bytes{9});
  ASSERT_FALSE(tag9);
  EXPECT_EQ(tag9.error().to_string(), "invalid value: integer `9`, expected variant index 0 <= i < 9");
  // The wider configuration spends four bytes on the tag, and the range check must apply there
  // too.
  auto tag9_c = encoding::deserialize<encoding::ConfigC, EncodedModulo>(Bytes{9, 0, 0, 0});
  ASSERT_FALSE(tag9_c);
  EXPECT_EQ(tag9_c.error().kind(), encoding::DecodeError::Kind::InvalidValue);
}

TEST(EncodedModularNumber, TruncatedWireFormIsAnInputError) {
  const auto full = *encoding::serialize<encoding::ConfigA>(
      EncodedModularNumber::from(ModularNumber<math::U64SafePrime>::from_u32(5)));
  // Cuts the ten-byte record at each shorter length. With n = 0 the length byte is missing, from 1
  // to 8 the value is incomplete, and at 9 the tag is missing; all of them must report the same
  // end-of-input error.
  for (std::size_t n = 0; n < full.size(); ++n) {
    auto cut = encoding::deserialize<encoding::ConfigA, EncodedModularNumber>(std::span(full.data(), n));
    ASSERT_FALSE(cut) << n;
    EXPECT_EQ(cut.error().to_string(), "io error: unexpected end of input") << n;
  }
}

}  // namespace encoded_modular_number_test
