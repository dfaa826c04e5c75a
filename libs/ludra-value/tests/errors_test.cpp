/*
 * Pins the text, source, debug and binary forms of the errors raised while encoding and decoding
 * values. The tables build EncodingError both from its own factories and by implicit conversion
 * from narrower errors, so a changed conversion shows up as changed output. The wire test goes
 * from value to bytes and back, then feeds in malformed bytes that the decoder must refuse. The
 * last test covers DecodingError and ClearModularError, which can wrap the same inner error yet
 * word it differently.
 */
#include <gtest/gtest.h>

#include "encoding/serialize.h"
#include "ludra_value/decoding_error.h"
#include "ludra_value/encoding_error.h"

namespace ludra_value {
namespace errors_test {

using Bytes = std::vector<std::uint8_t>;

TEST(EncodingError, TextsSourcesAndDebugForms) {
  struct Case {
    EncodingError error;
    std::string text;
    std::optional<std::string> source;
    std::string debug;
  };
  // Overflow and PrimeTooSmallError collapse into one variant, so their rows expect identical
  // output. Only the Unimplemented and Type rows expose a source, and their text is a prefix
  // followed by that source. The variable errors pass their own text through and report no source.
  const Case cases[] = {
      {math::Overflow{}, "supplied integer secret is too big", std::nullopt, "PrimeTooSmall"},
      {PrimeTooSmallError{}, "supplied integer secret is too big", std::nullopt, "PrimeTooSmall"},
      {EncodingError::out_of_bounds(), "out of bounds", std::nullopt, "OutOfBounds"},
      {EncodingError::secret_branch_not_found(), "secret for a tuple's branch not found", std::nullopt,
       "SecretBranchNotFound"},
      {basic_types::UnimplementedError("x"), "not implemented: x is unimplemented", "x is unimplemented",
       "Unimplemented(UnimplementedError(\"x\"))"},
      {EncodeVariableError::missing_data(), "the variable could not be transformed, data was missing", std::nullopt,
       "TransformVariableError(MissingData)"},
      {EncodeVariableError::unsupported_containment("Integer"), "Integer can not contain elements", std::nullopt,
       "TransformVariableError(UnsupportedContainment(\"Integer\"))"},
      {TypeError::ZeroValue, "type error: providing zero is not possible", "providing zero is not possible",
       "Type(ZeroValue)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.text);
    EXPECT_EQ(c.error.source(), c.source) << c.text;
    EXPECT_EQ(c.error.debug_string(), c.debug);
    EncodingError copy = c.error;
    EXPECT_EQ(copy, c.error);
  }
}

TEST(EncodingError, WireForm) {
  struct Case {
    EncodingError error;
    Bytes a;
  };
  // The first byte is the variant index and a nested error adds its own index after it. {4, 1, 5,
  // 'A', ...} reads as outer variant 4, inner variant 1, then a string of length 5. Reordering the
  // variants would therefore change the encoding.
  const Case cases[] = {
      {EncodingError::out_of_bounds(), {1}},
      {EncodeVariableError::missing_data(), {4, 0}},
      {TypeError::ZeroValue, {5, 3}},
      {EncodeVariableError::unsupported_containment("Array"), {4, 1, 5, 'A', 'r', 'r', 'a', 'y'}},
      {basic_types::UnimplementedError("ab"), {3, 2, 'a', 'b'}},
      {EncodingError::prime_too_small(), {0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encoding::serialize<encoding::ConfigA>(c.error).value(), c.a) << c.error.debug_string();
    EXPECT_EQ((encoding::deserialize<encoding::ConfigA, EncodingError>(c.a).value()), c.error);
    // The exact bytes are pinned for ConfigA only; under ConfigC the test asks just for a lossless
    // round trip.
    auto fixed = encoding::serialize<encoding::ConfigC>(c.error).value();
    EXPECT_EQ((encoding::deserialize<encoding::ConfigC, EncodingError>(fixed).value()), c.error);
  }
  // Each input ends in the first index past its enum: 6 for the outer error, 2 for the variable
  // error and 4 for the type error.
  const std::pair<Bytes, std::string> refused[] = {
      {{6}, "invalid value: integer `6`, expected variant index 0 <= i < 6"},
      {{4, 2}, "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {{5, 4}, "invalid value: integer `4`, expected variant index 0 <= i < 4"},
  };
  for (const auto& [input, text] : refused) {
    auto r = encoding::deserialize<encoding::ConfigA, EncodingError>(input);
    ASSERT_FALSE(r);
    EXPECT_EQ(to_string(r.error()), text);
  }
  // The string claims five bytes but only one follows.
  EXPECT_FALSE((encoding::deserialize<encoding::ConfigA, EncodingError>(Bytes{4, 1, 5, 'A'})));
  // The length is right here, but 0xff can't occur in valid UTF-8.
  EXPECT_FALSE((encoding::deserialize<encoding::ConfigA, EncodingError>(Bytes{4, 1, 1, 0xff})));
}

TEST(DecodingError, Texts) {
  EXPECT_EQ(DecodingError::unsupported().to_string(), "unsupported decoding");
  EXPECT_EQ(DecodingError::from_big_int_error().to_string(), "bigint error decoding a biguint");
  EXPECT_EQ(DecodingError::from_utf8_error().to_string(), "utf8 error decoding a string");
  EXPECT_EQ(DecodingError::modular_decoding().to_string(), "modular number decoding failed");
  EXPECT_EQ(DecodingError::out_of_bounds().to_string(), "out of bounds");
  // A modulus mismatch becomes the plain modular decoding variant, so the original math error
  // can't be recovered through source().
  EXPECT_EQ(DecodingError(math::DecodeError::modulo_mismatch()), DecodingError::modular_decoding());
  EXPECT_EQ(DecodingError(math::DecodeError::value_length()).source(), std::nullopt);
  EXPECT_EQ(DecodingError(TypeError::HomogeneousVecOnly).to_string(),
            "type error: only a vector with homogeneous types (same type variant) is allowed");
  EXPECT_EQ(DecodingError(basic_types::UnimplementedError("y")).source(), "y is unimplemented");
  EXPECT_EQ(DecodingError(EncodeVariableError::missing_data()).debug_string(), "TransformVariableError(MissingData)");
  EXPECT_EQ(ClearModularError::unsupported_type("Array [Integer:2]").to_string(), "unsupported type Array [Integer:2]");
  EXPECT_EQ(ClearModularError(math::Overflow{}).to_string(), "overflow");
  // ClearModularError shows the inner type error bare, whereas DecodingError puts "type error: "
  // in front.
  EXPECT_EQ(ClearModularError(TypeError::ZeroValue).to_string(), "providing zero is not possible");
  EXPECT_EQ(ClearModularError::not_enough_values().to_string(), "not enough values");
  EXPECT_EQ(to_string(PrimeTooSmallError{}), "prime is too small");
  EXPECT_EQ(to_string(NonPrimitiveValue{}), "non primitive value");
}

}  // namespace errors_test
}  // namespace ludra_value
