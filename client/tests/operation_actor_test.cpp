/*
 * Pins down whose results an operation actor accepts and how long each operation may take. The
 * sender rule is checked as a table of ids against one fixed party list. The time-out tests
 * compare the defaults with literal durations, so a changed default has to be changed here too,
 * and then check how scaling treats them.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/managers/dealer/operation_actor.h"
#include "client/operation_timeouts.h"

namespace operation_actor_test {

using namespace std::chrono_literals;
using basic_types::PartyId;
using client::OperationTimeouts;
using client::operation_actor::accepts_result_from;

TEST(OperationActor, SenderRule) {
  const PartyId own = PartyId::from_u64(1);
  const std::vector<PartyId> parties{PartyId::from_u64(10), PartyId::from_u64(11)};
  struct Case {
    std::string name;
    PartyId sender;
    bool accepted;
  };
  // The client's own id and the empty id are accepted although neither is in `parties`. The prefix
  // case holds just the first byte of party 10's id, so a comparison that stops at the shorter
  // length would wrongly accept it.
  const std::vector<Case> cases = {
      {"a party of the action", PartyId::from_u64(10), true},
      {"another party of the action", PartyId::from_u64(11), true},
      {"the client itself", own, true},
      {"the empty party id", PartyId(), true},
      {"a stranger", PartyId::from_u64(12), false},
      {"a prefix of a party's bytes", PartyId(std::vector<std::uint8_t>{PartyId::from_u64(10).as_bytes()[0]}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(accepts_result_from(c.sender, own, parties), c.accepted) << c.name;
  EXPECT_FALSE(accepts_result_from(PartyId::from_u64(10), own, {})) << "no parties";
}

TEST(OperationTimeouts, DefaultsAreTheActorsTable) {
  const OperationTimeouts t;
  EXPECT_EQ(t.store_value, 60s);
  EXPECT_EQ(t.update_value, 60s);
  EXPECT_EQ(t.compute, 120s);
  EXPECT_EQ(t.retrieve_value, 30s);
  EXPECT_EQ(t.store_program, 30s);
  EXPECT_EQ(t.store_encrypted_blob, 60s);
  EXPECT_EQ(t.retrieve_permissions, 30s);
  EXPECT_EQ(t.update_permissions, 30s);
  EXPECT_EQ(t.delete_values, 30s);
  EXPECT_EQ(t.compute_result, 120s);
  EXPECT_EQ(t.quote, 15s);
  EXPECT_EQ(t.prove_secret_exists, 15s);
  EXPECT_EQ(t.query_pool_status, 15s);
  EXPECT_EQ(t.watchdog_tick_floor, 5s);
}

// With a divisor of 20, 60 s becomes 3 s, 15 s becomes 750 ms and the 5 s floor becomes 250 ms, so
// the result needs finer than whole seconds.
TEST(OperationTimeouts, ScalingDividesEveryDurationAndTheTickFloor) {
  const OperationTimeouts t;
  const OperationTimeouts fast = t.scaled_down(20);
  EXPECT_EQ(fast.store_value, 3s);
  EXPECT_EQ(fast.compute, 6s);
  EXPECT_EQ(fast.quote, 750ms);
  EXPECT_EQ(fast.query_pool_status, 750ms);
  EXPECT_EQ(fast.watchdog_tick_floor, 250ms);
  EXPECT_EQ(t.scaled_down(1), t);
  // Zero is not used as a divisor: like 1, it leaves the table unchanged.
  EXPECT_EQ(t.scaled_down(0), t);
}

}  // namespace operation_actor_test
