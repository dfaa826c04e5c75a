/*
 * Pins the byte form and the log text of DealerManagerMessage, the envelope that joins an action
 * id to one dealer answer. The first test walks a table that covers the twelve manager cases: it
 * encodes a message, compares it with hand-written bytes, then decodes those bytes and checks the
 * copy. The other two carry a signed payload through and feed malformed input to the decoder. The
 * tests share only constants, the id and its encoded form, from which the expected bodies are put
 * together.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <boost/uuid/uuid.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "encoding/serialize.h"
#include "vzk_runtime/managers/dealer/messages.h"
#include "wire_bytes.h"

namespace dealer_manager_message_test {

using namespace vzk_runtime;  // NOLINT: the test names most of the family
using Bytes = std::vector<std::uint8_t>;
using wire_bytes::cat;
using wire_bytes::wire;
using wire_bytes::expect_reads_back;

constexpr Uuid kId{{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x47, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00}};

// A Uuid goes on the wire as a length byte and its raw bytes: 0x10 for 16, then kId, 17 bytes in
// all. Bodies repeat it, once for the action id and again where the outcome itself carries an id.
const Bytes kU = cat({{0x10}, Bytes(kId.begin(), kId.end())});

template <class E>
ActionResult<Uuid, E> ok() {
  return ActionResult<Uuid, E>(kId);
}

TEST(DealerManagerMessage, WireFormAndText) {
  using D = DealerManagerMessage;
  struct Case {
    const char* name;
    D message;
    Bytes body;
    std::string text;
  };
  const std::string id = "11223344-5566-4788-99aa-bbccddeeff00";
  const auto pool_timed_out =
      ActionResult<PreprocessingPoolStatus, QueryPoolStatusError>(platform::fail(QueryPoolStatusError::timed_out()));
  // A body reads as manager case, kU, then the inner message. In the first row 0x00 picks
  // StoreValue, 0x01 its ActionResult case, 0x00 success, and the last kU is the id returned. Pool
  // status and proof answers have no case index of their own, so the outcome follows the action id
  // directly: the timed-out row ends in 0x01 for failure and 0x01 for TimedOut.
  const Case cases[] = {
      {"store value done", D::action(kId, StoreValueDealerMessage(ok<StoreValueError>())),
       cat({{0x00}, kU, {0x01, 0x00}, kU}), "StoreValue(" + id + ", ActionResult(Ok(...))"},
      {"store value shares", D::action(kId, StoreValueDealerMessage::make<StoreValueDealerMessage::StateMachine>()),
       cat({{0x00}, kU, {0x00, 0x00, 0x00}}), "StoreValue(" + id + ", StateMachine(...))"},
      {"retrieve permissions", D::action(kId, RetrievePermissionsDealerMessage(ok<RetrievePermissionsError>())),
       cat({{0x01}, kU, {0x01, 0x00}, kU}), "RetrievePermissions(" + id + ")"},
      {"retrieve value", D::action(kId, RetrieveValueDealerMessage(ok<RetrieveValueError>())),
       cat({{0x02}, kU, {0x01, 0x00}, kU}), "RetrieveValue(" + id + ")"},
      {"compute", D::action(kId, ComputeDealerMessage(ok<ComputeError>())), cat({{0x03}, kU, {0x01, 0x00}, kU}),
       "Compute(" + id + ")"},
      {"program acknowledged", D::action(kId, StoreProgramDealerMessage::action_initialized()),
       cat({{0x04}, kU, {0x01}}), "StoreProgram(" + id + ", ActionInitialized)"},
      {"update value", D::action(kId, UpdateValueDealerMessage(ok<UpdateValueError>())),
       cat({{0x05}, kU, {0x01, 0x00}, kU}), "UpdateValue(" + id + ")"},
      {"delete done", D::action(kId, DeleteValuesDealerMessage(ActionResult<void, DeleteValuesError>{})),
       cat({{0x06}, kU, {0x00, 0x00}}), "DeleteValues(" + id + ")"},
      {"update permissions", D::action(kId, UpdatePermissionsDealerMessage(ok<UpdatePermissionsError>())),
       cat({{0x07}, kU, {0x00, 0x00}, kU}), "UpdatePermissions(" + id + ")"},
      {"pool status timed out", D::action(kId, QueryPoolStatusCoordinatorResponseMessage{pool_timed_out}),
       cat({{0x08}, kU, {0x01, 0x01}}), "QueryPoolStatusResponse(" + id + ")"},
      {"quote refused",
       D::action(kId, QuoteResponse::make<QuoteResponse::Error>(QuoteError::make<QuoteError::VzkDisabled>())),
       cat({{0x09}, kU, {0x01, 0x06}}), "QuoteResponse(" + id + ")"},
      {"blob ready", D::action(kId, StoreEncryptedBlobDealerMessage::ready()), cat({{0x0A}, kU, {0x01}}),
       "StoreEncryptedBlob(" + id + ", Ready)"},
      {"proof", D::action(kId, ProveSecretExistsResponse{ActionResult<Bytes, ProveSecretExistsError>(Bytes{0xCA})}),
       cat({{0x0B}, kU, {0x00, 0x01, 0xCA}}), "ProveSecretExists(" + id + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wire(c.message), c.body);
    EXPECT_EQ(to_string(c.message), c.text);
    EXPECT_EQ(c.message.action_id(), kId);
    // Decodes the literal body, not the encoder's output, so a mistake made alike in both
    // directions still shows. The copy is then compared by tag, text and re-encoding.
    auto back = encoding::deserialize<encoding::ConfigA, D>(c.body);
    // The streamed error() is evaluated only when the assertion fails; a good result has no error
    // to read.
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_EQ(back->tag(), c.message.tag());
    EXPECT_EQ(to_string(*back), c.text);
    EXPECT_EQ(wire(*back), c.body);
  }
}

TEST(DealerManagerMessage, SignedQuotePassesThroughUnread) {
  // Payload bytes that are no quote at all: the envelope keeps them as they came.
  Signed<Quote> quote;
  quote.signature.fill(0x5A);
  quote.payload = {0x00, 0xFF, 0xFE};
  const auto message = DealerManagerMessage::action(kId, QuoteResponse::make<QuoteResponse::Quote>(quote));
  const Bytes bytes = wire(message);
  // 0x09 is QuoteResponse and 0x00 its Quote case. The signature is 64 bytes with no length in
  // front, while the payload has one, 0x03, so the whole is 1 + 17 + 1 + 64 + 4 = 87 bytes.
  EXPECT_EQ(bytes, cat({{0x09}, kU, {0x00}, Bytes(64, 0x5A), {0x03, 0x00, 0xFF, 0xFE}}));
  auto back = encoding::deserialize<encoding::ConfigA, DealerManagerMessage>(bytes);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  const auto& response = back->get_if<DealerManagerMessage::QuoteResponse>()->message;
  // get_if gives null for a case that is not held, so the tag must be settled before the pointer
  // is dereferenced below.
  ASSERT_EQ(response.tag(), QuoteResponse::Quote);
  EXPECT_EQ(*response.get_if<QuoteResponse::Quote>(), quote);
}

TEST(DealerManagerMessage, Refusals) {
  struct Case {
    const char* name;
    Bytes wire;
    const char* expected;
  };
  // Indexes count from zero, so the first refused value equals the number of cases: 0x0C is 12,
  // where 0 to 11 exist. The last row declares an action id of length 0x02 where 16 is required.
  const Case cases[] = {
      {"manager index", {0x0C}, "variant index 0 <= i < 12"},
      {"quote response index", cat({{0x09}, kU, {0x02}}), "variant index 0 <= i < 2"},
      {"quote error index", cat({{0x09}, kU, {0x01, 0x08}}), "variant index 0 <= i < 8"},
      {"pool error index", cat({{0x08}, kU, {0x01, 0x03}}), "variant index 0 <= i < 3"},
      {"short action id", cat({{0x06, 0x02, 0x01, 0x02}, {0x00, 0x00}}), "16 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = encoding::deserialize<encoding::ConfigA, DealerManagerMessage>(c.wire);
    ASSERT_FALSE(got.has_value());
    EXPECT_THAT(got.error().to_string(), testing::HasSubstr(c.expected));
  }
}

}  // namespace dealer_manager_message_test
