// The further operations through a client wired as construction wires it, the nodes' answers
// coming back through the client's own router: a stored value read back, its permissions read,
// replaced and read again, the value deleted; a program stored under the user's id; a computation
// whose events carry the id the client returned; a program file that does not decode; a
// pool-status query for a cluster nobody knows.

#include <algorithm>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "client_fixture.h"
#include "compiler_backend/program_mir.h"
#include "encoding/serialize.h"
#include "testing/schedule_readers.h"
#include "vzk_runtime/authentication_message.h"

namespace client_requests_test {

using namespace client_ops_test;

// Permissions are compared through their serialized bytes, so two sets count as equal when they
// encode alike.
Bytes wire(const vzk_runtime::Permissions& p) { return encoding::serialize<encoding::ConfigC>(p).value(); }

// One value set goes through its whole life under a single store id, and each step builds on the
// state the previous one left, so the steps can't be reordered.
TEST(ClientRequests, AStoredValueIsReadBackItsPermissionsRoundTripAndItIsDeleted) {
  ClientSide c;
  vzk_runtime::PaymentReceipt receipt;
  receipt.transaction_hash = "0xfeed";
  auto stored = run_within(c.rt, c.client->store_values(kCluster, two_values(), std::nullopt, receipt));
  ASSERT_TRUE(stored && stored->has_value()) << (stored ? stored->error().to_string() : "no answer");
  // The first dereference opens the wait's result, the second the client's, which is why both were
  // asserted above.
  const auto store_id = **stored;

  auto secret = run_within(c.rt, c.client->retrieve_value(kCluster, store_id, "secret", receipt));
  ASSERT_TRUE(secret && secret->has_value()) << (secret ? secret->error().to_string() : "no answer");
  // two_values() is called afresh for the comparison, so it has to return equal values on every
  // call.
  EXPECT_TRUE((*secret)->second == two_values().at("secret"));
  auto pub = run_within(c.rt, c.client->retrieve_value(kCluster, store_id, "public", receipt));
  ASSERT_TRUE(pub && pub->has_value()) << (pub ? pub->error().to_string() : "no answer");
  EXPECT_TRUE((*pub)->second == two_values().at("public"));

  auto own = run_within(c.rt, c.client->retrieve_permissions(kCluster, store_id, receipt));
  ASSERT_TRUE(own && own->has_value()) << (own ? own->error().to_string() : "no answer");
  // Nothing has replaced the permissions yet, so the nodes must report the default set for the
  // client's own user.
  EXPECT_EQ(wire((*own)->second), wire(vzk_runtime::Permissions::default_for_user(c.user_id())));

  // Starts from the default set and adds one more reader, so the client's own user keeps its
  // rights for the reads and the delete that follow.
  auto wider = vzk_runtime::Permissions::default_for_user(c.user_id())
                   .add_retrieve_permissions({vzk_runtime::RetrievePermission::from_text("another-user")});
  auto updated = run_within(c.rt, c.client->update_permissions(kCluster, store_id, wider, receipt));
  ASSERT_TRUE(updated && updated->has_value()) << (updated ? updated->error().to_string() : "no answer");
  auto read_again = run_within(c.rt, c.client->retrieve_permissions(kCluster, store_id, receipt));
  ASSERT_TRUE(read_again && read_again->has_value());
  // The added reader is what tells this set from the default one: an update that was acknowledged
  // but not applied would fail here.
  EXPECT_EQ(wire((*read_again)->second), wire(wider));

  auto deleted = run_within(c.rt, c.client->delete_values(kCluster, store_id));
  ASSERT_TRUE(deleted && deleted->has_value()) << (deleted ? deleted->error().to_string() : "no answer");
  // Asks the simulated nodes directly, because the client's success alone would not show that each
  // of them dropped the values.
  for (const auto& node : c.nodes) EXPECT_FALSE(node->holds_values(store_id));
  auto gone = run_within(c.rt, c.client->retrieve_value(kCluster, store_id, "secret", receipt));
  // An answer must still arrive, and it must be an error. A read that merely hung would fail on
  // this line instead of passing as a missing value.
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->has_value());
}

