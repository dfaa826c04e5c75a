/*
 * Pins the ConfigA bytes and the printed text of the compute manager's messages, and what the
 * decoder refuses. Hand-built pieces for the action id and the signed request are joined into
 * expected bytes, which the main table compares with the encoder's output and then feeds to the
 * decoder. Smaller tests cover reading fields back, converting an action result to an operation's
 * message, independence of copies, and the error text for malformed input. Reordering a variant's
 * cases shifts the indices written here and breaks these expectations.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <boost/uuid/uuid.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "encoding/serialize.h"
#include "vzk_runtime/managers/compute/messages.h"
#include "wire_bytes.h"

namespace compute_messages_test {

using namespace vzk_runtime;  // NOLINT: the test names most of the family
using Bytes = std::vector<std::uint8_t>;
using wire_bytes::cat;
using wire_bytes::wire;
using M = ComputeManagerMessage;

// The text form below is these sixteen bytes in hex, with hyphens after bytes 4, 6, 8 and 10, so
// the two constants must change together.
constexpr Uuid kId{{0xa0, 0xa1, 0xa2, 0xa3, 0xb0, 0xb1, 0x40, 0xc1, 0x80, 0xd1, 0xe0, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5}};
constexpr const char* kIdText = "a0a1a2a3-b0b1-40c1-80d1-e0e1e2e3e4e5";

// An id travels with its length in front: 0x10 for 16, then the bytes, 17 in all.
const Bytes kU = cat({{0x10}, Bytes(kId.begin(), kId.end())});

// A signed request as it travels: key, token and signed bytes. The tests here never verify it.
template <class T>
AuthenticationMessage<T> signed_by_hand() {
  // Every T gets the same three payload bytes, which is why one expected form, kSigned, serves all
  // the request types.
  return {Bytes(32, 0x0B), Bytes(64, 0x0C), Bytes{0x01, 0x02, 0x03}};
}
// Each of the three parts has a one-byte length: 0x20 for 32, 0x40 for 64, 0x03 for 3, making 102
// bytes. Must stay in step with signed_by_hand.
const Bytes kSigned = cat({{0x20}, Bytes(32, 0x0B), {0x40}, Bytes(64, 0x0C), {0x03, 0x01, 0x02, 0x03}});

// The error type is deduced from the argument and the success type is fixed to Uuid, so deletion,
// whose success type is void, has to build its result directly.
template <class E>
ActionResult<Uuid, E> failed(E error) {
  return ActionResult<Uuid, E>(platform::fail(std::move(error)));
}

// Written as 0x01 for the error side and 0x02 for this error, the pair that ends the failed
// verdict rows below.
ResourcesRequestResponse quote_expired() {
  return ResourcesRequestResponse::Error(ResourcesRequestError::QuoteExpired());
}

// Each row goes both ways: message to bytes and text, then bytes back to a message that must give
// the same tag, text and bytes. The rows cover the 19 manager indices, 0x00 to 0x12.
TEST(ComputeManagerMessage, WireFormAndText) {
  using vzk_sm::sm::store_value::compute::StoreComputeStateMachineMessage;
  using CCSM = ComputeComputeStateMachineAuthenticatedMessage;
  struct Case {
    const char* name;
    M message;
    Bytes body;
    std::string text;
  };
  // A std::string rather than the raw constant, because a literal plus a char pointer doesn't
  // compile.
  const std::string id = kIdText;
  // Taken from the error itself so the table doesn't fix its number. The cast matches the wire as
  // long as the index is written in a single byte.
  const std::uint8_t timed_out = static_cast<std::uint8_t>(StoreValueError::TimedOut().index());
  // An action's body reads from the outside in: manager index, action id, index within the
  // operation's family, then the content. For the failed store value that is 0x00, the id, 0x01
  // for the action result, 0x01 for the error side and the error's index. The compute inputs row
  // has two zeros after the id, one for the state machine case and one for SetParticles, before
  // the signed request.
  const Case cases[] = {
      {"store value inputs",
       M::action(kId, StoreValueComputeMessage::make<StoreValueComputeMessage::StateMachine>(
                          signed_by_hand<StoreComputeStateMachineMessage>())),
       cat({{0x00}, kU, {0x00}, kSigned}), "StoreValue(" + id + ", StateMachine(...))"},
      {"store value failed", M::action(kId, StoreValueComputeMessage(failed(StoreValueError::TimedOut()))),
       cat({{0x00}, kU, {0x01, 0x01, timed_out}}), "StoreValue(" + id + ", ActionResult(Err(...)))"},
      {"store value verdict",
       M::action(kId, StoreValueComputeMessage::make<StoreValueComputeMessage::PaymentVerificationOutcome>(
                          quote_expired())),
       cat({{0x00}, kU, {0x02, 0x01, 0x02}}),
       "StoreValue(" + id + ", PaymentVerificationOutcome(Error(QuoteExpired)))"},
      {"compute inputs",
       M::action(kId, ComputeComputeMessage::make<ComputeComputeMessage::StateMachine>(
                          CCSM::make<CCSM::SetParticles>(signed_by_hand<SetValues>()))),
       cat({{0x02}, kU, {0x00, 0x00}, kSigned}), "Compute(" + id + ", StateMachine(..))"},
      // An execution message travels with no signature anywhere.
      {"compute execution",
       M::action(kId, ComputeComputeMessage::make<ComputeComputeMessage::StateMachine>(CCSM::make<CCSM::ExecutionVm>())),
       cat({{0x02}, kU, {0x00, 0x01, 0x00}}), "Compute(" + id + ", StateMachine(..))"},
      {"compute verdict",
       M::action(kId, ComputeComputeMessage::make<ComputeComputeMessage::PaymentVerificationOutcome>(
                          ResourcesRequestResponse::Success({}))),
       cat({{0x02}, kU, {0x02, 0x00, 0x00}}), "Compute(" + id + ", PaymentVerificationOutcome(Success({})))"},
      {"program upload",
       M::action(kId, StoreProgramComputeMessage::make<StoreProgramComputeMessage::StateMachine>(
                          signed_by_hand<StoreProgramMessageBody>())),
       cat({{0x01}, kU, {0x00}, kSigned}), "StoreProgram(" + id + ", StateMachine(...))"},
      {"retrieve permissions done",
       M::action(kId, RetrievePermissionsComputeMessage(ActionResult<Uuid, RetrievePermissionsError>(kId))),
       cat({{0x03}, kU, {0x00, 0x00}, kU}), "RetrievePermissions(" + id + ", ActionResult(Ok(...)))"},
      {"retrieve value done", M::action(kId, RetrieveValueComputeMessage(ActionResult<Uuid, RetrieveValueError>(kId))),
       cat({{0x04}, kU, {0x00, 0x00}, kU}), "RetrieveValue(" + id + ", ActionResult(Ok(...)))"},
      {"update value verdict",
       M::action(kId, UpdateValueComputeMessage::make<UpdateValueComputeMessage::PaymentVerificationOutcome>(
                          quote_expired())),
       cat({{0x05}, kU, {0x02, 0x01, 0x02}}),
       "UpdateValue(" + id + ", PaymentVerificationOutcome(Error(QuoteExpired)))"},
      // A successful deletion carries nothing after the success index.
      {"delete done", M::action(kId, DeleteValuesComputeMessage(ActionResult<void, DeleteValuesError>{})),
       cat({{0x06}, kU, {0x00, 0x00}}), "DeleteValues(" + id + ", ActionResult(Ok(...)))"},
      {"update permissions verdict",
       M::action(kId, UpdatePermissionsComputeMessage::make<UpdatePermissionsComputeMessage::PaymentVerificationOutcome>(
                          quote_expired())),
       cat({{0x07}, kU, {0x01, 0x01, 0x02}}),
       "UpdatePermissions(" + id + ", PaymentVerificationOutcome(Error(QuoteExpired)))"},
      // Schedule cases: the signed request follows the index directly, and nothing of it shows.
      {"schedule store", M::schedule(signed_by_hand<ScheduleStoreValue>()), cat({{0x08}, kSigned}),
       "ScheduleStoreValue(...)"},
      {"schedule delete", M::schedule(signed_by_hand<ScheduleDeleteValues>()), cat({{0x09}, kSigned}),
       "ScheduleDeleteValues(...)"},
      {"schedule compute", M::schedule(signed_by_hand<ScheduleCompute>()), cat({{0x0A}, kSigned}),
       "SchedulerCompute(...)"},
      {"schedule retrieve permissions", M::schedule(signed_by_hand<ScheduleRetrievePermissions>()),
       cat({{0x0B}, kSigned}), "ScheduleRetrievePermissions(...)"},
      {"schedule retrieve", M::schedule(signed_by_hand<ScheduleRetrieveValue>()), cat({{0x0C}, kSigned}),
       "ScheduleRetrieveValue(...)"},
      {"schedule program", M::schedule(signed_by_hand<ScheduleStoreProgram>()), cat({{0x0D}, kSigned}),
       "ScheduleStoreProgram(...)"},
      {"schedule update", M::schedule(signed_by_hand<ScheduleUpdateValue>()), cat({{0x0E}, kSigned}),
       "ScheduleUpdateValue(...)"},
      {"schedule update permissions", M::schedule(signed_by_hand<ScheduleUpdatePermissions>()),
       cat({{0x0F}, kSigned}), "ScheduleUpdatePermissions(...)"},
      {"schedule blob", M::schedule(signed_by_hand<ScheduleStoreEncryptedBlob>()), cat({{0x10}, kSigned}),
       "ScheduleStoreEncryptedBlob(...)"},
      {"blob upload",
       M::action(kId, StoreEncryptedBlobComputeMessage::make<StoreEncryptedBlobComputeMessage::Blob>(
                          signed_by_hand<Bytes>())),
       cat({{0x11}, kU, {0x01}, kSigned}), "StoreEncryptedBlob(" + id + ", Blob(...))"},
      {"blob done", M::action(kId, StoreEncryptedBlobComputeMessage(ActionResult<Uuid, StoreValueError>(kId))),
       cat({{0x11}, kU, {0x00, 0x00}, kU}), "StoreEncryptedBlob(" + id + ", ActionResult(Ok(...)))"},
      {"prove", M::action(kId, ProveSecretExistsMessage{"ab"}), cat({{0x12}, kU, {0x02, 0x61, 0x62}}),
       "ProveSecretExists(" + id + ", ab)"},
      {"prove empty hash", M::action(kId, ProveSecretExistsMessage{}), cat({{0x12}, kU, {0x00}}),
       "ProveSecretExists(" + id + ", )"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wire(c.message), c.body);
    EXPECT_EQ(to_string(c.message), c.text);
    auto back = encoding::deserialize<encoding::ConfigA, M>(c.body);
    // Stops the whole test at the first body that can't be read, so later rows are not run.
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_EQ(back->tag(), c.message.tag());
    EXPECT_EQ(to_string(*back), c.text);
    // The text hides signed content behind dots, so it takes re-encoding to show that those bytes
    // survived the trip.
    EXPECT_EQ(wire(*back), c.body);
  }
}

// The table compares tags, text and bytes; here the decoded parts are compared as typed fields.
TEST(ComputeManagerMessage, ReadsTheSignedPartsBack) {
  const M message = M::schedule(signed_by_hand<ScheduleDeleteValues>());
  auto back = encoding::deserialize<encoding::ConfigA, M>(wire(message));
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  const auto* request = back->get_if<M::ScheduleDeleteValues>();
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(*request, signed_by_hand<ScheduleDeleteValues>());

  // Index 0x12, the id, then a string of length 2 holding 0x61 0x62, which is "ab".
  auto prove = encoding::deserialize<encoding::ConfigA, M>(cat({{0x12}, kU, {0x02, 0x61, 0x62}}));
  ASSERT_TRUE(prove.has_value());
  EXPECT_EQ(prove->get_if<M::ProveSecretExists>()->action_id, kId);
  EXPECT_EQ(prove->get_if<M::ProveSecretExists>()->message.tx_hash, "ab");
}

// The index an action result lands on differs by family: 1 where the state machine case takes 0,
// as in store value, store program and compute, but 0 for the encrypted blob, whose Blob case is
// 1.
TEST(ComputeOperationMessages, ConversionsPutTheOutcomeUnderTheFamilysIndex) {
  struct Case {
    const char* name;
    std::uint32_t tag;
    std::uint32_t expected;
  };
  // Store value and store blob convert from the same result type, yet expect 1 and 0, so the
  // target type decides the index.
  const Case cases[] = {
      {"store value", StoreValueComputeMessage(failed(StoreValueError::TimedOut())).tag(), 1},
      {"store blob", StoreEncryptedBlobComputeMessage(failed(StoreValueError::TimedOut())).tag(), 0},
      {"update value", UpdateValueComputeMessage(failed(UpdateValueError::TimedOut())).tag(), 1},
      {"store program", StoreProgramComputeMessage(failed(StoreProgramError::TimedOut())).tag(), 1},
      {"compute", ComputeComputeMessage(failed(ComputeError::TimedOut())).tag(), 1},
      {"retrieve value", RetrieveValueComputeMessage(failed(RetrieveValueError::TimedOut())).tag(), 0},
      {"retrieve permissions", RetrievePermissionsComputeMessage(failed(RetrievePermissionsError::TimedOut())).tag(),
       0},
      {"update permissions", UpdatePermissionsComputeMessage(failed(UpdatePermissionsError::TimedOut())).tag(), 0},
      {"delete",
       DeleteValuesComputeMessage(ActionResult<void, DeleteValuesError>(platform::fail(DeleteValuesError::TimedOut())))
           .tag(),
       0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.tag, c.expected) << c.name;

  // The outcome is carried unchanged.
  const ComputeComputeMessage converted = failed(ComputeError::unexpected_error("lost"));
  const auto* outcome = converted.get_if<ComputeComputeMessage::ActionResult>();
  ASSERT_NE(outcome, nullptr);
  EXPECT_EQ(outcome->result.error().to_string(), "dealer unexpected error: lost");
}

TEST(ComputeManagerMessage, CopiesAreDeep) {
  M original = M::action(kId, ProveSecretExistsMessage{"ab"});
  const M copy = original;
  // Changes the original after the copy was taken; if both shared one stored message, the copy
  // would read "changed" too.
  std::get<M::ProveSecretExists>(original.cases()).message.tx_hash = "changed";
  EXPECT_EQ(copy.get_if<M::ProveSecretExists>()->message.tx_hash, "ab");
}

TEST(ComputeManagerMessage, Refusals) {
  struct Case {
    const char* name;
    Bytes wire;
    const char* expected;
  };
  // Index rows use the first value past the end: 0x13 is 19, one above the last manager index
  // 0x12. The short id claims 4 bytes where 16 are needed, 0xC3 opens a two-byte UTF-8 sequence
  // that never continues, and the cut request announces a 32-byte key but holds 31 bytes.
  const Case cases[] = {
      {"manager index", {0x13}, "variant index 0 <= i < 19"},
      {"three-case family", cat({{0x00}, kU, {0x03}}), "variant index 0 <= i < 3"},
      {"blob family", cat({{0x11}, kU, {0x03}}), "variant index 0 <= i < 3"},
      {"two-case family", cat({{0x06}, kU, {0x02}}), "variant index 0 <= i < 2"},
      {"compute state machine", cat({{0x02}, kU, {0x00, 0x02}}), "variant index 0 <= i < 2"},
      {"outcome", cat({{0x04}, kU, {0x00, 0x02}}), "variant index 0 <= i < 2"},
      {"verdict", cat({{0x04}, kU, {0x01, 0x02}}), "variant index 0 <= i < 2"},
      {"short action id", cat({{0x12, 0x04}, Bytes(4, 0x00), {0x00}}), "16 bytes"},
      {"hash not utf-8", cat({{0x12}, kU, {0x01, 0xC3}}), "utf-8"},
      {"signed request cut short", cat({{0x09, 0x20}, Bytes(31, 0x0B)}), "unexpected end of input"},
      {"empty", {}, "unexpected end of input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = encoding::deserialize<encoding::ConfigA, M>(c.wire);
    ASSERT_FALSE(got.has_value());
    // A fragment is matched, which leaves the rest of the wording free to change.
    EXPECT_THAT(got.error().to_string(), testing::HasSubstr(c.expected));
  }
}

}  // namespace compute_messages_test
