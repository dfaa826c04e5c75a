/*
 * Pins the text grammar for literal values of each supported type and the errors for refused text.
 * Accepted text is compared with the built value, while refused text goes through a helper that
 * turns the parse error into its display text. The type passed beside the text selects the
 * grammar, and types with no literal form give an error of their own.
 */
#include <gtest/gtest.h>

#include "compiler_backend/literal_value.h"
#include "test_programs.h"

namespace compiler_backend {
namespace literal_value_test {

using namespace test;
using ludra_value::LiteralValue;

// Returning a marker for accepted text keeps the comparison meaningful: text that should be
// refused but parses shows up as a plain mismatch.
std::string parse_error(std::string_view text, const LudraType& type) {
  auto v = LiteralValueExt::from_str(text, type);
  return v ? std::string("<accepted>") : to_string(v.error());
}

// One optional sign must be followed by a digit; after that, underscores may appear anywhere,
// doubled or trailing, so 1__2__ reads as 12. The sixty-digit case needs arbitrary precision, as
// it exceeds any 64-bit integer.
TEST(LiteralValueTest, SignedIntegerGrammar) {
  const std::string sixty_digits(60, '9');
  const std::pair<std::string, mpz_class> accepted[] = {
      {"42", 42}, {"-17", -17}, {"+7", 7}, {"007", 7}, {"-0", 0}, {"1_000_000", 1000000}, {"1_", 1},
      {"1__2__", 12}, {sixty_digits, mpz_class(sixty_digits)},
  };
  for (const auto& [text, expected] : accepted) {
    auto v = LiteralValueExt::from_str(text, LudraType::new_integer());
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(*v, LiteralValue::new_integer(ludra_value::LudraInt(expected))) << text;
  }
  // Spaces are not trimmed, and hexadecimal, exponent and decimal forms are refused. The message
  // repeats the text unchanged.
  const char* refused[] = {"", "-", "+", "_1", "-_1", "+-1", "-+1", "--1", "++1", " 1", "1 ",
                           "0x10", "1e3", "1.0", "12a"};
  for (const char* text : refused) {
    EXPECT_EQ(parse_error(text, LudraType::new_integer()),
              fmt::format("failed to parse {} as a integer literal value", text));
  }
}

// A plus sign is allowed but a minus is refused even before zero, unlike the signed grammar, where
// -0 gives 0.
TEST(LiteralValueTest, UnsignedIntegerGrammar) {
  const std::pair<const char*, unsigned> accepted[] = {{"+5", 5}, {"5_0", 50}, {"0", 0}};
  for (const auto& [text, expected] : accepted) {
    auto v = LiteralValueExt::from_str(text, LudraType::new_unsigned_integer());
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(*v, LiteralValue::new_unsigned_integer(*ludra_value::LudraUint::from_mpz(mpz_class(expected))));
  }
  for (const char* text : {"-1", "-0", "", "+", "++5", "_5", "5a"}) {
    EXPECT_EQ(parse_error(text, LudraType::new_unsigned_integer()),
              fmt::format("failed to parse {} as a unsigned integer literal value", text));
  }
}

// Letter case is ignored, but the whole text must match: surrounding spaces, extra characters and
// the digits 1 and 0 are refused.
TEST(LiteralValueTest, Booleans) {
  const std::pair<const char*, bool> accepted[] = {{"true", true}, {"TRUE", true}, {"True", true}, {"fAlSe", false}};
  for (const auto& [text, expected] : accepted) {
    auto v = LiteralValueExt::from_str(text, LudraType::new_boolean());
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(*v, LiteralValue::new_boolean(expected));
  }
  for (const char* text : {"1", "0", "yes", " true", "true ", "TRUE1"}) {
    EXPECT_EQ(parse_error(text, LudraType::new_boolean()),
              fmt::format("failed to parse {} as a boolean literal value", text));
  }
}

// The text 5 would parse as an integer, so the refusal comes from the type alone.
TEST(LiteralValueTest, TypesWithoutLiteralForm) {
  EXPECT_EQ(parse_error("5", LudraType::new_secret_integer()),
            "not implemented: literal of type SecretInteger is unimplemented");
  EXPECT_EQ(parse_error("5", array_of(LudraType::new_integer(), 3)),
            "not implemented: literal of type Array { inner_type: Integer, size: 3 } is unimplemented");
}

TEST(LiteralValueTest, ErrorDebugForms) {
  const LiteralValueError parsing = LiteralValueError::ParsingFailed{"12a", "integer"};
  EXPECT_EQ(debug_string(parsing), R"(ParsingFailed("12a", "integer"))");
  const LiteralValueError unimplemented = basic_types::UnimplementedError("x");
  EXPECT_EQ(debug_string(unimplemented), R"(Unimplemented(UnimplementedError("x")))");
}

}  // namespace literal_value_test
}  // namespace compiler_backend
