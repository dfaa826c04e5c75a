/*
 * Fixes the byte form and the log text of the messages sent to the preprocessing manager. A
 * message is a nest of tagged cases: the codec tag comes first, then the manager case, and for
 * protocol messages a protocol case and an action case before the content. Small builders make the
 * messages, and the tests encode them, compare them with hand-written bytes and decode them again.
 * Damaged input must give an error that names the broken part.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <boost/uuid/uuid.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "encoding/codec.h"
#include "vzk_runtime/managers/preprocessing/messages.h"
#include "wire_bytes.h"

namespace preprocessing_messages_test {

using encoding::ConfigA;
using encoding::ConfigC;
using protocols::LambdaStateMessage;
using protocols::MultStateMessage;
using vzk_runtime::DeletePreprocessingChunksMessage;
using vzk_runtime::DeletePreprocessingChunksRequest;
using vzk_runtime::InitializeGenerationMessage;
using vzk_runtime::PreprocessingActionMessage;
using vzk_runtime::PreprocessingElement;
using vzk_runtime::PreprocessingManagerMessage;
using vzk_runtime::PreprocessingProtocolMessage;
using vzk_runtime::StopGenerationMessage;
using Bytes = std::vector<std::uint8_t>;
using wire_bytes::cat;
using M = PreprocessingManagerMessage;

constexpr boost::uuids::uuid kId{{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab,
                                  0xcd, 0xef}};
// This is the text form of the bytes in kId, so the two must be changed together.
constexpr const char* kIdText = "01234567-89ab-cdef-0123-456789abcdef";

const Bytes kU = cat({{0x10}, Bytes(kId.begin(), kId.end())});  // length-prefixed 16 bytes

// Encodes with the codec, which puts its tag byte before the body. On failure it records a test
// error and returns no bytes, so later comparisons fail too instead of reading a missing result.
Bytes envelope(const M& message) {
  auto bytes = encoding::MessageCodec{}.encode(message);
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or(Bytes{});
}

// The content is a default MultStateMessage, which takes one zero byte in the expected wire form.
M lambda_mult() {
  return M::from(PreprocessingActionMessage<LambdaStateMessage>{
      kId, LambdaStateMessage::make<LambdaStateMessage::Mult>(MultStateMessage{})});
}

// Both ids are the same kId, so its bytes appear twice in the encoding. Batch id and size are
// parameters because the text shows just the first of them.
M initialize(std::uint64_t batch_id, std::uint64_t batch_size) {
  return M::initialize_generation(
      InitializeGenerationMessage{kId, kId, batch_id, batch_size, PreprocessingElement::PrepTruncPr});
}

// Nothing here orders the bounds, so a reversed range can be built as well.
M chunks(std::uint32_t start, std::uint32_t end) {
  return M::make<M::DeletePreprocessingChunks>(
      DeletePreprocessingChunksRequest{kId, {PreprocessingElement::PrepModulo, {start, end}}});
}

TEST(PreprocessingManagerMessage, WireFormAndText) {
  struct Case {
    const char* name;
    M message;
    Bytes body;  // after the codec tag
    std::string text;
  };
  const std::string id = kIdText;
  // In these bodies a number up to 250 is one byte, and a larger 16-bit one is 0xFB followed by
  // two bytes, low byte first. So 300 (0x012C) is FB 2C 01 and 1000 (0x03E8) is FB E8 03. The
  // sizes 250 and 251 sit on both sides of that limit: FA alone, then FB FB 00.
  const Case cases[] = {
      {"stop", M::make<M::StopGeneration>(StopGenerationMessage{kId, PreprocessingElement::PrepCompare}),
       cat({{0x02}, kU, {0x02}}), "StopGeneration(" + id + ", PREP-COMPARE)"},
      {"delete", chunks(300, 1000), cat({{0x03}, kU, {0x04, 0xFB, 0x2C, 0x01, 0xFB, 0xE8, 0x03}}),
       "DeletePreprocessingChunks(" + id + ", PREP-MODULO, 300..1000)"},
      // End before start is carried and shown unchanged.
      {"delete reversed", chunks(7, 3), cat({{0x03}, kU, {0x04, 0x07, 0x03}}),
       "DeletePreprocessingChunks(" + id + ", PREP-MODULO, 7..3)"},
      // The text names the batch id (250), never the size.
      {"initialize", initialize(250, 251), cat({{0x01}, kU, kU, {0xFA, 0xFB, 0xFB, 0x00, 0x08}}),
       "InitializeGeneration(" + id + ", PREP-TRUNCPR, 250)"},
      {"lambda", lambda_mult(), cat({{0x00, 0x00, 0x00}, kU, {0x02, 0x00}}),
       "Protocol(Lambda(Protocol(" + id + ")))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes wire = envelope(c.message);
    // The leading zero is the codec tag, which the table leaves out of its bodies.
    EXPECT_EQ(wire, cat({{0x00}, c.body}));
    EXPECT_EQ(to_string(c.message), c.text);

    auto back = encoding::MessageCodec{}.decode<M>(wire);
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_EQ(back->tag(), c.message.tag());
    EXPECT_EQ(to_string(*back), c.text);
    // Encoding the decoded message again shows that no field was lost, including those that the
    // text leaves out, such as the batch size.
    EXPECT_EQ(envelope(*back), wire);

    // The same bytes come back out of the fixed-width configuration too.
    auto fixed = encoding::serialize<ConfigC>(c.message);
    ASSERT_TRUE(fixed.has_value());
    auto fixed_back = encoding::deserialize<ConfigC, M>(*fixed);
    ASSERT_TRUE(fixed_back.has_value());
    // The two encodings are compared, not the messages, so a field changed by the round trip shows
    // up as different bytes.
    EXPECT_EQ(encoding::serialize<ConfigC>(*fixed_back), fixed);
  }
}

TEST(PreprocessingManagerMessage, ProtocolIndexZeroIsLambda) {
  // Element index 0 is ALPHA, but protocol case 0 is Lambda.
  const Bytes wire = cat({{0x00, 0x00, 0x00, 0x00}, kU, {0x02, 0x00}});
  auto got = encoding::MessageCodec{}.decode<M>(wire);
  ASSERT_TRUE(got.has_value()) << got.error().to_string();
  const auto* protocol = got->get_if<M::Protocol>();
  ASSERT_NE(protocol, nullptr);
  // The protocol case has its own numbering. Reading this zero as an element index would give
  // ALPHA, so the two enums must not be swapped for each other.
  EXPECT_EQ(protocol->tag(), PreprocessingProtocolMessage::Lambda);
  const auto* lambda = protocol->get_if<PreprocessingProtocolMessage::Lambda>();
  ASSERT_NE(lambda, nullptr);
  EXPECT_EQ(lambda->action_id, kId);
  EXPECT_EQ(lambda->message.tag(), LambdaStateMessage::Mult);
}

TEST(PreprocessingManagerMessage, CopiesAreDeep) {
  M original = chunks(1, 2);
  M copy = original;
  // Changes the end from 2 to 99 in the original alone. If the copy shared its content, its text
  // would show 1..99.
  std::get<M::DeletePreprocessingChunks>(original.cases()).message.chunks.end = 99;
  EXPECT_EQ(to_string(copy), std::string("DeletePreprocessingChunks(") + kIdText + ", PREP-MODULO, 1..2)");
}

TEST(PreprocessingManagerMessage, Refusals) {
  struct Case {
    const char* name;
    Bytes wire;
    const char* expected;
  };
  // Each row breaks one level of the nest, and the upper limit in the error tells which: 4 manager
  // cases, 10 protocols, 1 action case, 10 elements. The short uuid declares 2 bytes where 16 are
  // needed. The cut row ends after the first of the two bytes that 0xFB announces.
  const Case cases[] = {
      {"manager index", {0x00, 0x04}, "variant index 0 <= i < 4"},
      {"protocol index", {0x00, 0x00, 0x0A}, "variant index 0 <= i < 10"},
      {"action index", cat({{0x00, 0x00, 0x00, 0x01}, kU, {0x02, 0x00}}), "variant index 0 <= i < 1"},
      {"element index", cat({{0x00, 0x02}, kU, {0x0A}}), "variant index 0 <= i < 10"},
      {"short uuid", {0x00, 0x02, 0x02, 0xAA, 0xBB, 0x02}, "16 bytes"},
      {"cut short", cat({{0x00, 0x03}, kU, {0x04, 0xFB, 0x2C}}), "unexpected end of input"},
      {"empty", {}, "empty input"},
      {"unknown tag", {0x01, 0x00}, "unknown encoding: 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = encoding::MessageCodec{}.decode<M>(c.wire);
    ASSERT_FALSE(got.has_value());
    // A substring is enough here, since the codec and the decoder may put their own words around
    // the cause.
    EXPECT_THAT(got.error().to_string(), testing::HasSubstr(c.expected));
  }
}

}  // namespace preprocessing_messages_test
