/*
 * Fixes the wire bytes and the printed text of transport messages across their five families. A
 * message is wrapped by MessageCodec as an encoding byte, a family index, a case index within the
 * family and then the fields; decoding walks the same path and refuses an index outside its range.
 * The tables hold literal bytes, so reordering the cases of a variant breaks them even if encoding
 * and decoding still agree. A signed request is followed from creation through the envelope to
 * verification, which shows two length formats nested in one message. The remaining tests cover
 * copying, trailing bytes and malformed input.
 */
#include "vzk_runtime/messages.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/uuid/uuid.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "encoding/codec.h"
#include "platform/wall_clock.h"
#include "wire_bytes.h"

namespace transport_message_test {

using namespace vzk_runtime;  // NOLINT: the test names every family
using Bytes = std::vector<std::uint8_t>;
using wire_bytes::cat;
using T = TransportMessage;

// The bytes of kIdText below, in reading order; the two constants must be changed together.
constexpr Uuid kId{{0x3c, 0x1f, 0x7a, 0x02, 0x9e, 0x44, 0x4d, 0x10, 0xb5, 0x6e, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab}};
constexpr const char* kIdText = "3c1f7a02-9e44-4d10-b56e-0123456789ab";
constexpr Uuid kStore{{0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xe0}};

// A UUID inside the envelope: 0x10 for its length of 16, then the bytes, 17 in all. The length
// takes one byte here, unlike the eight it takes inside signed bytes.
const Bytes kU = cat({{0x10}, Bytes(kId.begin(), kId.end())});

// On failure the test is marked failed and an empty vector comes back, so the comparison at the
// caller fails as well.
Bytes envelope(const T& message) {
  auto bytes = encoding::MessageCodec{}.encode(message);
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or(Bytes{});
}

// A deletion that succeeded, with no value to carry. Several tests use it as a short, complete
// message.
T delete_done_to_compute() {
  return ComputeManagerMessage::action(kId, DeleteValuesComputeMessage(ActionResult<void, DeleteValuesError>{}));
}

TEST(TransportMessage, WireFormAndText) {
  using P = PreprocessingManagerMessage;
  const std::string id = kIdText;
  struct Case {
    const char* name;
    T message;
    Bytes wire;
    std::string text;
  };
  // In the rows, numbers up to 250 take one byte and larger ones here take 0xFB and two bytes, low
  // byte first: 300 is FB 2C 01 and 1000 is FB E8 03. The initialize row puts 250 and 251 side by
  // side to show both forms, FA and then FB FB 00. The texts are part of the contract too, and
  // they differ by family: the same deletion outcome is printed for compute but left out for the
  // dealer.
  const Case cases[] = {
      {"stop generation", P::make<P::StopGeneration>(StopGenerationMessage{kId, PreprocessingElement::PrepCompare}),
       cat({{0x00, 0x00, 0x02}, kU, {0x02}}), "Preprocessing(StopGeneration(" + id + ", PREP-COMPARE))"},
      {"delete chunks",
       P::make<P::DeletePreprocessingChunks>(
           DeletePreprocessingChunksRequest{kId, {PreprocessingElement::PrepModulo, {300, 1000}}}),
       cat({{0x00, 0x00, 0x03}, kU, {0x04, 0xFB, 0x2C, 0x01, 0xFB, 0xE8, 0x03}}),
       "Preprocessing(DeletePreprocessingChunks(" + id + ", PREP-MODULO, 300..1000))"},
      {"initialize generation",
       P::initialize_generation(InitializeGenerationMessage{kId, kId, 250, 251, PreprocessingElement::Alpha}),
       cat({{0x00, 0x00, 0x01}, kU, kU, {0xFA, 0xFB, 0xFB, 0x00, 0x00}}),
       "Preprocessing(InitializeGeneration(" + id + ", ALPHA, 250))"},
      {"lambda protocol",
       P::from(PreprocessingActionMessage<protocols::LambdaStateMessage>{
           kId, protocols::LambdaStateMessage::make<protocols::LambdaStateMessage::Mult>()}),
       cat({{0x00, 0x00, 0x00, 0x00, 0x00}, kU, {0x02, 0x00}}), "Preprocessing(Protocol(Lambda(Protocol(" + id + "))))"},
      // A successful deletion reads the same to both managers after the case index.
      {"delete done to dealer",
       DealerManagerMessage::action(kId, DeleteValuesDealerMessage(ActionResult<void, DeleteValuesError>{})),
       cat({{0x00, 0x01, 0x06}, kU, {0x00, 0x00}}), "Dealer(DeleteValues(" + id + "))"},
      {"delete done to compute", delete_done_to_compute(), cat({{0x00, 0x03, 0x06}, kU, {0x00, 0x00}}),
       "Compute(DeleteValues(" + id + ", ActionResult(Ok(...))))"},
      {"program acknowledged", DealerManagerMessage::action(kId, StoreProgramDealerMessage::action_initialized()),
       cat({{0x00, 0x01, 0x04}, kU, {0x01}}), "Dealer(StoreProgram(" + id + ", ActionInitialized))"},
      {"blob ready", DealerManagerMessage::action(kId, StoreEncryptedBlobDealerMessage::ready()),
       cat({{0x00, 0x01, 0x0A}, kU, {0x01}}), "Dealer(StoreEncryptedBlob(" + id + ", Ready))"},
      {"quote answer",
       DealerManagerMessage::action(kId, QuoteResponse::make<QuoteResponse::Error>(QuoteError::make<QuoteError::VzkDisabled>())),
       cat({{0x00, 0x01, 0x09}, kU, {0x01, 0x06}}), "Dealer(QuoteResponse(" + id + "))"},
      {"result", ResultManagerMessage::compute(kId, ActionResult<Uuid, ComputeError>(kId)),
       cat({{0x00, 0x02, 0x00}, kU, {0x01, 0x00}, kU}), "Result(Compute(" + id + "))"},
      {"prove secret", ComputeManagerMessage::action(kId, ProveSecretExistsMessage{"ab"}),
       cat({{0x00, 0x03, 0x12}, kU, {0x02, 0x61, 0x62}}), "Compute(ProveSecretExists(" + id + ", ab))"},
      {"payment verdict",
       ComputeManagerMessage::action(kId, StoreValueComputeMessage::make<StoreValueComputeMessage::PaymentVerificationOutcome>(
                                              ResourcesRequestResponse::Error(ResourcesRequestError::QuoteExpired()))),
       cat({{0x00, 0x03, 0x00}, kU, {0x02, 0x01, 0x02}}),
       "Compute(StoreValue(" + id + ", PaymentVerificationOutcome(Error(QuoteExpired))))"},
      {"resources request",
       T::coordination(CoordinationManagerMessage::make<CoordinationManagerMessage::RequestResources>(
           CoordinationAction<ResourcesRequestMessage>{kId, {OperationType::DeleteValue, std::nullopt}})),
       cat({{0x00, 0x04, 0x02}, kU, {0x08, 0x00}}), "Coordination(RequestPreprocessingElements(" + id + "))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(envelope(c.message), c.wire);
    EXPECT_EQ(to_string(c.message), c.text);
    auto back = encoding::MessageCodec{}.decode<T>(c.wire);
    // Stops the whole test, not just this row, because the lines below dereference the result.
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_EQ(back->tag(), c.message.tag());
    EXPECT_EQ(to_string(*back), c.text);
    // The text leaves out some fields, such as the 251 of the initialize row, so equal texts do
    // not prove an equal message. Encoding the decoded value again covers the fields the text does
    // not show.
    EXPECT_EQ(envelope(*back), c.wire);
  }
}

TEST(TransportMessage, StateMachineTextsDifferByFamily) {
  using CCSM = ComputeComputeStateMachineAuthenticatedMessage;
  // Filler of 32, 64 and 3 bytes. Nothing here verifies or decodes it, and the expected texts show
  // none of it.
  const AuthenticationMessage<SetValues> inputs{Bytes(32, 1), Bytes(64, 2), Bytes{3}};
  const AuthenticationMessage<vzk_sm::sm::store_value::compute::StoreComputeStateMachineMessage> shares{
      Bytes(32, 1), Bytes(64, 2), Bytes{3}};
  const std::string id = kIdText;
  // The placeholder has two dots for this family and three for the next one. The difference is
  // intended to be kept, so the strings must not be unified.
  EXPECT_EQ(to_string(T(ComputeManagerMessage::action(
                kId, ComputeComputeMessage::make<ComputeComputeMessage::StateMachine>(CCSM::make<CCSM::SetParticles>(inputs))))),
            "Compute(Compute(" + id + ", StateMachine(..)))");
  EXPECT_EQ(to_string(T(ComputeManagerMessage::action(
                kId, StoreValueComputeMessage::make<StoreValueComputeMessage::StateMachine>(shares)))),
            "Compute(StoreValue(" + id + ", StateMachine(...)))");
  EXPECT_EQ(to_string(T(ComputeManagerMessage::schedule(AuthenticationMessage<ScheduleCompute>{}))),
            "Compute(SchedulerCompute(...))");
}

// 2024-08-28T12:30:45Z: a whole second, so the time text is 20 bytes.
const platform::WallClock::TimePoint kNow{std::chrono::seconds(1724848245)};

// Follows one signed request all the way. The 178 bytes are 4 for the encoding, two indexes and
// key length, 32 for the key, 1 + 64 for the signature and 1 + 76 for the signed message.
TEST(TransportMessage, SignedScheduleRequestLayout) {
  // Has to be in place before the request is created, as the time text becomes part of the signed
  // bytes.
  platform::ScopedWallClock clock(std::make_shared<platform::FixedWallClock>(kNow));
  const Bytes seed{'s', 'e', 'e', 'd'};
  const UserCredentials credentials(*user_keypair::PublicPrivateKey::generate_from_seed(seed));
  auto request = AuthenticationMessage<ScheduleDeleteValues>::create(credentials, ScheduleDeleteValues::make(kId, kStore));
  ASSERT_TRUE(request.has_value());

  const Bytes wire = envelope(ComputeManagerMessage::schedule(*request));
  ASSERT_EQ(wire.size(), 178u);
  const auto& pk = credentials.key_pair()->public_key().as_bytes();
  // Completes an 8-byte length after its low byte: 0x14 and seven zeros is 20, 0x10 and seven
  // zeros is 16.
  const Bytes zeros(7, 0x00);
  const Bytes time_text = [] {
    const std::string_view t = "2024-08-28T12:30:45Z";
    return Bytes(t.begin(), t.end());
  }();
  // The counted time, then the two counted UUIDs: 28 + 24 + 24 = 76 bytes, announced in the
  // envelope as 0x4C. These inner lengths stay eight bytes wide although the envelope around them
  // uses one.
  const Bytes signed_bytes = cat({{0x14}, zeros, time_text, {0x10}, zeros, Bytes(kId.begin(), kId.end()), {0x10}, zeros,
                                  Bytes(kStore.begin(), kStore.end())});
  // The signature is taken from the request itself, so this comparison checks where it is placed;
  // the end of the test checks that it is valid.
  EXPECT_EQ(wire, cat({{0x00, 0x03, 0x09, 0x20}, Bytes(pk.begin(), pk.end()), {0x40}, request->authentication_token,
                       {0x4C}, signed_bytes}));

  // What travels verifies under the user's key and the signing context.
  auto back = encoding::MessageCodec{}.decode<T>(wire);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  // The accessor gives a pointer to the family's message, which is dereferenced on the next line,
  // so a null must end the test here.
  ASSERT_NE(back->compute(), nullptr);
  const auto* got = back->compute()->get_if<ComputeManagerMessage::ScheduleDeleteValues>();
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->message, signed_bytes);
  platform::ed25519::Signature token;
  // The received token is a vector and the signature type has a fixed size. Without this check a
  // longer token would make the copy below write past the end.
  ASSERT_EQ(got->authentication_token.size(), token.size());
  std::copy(got->authentication_token.begin(), got->authentication_token.end(), token.begin());
  const auto context = std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(kDefaultSigningContext.data()), kDefaultSigningContext.size());
  // Verification uses the decoded message and token, not those of the original request, so damage
  // on the way through the envelope would show. The context must equal the one used when signing.
  EXPECT_TRUE(credentials.key_pair()->public_key().verify_with_context(token, got->message, context).has_value());
}

