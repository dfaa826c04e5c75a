/*
 * Checks how a signed quote is opened, how the reply around it is carried, and how errors from
 * price and pool status queries are written and shown. Helpers build the quote bytes by hand, so
 * that a bad expiry text can be placed inside an otherwise good quote. The reply treats the signed
 * payload as plain bytes; its content is decoded when decode_unverified is called. Errors keep
 * their cause, which can be read back through source.
 */
#include "vzk_runtime/managers/dealer/quote.h"

#include <chrono>
#include <optional>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "encoding/codec.h"
#include "encoding/serialize.h"
#include "vzk_runtime/managers/coordination/errors.h"

namespace quote_test {

using namespace vzk_runtime;
using namespace std::chrono;
using Bytes = std::vector<std::uint8_t>;

// Builds a string as one length byte and its characters. This matches ConfigA for up to 250
// characters, since longer lengths need a marker byte.
Bytes text(std::string_view s) {
  Bytes out{static_cast<std::uint8_t>(s.size())};
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

// A quote as the leader writes it, with the expiry text given.
Bytes quote_wire(std::string_view expires_at) {
  Bytes out = {0x01, 0x00, 0x05};  // requirements: Alpha -> 5
  out.push_back(0x02);             // operation: RetrieveValue
  out.insert(out.end(), {0x02, 0xAA, 0xBB});  // nonce
  const Bytes t = text(expires_at);
  out.insert(out.end(), t.begin(), t.end());
  out.insert(out.end(), {1, 2, 3, 4, 5, 100});  // fees, then a total that is not their sum
  return out;
}

// The signature is just filler, as decode_unverified reads the payload without needing a valid
// one.
Signed<Quote> signed_quote(std::string_view expires_at) {
  Signed<Quote> s;
  s.signature.fill(0x11);
  // The codec tag, which must come before the quote's own bytes in the payload.
  s.payload = {0x00};
  const Bytes body = quote_wire(expires_at);
  s.payload.insert(s.payload.end(), body.begin(), body.end());
  return s;
}

TEST(Quote, ReadsFieldsInOrderWithExpiryInUtc) {
  auto quote = signed_quote("2024-08-28T14:30:45.5+02:00").decode_unverified();
  ASSERT_TRUE(quote.has_value()) << quote.error().to_string();
  EXPECT_EQ(quote->requirements, PreprocessingElementRequirements({{PreprocessingElement::Alpha, 5}}));
  EXPECT_EQ(quote->operation.tag(), QuotedOperation::RetrieveValue);
  EXPECT_EQ(quote->nonce.bytes, (Bytes{0xAA, 0xBB}));
  // 14:30:45.5 at two hours ahead of UTC is 12:30:45.5 in UTC. The half second must be kept.
  EXPECT_EQ(quote->expires_at, sys_days(2024y / 8 / 28) + 12h + 30min + 45s + 500ms);
  // The total stays at 100 although the five fees add up to 15: decoding takes it as written and
  // does not work it out again.
  EXPECT_EQ(quote->cost, (OperationCost{1, 2, 3, 4, 5, 100}));

  // Written back, the expiry is in UTC.
  auto rewritten = encoding::serialize<encoding::ConfigA>(*quote);
  ASSERT_TRUE(rewritten.has_value());
  // The offset is replaced by Z and the fraction has three digits, so these bytes differ from the
  // ones that were read. A signature made over the original text would not cover the rewritten
  // form.
  EXPECT_EQ(*rewritten, quote_wire("2024-08-28T12:30:45.500Z"));
}

TEST(Quote, BadExpiryFailsTheDecoding) {
  // Besides plain text, the list has a time without an offset, which names no exact moment, and a
  // month 13.
  for (std::string_view bad : {"tomorrow", "2024-08-28T12:30:45", "2024-13-28T12:30:45Z", ""}) {
    auto quote = signed_quote(bad).decode_unverified();
    ASSERT_FALSE(quote.has_value()) << bad;
    // The prefix names the field, so a bad date can be told apart from other decoding errors.
    EXPECT_THAT(quote.error().to_string(), testing::StartsWith("decoding: expires_at: ")) << bad;
  }
}

TEST(QuoteResponse, SignedQuotePassesThroughUntouched) {
  // The payload need not decode: the envelope does not look inside it.
  Signed<Quote> opaque;
  opaque.signature.fill(0x22);
  opaque.payload = {0x00, 0xFF, 0xFF};
  const auto response = QuoteResponse::make<QuoteResponse::Quote>(opaque);
  auto bytes = encoding::serialize<encoding::ConfigA>(response);
  ASSERT_TRUE(bytes.has_value());
  Bytes expected = {0x00};
  // The signature is 64 bytes with no length before it, while the payload after it starts with its
  // length, 3.
  expected.insert(expected.end(), 64, 0x22);
  expected.insert(expected.end(), {0x03, 0x00, 0xFF, 0xFF});
  EXPECT_EQ(*bytes, expected);

  auto back = encoding::deserialize<encoding::ConfigA, QuoteResponse>(*bytes);
  ASSERT_TRUE(back.has_value());
  ASSERT_NE(back->get_if<QuoteResponse::Quote>(), nullptr);
  EXPECT_EQ(*back->get_if<QuoteResponse::Quote>(), opaque);
}

TEST(QuoteResponse, ErrorAndRefusals) {
  // Index 1 picks the error, 7 is its size case, and 5 and 4 are the actual size and the maximum.
  auto error = encoding::deserialize<encoding::ConfigA, QuoteResponse>(Bytes{0x01, 0x07, 0x05, 0x04});
  ASSERT_TRUE(error.has_value());
  ASSERT_NE(error->get_if<QuoteResponse::Error>(), nullptr);
  EXPECT_EQ(to_string(*error->get_if<QuoteResponse::Error>()), "payload size (5) exceeds maximum (4)");

  struct Case {
    Bytes wire;
    std::string expected;
  };
  // The second row passes the outer index and fails at the inner one, so the limit in the text is
  // 8 instead of 2. The third has one signature byte where 64 are needed.
  const Case cases[] = {
      {{0x02}, "variant index 0 <= i < 2"},
      {{0x01, 0x08}, "variant index 0 <= i < 8"},
      {{0x00, 0x01}, "unexpected end of input"},
  };
  for (const auto& c : cases) {
    auto got = encoding::deserialize<encoding::ConfigA, QuoteResponse>(c.wire);
    ASSERT_FALSE(got.has_value()) << c.expected;
    EXPECT_THAT(got.error().to_string(), testing::HasSubstr(c.expected));
  }
}

TEST(PriceQuoteError, TextsAndWire) {
  const PriceQuoteError e{"timed out"};
  EXPECT_EQ(e.to_string(), "price quote query failed: timed out");
  EXPECT_EQ(e.debug_string(), "PriceQuoteError(\"timed out\")");
  auto bytes = encoding::serialize<encoding::ConfigA>(e);
  ASSERT_TRUE(bytes.has_value());
  // The error is written as its bare text, with no case index.
  EXPECT_EQ(*bytes, text("timed out"));
}

TEST(QueryPoolStatusError, EveryCase) {
  using E = QueryPoolStatusError;
  struct Case {
    E error;
    Bytes wire;
    std::string display;
    std::optional<PriceQuoteError> source;
  };
  // Just the price quote case has a source. Its display text puts one prefix before the source's
  // own, so both appear in a row.
  const Case cases[] = {
      {E::unknown("x"), {0x00, 0x01, 'x'}, "unknown error: x", std::nullopt},
      {E::timed_out(), {0x01}, "timed out", std::nullopt},
      {E::from(PriceQuoteError{""}), {0x02, 0x00}, "price quote error: price quote query failed: ",
       PriceQuoteError{""}},
      {E::from(PriceQuoteError{"no"}), {0x02, 0x02, 'n', 'o'}, "price quote error: price quote query failed: no",
       PriceQuoteError{"no"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(to_string(c.error), c.display);
    const PriceQuoteError* source = c.error.source();
    // Checked in both directions: a source where none is expected fails as well as an absent one.
    // The assertion also guards the two dereferences below.
    ASSERT_EQ(source != nullptr, c.source.has_value());
    if (source) {
      EXPECT_EQ(*source, *c.source);
    }
    auto bytes = encoding::serialize<encoding::ConfigA>(c.error);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, c.wire);
    // Decoding starts from the table's bytes, so it can't hide a mistake shared with the encoder.
    auto back = encoding::deserialize<encoding::ConfigA, E>(c.wire);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.error);
  }
  auto bad = encoding::deserialize<encoding::ConfigA, E>(Bytes{0x03});
  ASSERT_FALSE(bad.has_value());
  EXPECT_THAT(bad.error().to_string(), testing::HasSubstr("variant index 0 <= i < 3"));
}

}  // namespace quote_test
