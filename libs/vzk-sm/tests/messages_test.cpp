/*
 * Checks how the state machine messages for storing, updating, retrieving and computing are
 * written to bytes and read back, under both ConfigA and ConfigC. Small builders supply
 * blinding-factor shares and encoded values, and two templates take a message type and a
 * configuration: one writes, reads and compares, the other returns only the error text of a read.
 * The tests build on these from loose to strict: equality after a round trip, then refusal of an
 * unknown tag, then the exact bytes of a message. No state is shared between tests.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "encoding/serialize.h"
#include "vzk_sm/compute_messages.h"
#include "vzk_sm/retrieve_messages.h"
#include "vzk_sm/store_value_messages.h"
#include "vzk_sm/update_value_messages.h"

namespace vzk_sm::sm {
namespace messages_test {

using Bytes = std::vector<std::uint8_t>;
using math::EncodedModularNumber;
using math::EncodedModulo;

// Puts v in the first of eight bytes and zeros in the rest, so number(5) shows up in the expected
// wire bytes below as 5 followed by seven zeros.
EncodedModularNumber number(std::uint8_t v, EncodedModulo modulo = EncodedModulo::U64SafePrime) {
  return EncodedModularNumber{{v, 0, 0, 0, 0, 0, 0, 0}, modulo};
}

// Name "b" has an empty list on purpose: a name without shares must survive the round trip as an
// entry and not vanish. The shares use the Sophie prime modulus, unlike the values, which take the
// default of number().
EncodedBlindingFactorShares some_shares() {
  return {{"a", {math::EncodedRingTuple{number(3, EncodedModulo::U64SophiePrime), 1}}}, {"b", {}}};
}

// Holds one plain share and one tuple, so that nested encoding is exercised too; the retrieve
// message borrows the tuple under "t" as its single value.
EncodedValues some_values() {
  EncodedValues values;
  values.emplace("a", ludra_value::EncodedValue::new_shamir_share_integer(number(5)));
  values.emplace("t", ludra_value::EncodedValue::new_tuple(ludra_value::EncodedValue::new_boolean(number(1)),
                                                           ludra_value::EncodedValue::new_integer(number(2)))
                          .value());
  return values;
}

// A failed ASSERT leaves only this helper, so the caller goes on to its next message; the type
// text tells which one failed.
template <class Config, class T>
void expect_round_trip(const T& message, const char* type) {
  auto bytes = encoding::serialize<Config>(message);
  ASSERT_TRUE(bytes) << type;
  // The size is computed apart from the writing, so the two must be kept in step: a change to one
  // encoding path alone shows up here.
  EXPECT_EQ(encoding::encoded_size<Config>(message).value(), bytes->size()) << type;
  auto back = encoding::deserialize<Config, T>(*bytes);
  ASSERT_TRUE(back) << type << ": " << back.error().to_string();
  EXPECT_EQ(*back, message) << type;
}

// The error text of reading the bytes as T, or nothing when they were accepted.
template <class Config, class T>
std::optional<std::string> refusal(const Bytes& bytes) {
  auto r = encoding::deserialize<Config, T>(bytes);
  // An empty optional means accepted, which lets callers compare success and failure with the same
  // EXPECT_EQ.
  if (r) return std::nullopt;
  return r.error().to_string();
}

TEST(StateMachineMessages, RoundTripInBothConfigurations) {
  const auto store_in = store_value::dealer::StoreDealerStateMachineMessage::set_blinding_factors(some_shares());
  const auto store_out = store_value::compute::StoreComputeStateMachineMessage::set_values(some_values());
  const auto update_in = update_value::dealer::UpdateDealerStateMachineMessage::set_blinding_factors(some_shares());
  const auto update_out = update_value::compute::UpdateComputeStateMachineMessage::set_values(some_values());
  // This message carries one value and not a map of names, which is why it takes a single entry of
  // the map.
  const auto retrieve = retrieve::dealer::RetrieveDealerStateMachineMessage::ludra_values(some_values().at("t"));
  const auto compute_in = compute::dealer::ComputeDealerStateMachineMessage::set_party_shares(some_shares());
  const auto result = compute::result::ComputeResultStateMachineMessage::set_party_outputs(some_values());
  expect_round_trip<encoding::ConfigA>(store_in, "store dealer");
  expect_round_trip<encoding::ConfigC>(store_in, "store dealer");
  expect_round_trip<encoding::ConfigA>(store_out, "store compute");
  expect_round_trip<encoding::ConfigC>(store_out, "store compute");
  expect_round_trip<encoding::ConfigA>(update_in, "update dealer");
  expect_round_trip<encoding::ConfigC>(update_in, "update dealer");
  expect_round_trip<encoding::ConfigA>(update_out, "update compute");
  expect_round_trip<encoding::ConfigC>(update_out, "update compute");
  expect_round_trip<encoding::ConfigA>(retrieve, "retrieve");
  expect_round_trip<encoding::ConfigC>(retrieve, "retrieve");
  expect_round_trip<encoding::ConfigA>(compute_in, "compute dealer");
  expect_round_trip<encoding::ConfigC>(compute_in, "compute dealer");
  expect_round_trip<encoding::ConfigA>(result, "compute result");
  expect_round_trip<encoding::ConfigC>(result, "compute result");
}

TEST(StateMachineMessages, IncomingMessagesRefuseTagOne) {
  // The message type is a template argument and cannot be stored in a table, so each row holds
  // pointers to two instantiations of refusal, which all have the same signature.
  struct Case {
    const char* type;
    std::optional<std::string> (*a)(const Bytes&);
    std::optional<std::string> (*c)(const Bytes&);
  };
  using namespace encoding;  // NOLINT: configuration names only
  const Case cases[] = {
      {"store dealer", &refusal<ConfigA, store_value::dealer::StoreDealerStateMachineMessage>,
       &refusal<ConfigC, store_value::dealer::StoreDealerStateMachineMessage>},
      {"update dealer", &refusal<ConfigA, update_value::dealer::UpdateDealerStateMachineMessage>,
       &refusal<ConfigC, update_value::dealer::UpdateDealerStateMachineMessage>},
      {"retrieve", &refusal<ConfigA, retrieve::dealer::RetrieveDealerStateMachineMessage>,
       &refusal<ConfigC, retrieve::dealer::RetrieveDealerStateMachineMessage>},
      {"compute dealer", &refusal<ConfigA, compute::dealer::ComputeDealerStateMachineMessage>,
       &refusal<ConfigC, compute::dealer::ComputeDealerStateMachineMessage>},
      {"compute result", &refusal<ConfigA, compute::result::ComputeResultStateMachineMessage>,
       &refusal<ConfigC, compute::result::ComputeResultStateMachineMessage>},
      {"store compute", &refusal<ConfigA, store_value::compute::StoreComputeStateMachineMessage>,
       &refusal<ConfigC, store_value::compute::StoreComputeStateMachineMessage>},
      {"update compute", &refusal<ConfigA, update_value::compute::UpdateComputeStateMachineMessage>,
       &refusal<ConfigC, update_value::compute::UpdateComputeStateMachineMessage>},
  };
  // One text serves both configurations, since the index is reported as a number whatever its
  // width on the wire. The range 0 <= i < 1 means that tag 0 is the only variant; adding a second
  // one to a message changes this text.
  const std::string expected = "invalid value: integer `1`, expected variant index 0 <= i < 1";
  for (const auto& c : cases) {
    // The bytes are tag 1 and a count of zero. The same count after tag 0 is accepted below, so
    // the refusal comes from the tag alone.
    EXPECT_EQ(c.a(Bytes{1, 0}), expected) << c.type;
    // Here the tag takes four bytes, lowest first, and the count eight, which makes twelve.
    EXPECT_EQ(c.c(Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), expected) << c.type;
    // Tag 0 with an empty payload is accepted (except for a lone value, which has no empty form).
    if (std::string(c.type) != "retrieve") {
      EXPECT_EQ(c.a(Bytes{0, 0}), std::nullopt) << c.type;
      EXPECT_EQ(c.c(Bytes(12, 0)), std::nullopt) << c.type;
    }
  }
}

TEST(StateMachineMessages, SetValuesBytes) {
  using Message = store_value::compute::StoreComputeStateMachineMessage;
  // An empty map still writes its count, so the message is two bytes here and 4 + 8 = 12 in the
  // other configuration.
  EXPECT_EQ(encoding::serialize<encoding::ConfigA>(Message::set_values({})).value(), (Bytes{0, 0}));
  EXPECT_EQ(encoding::serialize<encoding::ConfigC>(Message::set_values({})).value(), Bytes(12, 0));

  EncodedValues one;
  one.emplace("a", ludra_value::EncodedValue::new_shamir_share_integer(number(5)));
  // Tag, count, the name, then the share: variant 9, length 8, the value bytes, the modulus tag.
  const Bytes a = {0, 1, 1, 'a', 9, 8, 5, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(encoding::serialize<encoding::ConfigA>(Message::set_values(one)).value(), a);
  // Taken from the update message where the line before used the store one, so the expected layout
  // is pinned for both types.
  const auto c = encoding::serialize<encoding::ConfigC>(update_value::compute::UpdateComputeStateMachineMessage::set_values(one)).value();
  // 4 (tag) + 8 (count) + 8 + 1 (name) + 4 (variant) + 8 (length) + 8 (value) + 4 (modulus tag).
  EXPECT_EQ(c.size(), 45u);
  // The first 21 bytes are 4 (tag) + 8 (count) + 8 (name length) + 1 (name): the count's 1 is at
  // index 4, the length's 1 at index 12 and 'a' at index 20.
  EXPECT_EQ(Bytes(c.begin(), c.begin() + 21), (Bytes{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'a'}));
}

}  // namespace messages_test
}  // namespace vzk_sm::sm
