// What a node can send costs at most a small multiple of its bytes once decoded.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "encoding/codec.h"
#include "testing/allocation_counter.h"
#include "vzk_runtime/messages.h"

namespace message_memory_test {

using basic_types::PartyId;
using vzk_runtime::ActionResult;
using vzk_runtime::TransportMessage;
using vzk_runtime::Uuid;

// Takes the list by value and moves it on, so the two-million-element case is not copied again
// here. The other arguments are fixed, leaving the party list as the one part that differs between
// cases.
TransportMessage schedule_with(std::vector<PartyId> parties) {
  return TransportMessage(vzk_runtime::ResultManagerMessage::schedule_compute_result(
      vzk_runtime::ScheduleComputeResult::make(Uuid{}, PartyId::from_u64(9), std::move(parties), 1,
                                               math::EncodedModulo::U64SafePrime)));
}

// Reaches the same kind of list through a failed action result, so the limit is also exercised on
// strings nested inside an error payload.
TransportMessage invalid_program_with(std::vector<std::string> problems) {
  return vzk_runtime::DealerManagerMessage::action(
      Uuid{}, vzk_runtime::StoreProgramDealerMessage(ActionResult<Uuid, vzk_runtime::StoreProgramError>(
                  platform::fail(vzk_runtime::StoreProgramError::InvalidProgram(std::move(problems))))));
}

// Lists of empty party ids or texts are refused before they grow past 8 times the message plus
// 1 MiB; a message of real parties decodes.
TEST(MessageMemory, ListsOfEmptyElementsAreRefusedWithinTheBound) {
  struct Case {
    const char* name;
    TransportMessage message;
    bool refused;
  };
  std::vector<PartyId> real;
  // Each real id carries 38 bytes filled with its own index, so its content outweighs the cost of
  // the object holding it.
  for (std::uint64_t i = 0; i < 5; ++i) real.push_back(PartyId(std::vector<std::uint8_t>(38, static_cast<std::uint8_t>(i))));
  // An empty element adds almost nothing to the encoded message, yet still needs a whole object
  // once decoded. Two million of them make that gap far larger than the fixed allowance.
  const Case cases[] = {
      {"empty party ids", schedule_with(std::vector<PartyId>(2'000'000)), true},
      {"empty problem texts", invalid_program_with(std::vector<std::string>(2'000'000)), true},
      {"five real parties", schedule_with(real), false},
  };
  const encoding::MessageCodec codec;
  for (const auto& c : cases) {
    const auto bytes = codec.encode(c.message);
    ASSERT_TRUE(bytes.has_value()) << c.name;
    testing::support::reset_peak_live_bytes();
    // Taken after encoding, so the case messages and the encoded bytes are already in the baseline
    // and only the decoder's own memory is measured.
    const std::size_t before = testing::support::live_bytes();
    std::optional<std::string> error;
    {
      // The inner scope frees the decoded value, so the error text is copied out first. The peak
      // still includes that value.
      auto decoded = codec.decode<TransportMessage>(*bytes);
      if (!decoded) error = decoded.error().to_string();
    }
    const std::size_t held = testing::support::peak_live_bytes() - before;
    // An input of 2,000,000 bytes may hold at most 16,000,000 + 1,048,576 = 17,048,576 bytes at
    // its peak, whether it is refused or decoded.
    EXPECT_LE(held, 8 * bytes->size() + 1024 * 1024) << c.name;
    if (c.refused) {
      EXPECT_EQ(error, "decoding: decoded value would take more than 8 times its input in memory") << c.name;
    } else {
      EXPECT_EQ(error, std::nullopt) << c.name;
    }
  }
}

}  // namespace message_memory_test
