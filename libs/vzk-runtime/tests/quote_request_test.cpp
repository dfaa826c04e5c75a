/*
 * Checks quote requests for each kind of operation: their bytes, their debug text, the number of
 * alphas they report and their way back from the wire. A request is written as the operation's
 * case index followed by that operation's fields, with nothing of its own around them. Storing a
 * program is the special case, as it carries a whole audit that must be copied deeply and survive
 * moves. Broken input is tried both on the plain decoder and through the message codec, which adds
 * its own prefix to the error.
 */
#include "vzk_runtime/managers/coordination/quote_request.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "encoding/codec.h"
#include "encoding/serialize.h"
#include "program_auditor/program_auditor_request.h"

namespace quote_request_test {

using vzk_runtime::QuotedOperation;
using vzk_runtime::QuoteRequest;
using vzk_runtime::UploadEncryptedBlobOperation;
using vzk_runtime::UploadValuesOperation;
using Bytes = std::vector<std::uint8_t>;
using Q = QuotedOperation;

// The configuration is a parameter because some tests need the compact form and others the
// fixed-width one. A failed encoding counts as a test failure and gives an empty result.
template <class Config, class T>
Bytes wire(const T& value) {
  auto bytes = encoding::serialize<Config>(value);
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or(Bytes{});
}

// A small audit with values that differ from the defaults, so losing it in a copy or in decoding
// would show.
program_auditor::ProgramAuditorRequest audit() {
  program_auditor::ProgramAuditorRequest r;
  r.memory_size = 3;
  r.total_instructions = 1;
  r.instructions.emplace("Addition", 1);
  return r;
}

TEST(QuoteRequest, EveryOperation) {
  const Bytes audit_wire = wire<encoding::ConfigA>(audit());
  // Index 3, then the audit's own bytes with no length before them, then the program size 7. The
  // audit is encoded separately so that this test doesn't depend on its layout.
  Bytes store_program = {0x03};
  store_program.insert(store_program.end(), audit_wire.begin(), audit_wire.end());
  store_program.push_back(0x07);

  struct Case {
    QuoteRequest request;
    Bytes wire;
    std::optional<std::uint64_t> alphas;
    std::string debug;
  };
  // Rows follow the case indices 0 to 7. The payload size 300 needs the marker 0xFB and two bytes,
  // low byte first (2C 01); the other numbers fit in one byte.
  const Case cases[] = {
      {QuoteRequest::from(UploadValuesOperation{2, 2, 1, 4, 30, 300}),
       {0x00, 2, 2, 1, 4, 30, 0xFB, 0x2C, 0x01},
       2,
       "UploadValues(UploadValuesOperation { alphas: 2, particles: 2, shares: 1, public: 4, ttl_days: 30, "
       "payload_size: 300 })"},
      {QuoteRequest::new_compute("p", 3, 10),
       {0x01, 0x01, 0x70, 0x03, 0x0A},
       3,
       "Compute { program_id: \"p\", alphas: 3, payload_size: 10 }"},
      {QuoteRequest::new_retrieve_value(), {0x02}, std::nullopt, "RetrieveValue"},
      {QuoteRequest::new_store_program(audit(), 7), store_program, std::nullopt,
       "StoreProgram { request: " + audit().debug_string() + ", program_size: 7 }"},
      {QuoteRequest::new_retrieve_permissions(), {0x04}, std::nullopt, "RetrievePermissions"},
      {QuoteRequest::new_update_permissions(), {0x05}, std::nullopt, "UpdatePermissions"},
      {QuoteRequest::new_pool_status_query(), {0x06}, std::nullopt, "QueryPoolStatus"},
      {QuoteRequest::make(Q::make<Q::UploadEncryptedBlob>(UploadEncryptedBlobOperation{9})),
       {0x07, 0x09},
       std::nullopt,
       "UploadEncryptedBlob(UploadEncryptedBlobOperation { ttl_days: 9 })"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.debug);
    EXPECT_EQ(wire<encoding::ConfigA>(c.request), c.wire);
    // Operations with no alphas field give no value at all, which is different from zero.
    EXPECT_EQ(c.request.operation.alphas_elements(), c.alphas);
    EXPECT_EQ(debug_string(c.request.operation), c.debug);
    auto back = encoding::deserialize<encoding::ConfigA, QuoteRequest>(c.wire);
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_EQ(*back, c.request);
  }
}

TEST(QuoteRequest, DaysAreThirtyTwoBitsInTheFixedWidthForm) {
  // Four bytes, lowest first, show that the day count is a 32-bit number.
  EXPECT_EQ(wire<encoding::ConfigC>(UploadEncryptedBlobOperation{0x01020304}), (Bytes{4, 3, 2, 1}));
  const Bytes upload = wire<encoding::ConfigC>(UploadValuesOperation{1, 2, 3, 4, 5, 6});
  // Five 64-bit numbers and one 32-bit day count make 44 bytes. The four numbers before the days
  // fill bytes 0 to 31, so the days are at 32 to 35 and the payload size at 36 to 43.
  ASSERT_EQ(upload.size(), 5 * 8 + 4u);
  EXPECT_EQ(Bytes(upload.begin() + 32, upload.begin() + 36), (Bytes{5, 0, 0, 0}));
  EXPECT_EQ(Bytes(upload.begin() + 36, upload.end()), (Bytes{6, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(QuoteRequest, StoreProgramAuditIsCopiedDeeply) {
  const QuoteRequest original = QuoteRequest::new_store_program(audit(), 7);
  QuoteRequest copy = original;
  // A reference into the copy's operation, used again after the move below.
  auto& copied = std::get<Q::StoreProgram>(copy.operation.cases());
  copied.request().memory_size = 99;
  // The original still has 3 after the copy was set to 99, so the two don't share one audit.
  EXPECT_EQ(original.operation.get_if<Q::StoreProgram>()->request().memory_size, 3u);
  EXPECT_NE(copy, original);

  // A moved-from value still holds an (empty) audit.
  QuoteRequest moved_to = std::move(copy);
  EXPECT_EQ(moved_to.operation.get_if<Q::StoreProgram>()->request().memory_size, 99u);
  // Moving leaves the operation in its StoreProgram case, so the reference still points at a live
  // object. Its audit equals a default one and can be read without a null check.
  EXPECT_EQ(copied.request(), program_auditor::ProgramAuditorRequest{});  // NOLINT: use after move is the point
}

TEST(QuoteRequest, Refusals) {
  struct Case {
    Bytes wire;
    std::string expected;
  };
  // The second row stops before the payload size. In the third the program id has length 1, but
  // the byte 0xFF can't occur in UTF-8. In the fourth 0xFC announces a four-byte day count, which
  // is complete, and the payload size after it is absent.
  const Case cases[] = {
      {{0x08}, "variant index 0 <= i < 8"},
      {{0x01, 0x01, 0x70, 0x03}, "unexpected end of input"},
      {{0x01, 0x01, 0xFF, 0x03, 0x0A}, "utf-8"},
      {{0x00, 2, 2, 1, 4, 0xFC, 0, 0, 0, 0}, "unexpected end of input"},
      {{}, "unexpected end of input"},
  };
  for (const auto& c : cases) {
    auto got = encoding::deserialize<encoding::ConfigA, QuoteRequest>(c.wire);
    ASSERT_FALSE(got.has_value()) << c.expected;
    EXPECT_THAT(got.error().to_string(), testing::HasSubstr(c.expected));
  }
  // Through the codec: nothing at all, and an unknown encoding.
  EXPECT_EQ(encoding::MessageCodec{}.decode<QuoteRequest>(Bytes{}).error().to_string(), "decoding: empty input");
  // The codec refuses tag 1 before the operation index behind it matters.
  EXPECT_EQ(encoding::MessageCodec{}.decode<QuoteRequest>(Bytes{0x01, 0x00}).error().to_string(),
            "decoding: unknown encoding: 1");
}

}  // namespace quote_request_test