// Follows the name through both forms: the client sends "adder", while the returned id and the key
// on the nodes are the user id, a slash and "adder".
TEST(ClientRequests, AStoredProgramIsKnownByTheUserIdAndItsName) {
  ClientSide c;
  compiler_backend::ProgramMIR program;
  program.source_files.emplace("main.py", "x = 1");
  auto stored = run_within(c.rt, c.client->store_program(kCluster, "adder", program.to_bytes(), {}));
  ASSERT_TRUE(stored && stored->has_value()) << (stored ? stored->error().to_string() : "no answer");
  const std::string key = c.user_id().text() + "/adder";
  EXPECT_EQ(**stored, key);
  // The nodes keep it under the same id; the nodes were told the bare name.
  for (const auto& node : c.nodes) EXPECT_EQ(node->stored_program(key), program.to_bytes());
  // Reads back what the first node received. Exactly one request is expected, so a repeated send
  // would fail the size check.
  const auto sent = c.schedules<vzk_runtime::ScheduleStoreProgram>(
      c.parties[0], vzk_runtime::ComputeManagerMessage::ScheduleStoreProgram);
  ASSERT_EQ(sent.size(), 1u);
  // The request travels inside a signed message, so the name is read from the verified content.
  auto verified = vzk_runtime::verify_authentication_message(sent.front());
  ASSERT_TRUE(verified);
  EXPECT_EQ(verified->request.message.program_id, "adder");
}

// The nodes announce the computation under the action id they were scheduled with; the scheduled
// and the finished event both carry it, and it is the id `compute` returned.
TEST(ClientRequests, AComputationsEventsCarryTheIdComputeReturned) {
  ClientSide c;
  // No program is stored in this test. The id only has to name one, because the test itself
  // supplies the result later.
  basic_types::ProgramBindings bindings(c.user_id().text() + "/adder");
  // The client's own party both gives the input and receives the output, so the result events come
  // back to this client.
  bindings.add_input_party("a", client_party());
  bindings.add_output_party("sum", client_party());
  client::sm::Values inputs;
  inputs.emplace("a", ludra_value::ClearValue::new_secret_integer(ludra_value::LudraInt(std::int64_t{-8})));
  auto computed = run_within(c.rt, c.client->compute(kCluster, bindings, {}, std::move(inputs), {}));
  ASSERT_TRUE(computed && computed->has_value()) << (computed ? computed->error().to_string() : "no answer");
  const Uuid returned = **computed;

  // Kept outside the lambda so that the requests found by the last poll are still there
  // afterwards. Polling is needed because compute can return before the first node has its
  // request.
  std::vector<vzk_runtime::AuthenticationMessage<vzk_runtime::ScheduleCompute>> schedules;
  ASSERT_TRUE(eventually([&] {
    schedules = c.schedules<vzk_runtime::ScheduleCompute>(c.parties[0], vzk_runtime::ComputeManagerMessage::ScheduleCompute);
    return !schedules.empty();
  }));
  auto verified = vzk_runtime::verify_authentication_message(schedules.front());
  ASSERT_TRUE(verified);
  // Taken from what the node was sent and not from the client's return value, so the comparison
  // below joins two independent sources.
  const Uuid compute_id = verified->request.message.action_id;
  EXPECT_EQ(compute_id, returned);

  std::map<std::string, ludra_value::ClearValue> outputs;
  // A made-up result: nothing derives 1192 from the input -8. The test only follows it from the
  // nodes' shares back to the client.
  outputs.emplace("sum", ludra_value::ClearValue::new_secret_integer(ludra_value::LudraInt(std::int64_t{1192})));
  // Splits the output into one form per party; each node below announces the form filed under its
  // own party.
  auto forms = testing::node_sim::share_outputs(math::EncodedModulo::U64SafePrime, 1, c.parties, outputs);
  ASSERT_TRUE(forms.has_value()) << forms.error().to_string();
  for (const auto& node : c.nodes) {
    const testing::node_sim::ResultAnnouncement announcement{compute_id, client_party(), PartyId::from_u64(50),
                                                             forms->at(node->party())};
    // Each message is delivered as coming from its node, so it takes the path of a real
    // announcement through the client's router.
    for (auto& [to, message] : node->announce_result(announcement)) {
      ASSERT_EQ(to, client_party());
      run_within(c.rt, c.transport->deliver_to_client(node->party(), std::move(message)));
    }
  }

  std::vector<client::result::ComputeStreamEvent> events;
  // Each poll moves the waiting events into the outer list, since try_recv takes them off the
  // queue. Earlier events thus survive until the finished one turns up.
  const auto finished = [&] {
    while (auto e = c.events->try_recv()) events.push_back(std::move(*e));
    return std::ranges::any_of(events, [](const auto& e) {
      return std::holds_alternative<client::result::ComputeStreamEvent::Finished>(e.value);
    });
  };
  ASSERT_TRUE(eventually(finished)) << "no finished event";
  // Every node announced the result, yet the caller sees one scheduled and one finished event, not
  // a pair for each node.
  ASSERT_EQ(events.size(), 2u);
  const auto* scheduled = std::get_if<client::result::ComputeStreamEvent::Scheduled>(&events[0].value);
  ASSERT_NE(scheduled, nullptr) << "the scheduled event comes first";
  EXPECT_EQ(scheduled->compute_id, returned);
  // Cannot miss: the list holds two events, one of them is a finished event, and the first was
  // just shown to be the scheduled one.
  const auto& done = std::get<client::result::ComputeStreamEvent::Finished>(events[1].value);
  ASSERT_TRUE(done.outcome.has_value()) << done.outcome.error().to_string();
  EXPECT_EQ(done.outcome->first, returned);
  // Copied into a std::map so that it compares with the expected outputs whatever container the
  // outcome uses.
  EXPECT_EQ((std::map<std::string, ludra_value::ClearValue>(done.outcome->second.begin(), done.outcome->second.end())),
            outputs);
  // The result side ends once every node has answered its report.
  c.wait_runs_over();
}

