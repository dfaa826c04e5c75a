// The further operations through a client wired as construction wires it, the nodes' answers
// coming back through the client's own router: a stored value read back, its permissions read,
// replaced and read again, the value deleted; a program file that does not decode; a pool-status
// query for a cluster nobody knows.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_fixture.h"
#include "encoding/serialize.h"

namespace {

using namespace client_ops_test;

Bytes wire(const vzk_runtime::Permissions& p) { return encoding::serialize<encoding::ConfigC>(p).value(); }

TEST(ClientRequests, AStoredValueIsReadBackItsPermissionsRoundTripAndItIsDeleted) {
  ClientSide c;
  vzk_runtime::PaymentReceipt receipt;
  receipt.transaction_hash = "0xfeed";
  auto stored = run_within(c.rt, c.client->store_values(kCluster, two_values(), std::nullopt, receipt));
  ASSERT_TRUE(stored && stored->has_value()) << (stored ? stored->error().to_string() : "no answer");
  const auto store_id = **stored;

  auto secret = run_within(c.rt, c.client->retrieve_value(kCluster, store_id, "secret", receipt));
  ASSERT_TRUE(secret && secret->has_value()) << (secret ? secret->error().to_string() : "no answer");
  EXPECT_TRUE((*secret)->second == two_values().at("secret"));
  auto pub = run_within(c.rt, c.client->retrieve_value(kCluster, store_id, "public", receipt));
  ASSERT_TRUE(pub && pub->has_value()) << (pub ? pub->error().to_string() : "no answer");
  EXPECT_TRUE((*pub)->second == two_values().at("public"));

  auto own = run_within(c.rt, c.client->retrieve_permissions(kCluster, store_id, receipt));
  ASSERT_TRUE(own && own->has_value()) << (own ? own->error().to_string() : "no answer");
  EXPECT_EQ(wire((*own)->second), wire(vzk_runtime::Permissions::default_for_user(c.user_id())));

  auto wider = vzk_runtime::Permissions::default_for_user(c.user_id())
                   .add_retrieve_permissions({vzk_runtime::RetrievePermission::from_text("another-user")});
  auto updated = run_within(c.rt, c.client->update_permissions(kCluster, store_id, wider, receipt));
  ASSERT_TRUE(updated && updated->has_value()) << (updated ? updated->error().to_string() : "no answer");
  auto read_again = run_within(c.rt, c.client->retrieve_permissions(kCluster, store_id, receipt));
  ASSERT_TRUE(read_again && read_again->has_value());
  EXPECT_EQ(wire((*read_again)->second), wire(wider));

  auto deleted = run_within(c.rt, c.client->delete_values(kCluster, store_id));
  ASSERT_TRUE(deleted && deleted->has_value()) << (deleted ? deleted->error().to_string() : "no answer");
  for (const auto& node : c.nodes) EXPECT_FALSE(node->holds_values(store_id));
  auto gone = run_within(c.rt, c.client->retrieve_value(kCluster, store_id, "secret", receipt));
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->has_value());
}

TEST(ClientRequests, AProgramFileThatDoesNotDecodeIsRefusedBeforeAnythingIsSent) {
  ClientSide c;
  const std::vector<std::uint8_t> garbage{0xde, 0xad, 0xbe, 0xef, 0x01};
  auto answer = run_within(c.rt, c.client->store_program(kCluster, "prog", garbage, {}));
  ASSERT_TRUE(answer);
  ASSERT_FALSE(answer->has_value());
  EXPECT_NE(answer->error().to_string().find("program"), std::string::npos)
      << answer->error().to_string();
  for (const auto& party : c.parties) {
    EXPECT_TRUE(c.schedules<vzk_runtime::ScheduleStoreProgram>(party, vzk_runtime::ComputeManagerMessage::ScheduleStoreProgram)
                    .empty());
  }
}

TEST(ClientRequests, PoolStatusForAnUnknownClusterReleasesTheReply) {
  ClientSide c;
  auto answer = run_within(c.rt, c.client->query_preprocessing_pool_status(action_uuid(0x77), {}));
  ASSERT_TRUE(answer);
  ASSERT_FALSE(answer->has_value());
  EXPECT_EQ(vzk_runtime::to_string(answer->error()), "unknown error: Reply channel was dropped");
}

}  // namespace
