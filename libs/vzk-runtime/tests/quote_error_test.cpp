/*
 * Checks the text and byte forms of the nonce and of the errors that can answer a quote request.
 * An error is written as its case index followed by its content, if it has any, and decoding must
 * bring back an equal value. Expected bytes are written by hand, so changing the order of the
 * cases breaks the test.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "encoding/codec.h"
#include "vzk_runtime/managers/dealer/quote.h"

namespace quote_error_test {

using vzk_runtime::Nonce;
using vzk_runtime::PayloadSizeExceeded;
using vzk_runtime::PreprocessingElement;
using vzk_runtime::QuoteError;
using vzk_runtime::QuoteErrorNone;
using vzk_runtime::QuoteErrorText;
using Bytes = std::vector<std::uint8_t>;
using E = QuoteError;

TEST(Nonce, DefaultAndDisplay) {
  const Nonce nonce;
  EXPECT_EQ(nonce.bytes, Bytes(32, 0));
  // This is base58, where each leading zero byte becomes one '1'. In the next check the zero byte
  // gives '1' and the value 1 gives '2', the second digit of the alphabet.
  EXPECT_EQ(to_string(nonce), std::string(32, '1'));
  EXPECT_EQ(to_string(Nonce{{0x00, 0x01}}), "12");

  // Any width reads back; the length is the issuer's choice.
  const Nonce odd{{1, 2, 3}};
  auto wire = encoding::serialize<encoding::ConfigA>(odd);
  ASSERT_TRUE(wire.has_value());
  // The length 3 comes first, so a reader needs no fixed width.
  EXPECT_EQ(*wire, (Bytes{0x03, 1, 2, 3}));
  auto back = encoding::deserialize<encoding::ConfigA, Nonce>(*wire);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, odd);
}

TEST(QuoteError, EveryCase) {
  struct Case {
    QuoteError error;
    Bytes wire;
    std::string text;
  };
  // Rows follow the case indices 0 to 7. Cases without content are the index byte alone, texts
  // have a length before them, and the size error writes the actual size before the maximum.
  const Case cases[] = {
      {E::make<E::ProcessingProgram>(QuoteErrorText{"x"}), {0x00, 0x01, 'x'}, "processing target program failed: x"},
      {E::make<E::Internal>(QuoteErrorText{"boom"}), {0x01, 0x04, 'b', 'o', 'o', 'm'}, "boom"},
      {E::make<E::UnsatisfiablePreprocessingRequirements>(PreprocessingElement::Alpha),
       {0x02, 0x00},
       "network is not configured to generate this many ALPHA preprocessing elements"},
      {E::make<E::PrimeNotSupported>(QuoteErrorNone{}), {0x03}, "prime of cluster is not supported"},
      {E::make<E::DaysCantBeZero>(QuoteErrorNone{}), {0x04}, "the days to store the data can't be zero"},
      {E::make<E::OperationsCount>(QuoteErrorText{"y"}), {0x05, 0x01, 'y'}, "counting operations fo program: y"},
      {E::make<E::VzkDisabled>(QuoteErrorNone{}), {0x06}, "VZK primitives are disabled"},
      {E::make<E::PayloadSize>(PayloadSizeExceeded{5, 4}), {0x07, 0x05, 0x04}, "payload size (5) exceeds maximum (4)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(to_string(c.error), c.text);
    auto wire = encoding::serialize<encoding::ConfigA>(c.error);
    ASSERT_TRUE(wire.has_value());
    EXPECT_EQ(*wire, c.wire);
    // Reads the hand-written bytes, not the ones just produced, so decoding is checked on its own.
    auto back = encoding::deserialize<encoding::ConfigA, QuoteError>(c.wire);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.error);
  }
}

TEST(QuoteError, Refusals) {
  // Eight cases end at index 7, so 8 is the first one refused.
  auto bad_index = encoding::deserialize<encoding::ConfigA, QuoteError>(Bytes{0x08});
  ASSERT_FALSE(bad_index.has_value());
  EXPECT_THAT(bad_index.error().to_string(), testing::HasSubstr("variant index 0 <= i < 8"));
  // Index 7 needs two sizes and just the first is there.
  auto cut = encoding::deserialize<encoding::ConfigA, QuoteError>(Bytes{0x07, 0x05});
  ASSERT_FALSE(cut.has_value());
  EXPECT_THAT(cut.error().to_string(), testing::HasSubstr("unexpected end of input"));
}

}  // namespace quote_error_test
