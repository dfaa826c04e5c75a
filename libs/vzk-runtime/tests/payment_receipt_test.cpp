/*
 * Checks the encoded form of payment receipts and of the resource request messages that may carry
 * one. A single fixed receipt is the shared input: the round-trip helper encodes, decodes and
 * encodes it again under two configurations, and the message tests expect the same receipt bytes
 * after a two-byte prefix. Malformed messages must fail with a decoding error and not a custom
 * one.
 */
#include <cstdint>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "encoding/serialize.h"
#include "vzk_runtime/managers/coordination/messages.h"

namespace payment_receipt_test {

using vzk_runtime::OperationType;
using vzk_runtime::PaymentReceipt;
using vzk_runtime::ResourcesRequestMessage;
using Bytes = std::vector<std::uint8_t>;

// Builds equal content on each call, which lets tests compare separately made receipts byte for
// byte.
PaymentReceipt receipt() {
  vzk_runtime::Signed<vzk_runtime::Quote> quote;
  // Distinct values per position, 0 to 63, would expose reordered or shifted signature bytes.
  for (std::size_t i = 0; i < quote.signature.size(); ++i) quote.signature[i] = static_cast<std::uint8_t>(i);
  // Payload bytes that need not decode as a quote: they travel untouched.
  quote.payload = {0x00, 0xDE, 0xAD, 0xBE, 0xEF};
  return PaymentReceipt::make(std::move(quote), "0xabc");
}

template <class Config, class T>
Bytes wire(const T& value) {
  // EXPECT is used because ASSERT cannot return from a non-void function; on failure the caller
  // gets an empty vector.
  auto bytes = encoding::serialize<Config>(value);
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or(Bytes{});
}

template <class Config>
void expect_round_trip(std::size_t length_width) {
  const PaymentReceipt original = receipt();
  const Bytes bytes = wire<Config>(original);
  // signature (64, no length), payload length + 5 bytes, text length + 5 bytes
  EXPECT_EQ(bytes.size(), 64 + length_width + 5 + length_width + 5);
  auto back = encoding::deserialize<Config, PaymentReceipt>(bytes);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(back->signed_quote.signature, original.signed_quote.signature);
  EXPECT_EQ(back->signed_quote.payload, original.signed_quote.payload);
  EXPECT_EQ(back->transaction_hash, "0xabc");
  EXPECT_EQ(wire<Config>(*back), bytes);
}

// The totals come to 64+1+5+1+5 = 76 bytes for ConfigA and 64+8+5+8+5 = 90 for ConfigC.
TEST(PaymentReceipt, RoundTripKeepsBytes) {
  expect_round_trip<encoding::ConfigA>(1);
  expect_round_trip<encoding::ConfigC>(8);
}

TEST(ResourcesRequestMessage, WireForm) {
  EXPECT_EQ(wire<encoding::ConfigA>(ResourcesRequestMessage{OperationType::DeleteValue, std::nullopt}),
            (Bytes{0x08, 0x00}));

  const ResourcesRequestMessage paid{OperationType::Compute, receipt()};
  const Bytes bytes = wire<encoding::ConfigA>(paid);
  // Must abort the test on short output, since the indexing and begin() + 2 below need two bytes.
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes[0], 0x03);
  EXPECT_EQ(bytes[1], 0x01);
  EXPECT_EQ(Bytes(bytes.begin() + 2, bytes.end()), wire<encoding::ConfigA>(receipt()));
  auto back = encoding::deserialize<encoding::ConfigA, ResourcesRequestMessage>(bytes);
  ASSERT_TRUE(back.has_value());
  ASSERT_TRUE(back->receipt.has_value());
  EXPECT_EQ(back->receipt->signed_quote.payload, receipt().signed_quote.payload);
}

TEST(ResourcesRequestMessage, Refusals) {
  struct Case {
    Bytes wire;
    const char* expected;
  };
  // Index 0x0A is 10, the first value past the range; the last case promises a receipt but
  // supplies one byte.
  const Case cases[] = {
      {{0x0A, 0x00}, "variant index 0 <= i < 10"},
      {{0x08, 0x02}, "2"},  // receipt flag other than 0 or 1
      {{0x08, 0x01, 0x00}, "unexpected end of input"},
  };
  for (const auto& c : cases) {
    auto got = encoding::deserialize<encoding::ConfigA, ResourcesRequestMessage>(c.wire);
    ASSERT_FALSE(got.has_value());
    EXPECT_THAT(got.error().to_string(), testing::HasSubstr(c.expected));
    EXPECT_NE(got.error().kind(), encoding::DecodeError::Kind::Custom);
  }
}

}  // namespace payment_receipt_test
