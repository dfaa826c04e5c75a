/*
 * Encodes trees of modular numbers under three safe primes and compares them with encoded trees
 * assembled by hand. Encoder::encode takes a whole tree, while other tests drive a single
 * EncodeVariableState frame: next_child hands out the children in order, add takes their encoded
 * forms, and into_encoded consumes the frame to build the parent. That makes it possible to give a
 * frame too few children, or one that is too deep. The remaining tests split particle pairs and
 * pin the texts of the conversion errors.
 */
#include <gtest/gtest.h>

#include "ludra_value/conversion_errors.h"
#include "ludra_value/encoder.h"
#include "ludra_value/encrypted.h"
#include "math/modulus.h"

namespace ludra_value {
namespace encoder_test {

template <class P>
class EncoderTest : public ::testing::Test {};
using SafePrimes = ::testing::Types<math::U64SafePrime, math::U128SafePrime, math::U256SafePrime>;
// Every TYPED_TEST below runs once for each prime, so expected values must be computed from P and
// not written as bytes of one width.
TYPED_TEST_SUITE(EncoderTest, SafePrimes);

template <class P>
math::ModularNumber<P> n(std::uint32_t v) {
  return math::ModularNumber<P>::from_u32(v);
}

TYPED_TEST(EncoderTest, LeavesAndCompounds) {
  using P = TypeParam;
  using V = EncryptedValue<P>;
  // Expected leaves go straight through the codec, so they do not depend on the encoder under
  // test.
  auto enc = [](std::uint32_t v) { return math::Codec<P>::encode(n<P>(v)); };

  // The 33 is not a modular number and has to come through encoding unchanged beside the three
  // that are encoded.
  V blob = V::new_secret_blob(BlobPrimitiveType<math::ModularNumber<P>>({n<P>(7), n<P>(8), n<P>(9)}, 33));
  V pair = V::new_tuple(V::new_shamir_share_integer(n<P>(1)), V::new_boolean(n<P>(1))).value();
  // The same tuple twice in an array, which itself sits left of a blob: after finishing a child
  // the encoder must go on with the right parent and keep the order of siblings.
  V array = V::new_array(pair.to_type(), {pair, pair}).value();
  V root = V::new_tuple(array, blob).value();

  auto encoded = Encoder<P>::encode(root);
  ASSERT_TRUE(encoded) << encoded.error().to_string();
  EncodedValue expected_pair =
      EncodedValue::new_tuple(EncodedValue::new_shamir_share_integer(enc(1)), EncodedValue::new_boolean(enc(1))).value();
  EncodedValue expected =
      EncodedValue::new_tuple(
          EncodedValue::new_array(pair.to_type(), {expected_pair, expected_pair}).value(),
          EncodedValue::new_secret_blob(BlobPrimitiveType<math::EncodedModularNumber>({enc(7), enc(8), enc(9)}, 33)))
          .value();
  EXPECT_EQ(*encoded, expected);
  // Encoding changes how numbers are held but not the type of the tree.
  EXPECT_EQ(encoded->to_type(), root.to_type());

  // With no element to derive it from, the element type can only come from the source array's
  // declaration.
  auto empty = Encoder<P>::encode(V::new_array(LudraType::new_secret_blob(), {}).value());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->as_array()->inner_type, LudraType::new_secret_blob());
  EXPECT_TRUE(empty->as_array()->values.empty());

  // These six constructors take the same argument, so a leaf encoded as its neighbour would still
  // hold the right number; kind and variant index are compared to catch that.
  for (auto make : {&V::new_integer, &V::new_unsigned_integer, &V::new_boolean, &V::new_shamir_share_integer,
                    &V::new_shamir_share_unsigned_integer, &V::new_shamir_share_boolean}) {
    V leaf = make(n<P>(42));
    auto out = Encoder<P>::encode(leaf);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->to_type_kind(), leaf.to_type_kind());
    EXPECT_EQ(out->storage().index(), leaf.storage().index());
  }
}