// The family messages sit behind a pointer, so a copy that shared it would let a change in one
// message reach the other.
TEST(TransportMessage, CopiesAreDeep) {
  T original = ComputeManagerMessage::action(kId, ProveSecretExistsMessage{"ab"});
  {
    T copy = original;
    ASSERT_NE(copy.compute(), original.compute());  // a box of its own
    // Reaches through both variants to a mutable field of the copy; the texts of copy and original
    // are then compared to see which one changed.
    std::get<ComputeManagerMessage::ProveSecretExists>((*std::get<T::Compute>(copy.cases())).cases()).message.tx_hash =
        "changed";
    EXPECT_EQ(to_string(copy), std::string("Compute(ProveSecretExists(") + kIdText + ", changed))");
  }
  EXPECT_EQ(to_string(original), std::string("Compute(ProveSecretExists(") + kIdText + ", ab))");

  // Assigning copies too; moving leaves the source to be assigned again.
  T assigned = delete_done_to_compute();
  // Assigns over a message that already holds a different case, so the old content has to be
  // replaced along with the case.
  assigned = original;
  EXPECT_NE(assigned.compute(), original.compute());
  T moved = std::move(assigned);
  // Compared with the original, because the source of the move is not read until it has been
  // assigned again.
  EXPECT_EQ(to_string(moved), to_string(original));
  assigned = moved;
  EXPECT_EQ(to_string(assigned), to_string(original));
}

