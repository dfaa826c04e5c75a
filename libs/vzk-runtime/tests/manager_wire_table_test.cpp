// The envelope and the five manager message families against the nodes' tables: every case of
// every closed set they hold, with its tag and the type it carries.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <boost/uuid/uuid.hpp>
#include <gtest/gtest.h>

#include "encoding/codec.h"
#include "testing/wire_table.h"
#include "vzk_runtime/messages.h"

namespace manager_wire_table_test {

using namespace vzk_runtime;
using Bytes = std::vector<std::uint8_t>;
using Row = ::testing::wire_table::Row;
namespace sm = vzk_sm::sm;
namespace p = protocols;

// Fixes which number each manager family has in the envelope. A receiver finds the family by this
// number alone, so renumbering a case or putting a new one in the middle would make nodes read
// each other's messages as the wrong type. The test compares the C++ declarations with rows
// written by hand, so a change on one side only shows up as a failure.
TEST(ManagerWireTable, TransportEnvelope) {
  // A row names the closed set, the case, its expected tag and the type it carries. Compute is the
  // one family held in a Box, and the row has to say so because the carried type is compared as
  // declared.
  const std::vector<Row> rows{
      TAVRIX_WIRE_CASE(TransportMessage, Preprocessing, 0, PreprocessingManagerMessage),
      TAVRIX_WIRE_CASE(TransportMessage, Dealer, 1, DealerManagerMessage),
      TAVRIX_WIRE_CASE(TransportMessage, Result, 2, ResultManagerMessage),
      TAVRIX_WIRE_CASE(TransportMessage, Compute, 3, Box<ComputeManagerMessage>),
      TAVRIX_WIRE_CASE(TransportMessage, Coordination, 4, CoordinationManagerMessage),
  };
  ::testing::wire_table::check(rows);
}

// Covers the compute family in three layers: the manager message, the message of each operation,
// and the two-case message inside the StateMachine case of ComputeComputeMessage. The layers share
// one table, so the tag runs start again at 0 whenever the type in the first column changes.
TEST(ManagerWireTable, ComputeManagerMessages) {
  // Tags 0 to 7, 17 and 18 hold messages of a running action in an ActionMessage, while 8 to 16
  // hold schedule requests in an AuthenticationMessage. The two operations at 17 and 18 come after
  // the schedule block, not beside their kin. Within the operations the outcome is case 1 where a
  // StateMachine case precedes it and case 0 elsewhere, and PaymentVerificationOutcome closes each
  // list: it is 2 for StoreValue but 1 for RetrieveValue.
  const std::vector<Row> rows{
      TAVRIX_WIRE_CASE(ComputeManagerMessage, StoreValue, 0, ActionMessage<StoreValueComputeMessage>),
      TAVRIX_WIRE_CASE(ComputeManagerMessage, StoreProgram, 1, ActionMessage<StoreProgramComputeMessage>),
      TAVRIX_WIRE_CASE(ComputeManagerMessage, Compute, 2, ActionMessage<ComputeComputeMessage>),
      TAVRIX_WIRE_CASE(ComputeManagerMessage, RetrievePermissions, 3, ActionMessage<RetrievePermissionsComputeMessage>),
      TAVRIX_WIRE_CASE(ComputeManagerMessage, RetrieveValue, 4, ActionMessage<RetrieveValueComputeMessage>),
      TAVRIX_WIRE_CASE(ComputeManagerMessage, UpdateValue, 5, ActionMessage<UpdateValueComputeMessage>),
      TAVRIX_WIRE_CASE(ComputeManagerMessage, DeleteValues, 6, ActionMessage<DeleteValuesComputeMessage>),
      TAVRIX_WIRE_CASE(ComputeManagerMessage, UpdatePermissions, 7, ActionMessage<UpdatePermissionsComputeMessage>),
      TAVRIX_WIRE_CASE(ComputeManagerMessage, ScheduleStoreValue, 8, AuthenticationMessage<ScheduleStoreValue>),
      TAVRIX_WIRE_CASE(ComputeManagerMessage, ScheduleDeleteValues, 9, AuthenticationMessage<ScheduleDeleteValues>),
      TAVRIX_WIRE_CASE(ComputeManagerMessage, ScheduleCompute, 10, AuthenticationMessage<ScheduleCompute>),
      TAVRIX_WIRE_CASE(ComputeManagerMessage, ScheduleRetrievePermissions, 11,
                       AuthenticationMessage<ScheduleRetrievePermissions>),
      TAVRIX_WIRE_CASE(ComputeManagerMessage, ScheduleRetrieveValue, 12, AuthenticationMessage<ScheduleRetrieveValue>),
      TAVRIX_WIRE_CASE(ComputeManagerMessage, ScheduleStoreProgram, 13, AuthenticationMessage<ScheduleStoreProgram>),
      TAVRIX_WIRE_CASE(ComputeManagerMessage, ScheduleUpdateValue, 14, AuthenticationMessage<ScheduleUpdateValue>),
      TAVRIX_WIRE_CASE(ComputeManagerMessage, ScheduleUpdatePermissions, 15,
                       AuthenticationMessage<ScheduleUpdatePermissions>),
      TAVRIX_WIRE_CASE(ComputeManagerMessage, ScheduleStoreEncryptedBlob, 16,
                       AuthenticationMessage<ScheduleStoreEncryptedBlob>),
      TAVRIX_WIRE_CASE(ComputeManagerMessage, StoreEncryptedBlob, 17, ActionMessage<StoreEncryptedBlobComputeMessage>),
      TAVRIX_WIRE_CASE(ComputeManagerMessage, ProveSecretExists, 18, ActionMessage<ProveSecretExistsMessage>),

      TAVRIX_WIRE_CASE(StoreValueComputeMessage, StateMachine, 0,
                       AuthenticationMessage<sm::store_value::compute::StoreComputeStateMachineMessage>),
      TAVRIX_WIRE_CASE(StoreValueComputeMessage, ActionResult, 1, ActionResult<Uuid, StoreValueError>),
      TAVRIX_WIRE_CASE(StoreValueComputeMessage, PaymentVerificationOutcome, 2, ResourcesRequestResponse),
      TAVRIX_WIRE_CASE(UpdateValueComputeMessage, StateMachine, 0,
                       AuthenticationMessage<sm::update_value::compute::UpdateComputeStateMachineMessage>),
      TAVRIX_WIRE_CASE(UpdateValueComputeMessage, ActionResult, 1, ActionResult<Uuid, UpdateValueError>),
      TAVRIX_WIRE_CASE(UpdateValueComputeMessage, PaymentVerificationOutcome, 2, ResourcesRequestResponse),
      TAVRIX_WIRE_CASE(StoreProgramComputeMessage, StateMachine, 0, AuthenticationMessage<StoreProgramMessageBody>),
      TAVRIX_WIRE_CASE(StoreProgramComputeMessage, ActionResult, 1, ActionResult<Uuid, StoreProgramError>),
      TAVRIX_WIRE_CASE(StoreProgramComputeMessage, PaymentVerificationOutcome, 2, ResourcesRequestResponse),
      TAVRIX_WIRE_CASE(ComputeComputeMessage, StateMachine, 0, ComputeComputeStateMachineAuthenticatedMessage),
      TAVRIX_WIRE_CASE(ComputeComputeMessage, ActionResult, 1, ActionResult<Uuid, ComputeError>),
      TAVRIX_WIRE_CASE(ComputeComputeMessage, PaymentVerificationOutcome, 2, ResourcesRequestResponse),
      TAVRIX_WIRE_CASE(StoreEncryptedBlobComputeMessage, ActionResult, 0, ActionResult<Uuid, StoreValueError>),
      TAVRIX_WIRE_CASE(StoreEncryptedBlobComputeMessage, Blob, 1, AuthenticationMessage<std::vector<std::uint8_t>>),
      TAVRIX_WIRE_CASE(StoreEncryptedBlobComputeMessage, PaymentVerificationOutcome, 2, ResourcesRequestResponse),
      TAVRIX_WIRE_CASE(RetrieveValueComputeMessage, ActionResult, 0, ActionResult<Uuid, RetrieveValueError>),
      TAVRIX_WIRE_CASE(RetrieveValueComputeMessage, PaymentVerificationOutcome, 1, ResourcesRequestResponse),
      TAVRIX_WIRE_CASE(RetrievePermissionsComputeMessage, ActionResult, 0,
                       ActionResult<Uuid, RetrievePermissionsError>),
      TAVRIX_WIRE_CASE(RetrievePermissionsComputeMessage, PaymentVerificationOutcome, 1, ResourcesRequestResponse),
      TAVRIX_WIRE_CASE(UpdatePermissionsComputeMessage, ActionResult, 0, ActionResult<Uuid, UpdatePermissionsError>),
      TAVRIX_WIRE_CASE(UpdatePermissionsComputeMessage, PaymentVerificationOutcome, 1, ResourcesRequestResponse),
      TAVRIX_WIRE_CASE(DeleteValuesComputeMessage, ActionResult, 0, ActionResult<void, DeleteValuesError>),
      TAVRIX_WIRE_CASE(DeleteValuesComputeMessage, PaymentVerificationOutcome, 1, ResourcesRequestResponse),

      TAVRIX_WIRE_CASE(ComputeComputeStateMachineAuthenticatedMessage, SetParticles, 0,
                       AuthenticationMessage<SetValues>),
      TAVRIX_WIRE_CASE(ComputeComputeStateMachineAuthenticatedMessage, ExecutionVm, 1,
                       execution_engine_vm::VmStateMessage),
  };
  // Counts the distinct types in the first column: the manager message, nine operation messages
  // and the authenticated state machine message make 11. It notices when the rows of a whole type
  // are left out, which the rows that remain could not show. A type added to the table has to
  // raise this number. As an EXPECT it lets the check below run even when the count is off.
  EXPECT_EQ(::testing::wire_table::type_count(rows), 11u);
  ::testing::wire_table::check(rows);
}

// Covers the answers sent to a dealer. The byte-level tests of the dealer envelope use the same
// numbers: a manager index of 12 is refused there because the twelve cases here end at 11.
TEST(ManagerWireTable, DealerManagerMessages) {
  // The numbers are not those of the compute family, though many case names are the same: Compute
  // is 3 here and 2 there, StoreProgram 4 and 1, RetrieveValue 2 and 4. The outcome moves as well:
  // for RetrieveValue it is case 1 here and case 0 there, and for StoreProgram the other way
  // round. A tag therefore means something only together with its type. ActionInitialized and
  // Ready carry std::monostate, so on the wire they are the case index alone.
  const std::vector<Row> rows{
      TAVRIX_WIRE_CASE(DealerManagerMessage, StoreValue, 0, ActionMessage<StoreValueDealerMessage>),
      TAVRIX_WIRE_CASE(DealerManagerMessage, RetrievePermissions, 1, ActionMessage<RetrievePermissionsDealerMessage>),
      TAVRIX_WIRE_CASE(DealerManagerMessage, RetrieveValue, 2, ActionMessage<RetrieveValueDealerMessage>),
      TAVRIX_WIRE_CASE(DealerManagerMessage, Compute, 3, ActionMessage<ComputeDealerMessage>),
      TAVRIX_WIRE_CASE(DealerManagerMessage, StoreProgram, 4, ActionMessage<StoreProgramDealerMessage>),
      TAVRIX_WIRE_CASE(DealerManagerMessage, UpdateValue, 5, ActionMessage<UpdateValueDealerMessage>),
      TAVRIX_WIRE_CASE(DealerManagerMessage, DeleteValues, 6, ActionMessage<DeleteValuesDealerMessage>),
      TAVRIX_WIRE_CASE(DealerManagerMessage, UpdatePermissions, 7, ActionMessage<UpdatePermissionsDealerMessage>),
      TAVRIX_WIRE_CASE(DealerManagerMessage, QueryPoolStatusResponse, 8,
                       ActionMessage<QueryPoolStatusCoordinatorResponseMessage>),
      TAVRIX_WIRE_CASE(DealerManagerMessage, QuoteResponse, 9, ActionMessage<QuoteResponse>),
      TAVRIX_WIRE_CASE(DealerManagerMessage, StoreEncryptedBlob, 10, ActionMessage<StoreEncryptedBlobDealerMessage>),
      TAVRIX_WIRE_CASE(DealerManagerMessage, ProveSecretExists, 11, ActionMessage<ProveSecretExistsResponse>),

      TAVRIX_WIRE_CASE(StoreValueDealerMessage, StateMachine, 0,
                       sm::store_value::dealer::StoreDealerStateMachineMessage),
      TAVRIX_WIRE_CASE(StoreValueDealerMessage, ActionResult, 1, ActionResult<Uuid, StoreValueError>),
      TAVRIX_WIRE_CASE(UpdateValueDealerMessage, StateMachine, 0,
                       sm::update_value::dealer::UpdateDealerStateMachineMessage),
      TAVRIX_WIRE_CASE(UpdateValueDealerMessage, ActionResult, 1, ActionResult<Uuid, UpdateValueError>),
      TAVRIX_WIRE_CASE(RetrieveValueDealerMessage, StateMachine, 0,
                       sm::retrieve::dealer::RetrieveDealerStateMachineMessage),
      TAVRIX_WIRE_CASE(RetrieveValueDealerMessage, ActionResult, 1, ActionResult<Uuid, RetrieveValueError>),
      TAVRIX_WIRE_CASE(ComputeDealerMessage, StateMachine, 0, sm::compute::dealer::ComputeDealerStateMachineMessage),
      TAVRIX_WIRE_CASE(ComputeDealerMessage, ActionResult, 1, ActionResult<Uuid, ComputeError>),
      TAVRIX_WIRE_CASE(RetrievePermissionsDealerMessage, StateMachine, 0, Permissions),
      TAVRIX_WIRE_CASE(RetrievePermissionsDealerMessage, ActionResult, 1, ActionResult<Uuid, RetrievePermissionsError>),
      TAVRIX_WIRE_CASE(StoreProgramDealerMessage, ActionResult, 0, ActionResult<Uuid, StoreProgramError>),
      TAVRIX_WIRE_CASE(StoreProgramDealerMessage, ActionInitialized, 1, std::monostate),
      TAVRIX_WIRE_CASE(StoreEncryptedBlobDealerMessage, ActionResult, 0, ActionResult<Uuid, StoreValueError>),
      TAVRIX_WIRE_CASE(StoreEncryptedBlobDealerMessage, Ready, 1, std::monostate),
      TAVRIX_WIRE_CASE(DeleteValuesDealerMessage, ActionResult, 0, ActionResult<void, DeleteValuesError>),
      TAVRIX_WIRE_CASE(UpdatePermissionsDealerMessage, ActionResult, 0, ActionResult<Uuid, UpdatePermissionsError>),

      TAVRIX_WIRE_CASE(QuoteResponse, Quote, 0, Signed<Quote>),
      TAVRIX_WIRE_CASE(QuoteResponse, Error, 1, QuoteError),
  };
  // The manager message, nine operation messages and QuoteResponse. That it equals the compute
  // count is chance, and the two change independently.
  EXPECT_EQ(::testing::wire_table::type_count(rows), 11u);
  ::testing::wire_table::check(rows);
}

// Besides the coordination messages this covers the closed sets they hold, among them plain enums,
// whose rows have no carried type and so use the shorter macro.
TEST(ManagerWireTable, CoordinationManagerMessages) {
  // QuotedOperation and OperationType both list operations but number them differently: Compute is
  // 1 in the first and 3 in the second, StoreProgram 3 and 4, QueryPoolStatus 6 and 7.
  // RetrieveValue is 2 in both, so a cast from one to the other would seem to work for that case
  // and be wrong for the rest; convert by name. In both result enums Success is 0, which is also
  // what a zeroed byte reads as.
  const std::vector<Row> rows{
      TAVRIX_WIRE_CASE(CoordinationManagerMessage, PreprocessingGenerationFinished, 0,
                       CoordinationAction<GenerationResult>),
      TAVRIX_WIRE_CASE(CoordinationManagerMessage, QuoteOperation, 1, CoordinationAction<QuoteRequest>),
      TAVRIX_WIRE_CASE(CoordinationManagerMessage, RequestResources, 2, CoordinationAction<ResourcesRequestMessage>),
      TAVRIX_WIRE_CASE(CoordinationManagerMessage, ScheduleQueryPoolStatus, 3,
                       CoordinationAction<ScheduleQueryPoolStatus>),
      TAVRIX_WIRE_CASE(CoordinationManagerMessage, QueryPoolStatusPaymentVerificationOutcome, 4,
                       CoordinationAction<ResourcesRequestResponse>),
      TAVRIX_WIRE_CASE(CoordinationManagerMessage, DeletePreprocessingChunksResult, 5,
                       CoordinationAction<DeletePreprocessingChunksResult>),

      TAVRIX_WIRE_CASE(QuotedOperation, UploadValues, 0, UploadValuesOperation),
      TAVRIX_WIRE_CASE(QuotedOperation, Compute, 1, QuotedCompute),
      TAVRIX_WIRE_CASE(QuotedOperation, RetrieveValue, 2, std::monostate),
      TAVRIX_WIRE_CASE(QuotedOperation, StoreProgram, 3, QuotedStoreProgram),
      TAVRIX_WIRE_CASE(QuotedOperation, RetrievePermissions, 4, std::monostate),
      TAVRIX_WIRE_CASE(QuotedOperation, UpdatePermissions, 5, std::monostate),
      TAVRIX_WIRE_CASE(QuotedOperation, QueryPoolStatus, 6, std::monostate),
      TAVRIX_WIRE_CASE(QuotedOperation, UploadEncryptedBlob, 7, UploadEncryptedBlobOperation),

      TAVRIX_WIRE_ENUM_CASE(GenerationResult, Success, 0),
      TAVRIX_WIRE_ENUM_CASE(GenerationResult, Failure, 1),
      TAVRIX_WIRE_ENUM_CASE(DeletePreprocessingChunksResult, Success, 0),
      TAVRIX_WIRE_ENUM_CASE(DeletePreprocessingChunksResult, Failure, 1),
      TAVRIX_WIRE_ENUM_CASE(OperationType, StoreValue, 0),
      TAVRIX_WIRE_ENUM_CASE(OperationType, UpdateValue, 1),
      TAVRIX_WIRE_ENUM_CASE(OperationType, RetrieveValue, 2),
      TAVRIX_WIRE_ENUM_CASE(OperationType, Compute, 3),
      TAVRIX_WIRE_ENUM_CASE(OperationType, StoreProgram, 4),
      TAVRIX_WIRE_ENUM_CASE(OperationType, RetrievePermissions, 5),
      TAVRIX_WIRE_ENUM_CASE(OperationType, UpdatePermissions, 6),
      TAVRIX_WIRE_ENUM_CASE(OperationType, QueryPoolStatus, 7),
      TAVRIX_WIRE_ENUM_CASE(OperationType, DeleteValue, 8),
      TAVRIX_WIRE_ENUM_CASE(OperationType, StoreEncryptedBlob, 9),
  };
  // Two sets with carried types, CoordinationManagerMessage and QuotedOperation, and three enums;
  // enum rows count as types like the others.
  EXPECT_EQ(::testing::wire_table::type_count(rows), 5u);
  ::testing::wire_table::check(rows);
}

TEST(ManagerWireTable, ResultManagerMessages) {
  // Compute wraps its message in an ActionMessage, while ScheduleComputeResult is carried bare.
  // ComputeResultMessage has the same layout as the dealer's compute answer, state machine at 0
  // and outcome at 1, but a different state machine message in the first case.
  const std::vector<Row> rows{
      TAVRIX_WIRE_CASE(ResultManagerMessage, Compute, 0, ActionMessage<ComputeResultMessage>),
      TAVRIX_WIRE_CASE(ResultManagerMessage, ScheduleComputeResult, 1, ScheduleComputeResult),
      TAVRIX_WIRE_CASE(ComputeResultMessage, StateMachine, 0, sm::compute::result::ComputeResultStateMachineMessage),
      TAVRIX_WIRE_CASE(ComputeResultMessage, ActionResult, 1, ActionResult<Uuid, ComputeError>),
  };
  // ResultManagerMessage and ComputeResultMessage; the types they carry are not counted, as they
  // never stand in the first column.
  EXPECT_EQ(::testing::wire_table::type_count(rows), 2u);
  ::testing::wire_table::check(rows);
}

TEST(ManagerWireTable, PreprocessingManagerMessages) {
  // Two protocol cases carry a state message of another name: PrepEqualsIntegerSecret holds the
  // one for private output equality, and PrepTrunc the one for modulo 2m. The tags also differ
  // from the encoding of PreprocessingElement: here Lambda is 0 and Alpha 1, whereas the pool
  // status bytes have Alpha as 0 and Lambda as 1. PrepCompare is 2 and PrepModulo 4 in both, so a
  // mix-up would show only for the first two.
  const std::vector<Row> rows{
      TAVRIX_WIRE_CASE(PreprocessingManagerMessage, Protocol, 0, PreprocessingProtocolMessage),
      TAVRIX_WIRE_CASE(PreprocessingManagerMessage, InitializeGeneration, 1, InitializeGenerationMessage),
      TAVRIX_WIRE_CASE(PreprocessingManagerMessage, StopGeneration, 2, StopGenerationMessage),
      TAVRIX_WIRE_CASE(PreprocessingManagerMessage, DeletePreprocessingChunks, 3, DeletePreprocessingChunksRequest),
      TAVRIX_WIRE_CASE(PreprocessingProtocolMessage, Lambda, 0, PreprocessingActionMessage<p::LambdaStateMessage>),
      TAVRIX_WIRE_CASE(PreprocessingProtocolMessage, Alpha, 1, PreprocessingActionMessage<p::AlphaStateMessage>),
      TAVRIX_WIRE_CASE(PreprocessingProtocolMessage, PrepCompare, 2,
                       PreprocessingActionMessage<p::PrepCompareStateMessage>),
      TAVRIX_WIRE_CASE(PreprocessingProtocolMessage, PrepDivisionIntegerSecret, 3,
                       PreprocessingActionMessage<p::PrepDivisionIntegerSecretStateMessage>),
      TAVRIX_WIRE_CASE(PreprocessingProtocolMessage, PrepModulo, 4,
                       PreprocessingActionMessage<p::PrepModuloStateMessage>),
      TAVRIX_WIRE_CASE(PreprocessingProtocolMessage, PrepShareToParticle, 5,
                       PreprocessingActionMessage<p::PrepShareToParticleStateMessage>),
      TAVRIX_WIRE_CASE(PreprocessingProtocolMessage, PrepPublicOutputEquality, 6,
                       PreprocessingActionMessage<p::PrepPublicOutputEqualityStateMessage>),
      TAVRIX_WIRE_CASE(PreprocessingProtocolMessage, PrepEqualsIntegerSecret, 7,
                       PreprocessingActionMessage<p::PrepPrivateOutputEqualityStateMessage>),
      TAVRIX_WIRE_CASE(PreprocessingProtocolMessage, PrepTruncPr, 8,
                       PreprocessingActionMessage<p::PrepTruncPrStateMessage>),
      TAVRIX_WIRE_CASE(PreprocessingProtocolMessage, PrepTrunc, 9,
                       PreprocessingActionMessage<p::PrepModulo2mStateMessage>),
  };
  EXPECT_EQ(::testing::wire_table::type_count(rows), 2u);
  ::testing::wire_table::check(rows);

  // The two messages the table gives byte for byte, in the envelope, through the codec.
  Uuid u{};
  // Gives the id the bytes 0xA0 to 0xAF, each different, so that a shifted or reversed id can't
  // pass. The cast is there because the sum is an int.
  for (std::uint8_t i = 0; i < 16; ++i) u.data[i] = static_cast<std::uint8_t>(0xA0 + i);
  // Built empty and then filled through cases(), where emplace picks the case by its index.
  PreprocessingManagerMessage stop;
  stop.cases().emplace<PreprocessingManagerMessage::StopGeneration>(
      StopGenerationMessage{u, PreprocessingElement::PrepCompare});
  // Two zero bytes stand ahead of the manager message and include the envelope's index for
  // Preprocessing, which is 0. Then come 0x02 for StopGeneration and 0x10, the length of the id
  // that the next line appends.
  Bytes expected{0x00, 0x00, 0x02, 0x10};
  expected.insert(expected.end(), u.begin(), u.end());
  // The element PrepCompare, written as its index.
  expected.push_back(0x02);
  EXPECT_EQ(*encoding::MessageCodec().encode(TransportMessage(stop)), expected);
  // 4 leading bytes, 16 of the id and 1 for the element. This guards the expected value itself,
  // not the encoder.
  EXPECT_EQ(expected.size(), 21u);

  PreprocessingManagerMessage chunks;
  // The nested message adds no byte of its own: in the expected bytes its element follows the id
  // directly.
  DeletePreprocessingChunksMessage inner;
  inner.element = PreprocessingElement::PrepModulo;
  // The two numbers are written one after the other with no count in front, unlike a list, so the
  // reader depends on there being exactly two.
  inner.chunks = {300, 1000};
  chunks.cases().emplace<PreprocessingManagerMessage::DeletePreprocessingChunks>(
      DeletePreprocessingChunksRequest{u, inner});
  // Same start as before except for the case index, 0x03 for DeletePreprocessingChunks. Assigning
  // the list also clears what the first message left in the vector.
  expected = {0x00, 0x00, 0x03, 0x10};
  expected.insert(expected.end(), u.begin(), u.end());
  // 0x04 is PrepModulo. Then 300 and 1000 follow in the longer number form, 0xFB and two bytes
  // with the low one first: 0x012C gives 0x2C 0x01, and 0x03E8 gives 0xE8 0x03. Together with the
  // 20 bytes before them the message is 27 bytes long.
  expected.insert(expected.end(), {0x04, 0xFB, 0x2C, 0x01, 0xFB, 0xE8, 0x03});
  EXPECT_EQ(*encoding::MessageCodec().encode(TransportMessage(chunks)), expected);
}

// The error enums of the quote and pool-status answers; the operation error enums have their own
// tables, with their texts.
TEST(ManagerWireTable, AnswerErrorEnums) {
  // Cases without data are marked differently in the two sets: QuoteError uses its own
  // QuoteErrorNone, QueryPoolStatusError uses std::monostate. The tags are the second byte of a
  // refused answer, after the failure or Error index, so a quote refused with VzkDisabled ends in
  // 0x01 0x06 and a timed-out pool query in 0x01 0x01. With eight and three cases, 8 and 3 are the
  // first indexes a decoder refuses.
  const std::vector<Row> rows{
      TAVRIX_WIRE_CASE(QuoteError, ProcessingProgram, 0, QuoteErrorText),
      TAVRIX_WIRE_CASE(QuoteError, Internal, 1, QuoteErrorText),
      TAVRIX_WIRE_CASE(QuoteError, UnsatisfiablePreprocessingRequirements, 2, PreprocessingElement),
      TAVRIX_WIRE_CASE(QuoteError, PrimeNotSupported, 3, QuoteErrorNone),
      TAVRIX_WIRE_CASE(QuoteError, DaysCantBeZero, 4, QuoteErrorNone),
      TAVRIX_WIRE_CASE(QuoteError, OperationsCount, 5, QuoteErrorText),
      TAVRIX_WIRE_CASE(QuoteError, VzkDisabled, 6, QuoteErrorNone),
      TAVRIX_WIRE_CASE(QuoteError, PayloadSize, 7, PayloadSizeExceeded),
      TAVRIX_WIRE_CASE(QueryPoolStatusError, Unknown, 0, QueryPoolStatusErrorText),
      TAVRIX_WIRE_CASE(QueryPoolStatusError, TimedOut, 1, std::monostate),
      TAVRIX_WIRE_CASE(QueryPoolStatusError, PriceQuote, 2, PriceQuoteError),
  };
  // QuoteError and QueryPoolStatusError, each counted once however many cases it has.
  EXPECT_EQ(::testing::wire_table::type_count(rows), 2u);
  ::testing::wire_table::check(rows);
}

}  // namespace manager_wire_table_test
