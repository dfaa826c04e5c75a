// The client core's operations through a client wired as construction wires it: store and update
// answered by the nodes, the permissions sent, usage events, a dealer manager that is gone, and
// nodes that never answer.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_fixture.h"
#include "compiler_backend/program_mir.h"
#include "encoding/serialize.h"
#include "test_server.h"
#include "testing/schedule_readers.h"
#include "vzk_runtime/authentication_message.h"

namespace client_operations_test {

using namespace client_ops_test;
using vzk_runtime::ComputeManagerMessage;
using vzk_runtime::ScheduleStoreValue;
using vzk_runtime::ScheduleUpdateValue;

// Permissions are compared by their serialized bytes, so two sets are equal here when they would
// be sent alike.
Bytes wire(const vzk_runtime::Permissions& p) { return encoding::serialize<encoding::ConfigC>(p).value(); }

// Stores two values, updates them under the id the store returned, then checks the outcome at both
// ends: what the nodes hold and refuse, and the signed schedules that reached them.
TEST(ClientOperations, StoreAndUpdateReturnTheNodesIds) {
  ClientSide c;
  vzk_runtime::PaymentReceipt receipt;
  receipt.transaction_hash = "0xfeed";
  auto stored = run_within(c.rt, c.client->store_values(kCluster, two_values(), std::nullopt, receipt));
  // The outer optional tells whether an answer came at all, the inner result whether it was a
  // success; the message must test the outer one before it reads an error.
  ASSERT_TRUE(stored && stored->has_value()) << (stored ? stored->error().to_string() : "no answer");
  auto updated = run_within(c.rt, c.client->update_values(kCluster, **stored, two_values(), receipt));
  ASSERT_TRUE(updated && updated->has_value()) << (updated ? updated->error().to_string() : "no answer");
  // An update gets an id of its own and does not reuse that of the values it changes.
  EXPECT_NE(**updated, **stored);

  for (const auto& node : c.nodes) {
    EXPECT_TRUE(node->refusals().empty());
    EXPECT_TRUE(node->holds_values(**stored));
  }
  // The first party's schedules are the reference: the sizes are asserted first because `front()`
  // needs an element, then each party's list must equal them, so all nodes got the same signed
  // request.
  const auto store0 = c.schedules<ScheduleStoreValue>(c.parties[0], ComputeManagerMessage::ScheduleStoreValue);
  const auto update0 = c.schedules<ScheduleUpdateValue>(c.parties[0], ComputeManagerMessage::ScheduleUpdateValue);
  ASSERT_EQ(store0.size(), 1u);
  ASSERT_EQ(update0.size(), 1u);
  for (const auto& party : c.parties) {
    EXPECT_EQ(c.schedules<ScheduleStoreValue>(party, ComputeManagerMessage::ScheduleStoreValue), store0);
    EXPECT_EQ(c.schedules<ScheduleUpdateValue>(party, ComputeManagerMessage::ScheduleUpdateValue), update0);
  }
  // Opens the signed messages; the fields below are read from the verified content.
  auto store = vzk_runtime::verify_authentication_message(store0.front());
  auto update = vzk_runtime::verify_authentication_message(update0.front());
  ASSERT_TRUE(store && update);
  EXPECT_EQ(store->request.message.action_id, **stored);
  EXPECT_EQ(store->request.message.receipt, receipt);
  // Absent permissions are the user's own.
  EXPECT_EQ(wire(store->request.message.permissions), wire(vzk_runtime::Permissions::default_for_user(c.user_id())));
  // The schedule carries both ids: the values to change, and the update's own action, which is the
  // id the caller got back.
  EXPECT_EQ(update->request.message.store_id, **stored);
  EXPECT_EQ(update->request.message.action_id, **updated);
  EXPECT_EQ(update->request.message.receipt, receipt);
}

// The permissions name a user other than the client's own, so a client that replaced them with its
// defaults would produce different bytes and fail the comparison.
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

// Asks for a known and an unknown cluster. That no party received a message shows that the answer
// came from discovery alone.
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

// Passed as the configuration of `ClientSide`, which then builds its metrics for the test server's
// address instead of the default ones.
constexpr const char* kTrackingOn = "enabled = true\ntracking_id = '1234567890123456'\n";

TEST(ClientOperations, StoreValuesReturnsAfterItsUsageEventIsSent) {
  auto server = client_metrics::test::TestServer::answering(200);
  ClientSide c(kTrackingOn, server->url());
  auto stored = run_within(c.rt, c.client->store_values(kCluster, two_values(), std::nullopt, {}));
  ASSERT_TRUE(stored && stored->has_value());
  // Read at once: the operation waited for the event.
  const auto targets = server->targets();
  ASSERT_EQ(targets.size(), 1u);
  // The slash between the client's name and the action is percent-encoded in the request target,
  // hence %2F.
  EXPECT_NE(targets.front().find("action_name=client-test%2Fstore-values"), std::string::npos) << targets.front();

  // A failed reply waits for its event too.
  auto failed = run_within(c.rt, c.client->update_values(action_uuid(0x0d), **stored, two_values(), {}));
  ASSERT_TRUE(failed && !failed->has_value());
  const auto after = server->targets();
  // One event for the store and one for the failed update; a missing or doubled event would change
  // the count.
  ASSERT_EQ(after.size(), 2u);
  EXPECT_NE(after.back().find("action_name=client-test%2Fupdate-values"), std::string::npos) << after.back();
}

// Each operation's usage event, read as soon as the operation returns: the operations wait for it.
// The pool-status query and the proof record none. Where the nodes need not answer, the request
// goes to a cluster nobody knows and fails at once, which records its event all the same.
struct UsageCase {
  std::string operation;
  // The action's name without the "client-test/" prefix; empty when the operation must record no
  // event.
  std::optional<std::string> event;
  // An error from the client counts as an answer, so false means only that nothing came back in
  // time.
  std::function<bool(ClientSide&)> run;  // whether an answer came
};

// Looks at the outer optional alone and leaves the inner result unread, since most cases are meant
// to fail at the lookup.
template <class T>
bool answered(const std::optional<T>& outcome) {
  return outcome.has_value();
}

// Discovery knows only `kCluster`, so requests to `nowhere` end at the lookup. The lambdas outlive
// this function and therefore capture the ids by value.
std::vector<UsageCase> usage_cases() {
  const Uuid nowhere = action_uuid(0x0d);
  const Uuid store_id = action_uuid(0x31);
  return {
      {"QueryPoolStatus", std::nullopt,
       [=](ClientSide& c) { return answered(run_within(c.rt, c.client->query_preprocessing_pool_status(nowhere, {}))); }},
      {"ProveSecretExists", std::nullopt,
       [](ClientSide& c) { return answered(run_within(c.rt, c.client->prove_secret_exists("0xabc", c.parties[1]))); }},
      {"RetrieveValue", "retrieve-value",
       [=](ClientSide& c) { return answered(run_within(c.rt, c.client->retrieve_value(nowhere, store_id, "secret", {}))); }},
      {"DeleteValues", "delete-value",
       [=](ClientSide& c) { return answered(run_within(c.rt, c.client->delete_values(nowhere, store_id))); }},
      // Only a stored program waits for its event.
      {"StoreProgram", "store-program",
       [](ClientSide& c) {
         // A program with a single short source file; this case has to succeed, so it goes to
         // `kCluster` and checks its result here.
         compiler_backend::ProgramMIR program;
         program.source_files.emplace("main.py", "x = 1");
         auto stored = run_within(c.rt, c.client->store_program(kCluster, "prog", program.to_bytes(), {}));
         EXPECT_TRUE(stored && stored->has_value());
         return answered(stored);
       }},
      {"Compute", "compute",
       [=](ClientSide& c) {
         return answered(run_within(c.rt, c.client->compute(nowhere, basic_types::ProgramBindings("p"), {}, two_values(), {})));
       }},
      {"StoreEncryptedBlob", "store-encrypted-shares",
       [=](ClientSide& c) {
         // Shares for one party are enough, because the request fails at the lookup before they
         // could be handed out.
         std::map<PartyId, std::vector<std::uint8_t>> shares{{c.parties[0], {1, 2, 3}}};
         return answered(run_within(c.rt, c.client->store_encrypted_blob(nowhere, std::move(shares), {})));
       }},
      {"RetrievePermissions", "retrieve-permissions",
       [=](ClientSide& c) { return answered(run_within(c.rt, c.client->retrieve_permissions(nowhere, store_id, {}))); }},
      {"UpdatePermissions", "update-permissions",
       [=](ClientSide& c) {
         auto permissions = vzk_runtime::Permissions::default_for_user(c.user_id());
         return answered(run_within(c.rt, c.client->update_permissions(nowhere, store_id, std::move(permissions), {})));
       }},
      {"PriceQuote", "generate-quote",
       [=](ClientSide& c) {
         return answered(
             run_within(c.rt, c.client->request_price_quote(nowhere, client::Operation{client::Operation::RetrieveValue{}})));
       }},
  };
}

// The value of the query parameter `key` in a request target.
std::optional<std::string> query_value(const std::string& target, const std::string& key) {
  // The equals sign belongs to the marker, so that a longer parameter name that merely starts with
  // `key` does not match.
  const std::string marker = key + "=";
  // `at` rests on a separator. In "/?a=1&b=2" with key "b" it is first 1, where "a=" does not
  // match, then 5, where "b=" does; the value starts at 5 + 1 + 2 = 8 and runs to the end, giving
  // "2". The value is returned still percent-encoded.
  for (std::size_t at = target.find_first_of("?&"); at != std::string::npos; at = target.find('&', at + 1)) {
    // A separator at the very end is no problem: `compare` accepts a position equal to the length
    // and finds an empty rest, which does not match.
    if (target.compare(at + 1, marker.size(), marker) != 0) continue;
    const std::size_t from = at + 1 + marker.size();
    const std::size_t to = target.find('&', from);
    return target.substr(from, to == std::string::npos ? std::string::npos : to - from);
  }
  return std::nullopt;
}

// One client and one server serve all cases, and `seen` holds the number of events so far. Each
// case must add exactly one event or none, so the count is checked before the newest target is
// read.
TEST(ClientOperations, EachOperationRecordsItsOwnUsageEvent) {
  auto server = client_metrics::test::TestServer::answering(200);
  ClientSide c(kTrackingOn, server->url());
  std::size_t seen = 0;
  for (const auto& t : usage_cases()) {
    SCOPED_TRACE(t.operation);
    ASSERT_TRUE(t.run(c)) << "no answer";
    const auto targets = server->targets();
    // The count must not move for these; `seen` stays as it is, so an event that arrives late
    // breaks the next case's check.
    if (!t.event) {
      EXPECT_EQ(targets.size(), seen) << "an event was recorded";
      continue;
    }
    ASSERT_EQ(targets.size(), seen + 1);
    seen = targets.size();
    EXPECT_EQ(query_value(targets.back(), "action_name"), "client-test%2F" + *t.event) << targets.back();
  }
  // A late event of the operations that record none would show up beside a later one.
  EXPECT_EQ(server->targets().size(), seen);
}

// Stops one actor by hand and checks that requests which need it report the failed send as their
// own error, while the rest of the client goes on working.
TEST(ClientOperations, AGoneDealerManagerFailsEveryRequestAtItsSend) {
  ClientSide c;
  // The dealer manager is the first actor construction starts.
  ASSERT_FALSE(c.ends.actors.empty());
  ASSERT_TRUE(c.ends.actors.front().stop.try_send(actask::StopSignal{}));
  // Waits for the actor's end, not just for the signal to be sent; until then its queue could
  // still take a request and the error would depend on timing.
  run_within(c.rt, actask::wait_task_end(c.ends.actors.front().status.clone()));

  const std::string gone = "dealer unexpected error: send failed because receiver is gone";
  auto stored = run_within(c.rt, c.client->store_values(kCluster, two_values(), std::nullopt, {}));
  ASSERT_TRUE(stored && !stored->has_value());
  EXPECT_EQ(stored->error().to_string(), gone);
  // Any store id will do, as the request fails before a node could look it up.
  auto updated = run_within(c.rt, c.client->update_values(kCluster, action_uuid(1), two_values(), {}));
  ASSERT_TRUE(updated && !updated->has_value());
  EXPECT_EQ(updated->error().to_string(), gone);
  // The lookup does not go through the dealer manager.
  auto found = run_within(c.rt, c.client->cluster_information(kCluster));
  ASSERT_TRUE(found && found->has_value());
}

// The nodes stay silent, so the request can end only by its time-out. `drive` steps the virtual
// clock to each deadline in turn, which spares the test the real waiting time.
TEST(ClientOperations, SilentNodesEndInTimedOut) {
  ClientSide c;
  // Set before the request starts, so that not even the first message gets an answer.
  for (const auto& party : c.parties) c.transport->set_mode(party, Mode::Silent);
  auto answer = c.drive(c.start(c.client->store_values(kCluster, two_values(), std::nullopt, {})));
  // A value here means that `drive` stayed within its real-time limit; the time-out under test is
  // the error inside it.
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->has_value());
  EXPECT_EQ(answer->error().to_string(), "timed out");
}

}  // namespace client_operations_test
