/*
 * Checks the messages that sit inside the dealer envelope, each encoded on its own without manager
 * case or action id. Expected bytes are written out by hand or joined from smaller encodings, and
 * most tests go both ways, from message to bytes and from bytes back to a message. Further tests
 * cover log texts, the pool status map, the proof answer and input the decoder must refuse. Tables
 * hold values of one common type, so messages of different types are encoded or decoded while the
 * table is being built.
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

namespace dealer_messages_test {

using namespace vzk_runtime;  // NOLINT: the test names most of the family
using Bytes = std::vector<std::uint8_t>;
using wire_bytes::cat;
using wire_bytes::wire;
using wire_bytes::expect_reads_back;

constexpr Uuid kId{{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x47, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00}};

const Bytes kU = cat({{0x10}, Bytes(kId.begin(), kId.end())});

// E changes only the static type: a success is encoded as 0x00 and kU whatever the error type is,
// which is why one expected value serves all families below.
template <class E>
ActionResult<Uuid, E> ok() {
  return ActionResult<Uuid, E>(kId);
}

TEST(DealerOperationMessages, OutcomeCaseIndexDiffersByFamily) {
  struct Case {
    const char* name;
    Bytes got;
    Bytes expected;
    // Points at expect_reads_back instantiated for the row's message type, since one table can't
    // hold the differing types themselves.
    void (*reads_back)(const Bytes&);
  };
  // Success index 0x00 and then the id, 18 bytes. A family's case index goes in front of it.
  const Bytes success = cat({{0x00}, kU});
  // The outcome is case 1 where the family has a StateMachine case at 0, and case 0 in the other
  // families, so the same success starts 0x01 0x00 for a stored value but 0x00 0x00 for a stored
  // program. The refused deletion takes its error byte from index() and so doesn't pin that
  // number; it checks only where the byte stands.
  const Case cases[] = {
      {"store value", wire(StoreValueDealerMessage(ok<StoreValueError>())), cat({{0x01}, success}),
       expect_reads_back<StoreValueDealerMessage>},
      {"update value", wire(UpdateValueDealerMessage(ok<UpdateValueError>())), cat({{0x01}, success}),
       expect_reads_back<UpdateValueDealerMessage>},
      {"retrieve value", wire(RetrieveValueDealerMessage(ok<RetrieveValueError>())), cat({{0x01}, success}),
       expect_reads_back<RetrieveValueDealerMessage>},
      {"compute", wire(ComputeDealerMessage(ok<ComputeError>())), cat({{0x01}, success}),
       expect_reads_back<ComputeDealerMessage>},
      {"retrieve permissions", wire(RetrievePermissionsDealerMessage(ok<RetrievePermissionsError>())),
       cat({{0x01}, success}), expect_reads_back<RetrievePermissionsDealerMessage>},
      {"store program", wire(StoreProgramDealerMessage(ok<StoreProgramError>())), cat({{0x00}, success}),
       expect_reads_back<StoreProgramDealerMessage>},
      {"store blob", wire(StoreEncryptedBlobDealerMessage(ok<StoreValueError>())), cat({{0x00}, success}),
       expect_reads_back<StoreEncryptedBlobDealerMessage>},
      {"update permissions", wire(UpdatePermissionsDealerMessage(ok<UpdatePermissionsError>())),
       cat({{0x00}, success}), expect_reads_back<UpdatePermissionsDealerMessage>},
      // Deletion succeeds with nothing: the case index, then the success index alone.
      {"delete", wire(DeleteValuesDealerMessage(ActionResult<void, DeleteValuesError>{})), {0x00, 0x00},
       expect_reads_back<DeleteValuesDealerMessage>},
      {"delete refused",
       wire(DeleteValuesDealerMessage(ActionResult<void, DeleteValuesError>(platform::fail(DeleteValuesError::Unauthorized())))),
       {0x00, 0x01, static_cast<std::uint8_t>(DeleteValuesError::Unauthorized().index())},
       expect_reads_back<DeleteValuesDealerMessage>},
      {"initialized", wire(StoreProgramDealerMessage::action_initialized()), {0x01},
       expect_reads_back<StoreProgramDealerMessage>},
      {"ready", wire(StoreEncryptedBlobDealerMessage::ready()), {0x01}, expect_reads_back<StoreEncryptedBlobDealerMessage>},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.expected);
    // Reads the expected bytes, not the encoded ones, so decoding is tested even if the comparison
    // above has failed.
    c.reads_back(c.expected);
  }
}

TEST(DealerOperationMessages, StateMachineCasesCarryTheirMessage) {
  using vzk_sm::sm::store_value::dealer::StoreDealerStateMachineMessage;
  const auto shares = StoreDealerStateMachineMessage::set_blinding_factors({{"a", {}}});
  const auto bytes = wire(StoreValueDealerMessage::make<StoreValueDealerMessage::StateMachine>(shares));
  // The case index is directly followed by the message's own encoding, with no length or other
  // wrapper between them.
  EXPECT_EQ(bytes, cat({{0x00}, wire(shares)}));
  auto back = encoding::deserialize<encoding::ConfigA, StoreValueDealerMessage>(bytes);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  const auto* got = back->get_if<StoreValueDealerMessage::StateMachine>();
  // A null pointer here means another case was decoded; stopping keeps the next line from
  // dereferencing it.
  ASSERT_NE(got, nullptr);
  EXPECT_TRUE(got->blinding_factors().contains("a"));

  Permissions permissions = Permissions::default_for_user(user_keypair::UserId{});
  // The StateMachine case of this family holds a plain Permissions, so the bytes are 0x00 and the
  // permissions as encoded alone.
  const auto with_permissions =
      wire(RetrievePermissionsDealerMessage::make<RetrievePermissionsDealerMessage::StateMachine>(permissions));
  EXPECT_EQ(with_permissions, cat({{0x00}, wire(permissions)}));
  expect_reads_back<RetrievePermissionsDealerMessage>(with_permissions);
}

TEST(DealerOperationMessages, LogTexts) {
  // Serves the store value and the store blob rows alike, as both families report StoreValueError.
  const auto failed_store = ActionResult<Uuid, StoreValueError>(platform::fail(StoreValueError::TimedOut()));
  const auto failed_program = ActionResult<Uuid, StoreProgramError>(platform::fail(StoreProgramError::TimedOut()));
  struct Case {
    std::string got;
    const char* expected;
  };
  // Texts are compared to the letter and differ by family: a stored program prints an underscore
  // in the inner brackets where values and blobs print dots, and the space before Err counts.
  const Case cases[] = {
      {to_string(StoreValueDealerMessage::make<StoreValueDealerMessage::StateMachine>()), "StateMachine(...)"},
      {to_string(StoreValueDealerMessage(ok<StoreValueError>())), "ActionResult(Ok(...)"},
      {to_string(StoreValueDealerMessage(failed_store)), "ActionResult( Err(...)"},
      {to_string(StoreEncryptedBlobDealerMessage::ready()), "Ready"},
      {to_string(StoreEncryptedBlobDealerMessage(ok<StoreValueError>())), "ActionResult(Ok(...)"},
      {to_string(StoreEncryptedBlobDealerMessage(failed_store)), "ActionResult( Err(...)"},
      {to_string(StoreProgramDealerMessage::action_initialized()), "ActionInitialized"},
      {to_string(StoreProgramDealerMessage(ok<StoreProgramError>())), "ActionResult(Ok(_))"},
      {to_string(StoreProgramDealerMessage(failed_program)), "ActionResult(Err(_))"},
      {to_string(ProveSecretExistsError{"no such secret"}), "failed to prove secret exists: no such secret"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(LeaderAnswers, PoolStatusIsAnOrderedMap) {
  // An empty map is still written as its count, a single zero byte.
  EXPECT_EQ(wire(PreprocessingPoolStatus{}), Bytes{0x00});

  PreprocessingPoolStatus status;
  // Inserted before Alpha although it sorts after it. On the wire Alpha is 0x00 with 0 and 5,
  // PrepCompare is 0x02 with 300 and 1000. Numbers too big for the short form become 0xFB and two
  // bytes, low byte first: 300 is 0x012C, hence 0xFB 0x2C 0x01.
  status.element_offsets[PreprocessingElement::PrepCompare] = {300, 1000};
  status.element_offsets[PreprocessingElement::Alpha] = {0, 5};
  const Bytes bytes = wire(status);
  // Ascending by element, whatever the insertion order.
  EXPECT_EQ(bytes, (Bytes{0x02, 0x00, 0x00, 0x05, 0x02, 0xFB, 0x2C, 0x01, 0xFB, 0xE8, 0x03}));
  expect_reads_back<PreprocessingPoolStatus>(bytes);

  // An element sent twice keeps the range read last.
  auto repeated = encoding::deserialize<encoding::ConfigA, PreprocessingPoolStatus>(
      Bytes{0x02, 0x01, 0x00, 0x01, 0x01, 0x07, 0x09});
  ASSERT_TRUE(repeated.has_value()) << repeated.error().to_string();
  // The input announces two entries, but both name element 0x01, Lambda, so a single one remains
  // and the range 0 to 1 gives way to 7 to 9.
  ASSERT_EQ(repeated->element_offsets.size(), 1u);
  EXPECT_EQ(repeated->element_offsets.at(PreprocessingElement::Lambda), (PreprocessingPoolStatus::Range{7, 9}));
}

TEST(LeaderAnswers, ProofResponseIsItsOutcomeAlone) {
  using Proof = ActionResult<Bytes, ProveSecretExistsError>;
  const ProveSecretExistsResponse proof{Proof(Bytes{0xCA, 0xFE})};
  EXPECT_EQ(wire(proof), (Bytes{0x00, 0x02, 0xCA, 0xFE}));
  // The response adds no byte of its own around the outcome it holds.
  EXPECT_EQ(wire(proof), wire(proof.result));

  const ProveSecretExistsResponse refused{Proof(platform::fail(ProveSecretExistsError{"ab"}))};
  // Failure index 0x01, then the error text as a length and its characters.
  EXPECT_EQ(wire(refused), (Bytes{0x01, 0x02, 'a', 'b'}));
  auto back = encoding::deserialize<encoding::ConfigA, ProveSecretExistsResponse>(wire(refused));
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  // The outer result is the response's field, the inner one the value-or-error that the
  // ActionResult wraps.
  ASSERT_FALSE(back->result.result.has_value());
  EXPECT_EQ(back->result.result.error().text, "ab");
}

TEST(DealerOperationMessages, Refusals) {
  struct Case {
    const char* name;
    // Drops the decoded type, so refusals of different messages fit in one table.
    platform::Result<void, encoding::DecodeError> got;
    const char* expected;
  };
  // Only the type of tag matters: type_identity names the message to decode without having to
  // construct one.
  auto read = [](auto tag, const Bytes& bytes) -> platform::Result<void, encoding::DecodeError> {
    auto got = encoding::deserialize<encoding::ConfigA, typename decltype(tag)::type>(bytes);
    if (!got) return platform::fail(got.error());
    return {};
  };
  // In the outcome row 0x01 is a valid ActionResult case and 0x02 is the bad index after it. The
  // pool row announces one entry whose element is 0x0A, 10, where 0 to 9 exist. The short proof
  // promises five bytes and brings one. The last row has a right length, but 0xFF can't occur in
  // UTF-8.
  const Case cases[] = {
      {"one-case index", read(std::type_identity<DeleteValuesDealerMessage>{}, {0x01}), "variant index 0 <= i < 1"},
      {"one-case index again", read(std::type_identity<UpdatePermissionsDealerMessage>{}, {0x01}),
       "variant index 0 <= i < 1"},
      {"two-case index", read(std::type_identity<StoreProgramDealerMessage>{}, {0x02}), "variant index 0 <= i < 2"},
      {"outcome index", read(std::type_identity<ComputeDealerMessage>{}, {0x01, 0x02}), "variant index 0 <= i < 2"},
      {"pool element", read(std::type_identity<PreprocessingPoolStatus>{}, {0x01, 0x0A, 0x00, 0x00}),
       "variant index 0 <= i < 10"},
      {"proof cut short", read(std::type_identity<ProveSecretExistsResponse>{}, {0x00, 0x05, 0x01}),
       "unexpected end of input"},
      {"error not utf-8", read(std::type_identity<ProveSecretExistsResponse>{}, {0x01, 0x01, 0xFF}), "utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.got.has_value());
    EXPECT_THAT(c.got.error().to_string(), testing::HasSubstr(c.expected));
  }
}

}  // namespace dealer_messages_test
