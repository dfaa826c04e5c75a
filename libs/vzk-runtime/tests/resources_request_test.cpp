/*
 * Pins the ConfigA byte layout and the texts of the resource request error, the response that
 * wraps it, and TransportError. Two helpers serialize a value under ConfigA or ConfigC. Literal
 * bytes are spelled out for ConfigA, while ConfigC output is checked by reading it back or by
 * comparing it with the bytes of a plain string. Hand-made bad input then shows which refusal the
 * reader gives, so a change in variant order, field order or wording fails here.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "encoding/codec.h"
#include "vzk_runtime/managers/compute/resources_request_error.h"
#include "vzk_runtime/managers/compute/resources_request_response.h"
#include "vzk_runtime/services/transport_error.h"

namespace resources_request_test {

using encoding::ConfigA;
using encoding::ConfigC;
using vzk_runtime::PreprocessingElement;
using vzk_runtime::PreprocessingElementRange;
using vzk_runtime::ResourcesRequestError;
using vzk_runtime::ResourcesRequestResponse;
using vzk_runtime::services::transport::TransportError;
using Bytes = std::vector<std::uint8_t>;

// Serializes under ConfigA. It uses EXPECT because a fatal ASSERT cannot return from a function
// with a result; a failed write is recorded and yields empty bytes, so the caller's comparison
// goes on without touching an empty result.
template <class T>
Bytes a(const T& value) {
  auto bytes = encoding::serialize<ConfigA>(value);
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or(Bytes{});
}
// The ConfigC twin of a(), with the same fallback to empty bytes.
template <class T>
Bytes c(const T& value) {
  auto bytes = encoding::serialize<ConfigC>(value);
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or(Bytes{});
}

TEST(ResourcesRequestError, EveryCase) {
  struct Case {
    ResourcesRequestError error;
    Bytes wire_a;
    const char* text;
    const char* debug;
  };
  // Each wire form is the variant index, then for the cases with text a length and the raw
  // characters. The quoted message gives 1, 8 and eight bytes, because its two quotes are stored
  // plain; the backslashes appear in the debug form alone.
  const Case cases[] = {
      {ResourcesRequestError::NotEnoughPreprocessing(), {0}, "not enough preprocessing elements available",
       "NotEnoughPreprocessing"},
      {ResourcesRequestError::TransactionValidation("bad \"tx\""), {1, 8, 'b', 'a', 'd', ' ', '"', 't', 'x', '"'},
       "transaction validation: bad \"tx\"", R"(TransactionValidation("bad \"tx\""))"},
      {ResourcesRequestError::TransactionValidation(""), {1, 0}, "transaction validation: ", R"(TransactionValidation(""))"},
      {ResourcesRequestError::QuoteExpired(), {2}, "quote expired", "QuoteExpired"},
      {ResourcesRequestError::Internal(""), {3, 0}, "internal error: ", R"(Internal(""))"},
      {ResourcesRequestError::Internal("db\n"), {3, 3, 'd', 'b', '\n'}, "internal error: db\n", R"(Internal("db\n"))"},
      {ResourcesRequestError::QuoteInvalidSignature(), {4}, "quote's signature invalid", "QuoteInvalidSignature"},
      {ResourcesRequestError::PaymentInsufficient(), {5}, "payment insufficient for requested operation",
       "PaymentInsufficient"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.debug);
    EXPECT_EQ(k.error.to_string(), k.text);
    EXPECT_EQ(k.error.debug_string(), k.debug);
    EXPECT_EQ(a(k.error), k.wire_a);
    // Both configurations must read back what they wrote; the debug form is compared because it
    // shows the variant as well as its text.
    for (bool fixed : {false, true}) {
      const auto bytes = fixed ? c(k.error) : a(k.error);
      auto read = fixed ? encoding::deserialize<ConfigC, ResourcesRequestError>(bytes)
                        : encoding::deserialize<ConfigA, ResourcesRequestError>(bytes);
      ASSERT_TRUE(read.has_value()) << fixed;
      EXPECT_EQ(read->debug_string(), k.debug);
    }
  }
  // The last variant is 5, so 6 is the first index that must be refused.
  auto refused = encoding::deserialize<ConfigA, ResourcesRequestError>(Bytes{6});
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().to_string().find("variant index 0 <= i < 6"), std::string::npos);
  // Variant 1 with a one-byte text: 0xc3 opens a two-byte UTF-8 sequence that never continues. The
  // extra parentheses keep the template's comma from splitting the macro arguments.
  EXPECT_EQ((encoding::deserialize<ConfigA, ResourcesRequestError>(Bytes{1, 1, 0xc3})).error().kind(),
            encoding::DecodeError::Kind::InvalidUtf8);
  // The length promises five bytes and one follows, so this is an input failure, not a text
  // failure.
  EXPECT_EQ((encoding::deserialize<ConfigA, ResourcesRequestError>(Bytes{3, 5, 'a'})).error().kind(),
            encoding::DecodeError::Kind::Io);
}

TEST(ResourcesRequestResponse, SuccessWritesKindsInAscendingOrder) {
  EXPECT_EQ(ResourcesRequestResponse::Success({}).to_string(), "Success({})");
  EXPECT_EQ(a(ResourcesRequestResponse::Success({})), (Bytes{0, 0}));

  // PrepTrunc goes in first on purpose: Lambda must still come first in both the bytes and the
  // text.
  ResourcesRequestResponse::Ranges ranges;
  ranges.emplace(PreprocessingElement::PrepTrunc, PreprocessingElementRange{{300, 400}, 5});
  ranges.emplace(PreprocessingElement::Lambda, PreprocessingElementRange{{0, 10}, 2});
  const auto response = ResourcesRequestResponse::Success(ranges);
  // Reads as case 0, two entries, then kind 1 with 0, 10 and batch 2, then kind 9 with 300, 400
  // and batch 5. Numbers this large take a 251 marker and two little-endian bytes: 300 is 44 + 1 *
  // 256, and 400 is 144 + 1 * 256.
  EXPECT_EQ(a(response), (Bytes{0, 2, 1, 0, 10, 2, 9, 251, 44, 1, 251, 144, 1, 5}));
  EXPECT_EQ(response.to_string(),
            "Success({Lambda: PreprocessingElementRange { range: 0..10, batch_size: 2 }, "
            "PrepTrunc: PreprocessingElementRange { range: 300..400, batch_size: 5 }})");
  for (bool fixed : {false, true}) {
    const auto bytes = fixed ? c(response) : a(response);
    auto read = fixed ? encoding::deserialize<ConfigC, ResourcesRequestResponse>(bytes)
                      : encoding::deserialize<ConfigA, ResourcesRequestResponse>(bytes);
    ASSERT_TRUE(read.has_value()) << fixed;
    // ranges() gives a pointer, so it is checked before the comparison dereferences it.
    ASSERT_NE(read->ranges(), nullptr);
    EXPECT_EQ(*read->ranges(), ranges);
  }
}

TEST(ResourcesRequestResponse, ErrorShowsTheDebugForm) {
  struct Case {
    ResourcesRequestError error;
    const char* text;
  };
  const Case cases[] = {
      {ResourcesRequestError::QuoteExpired(), "Error(QuoteExpired)"},
      {ResourcesRequestError::TransactionValidation(""), R"(Error(TransactionValidation("")))"},
  };
  for (const auto& k : cases) {
    const auto response = ResourcesRequestResponse::Error(k.error);
    EXPECT_EQ(response.to_string(), k.text);
    // The response adds just its own index 1 before the error's bytes, so QuoteExpired becomes {1,
    // 2} and the empty TransactionValidation {1, 1, 0}.
    Bytes expected{1};
    const auto nested = a(k.error);
    expected.insert(expected.end(), nested.begin(), nested.end());
    EXPECT_EQ(a(response), expected);
    auto read = encoding::deserialize<ConfigA, ResourcesRequestResponse>(expected);
    ASSERT_TRUE(read.has_value());
    ASSERT_NE(read->error(), nullptr);
    EXPECT_EQ(read->to_string(), k.text);
  }
}

TEST(ResourcesRequestResponse, ReadingKeepsTheLastRangeOfARepeatedKindAndRefusesBadInput) {
  // Two entries both name kind 0, first 0..1 with batch 1, then 5..9 with batch 3. The repeat is
  // accepted and the later entry replaces the earlier one, leaving a single range.
  auto read = encoding::deserialize<ConfigA, ResourcesRequestResponse>(Bytes{0, 2, 0, 0, 1, 1, 0, 5, 9, 3});
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->ranges()->size(), 1u);
  EXPECT_EQ(read->ranges()->at(PreprocessingElement::Alpha), (PreprocessingElementRange{{5, 9}, 3}));

  struct Case {
    const char* what;
    Bytes bytes;
    const char* text;
  };
  // The first three go one past the last index at each level: response case, element kind, nested
  // error. The cut range lacks its batch size. The last claims nine entries but holds one, so
  // reading ends when the second is sought.
  const Case cases[] = {
      {"case 2", {2}, "variant index 0 <= i < 2"},
      {"element kind 10", {0, 1, 10, 0, 1, 1}, "variant index 0 <= i < 10"},
      {"nested error 6", {1, 6}, "variant index 0 <= i < 6"},
      {"range cut short", {0, 1, 0, 0, 1}, "unexpected end"},
      {"count past the input", {0, 9, 0, 0, 1, 1}, "unexpected end"},
  };
  for (const auto& k : cases) {
    auto refused = encoding::deserialize<ConfigA, ResourcesRequestResponse>(k.bytes);
    ASSERT_FALSE(refused.has_value()) << k.what;
    EXPECT_NE(refused.error().to_string().find(k.text), std::string::npos)
        << k.what << ": " << refused.error().to_string();
  }
}

TEST(TransportError, IsItsTextOnTheWire) {
  EXPECT_EQ(a(TransportError("")), Bytes{0});
  EXPECT_EQ(TransportError("").to_string(), "transport: ");
  EXPECT_EQ(TransportError("").debug_string(), R"(TransportError(""))");
  // There is no index or wrapper around the text: under either configuration the error has the
  // same bytes as the bare string.
  EXPECT_EQ(a(TransportError("x")), a(std::string("x")));
  EXPECT_EQ(c(TransportError("x")), c(std::string("x")));
  EXPECT_EQ(TransportError("x").to_string(), "transport: x");
  EXPECT_EQ(TransportError("failed to send message").to_string(), "transport: failed to send message");
  EXPECT_EQ(TransportError("a\"b").debug_string(), R"(TransportError("a\"b"))");

  const TransportError original("peer gone");
  const TransportError copy = original;
  EXPECT_EQ(copy.text(), "peer gone");
  auto read = encoding::MessageCodec{}.decode<TransportError>(*encoding::MessageCodec{}.encode(original));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->text(), "peer gone");
  // Neither 0xff nor 0xfe can occur in UTF-8, so the text is refused although its length of 2 is
  // right; the next input promises three bytes and has one.
  EXPECT_FALSE((encoding::deserialize<ConfigA, TransportError>(Bytes{2, 0xff, 0xfe})).has_value());
  EXPECT_FALSE((encoding::deserialize<ConfigA, TransportError>(Bytes{3, 'a'})).has_value());
}

}  // namespace resources_request_test
