/*
 * Checks how the coordination manager's messages are written, printed and read back. Helpers give
 * a fixed action id and payment receipt, each with a matching hand-written byte form, and the main
 * table joins those forms into the expected bytes for the six cases. An object helper and its byte
 * helper must therefore be changed together. Further tests cover the repeated id in a pool status
 * query, independent copies, refused input and the plain result enums.
 */
#include "vzk_runtime/managers/coordination/messages.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fmt/format.h>

#include "encoding/codec.h"
#include "encoding/serialize.h"
#include "wire_bytes.h"

namespace coordination_messages_test {

using namespace vzk_runtime;
using boost::uuids::uuid;
using Bytes = std::vector<std::uint8_t>;
using wire_bytes::cat;
using M = CoordinationManagerMessage;

uuid id() {
  uuid u{};
  for (std::uint8_t i = 0; i < 16; ++i) u.data[i] = static_cast<std::uint8_t>(0xA0 + i);
  return u;
}
const char* const kId = "a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf";

Bytes id_wire() {
  // Braces matter here: out starts as the single length byte 0x10, while parentheses would give
  // sixteen zero bytes.
  Bytes out{0x10};
  for (std::uint8_t i = 0; i < 16; ++i) out.push_back(static_cast<std::uint8_t>(0xA0 + i));
  return out;
}

PaymentReceipt receipt() {
  Signed<Quote> quote;
  quote.signature.fill(0x33);
  quote.payload = {0x00, 0x09};
  return PaymentReceipt::make(std::move(quote), "h");
}

// The signature has a fixed size of 64 bytes and carries no length, unlike the payload (0x02) and
// the string "h" (0x01).
Bytes receipt_wire() { return cat({Bytes(64, 0x33), {0x02, 0x00, 0x09}, {0x01, 'h'}}); }

Bytes wire(const M& m) {
  auto bytes = encoding::serialize<encoding::ConfigA>(m);
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or(Bytes{});
}

TEST(CoordinationManagerMessage, EveryCase) {
  struct Case {
    M message;
    Bytes wire;
    std::string display;
  };
  // After the manager index and the action id comes the case's own content. For the quote, 0x01
  // picks Compute, 0x01 0x70 is the one-letter program id "p", then 3 and 10 are single bytes. For
  // the resource request, 0x08 is DeleteValue and 0x00 says no receipt follows.
  const Case cases[] = {
      {M::make<M::PreprocessingGenerationFinished>(CoordinationAction<GenerationResult>{id(), GenerationResult::Failure}),
       cat({{0x00}, id_wire(), {0x01}}),
       fmt::format("PreprocessingGenerationFinished({}, Failure)", kId)},
      {M::quote_operation(id(), QuoteRequest::new_compute("p", 3, 10)),
       cat({{0x01}, id_wire(), {0x01, 0x01, 0x70, 0x03, 0x0A}}),
       fmt::format("QuoteOperation({}, Compute {{ program_id: \"p\", alphas: 3, payload_size: 10 }})", kId)},
      {M::make<M::RequestResources>(
           CoordinationAction<ResourcesRequestMessage>{id(), {OperationType::DeleteValue, std::nullopt}}),
       cat({{0x02}, id_wire(), {0x08, 0x00}}),
       fmt::format("RequestPreprocessingElements({})", kId)},
      {M::schedule_query_pool_status(id(), receipt()),
       cat({{0x03}, id_wire(), id_wire(), receipt_wire()}),
       fmt::format("ScheduleQueryPoolStatus({})", kId)},
      {M::make<M::QueryPoolStatusPaymentVerificationOutcome>(CoordinationAction<ResourcesRequestResponse>{
           id(), ResourcesRequestResponse::Error(ResourcesRequestError::QuoteExpired())}),
       cat({{0x04}, id_wire(), {0x01}, encoding::serialize<encoding::ConfigA>(ResourcesRequestError::QuoteExpired()).value()}),
       fmt::format("QueryPoolStatusPaymentVerificationOutcome({})", kId)},
      {M::make<M::DeletePreprocessingChunksResult>(
           CoordinationAction<DeletePreprocessingChunksResult>{id(), DeletePreprocessingChunksResult::Success}),
       cat({{0x05}, id_wire(), {0x00}}),
       fmt::format("DeletePreprocessingChunksResult({}, Success)", kId)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(to_string(c.message), c.display);
    EXPECT_EQ(c.message.action_id(), id());
    EXPECT_EQ(wire(c.message), c.wire);
    auto back = encoding::deserialize<encoding::ConfigA, M>(c.wire);
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_EQ(back->tag(), c.message.tag());
    // Some printed forms show only the id, so comparing bytes is what proves the rest was read.
    EXPECT_EQ(wire(*back), c.wire);
  }
}

TEST(CoordinationManagerMessage, PoolStatusQueryCarriesTheSameActionIdTwice) {
  // One id goes in, and the factory puts it in both the wrapper and the query itself, which is why
  // the table's bytes hold it twice in a row.
  const M m = M::schedule_query_pool_status(id(), receipt());
  const auto& outer = *m.get_if<M::ScheduleQueryPoolStatus>();
  EXPECT_EQ(outer.action_id, id());
  EXPECT_EQ(outer.message.action_id, id());
  EXPECT_EQ(outer.message.receipt, receipt());
}

TEST(CoordinationManagerMessage, CopiesAreDeep) {
  const M original = M::quote_operation(id(), QuoteRequest::new_compute("p", 3, 10));
  M copy = original;
  // Replaces the copy's request; with shared storage the original would change as well.
  std::get<M::QuoteOperation>(copy.cases()).message = QuoteRequest::new_retrieve_value();
  EXPECT_EQ(original.get_if<M::QuoteOperation>()->message, QuoteRequest::new_compute("p", 3, 10));
}

TEST(CoordinationManagerMessage, Refusals) {
  struct Case {
    Bytes wire;
    std::string expected;
  };
  // Each index row uses the first number out of range, such as 0x06 for six cases. The id row
  // announces 15 bytes and supplies all 15, so it is the length that is refused, not a shortage of
  // input. The last row ends where the receipt should begin.
  const Case cases[] = {
      {{0x06}, "variant index 0 <= i < 6"},
      {cat({{0x00}, id_wire(), {0x02}}), "variant index 0 <= i < 2"},
      {cat({{0x05}, id_wire(), {0x02}}), "variant index 0 <= i < 2"},
      {cat({{0x01}, id_wire(), {0x08}}), "variant index 0 <= i < 8"},
      {cat({{0x02}, id_wire(), {0x0A, 0x00}}), "variant index 0 <= i < 10"},
      {cat({{0x04}, id_wire(), {0x02}}), "variant index 0 <= i < 2"},
      {cat({{0x02}, id_wire(), {0x08, 0x02}}), "2"},  // receipt flag neither 0 nor 1
      {cat({{0x00, 0x0F}, Bytes(15, 1), {0x00}}), "16 bytes"},
      {cat({{0x03}, id_wire(), id_wire()}), "unexpected end of input"},
  };
  for (const auto& c : cases) {
    auto got = encoding::deserialize<encoding::ConfigA, M>(c.wire);
    // A successful read has no error to inspect, so the test must stop before error() is called.
    ASSERT_FALSE(got.has_value()) << c.expected;
    EXPECT_THAT(got.error().to_string(), testing::HasSubstr(c.expected));
  }
}

TEST(CoordinationManagerMessage, ResultEnumsAreTheIndexAlone) {
  EXPECT_EQ(encoding::serialize<encoding::ConfigA>(GenerationResult::Failure).value(), Bytes{0x01});
  EXPECT_EQ(encoding::serialize<encoding::ConfigA>(DeletePreprocessingChunksResult::Failure).value(), Bytes{0x01});
  // ConfigC writes the index as four bytes, lowest first, where ConfigA needs one. The extra
  // parentheses keep the macro from splitting the braces at the commas.
  EXPECT_EQ(encoding::serialize<encoding::ConfigC>(GenerationResult::Failure).value(), (Bytes{0x01, 0, 0, 0}));
}

}  // namespace coordination_messages_test