// Decoding happens on the client's side, so bytes that are no program end in an error before any
// node is contacted.
TEST(ClientRequests, AProgramFileThatDoesNotDecodeIsRefusedBeforeAnythingIsSent) {
  ClientSide c;
  const std::vector<std::uint8_t> garbage{0xde, 0xad, 0xbe, 0xef, 0x01};
  auto answer = run_within(c.rt, c.client->store_program(kCluster, "prog", garbage, {}));
  ASSERT_TRUE(answer);
  ASSERT_FALSE(answer->has_value());
  // Looks only for the word "program", leaving the rest of the message free to change.
  EXPECT_NE(answer->error().to_string().find("program"), std::string::npos)
      << answer->error().to_string();
  // Goes through every party, as a request that reached just one node would already break the
  // rule.
  for (const auto& party : c.parties) {
    EXPECT_TRUE(c.schedules<vzk_runtime::ScheduleStoreProgram>(party, vzk_runtime::ComputeManagerMessage::ScheduleStoreProgram)
                    .empty());
  }
}

// With no such cluster the operation ends without replying. The caller must still get an answer,
// so the dropped reply channel is turned into an error instead of leaving the wait open.
TEST(ClientRequests, PoolStatusForAnUnknownClusterReleasesTheReply) {
  ClientSide c;
  auto answer = run_within(c.rt, c.client->query_preprocessing_pool_status(action_uuid(0x77), {}));
  ASSERT_TRUE(answer);
  ASSERT_FALSE(answer->has_value());
  EXPECT_EQ(vzk_runtime::to_string(answer->error()), "unknown error: Reply channel was dropped");
}

}  // namespace client_requests_test