TYPED_TEST(EncoderTest, ParticlesKeepBothParts) {
  using P = TypeParam;
  using V = EncryptedValue<P>;
  using Q = typename P::SophiePrime;
  // The first part is a number modulo P, the second a ring tuple over the Sophie prime that
  // belongs to P, so each part is encoded under its own modulus.
  typename Encrypted<P>::ParticlePair pair{vzk::Particle<P>(n<P>(11)),
                                           math::RingTuple<Q>(math::ModularNumber<Q>::from_u32(4), math::GF256(1))};
  for (bool is_unsigned : {false, true}) {
    V value = is_unsigned ? V::new_shamir_particle_unsigned_integer(pair) : V::new_shamir_particle_integer(pair);
    auto out = Encoder<P>::encode(value);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->to_type_kind(), value.to_type_kind());
    auto parts = into_particle_parts(*out);
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->first, pair.first.encode());
    EXPECT_EQ(parts->second, pair.second.encode());
    // Decoding under P gives the particle back, so the comparison does not rest on encoded forms
    // alone.
    EXPECT_EQ(parts->first.template try_decode<P>().value(), pair.first);
  }
}

TYPED_TEST(EncoderTest, DepthOfTheEncodedTreeIsChecked) {
  using P = TypeParam;
  using V = EncryptedValue<P>;
  V chain = V::new_shamir_share_integer(n<P>(3));
  // The share counts as one level and each array adds one, so 99 rounds reach exactly the
  // permitted depth of 100.
  for (int i = 0; i < 99; ++i) chain = V::new_array(chain.to_type(), {chain}).value();
  auto ok = Encoder<P>::encode(chain);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->recursion_depth(), 100u);

  // A frame handed one more level than the model allows.
  V outer = V::new_array(chain.to_type(), {}).value();
  // The source array is empty, so this frame has no child of its own to offer and the test
  // supplies one from outside.
  EncodeVariableState<P> frame(outer);
  // add accepts the tree of depth 100; the limit is applied in into_encoded, where wrapping it
  // would give 101.
  ASSERT_TRUE(frame.add(*ok));
  auto refused = std::move(frame).into_encoded();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), EncodingError(TypeError::MaxRecursionDepthExceeded));
  EXPECT_EQ(refused.error().to_string(), "type error: maximum recursion depth of 100 exceeded");
}

TYPED_TEST(EncoderTest, FrameFailures) {
  using P = TypeParam;
  using V = EncryptedValue<P>;
  V tuple = V::new_tuple(V::new_integer(n<P>(1)), V::new_integer(n<P>(2))).value();
  // A tuple needs two encoded children. With only the left one added, into_encoded reports
  // out_of_bounds and builds nothing.
  EncodeVariableState<P> one_child(tuple);
  ASSERT_TRUE(one_child.add(EncodedValue::new_integer(math::Codec<P>::encode(n<P>(1)))));
  EXPECT_EQ(std::move(one_child).into_encoded().error(), EncodingError::out_of_bounds());

  V scalar = V::new_integer(n<P>(1));
  EncodeVariableState<P> leaf(scalar);
  // A scalar has no children, so the walk ends at once and add refuses whatever it is given,
  // naming the kind.
  EXPECT_EQ(leaf.next_child(), nullptr);
  auto added = leaf.add(EncodedValue::new_integer(math::Codec<P>::encode(n<P>(1))));
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().to_string(), "Integer can not contain elements");

  // Children in order: a tuple's left then right.
  EncodeVariableState<P> walk(tuple);
  // Addresses are compared, not contents: next_child points into the source tree, which therefore
  // has to outlive the walk.
  EXPECT_EQ(walk.next_child(), &*tuple.as_tuple()->left);
  EXPECT_EQ(walk.next_child(), &*tuple.as_tuple()->right);
  EXPECT_EQ(walk.next_child(), nullptr);
}

