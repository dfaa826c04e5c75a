/*
 * Pins the wire form of types, type errors and integers, and the text of their failures. Expected
 * bytes are written out by hand for two configurations: ConfigA packs small numbers into one byte,
 * while ConfigC uses four bytes for a variant index and eight for a size or length, lowest byte
 * first. Tests write values and compare bytes, then read bytes back, including truncated,
 * out-of-range and deeply nested input that must be refused.
 */
#include <gtest/gtest.h>

#include "encoding/serialize.h"
#include "ludra_value/ludra_int.h"
#include "ludra_value/ludra_type.h"
#include "ludra_value/type_error.h"

namespace ludra_value {
namespace type_wire_test {

using Bytes = std::vector<std::uint8_t>;

LudraType arr(LudraType inner, std::uint64_t size) { return LudraType::new_array(std::move(inner), size).value(); }
LudraType tup(LudraType l, LudraType r) { return LudraType::new_tuple(std::move(l), std::move(r)).value(); }

// Also checks that the size computed in advance matches the bytes written, so its callers test the
// measurement along with the encoding.
template <class Config, class T>
Bytes bytes_of(const T& v) {
  auto out = encoding::serialize<Config>(v);
  EXPECT_TRUE(out);
  EXPECT_EQ(encoding::encoded_size<Config>(v).value(), out->size());
  return *out;
}

TEST(TypeWire, ByteVectors) {
  struct Case {
    LudraType type;
    Bytes a;
    Bytes c;
  };
  std::vector<Case> cases;
  // An array is its index 14, the inner type, then the size. In ConfigC that takes 4 + 4 + 8 = 16
  // bytes against 3 in ConfigA.
  cases.push_back({arr(LudraType::new_secret_integer(), 3), {14, 3, 3},
                   {14, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0}});
  // A tuple is 15 and then its left and right types in order: 2 for Boolean, then 14, 0, 2 for the
  // array of two integers.
  cases.push_back({tup(LudraType::new_boolean(), arr(LudraType::new_integer(), 2)), {15, 2, 14, 0, 2},
                   {15, 0, 0, 0, 2, 0, 0, 0, 14, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}});
  cases.push_back({LudraType::new_shamir_particle_unsigned_integer(), {13}, {13, 0, 0, 0}});
  // 300 does not fit the one-byte form, so ConfigA writes the marker 251 and two bytes, lowest
  // first: 44 + 1 * 256 = 300.
  cases.push_back({arr(LudraType::new_integer(), 300), {14, 0, 251, 44, 1}, {14, 0, 0, 0, 0, 0, 0, 0, 44, 1, 0, 0, 0, 0, 0, 0}});
  for (const auto& c : cases) {
    EXPECT_EQ(bytes_of<encoding::ConfigA>(c.type), c.a) << c.type.to_string();
    EXPECT_EQ(bytes_of<encoding::ConfigC>(c.type), c.c) << c.type.to_string();
    EXPECT_EQ((encoding::deserialize<encoding::ConfigA, LudraType>(c.a).value()), c.type);
    EXPECT_EQ((encoding::deserialize<encoding::ConfigC, LudraType>(c.c).value()), c.type);
  }
}

TEST(TypeWire, EveryKindRoundTrips) {
  for (auto kind : all_type_kinds()) {
    // new_primitive is used for leaf kinds only; arrays and tuples are covered by the wrapper
    // below, which places each leaf kind both inside an array and directly in a tuple.
    if (!is_primitive_kind(kind)) continue;
    LudraType t = tup(arr(*LudraType::new_primitive(kind), 2), *LudraType::new_primitive(kind));
    auto a = encoding::serialize<encoding::ConfigA>(t).value();
    auto c = encoding::serialize<encoding::ConfigC>(t).value();
    EXPECT_EQ((encoding::deserialize<encoding::ConfigA, LudraType>(a).value()), t);
    EXPECT_EQ((encoding::deserialize<encoding::ConfigC, LudraType>(c).value()), t);
  }
}

TEST(TypeWire, ReadingFailures) {
  struct Case {
    Bytes input;
    std::string error;
  };
  // Indexes run from 0 to 15, so 16 is the first one refused. The other inputs stop early: an
  // array without its size, a tuple without its right side, and no index at all.
  const Case cases[] = {
      {{16}, "invalid value: integer `16`, expected variant index 0 <= i < 16"},
      {{14, 0}, encoding::DecodeError::unexpected_end().to_string()},
      {{15, 0}, encoding::DecodeError::unexpected_end().to_string()},
      {{}, encoding::DecodeError::unexpected_end().to_string()},
  };
  for (const auto& c : cases) {
    auto r = encoding::deserialize<encoding::ConfigA, LudraType>(c.input);
    ASSERT_FALSE(r);
    EXPECT_EQ(to_string(r.error()), c.error);
  }
  // An array of size 2^64 - 1 is read without complaint (fixed width).
  Bytes huge = {14, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255};
  // Only a type is read, so the size is just a number with no elements behind it.
  EXPECT_EQ((encoding::deserialize<encoding::ConfigC, LudraType>(huge).value().as_array()->size), UINT64_MAX);
}

TEST(TypeWire, NestingIsBoundedAtTheModelLimit) {
  // 99 array tags around an integer: depth 100, accepted.
  auto chain = [](std::size_t arrays) {
    // Sizes follow the inner type, so they come after the leaf: two arrays give 14, 14, 0, 1, 1.
    // The parentheses matter, as they ask for that many copies of 14.
    Bytes b(arrays, 14);
    b.push_back(0);
    b.insert(b.end(), arrays, 1);
    return b;
  };
  auto ok = encoding::deserialize<encoding::ConfigA, LudraType>(chain(99));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->recursion_depth(), 100u);
  // This input is complete and well formed, so depth alone makes it fail: 100 arrays and the
  // integer make 101 levels.
  auto deep = encoding::deserialize<encoding::ConfigA, LudraType>(chain(100));
  ASSERT_FALSE(deep);
  EXPECT_EQ(to_string(deep.error()), "maximum recursion depth of 100 exceeded");

