// A price quote read out of the leader's signed envelope, and the receipt made from it.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/payment.h"
#include "encoding/codec.h"

namespace price_quote_test {

using vzk_runtime::Quote;
using vzk_runtime::Signed;

// Each call builds an equal value, so a test encodes one copy and compares against a fresh one.
// The cost fields hold distinct numbers, so two swapped in decoding would fail the comparison.
Quote sample_quote() {
  Quote quote;
  quote.requirements = vzk_runtime::PreprocessingElementRequirements({{vzk_runtime::PreprocessingElement::Alpha, 5}});
  quote.operation = vzk_runtime::QuoteRequest::new_compute("user/sum", 5, 77).operation;
  quote.nonce.bytes = {9, 8, 7, 6, 5};
  // The extra 250 ms makes the expiry comparison fail if encoding or decoding cuts the time to
  // whole seconds.
  quote.expires_at = platform::rfc3339::TimePoint{std::chrono::seconds(1724848245) + std::chrono::milliseconds(250)};
  quote.cost = vzk_runtime::OperationCost{11, 22, 33, 44, 55, 165};
  return quote;
}

// The signature is a fixed pattern (1, 4, 7, ...), not computed over the payload, so tests can
// tell whether its bytes are carried along unaltered. The payload is taken as given and may be
// undecodable.
Signed<Quote> envelope(std::vector<std::uint8_t> payload) {
  Signed<Quote> signed_quote;
  for (std::size_t i = 0; i < signed_quote.signature.size(); ++i) signed_quote.signature[i] = static_cast<std::uint8_t>(i * 3 + 1);
  signed_quote.payload = std::move(payload);
  return signed_quote;
}

TEST(PriceQuote, TakesTheNonceExpiryAndFeesAndKeepsTheEnvelopeWhole) {
  const auto signed_quote = envelope(encoding::MessageCodec{}.encode(sample_quote()).value());
  auto quote = client::PriceQuote::try_from(signed_quote);
  ASSERT_TRUE(quote) << quote.error().to_string();
  EXPECT_EQ(quote->nonce.bytes, (std::vector<std::uint8_t>{9, 8, 7, 6, 5}));
  EXPECT_EQ(quote->expires_at, sample_quote().expires_at);
  EXPECT_EQ(quote->cost, (vzk_runtime::OperationCost{11, 22, 33, 44, 55, 165}));
  EXPECT_EQ(quote->signed_quote.signature, signed_quote.signature);
  EXPECT_EQ(quote->signed_quote.payload, signed_quote.payload);
}

TEST(PriceQuote, AnUndecodablePayloadGivesTheCodecsText) {
  auto payload = encoding::MessageCodec{}.encode(sample_quote()).value();
  // Three ways to be undecodable: no bytes, a valid encoding cut at half its length, and bytes
  // that were never an encoding.
  const std::vector<std::vector<std::uint8_t>> broken = {
      {},
      {payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(payload.size() / 2)},
      {0xff, 0xff, 0xff, 0xff},
  };
  for (const auto& bytes : broken) {
    auto quote = client::PriceQuote::try_from(envelope(bytes));
    ASSERT_FALSE(quote) << bytes.size() << " bytes decoded";
    // Decoding the same bytes directly gives the expected text, so the test pins only the
    // "decoding: " prefix and not the codec's wording.
    const auto codec = encoding::MessageCodec{}.decode<Quote>(bytes);
    ASSERT_FALSE(codec);
    EXPECT_EQ(quote.error().to_string(), codec.error().to_string());
    EXPECT_TRUE(quote.error().to_string().starts_with("decoding: ")) << quote.error().to_string();
  }
}

TEST(PriceQuote, TheReceiptCarriesTheEnvelopeUnchangedWithTheTransactionHash) {
  const auto signed_quote = envelope(encoding::MessageCodec{}.encode(sample_quote()).value());
  auto quote = client::PriceQuote::try_from(signed_quote);
  ASSERT_TRUE(quote);
  const auto receipt = client::payment_receipt(*quote, "0xfeed");
  // Compares signature and payload together: the receipt must hold the envelope itself, not a
  // re-encoding of the decoded quote.
  EXPECT_EQ(receipt.signed_quote, signed_quote);
  EXPECT_EQ(receipt.transaction_hash, "0xfeed");
}

}  // namespace price_quote_test