TEST(ParticleParts, SplitsOnlyParticles) {
  math::EncodedModularNumber five{{5, 0, 0, 0, 0, 0, 0, 0}, math::EncodedModulo::U64SafePrime};
  math::EncodedRingTuple ring{math::EncodedModularNumber{{6, 0, 0, 0, 0, 0, 0, 0}, math::EncodedModulo::U64SophiePrime}, 1};
  auto value = EncodedValue::new_shamir_particle_unsigned_integer({vzk::EncodedParticle(five), ring});
  auto parts = into_particle_parts(value);
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->first, vzk::EncodedParticle(five));
  EXPECT_EQ(parts->second, ring);

  // A share also holds one number, but it has no ring tuple to return, so the split fails and the
  // error carries the type it was given.
  auto share = into_particle_parts(EncodedValue::new_shamir_share_integer(five));
  ASSERT_FALSE(share);
  EXPECT_EQ(share.error(), EncryptedToClearError::invalid_type(LudraType::new_shamir_share_integer()));
  EXPECT_EQ(share.error().to_string(), "invalid type: ShamirShareInteger");
}

// Fixes the wording of every error built here, including those that wrap an error from another
// layer.
TEST(ConversionErrors, Texts) {
  EXPECT_EQ(EncryptedToClearError::empty_party_jar().to_string(), "party jar provided is empty");
  EXPECT_EQ(EncryptedToClearError::encrypted_mismatch("public values").to_string(),
            "provided encrypted public values do not match");
  EXPECT_EQ(EncryptedToClearError::not_recovered("a").to_string(), "a could not be recovered from shares");
  EXPECT_EQ(EncryptedToClearError::invalid_type(LudraType::new_boolean()).to_string(), "invalid type: Boolean");
  EXPECT_EQ(EncryptedToClearError(math::DecodeError::modulo_mismatch()).to_string(), "modulo mismatch");
  EXPECT_EQ(EncryptedToClearError(TypeError::ZeroValue).to_string(), "providing zero is not possible");
  EXPECT_EQ(EncryptedToClearError(basic_types::UnimplementedError("z")).to_string(), "z is unimplemented");
  EXPECT_EQ(EncryptedToClearError(DecodingError::out_of_bounds()).to_string(), "out of bounds");
  EXPECT_EQ(EncryptedToClearError(TryFromIntError{}).to_string(), "out of range integral type conversion attempted");
  // The same TypeError reads differently by route: wrapped directly, as above, it keeps its bare
  // text, while passing through EncodingError adds the "type error: " prefix.
  EXPECT_EQ(EncryptedToClearError(EncodingError(TypeError::ZeroValue)).to_string(),
            "type error: providing zero is not possible");
  EXPECT_EQ(EncryptedToClearError::blob_decryption().to_string(), "blob decryption gone wrong");
  EXPECT_EQ(EncryptedToClearError::tuple_decryption().to_string(), "tuple decryption gone wrong");
  EXPECT_EQ(EncryptedToClearError::wrong_blob_size().to_string(), "wrong blob size");
  EXPECT_EQ(EncryptedToClearError::party_values_not_found().to_string(), "party values not found");
  EXPECT_EQ(EncryptedToClearError::not_enough_values().to_string(), "not enough values");

  EXPECT_EQ(ClearToEncryptedError::not_enough_values().to_string(), "not enough values");
  EXPECT_EQ(ClearToEncryptedError::not_enough_blinding_factor_shares().to_string(),
            "not enough blinding factor shares");
  EXPECT_EQ(ClearToEncryptedError(math::Overflow{}).to_string(), "overflow");
  EXPECT_EQ(ClearToEncryptedError(TypeError::NonEmptyVecOnly).to_string(), "only a non-empty vector is allowed");
  EXPECT_EQ(ClearToEncryptedError(EncodingError::out_of_bounds()).to_string(), "out of bounds");
}

}  // namespace encoder_test
}  // namespace ludra_value