  // 1 MiB of nested tags, array and tuple, in both configurations.
  Bytes arrays(1 << 20, 14);
  Bytes tuples(1 << 20, 15);
  EXPECT_FALSE((encoding::deserialize<encoding::ConfigA, LudraType>(arrays)));
  EXPECT_FALSE((encoding::deserialize<encoding::ConfigA, LudraType>(tuples)));
  Bytes fixed;
  // ConfigC indexes take four bytes, so 2^18 tuple tags fill the same 1 MiB. The error text shows
  // that the depth limit stops the read before the input runs out.
  for (int i = 0; i < (1 << 18); ++i) fixed.insert(fixed.end(), {15, 0, 0, 0});
  auto r = encoding::deserialize<encoding::ConfigC, LudraType>(fixed);
  ASSERT_FALSE(r);
  EXPECT_EQ(to_string(r.error()), "maximum recursion depth of 100 exceeded");
}

TEST(TypeErrorWire, IndexAlone) {
  const TypeError all[] = {TypeError::NonEmptyVecOnly, TypeError::HomogeneousVecOnly,
                           TypeError::MaxRecursionDepthExceeded, TypeError::ZeroValue};
  // The array position doubles as the expected wire index, so reordering the errors would change
  // the format. The counter is a std::uint8_t because Bytes{i} would not compile with a wider
  // variable.
  for (std::uint8_t i = 0; i < 4; ++i) {
    EXPECT_EQ(bytes_of<encoding::ConfigA>(all[i]), Bytes{i});
    EXPECT_EQ(bytes_of<encoding::ConfigC>(all[i]), (Bytes{i, 0, 0, 0}));
    EXPECT_EQ((encoding::deserialize<encoding::ConfigA, TypeError>(Bytes{i}).value()), all[i]);
  }
  auto bad = encoding::deserialize<encoding::ConfigA, TypeError>(Bytes{4});
  ASSERT_FALSE(bad);
  EXPECT_EQ(to_string(bad.error()), "invalid value: integer `4`, expected variant index 0 <= i < 4");
}

TEST(TypeErrorText, CasesAndDebugNames) {
  EXPECT_EQ(to_string(TypeError::NonEmptyVecOnly), "only a non-empty vector is allowed");
  EXPECT_EQ(to_string(TypeError::HomogeneousVecOnly),
            "only a vector with homogeneous types (same type variant) is allowed");
  EXPECT_EQ(to_string(TypeError::MaxRecursionDepthExceeded), "maximum recursion depth of 100 exceeded");
  EXPECT_EQ(to_string(TypeError::ZeroValue), "providing zero is not possible");
  // debug_name gives the enumerator's own name, unlike the sentence from to_string.
  EXPECT_EQ(debug_name(TypeError::ZeroValue), "ZeroValue");
  EXPECT_EQ(debug_name(TypeError::MaxRecursionDepthExceeded), "MaxRecursionDepthExceeded");
}

TEST(IntegerWire, DecimalText) {
  // Integers travel as a length and decimal characters. The sign is one of them, so -5 has length
  // 2.
  EXPECT_EQ(bytes_of<encoding::ConfigA>(LudraInt(-5)), (Bytes{2, '-', '5'}));
  EXPECT_EQ(bytes_of<encoding::ConfigC>(LudraInt(-5)), (Bytes{2, 0, 0, 0, 0, 0, 0, 0, '-', '5'}));
  EXPECT_EQ(bytes_of<encoding::ConfigA>(LudraUint(42u)), (Bytes{2, '4', '2'}));
  EXPECT_EQ(bytes_of<encoding::ConfigA>(LudraInt(0)), (Bytes{1, '0'}));
  // Thirty digits do not fit in 64 bits, so the number is built from text and must come back
  // without loss.
  LudraInt big(mpz_class("-123456789012345678901234567890"));
  auto back = encoding::deserialize<encoding::ConfigA, LudraInt>(encoding::serialize<encoding::ConfigA>(big).value());
  EXPECT_EQ(back.value(), big);
  EXPECT_EQ((encoding::deserialize<encoding::ConfigA, LudraUint>(Bytes{2, '4', '2'}).value()), LudraUint(42u));

  // In order: empty text, a lone sign, a negative number, a trailing letter, a plus sign and a
  // leading space. An unsigned read refuses them all with the same message.
  const Bytes refused[] = {{0}, {1, '-'}, {2, '-', '5'}, {2, '1', 'x'}, {2, '+', '1'}, {2, ' ', '1'}};
  for (const auto& input : refused) {
    auto r = encoding::deserialize<encoding::ConfigA, LudraUint>(input);
    ASSERT_FALSE(r);
    EXPECT_EQ(to_string(r.error()), "invalid value: string, expected a string representing a BigInt");
  }
  // The signed reader accepts the minus that the unsigned one refused, but still needs a digit
  // after it.
  EXPECT_TRUE((encoding::deserialize<encoding::ConfigA, LudraInt>(Bytes{2, '-', '5'})));
  EXPECT_FALSE((encoding::deserialize<encoding::ConfigA, LudraInt>(Bytes{1, '-'})));
}

}  // namespace type_wire_test
}  // namespace ludra_value