TEST(TransportMessage, BytesAfterTheEnvelopeAreIgnored) {
  // The three extra bytes follow a complete message. Decoding stops where the message ends and
  // still succeeds, so a caller learns nothing about leftovers from the result.
  const Bytes wire = cat({envelope(delete_done_to_compute()), {0xFF, 0x00, 0x13}});
  auto back = encoding::MessageCodec{}.decode<T>(wire);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(back->tag(), T::Compute);
}

TEST(TransportMessage, Refusals) {
  struct Case {
    const char* name;
    Bytes wire;
    const char* expected;
  };
  // The index rows use the first value out of range, for example 0x0C where 12 cases are numbered
  // 0 to 11, so adding a case means changing both the byte and the text. "cut short" announces two
  // characters and has one. In the UTF-8 row 0xC3 opens a two-byte character, which 0x28 cannot
  // continue.
  const Case cases[] = {
      {"case index", {0x00, 0x05}, "variant index 0 <= i < 5"},
      {"unknown encoding", {0x01, 0x00}, "unknown encoding: 1"},
      {"empty", {}, "empty input"},
      {"no case", {0x00}, "unexpected end of input"},
      {"dealer index", {0x00, 0x01, 0x0C}, "variant index 0 <= i < 12"},
      {"result index", {0x00, 0x02, 0x02}, "variant index 0 <= i < 2"},
      {"compute index", {0x00, 0x03, 0x13}, "variant index 0 <= i < 19"},
      {"coordination index", {0x00, 0x04, 0x06}, "variant index 0 <= i < 6"},
      {"preprocessing index", {0x00, 0x00, 0x04}, "variant index 0 <= i < 4"},
      {"nested outcome index", cat({{0x00, 0x01, 0x06}, kU, {0x00, 0x02}}), "variant index 0 <= i < 2"},
      {"uuid of 15 bytes", cat({{0x00, 0x01, 0x06, 0x0F}, Bytes(15, 0x01), {0x00, 0x00}}), "16 bytes"},
      {"receipt flag", cat({{0x00, 0x04, 0x02}, kU, {0x08, 0x02}}), "tag for enum is not valid, found 2"},
      {"cut short", cat({{0x00, 0x03, 0x12}, kU, {0x02, 0x61}}), "unexpected end of input"},
      {"text not utf-8", cat({{0x00, 0x03, 0x12}, kU, {0x02, 0xC3, 0x28}}), "not valid utf8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = encoding::MessageCodec{}.decode<T>(c.wire);
    ASSERT_FALSE(got.has_value());
    // Matches a part of the text only, so wording around the reason may vary without breaking the
    // table.
    EXPECT_THAT(got.error().to_string(), testing::HasSubstr(c.expected));
  }
}

}  // namespace transport_message_test
