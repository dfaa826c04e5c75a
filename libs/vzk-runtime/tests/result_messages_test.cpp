/*
 * Pins how ResultManagerMessage is written, printed, copied and refused. Its two cases are a
 * compute message, which carries either a state machine message or an action's outcome, and a
 * schedule notice with the dealer, parties, degree and prime. Expected bytes are assembled from
 * small pieces around one shared id, then used both as the writer's target and as the reader's
 * input.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <boost/uuid/uuid.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "encoding/codec.h"
#include "vzk_runtime/managers/result/messages.h"
#include "wire_bytes.h"

namespace result_messages_test {

using basic_types::PartyId;
using math::EncodedModulo;
using vzk_runtime::ComputeError;
using vzk_runtime::ComputeResultMessage;
using vzk_runtime::ResultManagerMessage;
using vzk_runtime::ScheduleComputeResult;
using vzk_sm::sm::compute::result::ComputeResultStateMachineMessage;
using Bytes = std::vector<std::uint8_t>;
using wire_bytes::cat;
using M = ResultManagerMessage;
using Outcome = vzk_runtime::ActionResult<boost::uuids::uuid, ComputeError>;

// No two bytes are alike, so a reversed or shuffled id would show in both the bytes and the text.
constexpr boost::uuids::uuid kId{{0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10, 0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a,
                                  0x69, 0x78}};
constexpr const char* kIdText = "fedcba98-7654-3210-0f1e-2d3c4b5a6978";

// The id as it stands on the wire: a length of 0x10, then its sixteen bytes.
const Bytes kU = cat({{0x10}, Bytes(kId.begin(), kId.end())});

// Serializes under ConfigA; a failure is recorded and gives empty bytes, which then differ from
// the expected ones.
Bytes body(const M& message) {
  auto bytes = encoding::serialize<encoding::ConfigA>(message);
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or(Bytes{});
}

// Builds a notice in which only the parties vary. Degree 300 is chosen to need the longer number
// form, 0xFB 0x2C 0x01, and the prime ends the message as 0x05.
ScheduleComputeResult schedule(std::vector<PartyId> parties) {
  return ScheduleComputeResult::make(kId, PartyId(Bytes{0xAA, 0xBB}), std::move(parties), 300,
                                     EncodedModulo::U128SemiPrime);
}

TEST(ResultManagerMessage, WireFormAndText) {
  struct Case {
    const char* name;
    M message;
    Bytes body;
    std::string text;
  };
  const std::string id = kIdText;
  // The indexes nest: 0x00 for compute, the id, 0x00 for a state machine message or 0x01 for an
  // outcome, then 0x00 for success or 0x01 for failure. In the first schedule, 0x02 0xAA 0xBB is
  // the dealer with its length, the next 0x02 counts the parties, and each party follows with its
  // own length.
  const Case cases[] = {
      {"outputs", M::compute(kId, ComputeResultMessage::state_machine(ComputeResultStateMachineMessage{})),
       cat({{0x00}, kU, {0x00, 0x00, 0x00}}), "Compute(" + id + ")"},
      {"success", M::compute(kId, Outcome(kId)), cat({{0x00}, kU, {0x01, 0x00}, kU}), "Compute(" + id + ")"},
      // ComputeError::TimedOut is its own index alone; the text never shows the outcome.
      {"failure", M::compute(kId, Outcome(platform::fail(ComputeError::TimedOut()))),
       cat({{0x00}, kU, {0x01, 0x01, static_cast<std::uint8_t>(ComputeError::TimedOut().index())}}),
       "Compute(" + id + ")"},
      {"schedule", M::schedule_compute_result(schedule({PartyId(Bytes{0x01}), PartyId(Bytes{0x02, 0x03})})),
       cat({{0x01}, kU, {0x02, 0xAA, 0xBB, 0x02, 0x01, 0x01, 0x02, 0x02, 0x03, 0xFB, 0x2C, 0x01, 0x05}}),
       "ScheduleComputeResult(...)"},
      {"schedule without parties", M::schedule_compute_result(schedule({})),
       cat({{0x01}, kU, {0x02, 0xAA, 0xBB, 0x00, 0xFB, 0x2C, 0x01, 0x05}}), "ScheduleComputeResult(...)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(body(c.message), c.body);
    EXPECT_EQ(to_string(c.message), c.text);
    // Reads the literal bytes, not the writer's output, and writes the result again, so an error
    // made alike in both directions cannot hide.
    auto back = encoding::deserialize<encoding::ConfigA, M>(c.body);
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_EQ(back->tag(), c.message.tag());
    EXPECT_EQ(body(*back), c.body);
  }
}

TEST(ResultManagerMessage, ReadsEveryFieldOfTheNotice) {
  // The second party has an empty id, which must survive as an entry of its own and not vanish
  // from the list.
  const M message = M::schedule_compute_result(schedule({PartyId(Bytes{0x01}), PartyId(Bytes{})}));
  auto back = encoding::MessageCodec{}.decode<M>(*encoding::MessageCodec{}.encode(message));
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  const auto* notice = back->get_if<M::ScheduleComputeResult>();
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->compute_id, kId);
  EXPECT_EQ(notice->dealer_party, PartyId(Bytes{0xAA, 0xBB}));
  EXPECT_THAT(notice->compute_parties, testing::ElementsAre(PartyId(Bytes{0x01}), PartyId(Bytes{})));
  EXPECT_EQ(notice->polynomial_degree, 300u);
  EXPECT_EQ(notice->prime, EncodedModulo::U128SemiPrime);
}

TEST(ResultManagerMessage, ConversionAndDeepCopy) {
  // The conversion puts the outcome under case 1, untouched.
  const ComputeResultMessage converted = Outcome(platform::fail(ComputeError::unexpected_error("boom")));
  // The tag is settled first because the next line dereferences get_if, which has nothing to point
  // to under another case.
  ASSERT_EQ(converted.tag(), ComputeResultMessage::ActionResult);
  const auto& outcome = *converted.get_if<ComputeResultMessage::ActionResult>();
  ASSERT_FALSE(outcome.result.has_value());
  EXPECT_EQ(outcome.result.error().to_string(), "dealer unexpected error: boom");

  M original = M::schedule_compute_result(schedule({PartyId(Bytes{0x01})}));
  const M copy = original;
  // Clearing the original's parties must leave the copy's one party in place; shared storage would
  // empty both.
  std::get<M::ScheduleComputeResult>(original.cases()).compute_parties.clear();
  EXPECT_EQ(copy.get_if<M::ScheduleComputeResult>()->compute_parties.size(), 1u);
}

TEST(ResultManagerMessage, Refusals) {
  struct Case {
    const char* name;
    Bytes wire;
    const char* expected;
  };
  // The three index cases fail at successive depths with the same bound, so each input is valid up
  // to its last byte. The prime case has empty dealer and parties and degree 0, then index 9, one
  // too many. The short id announces and supplies fifteen bytes, so its length is what is refused,
  // and the cut message lacks the dealer's second byte.
  const Case cases[] = {
      {"manager index", {0x02}, "variant index 0 <= i < 2"},
      {"result index", cat({{0x00}, kU, {0x02}}), "variant index 0 <= i < 2"},
      {"outcome index", cat({{0x00}, kU, {0x01, 0x02}}), "variant index 0 <= i < 2"},
      {"prime index", cat({{0x01}, kU, {0x00, 0x00, 0x00, 0x09}}), "variant index 0 <= i < 9"},
      {"short id", cat({{0x00, 0x0F}, Bytes(15, 0xAB), {0x00, 0x00, 0x00}}), "16 bytes"},
      {"cut short", cat({{0x01}, kU, {0x02, 0xAA}}), "unexpected end of input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = encoding::deserialize<encoding::ConfigA, M>(c.wire);
    ASSERT_FALSE(got.has_value());
    EXPECT_THAT(got.error().to_string(), testing::HasSubstr(c.expected));
  }
}

}  // namespace result_messages_test
