// The client core's operations through a client wired as construction wires it: store and update
// answered by the nodes, the permissions sent, usage events, a dealer manager that is gone, and
// nodes that never answer.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_fixture.h"
#include "encoding/serialize.h"
#include "test_server.h"
#include "testing/schedule_readers.h"
#include "vzk_runtime/authentication_message.h"

namespace {

using namespace client_ops_test;
using vzk_runtime::ComputeManagerMessage;
using vzk_runtime::ScheduleStoreValue;
using vzk_runtime::ScheduleUpdateValue;

Bytes wire(const vzk_runtime::Permissions& p) { return encoding::serialize<encoding::ConfigC>(p).value(); }

TEST(ClientOperations, StoreAndUpdateReturnTheNodesIds) {
  ClientSide c;
  vzk_runtime::PaymentReceipt receipt;
  receipt.transaction_hash = "0xfeed";
  auto stored = run_within(c.rt, c.client->store_values(kCluster, two_values(), std::nullopt, receipt));
  ASSERT_TRUE(stored && stored->has_value()) << (stored ? stored->error().to_string() : "no answer");
  auto updated = run_within(c.rt, c.client->update_values(kCluster, **stored, two_values(), receipt));
  ASSERT_TRUE(updated && updated->has_value()) << (updated ? updated->error().to_string() : "no answer");
  EXPECT_NE(**updated, **stored);

  for (const auto& node : c.nodes) {
    EXPECT_TRUE(node->refusals().empty());
    EXPECT_TRUE(node->holds_values(**stored));
  }
  const auto store0 = c.schedules<ScheduleStoreValue>(c.parties[0], ComputeManagerMessage::ScheduleStoreValue);
  const auto update0 = c.schedules<ScheduleUpdateValue>(c.parties[0], ComputeManagerMessage::ScheduleUpdateValue);
  ASSERT_EQ(store0.size(), 1u);
  ASSERT_EQ(update0.size(), 1u);
  for (const auto& party : c.parties) {
    EXPECT_EQ(c.schedules<ScheduleStoreValue>(party, ComputeManagerMessage::ScheduleStoreValue), store0);
    EXPECT_EQ(c.schedules<ScheduleUpdateValue>(party, ComputeManagerMessage::ScheduleUpdateValue), update0);
  }
  auto store = vzk_runtime::verify_authentication_message(store0.front());
  auto update = vzk_runtime::verify_authentication_message(update0.front());
  ASSERT_TRUE(store && update);
  EXPECT_EQ(store->request.message.action_id, **stored);
  EXPECT_EQ(store->request.message.receipt, receipt);
  // Absent permissions are the user's own.
  EXPECT_EQ(wire(store->request.message.permissions), wire(vzk_runtime::Permissions::default_for_user(c.user_id())));
  EXPECT_EQ(update->request.message.store_id, **stored);
  EXPECT_EQ(update->request.message.action_id, **updated);
  EXPECT_EQ(update->request.message.receipt, receipt);
}

TEST(ClientOperations, GivenPermissionsAreSentUnchanged) {
  ClientSide c;
  auto permissions = vzk_runtime::Permissions::default_for_user(user_keypair::UserId("someone-else"));
  auto stored = run_within(c.rt, c.client->store_values(kCluster, two_values(), permissions, {}));
  ASSERT_TRUE(stored && stored->has_value()) << (stored ? stored->error().to_string() : "no answer");
  auto sent = c.schedules<ScheduleStoreValue>(c.parties[1], ComputeManagerMessage::ScheduleStoreValue);
  ASSERT_EQ(sent.size(), 1u);
  auto verified = vzk_runtime::verify_authentication_message(sent.front());
  ASSERT_TRUE(verified);
  EXPECT_EQ(wire(verified->request.message.permissions), wire(permissions));
}

TEST(ClientOperations, ClusterInformationAsksTheLookupOnly) {
  ClientSide c;
  auto found = run_within(c.rt, c.client->cluster_information(kCluster));
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ(**found, FakeClusterDiscovery::cluster(kCluster, c.parties));
  auto missing = run_within(c.rt, c.client->cluster_information(action_uuid(0x0d)));
  ASSERT_TRUE(missing && !missing->has_value());
  EXPECT_EQ(missing->error().to_string(), "cluster lookup failed: cluster not found");
  for (const auto& party : c.parties) EXPECT_TRUE(c.transport->received(party).empty());
}

constexpr const char* kTrackingOn = "enabled = true\ntracking_id = '1234567890123456'\n";

TEST(ClientOperations, StoreValuesReturnsAfterItsUsageEventIsSent) {
  auto server = client_metrics::test::TestServer::answering(200);
  ClientSide c(kTrackingOn, server->url());
  auto stored = run_within(c.rt, c.client->store_values(kCluster, two_values(), std::nullopt, {}));
  ASSERT_TRUE(stored && stored->has_value());
  // Read at once: the operation waited for the event.
  const auto targets = server->targets();
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_NE(targets.front().find("action_name=client-test%2Fstore-values"), std::string::npos) << targets.front();

  // A failed reply waits for its event too.
  auto failed = run_within(c.rt, c.client->update_values(action_uuid(0x0d), **stored, two_values(), {}));
  ASSERT_TRUE(failed && !failed->has_value());
  const auto after = server->targets();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_NE(after.back().find("action_name=client-test%2Fupdate-values"), std::string::npos) << after.back();
}

TEST(ClientOperations, AGoneDealerManagerFailsEveryRequestAtItsSend) {
  ClientSide c;
  // The dealer manager is the first actor construction starts.
  ASSERT_FALSE(c.ends.actors.empty());
  ASSERT_TRUE(c.ends.actors.front().stop.try_send(actask::StopSignal{}));
  run_within(c.rt, actask::wait_task_end(c.ends.actors.front().status.clone()));

  const std::string gone = "dealer unexpected error: send failed because receiver is gone";
  auto stored = run_within(c.rt, c.client->store_values(kCluster, two_values(), std::nullopt, {}));
  ASSERT_TRUE(stored && !stored->has_value());
  EXPECT_EQ(stored->error().to_string(), gone);
  auto updated = run_within(c.rt, c.client->update_values(kCluster, action_uuid(1), two_values(), {}));
  ASSERT_TRUE(updated && !updated->has_value());
  EXPECT_EQ(updated->error().to_string(), gone);
  // The lookup does not go through the dealer manager.
  auto found = run_within(c.rt, c.client->cluster_information(kCluster));
  ASSERT_TRUE(found && found->has_value());
}

TEST(ClientOperations, SilentNodesEndInTimedOut) {
  ClientSide c;
  for (const auto& party : c.parties) c.transport->set_mode(party, Mode::Silent);
  auto answer = c.drive(c.start(c.client->store_values(kCluster, two_values(), std::nullopt, {})));
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->has_value());
  EXPECT_EQ(answer->error().to_string(), "timed out");
}

}  // namespace
