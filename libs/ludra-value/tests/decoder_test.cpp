/*
 * Decodes maps of named encoded ring tuples into typed tuples and compares them with tuples built
 * directly. One test follows good input, with empty lists and an empty map among it. The other
 * places one malformed tuple behind good ones and expects the whole decode to fail.
 */
#include "ludra_value/decoder.h"

#include <gtest/gtest.h>

namespace ludra_value {
namespace decoder_test {

using math::EncodedRingTuple;
using math::GF256;
using math::U128SophiePrime;
using math::U64SafePrime;
using math::U64SophiePrime;
using Q = math::ModularNumber<U64SophiePrime>;
using D = Decoder<U64SafePrime>;

EncodedRingTuple ring(std::uint32_t prime, std::uint8_t binary) {
  return math::RingTuple<U64SophiePrime>(Q::from_u32(prime), GF256(binary)).encode();
}

TEST(Decoder, KeepsNamesListsAndOrder) {
  D::EncodedShares in;
  in["a"] = {ring(5, 1), ring(7, 0), ring(9, 255)};
  in["empty"] = {};
  auto out = D::decode(in);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 2u);
  ASSERT_EQ(out->at("a").size(), 3u);
  EXPECT_EQ(out->at("a")[0], D::Tuple(Q::from_u32(5), GF256(1)));
  EXPECT_EQ(out->at("a")[1], D::Tuple(Q::from_u32(7), GF256(0)));
  EXPECT_EQ(out->at("a")[2], D::Tuple(Q::from_u32(9), GF256(255)));
  EXPECT_TRUE(out->at("empty").empty());
  EXPECT_TRUE(D::decode({})->empty());
}

TEST(Decoder, RefusesTuplesOfAnotherModulusOrWidth) {
  auto safe_tag = ring(5, 1);
  safe_tag.prime_element.modulo = math::EncodedModulo::U64SafePrime;
  // Tag and byte count agree with each other here but belong to the wider prime, whereas safe_tag
  // changes only the tag and short_value only loses a byte.
  auto wider = EncodedRingTuple{math::Codec<U128SophiePrime>::encode(math::ModularNumber<U128SophiePrime>::one()), 0};
  auto short_value = ring(5, 1);
  short_value.prime_element.value.pop_back();
  for (const auto& bad : {safe_tag, wider, short_value}) {
    D::EncodedShares in;
    in["ok"] = {ring(1, 1)};
    // The bad tuple comes after a good one, and no partial map is returned.
    in["bad"] = {ring(2, 2), bad};
    auto out = D::decode(in);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().to_string(), "modular number decoding failed");
  }
}

}  // namespace decoder_test
}  // namespace ludra_value
