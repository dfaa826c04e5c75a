/*
 * Pins the byte layout of encoded values and the limits of reading them back. Small helpers build
 * a value and, separately, the bytes it should give; write and read then carry one to the other
 * under the variable-length ConfigA or the fixed-width ConfigC. Further tests feed hand-made bytes
 * to the reader to show which malformed or deeply nested inputs it refuses and which mismatches it
 * lets through. The last one covers equality, on which the round-trip checks depend.
 */
#include <map>

#include <gtest/gtest.h>

#include "encoding/serialize.h"
#include "ludra_value/encoder.h"
#include "ludra_value/encrypted.h"

namespace ludra_value {
namespace encoded_value_test {

using Bytes = std::vector<std::uint8_t>;
using math::EncodedModularNumber;
using math::EncodedModulo;

EncodedModularNumber u64_number(std::uint8_t v) { return EncodedModularNumber{{v, 0, 0, 0, 0, 0, 0, 0}, EncodedModulo::U64SafePrime}; }

// ConfigA bytes of one number: a length byte of 8, eight value bytes with the lowest first, then
// the modulus tag, ten bytes in all. a_number(5) matches u64_number(5); tag 1 goes with the
// U64SophiePrime number inside particle.
Bytes a_number(std::uint8_t v, std::uint8_t tag = 0) { return {8, v, 0, 0, 0, 0, 0, 0, 0, tag}; }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

EncodedValue share(std::uint8_t v) { return EncodedValue::new_shamir_share_integer(u64_number(v)); }

// The two parts live under different moduli: p is tagged with the safe prime and ring with the
// Sophie prime, so their tags on the wire are 0 and 1.
EncodedValue particle(std::uint8_t p, std::uint8_t ring, std::uint8_t bit) {
  return EncodedValue::new_shamir_particle_integer(
      {vzk::EncodedParticle(u64_number(p)), math::EncodedRingTuple{EncodedModularNumber{{ring, 0, 0, 0, 0, 0, 0, 0}, EncodedModulo::U64SophiePrime}, bit}});
}

template <class Config>
Bytes write(const EncodedValue& v) {
  auto out = encoding::serialize<Config>(v);
  EXPECT_TRUE(out);
  // Each write also holds encoded_size to the length really produced, so the two cannot drift
  // apart unnoticed.
  EXPECT_EQ(encoding::encoded_size<Config>(v).value(), out->size());
  return *out;
}

template <class Config>
platform::Result<EncodedValue, encoding::DecodeError> read(const Bytes& b) {
  return encoding::deserialize<Config, EncodedValue>(b);
}

TEST(EncodedValueWire, ByteVectors) {
  struct Case {
    std::string name;
    EncodedValue value;
    Bytes a;
  };
  std::vector<Case> cases;
  cases.push_back({"share", share(5), concat({{9}, a_number(5)})});
  // Three bytes: variant 14 for an array, 0 for the declared integer type, and a count of 0. The
  // element type has to be written because no element is there to show it.
  cases.push_back({"empty array", EncodedValue::new_array(LudraType::new_integer(), {}).value(), {14, 0, 0}});
  cases.push_back({"particle", particle(5, 6, 1), concat({{12}, a_number(5), a_number(6, 1), {1}})});
  // Variant 8 and a count of 2 come first, then two numbers of ten bytes, and last the 10 given to
  // the constructor: 1 + 1 + 20 + 1 = 23 bytes.
  cases.push_back({"blob",
                   EncodedValue::new_secret_blob(BlobPrimitiveType<EncodedModularNumber>({u64_number(1), u64_number(2)}, 10)),
                   concat({{8, 2}, a_number(1), a_number(2), {10}})});
  cases.push_back({"public", EncodedValue::new_boolean(u64_number(1)), concat({{2}, a_number(1)})});
  cases.push_back({"tuple", EncodedValue::new_tuple(share(1), EncodedValue::new_integer(u64_number(2))).value(),
                   concat({{15, 9}, a_number(1), {0}, a_number(2)})});
  for (const auto& c : cases) {
    EXPECT_EQ(write<encoding::ConfigA>(c.value), c.a) << c.name;
    EXPECT_EQ(read<encoding::ConfigA>(c.a).value(), c.value) << c.name;
    // The fixed-width bytes are checked here only by reading them back; the share below pins their
    // exact layout.
    auto fixed = write<encoding::ConfigC>(c.value);
    EXPECT_EQ(read<encoding::ConfigC>(fixed).value(), c.value) << c.name;
  }
  // One variant byte, two numbers of ten bytes and the bit make 22.
  EXPECT_EQ(cases[2].a.size(), 22u);
  EXPECT_EQ(cases[3].a.size(), 23u);
  EXPECT_EQ(cases[0].a.size(), 11u);
  // Fixed widths for a share: four bytes of variant index, eight of length, eight of value and
  // four of modulus tag, 24 in all against 11 in the variable-length form.
  EXPECT_EQ(write<encoding::ConfigC>(share(5)),
            (Bytes{9, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(EncodedValueWire, ReadingRefusesWhatCannotOccur) {
  struct Case {
    Bytes input;
    std::string error;
  };
  // In order: an index past the last variant; variants 3 and 7, which an encoded value cannot
  // hold; such a variant as an array element; a number that promises eight bytes and has one; and
  // an array that promises 200 elements and has none.
  const Case cases[] = {
      {{16}, "invalid value: integer `16`, expected variant index 0 <= i < 16"},
      {{3, 1, '5'}, "cannot deserialize a never type"},
      {{7, 1}, "cannot deserialize a never type"},
      {{14, 0, 1, 5}, "cannot deserialize a never type"},
      {{15, 9, 8, 5}, encoding::DecodeError::unexpected_end().to_string()},
      {{14, 0, 200}, encoding::DecodeError::unexpected_end().to_string()},
  };
  for (const auto& c : cases) {
    auto r = read<encoding::ConfigA>(c.input);
    ASSERT_FALSE(r);
    EXPECT_EQ(to_string(r.error()), c.error);
  }
}

TEST(EncodedValueWire, ReadingDoesNotCheckShapes) {
  // An array of integers holding a share, and a tuple of a share and an empty array.
  Bytes mismatched = concat({{14, 0, 1, 9}, a_number(3)});
  // The read succeeds although the declared type and the element disagree, so code that receives
  // decoded values cannot rely on the two matching.
  auto array = read<encoding::ConfigA>(mismatched);
  ASSERT_TRUE(array);
  EXPECT_EQ(array->as_array()->values.size(), 1u);
  EXPECT_EQ(array->as_array()->values[0].to_type_kind(), LudraTypeKind::ShamirShareInteger);
  EXPECT_TRUE(read<encoding::ConfigA>(concat({{15, 9}, a_number(3), {14, 2, 0}})));
}

TEST(EncodedValueWire, NestingIsBounded) {
  // 99 single-element arrays around a share: depth 100, accepted.
  auto nested = [](std::size_t arrays) {
    Bytes b;
    // Each level adds three bytes: the array variant, a declared integer type and a count of one.
    // The declared type is wrong for the outer levels, which the reader does not mind.
    for (std::size_t i = 0; i < arrays; ++i) b.insert(b.end(), {14, 0, 1});
    auto leaf = concat({{9}, a_number(1)});
    b.insert(b.end(), leaf.begin(), leaf.end());
    return b;
  };
  auto ok = read<encoding::ConfigA>(nested(99));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->recursion_depth(), 100u);
  // One more array makes 101 levels, the first depth to be refused.
  auto too_deep = read<encoding::ConfigA>(nested(100));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(to_string(too_deep.error()), "maximum recursion depth of 100 exceeded");

  // 1 MiB of hostile nesting: array tags only (a deep inner type), arrays of one array, tuples.
  const Bytes tags(1 << 20, 14);
  Bytes arrays;
  while (arrays.size() < (1 << 20)) arrays.insert(arrays.end(), {14, 0, 1});
  const Bytes tuples(1 << 20, 15);
  // The error must be the depth one, not an end of input, which shows that reading stops at the
  // limit instead of following the data. Without it, the second input alone would nest about
  // 350,000 arrays deep.
  for (const Bytes* input : {&tags, static_cast<const Bytes*>(&arrays), &tuples}) {
    auto r = read<encoding::ConfigA>(*input);
    ASSERT_FALSE(r);
    EXPECT_EQ(to_string(r.error()), "maximum recursion depth of 100 exceeded");
  }
  Bytes fixed;
  while (fixed.size() < (1 << 20)) fixed.insert(fixed.end(), {15, 0, 0, 0});
  EXPECT_FALSE(read<encoding::ConfigC>(fixed));
}

TEST(EncodedValueWire, NamedValuesFromTheNodes) {
  // A compute result: output name to value, written by the nodes in the variable-length form.
  std::map<std::string, EncodedValue> outputs{{"a", share(1)}, {"b", EncodedValue::new_integer(u64_number(2))}};
  Bytes bytes = encoding::serialize<encoding::ConfigA>(outputs).value();
  // Entry count first, then for each entry the key length, the key and the value. std::map
  // iterates in key order, which keeps these bytes predictable.
  EXPECT_EQ(bytes, concat({{2, 1, 'a', 9}, a_number(1), {1, 'b', 0}, a_number(2)}));
  auto back = encoding::deserialize<encoding::ConfigA, std::map<std::string, EncodedValue>>(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, outputs);
  // A declared count beyond the input fails before anything is reserved.
  EXPECT_FALSE((encoding::deserialize<encoding::ConfigA, std::map<std::string, EncodedValue>>(Bytes{253, 0, 0, 0, 0, 1, 0, 0, 0})));
}

TEST(EncodedValue, EqualityIsByVariantAndContent) {
  EXPECT_NE(share(5), EncodedValue::new_integer(u64_number(5)));
  EXPECT_EQ(share(5), share(5));
  EXPECT_NE(share(5), share(6));
  // The same digits under another modulus tag are a different value.
  EXPECT_NE(share(5), EncodedValue::new_shamir_share_integer(EncodedModularNumber{{5, 0, 0, 0, 0, 0, 0, 0}, EncodedModulo::U64SophiePrime}));
  EXPECT_NE(particle(1, 2, 0), particle(1, 2, 1));
  // Equal numbers are not enough for blobs: the size stored beside them counts too.
  EXPECT_NE(EncodedValue::new_secret_blob(BlobPrimitiveType<EncodedModularNumber>({u64_number(1)}, 3)),
            EncodedValue::new_secret_blob(BlobPrimitiveType<EncodedModularNumber>({u64_number(1)}, 4)));
  auto a = EncodedValue::new_array(LudraType::new_shamir_share_integer(), {share(1), share(2)}).value();
  auto b = EncodedValue::new_array(LudraType::new_shamir_share_integer(), {share(1), share(3)}).value();
  EXPECT_NE(a, b);
  EncodedValue copy = a;
  EXPECT_EQ(copy, a);
  EXPECT_EQ(a.to_type().to_string(), "Array [ShamirShareInteger:2]");
}

}  // namespace encoded_value_test
}  // namespace ludra_value
