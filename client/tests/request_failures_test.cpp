// The request objects' refusals: each answered once with its exact text, nothing sent where the
// refusal comes before the nodes are told, and the manager serving on.

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compiler_backend/binary_operation.h"
#include "compiler_backend/operation.h"
#include "compiler_backend/source_ref.h"
#include "compiler_backend/structural_operations.h"
#include "request_fixture.h"

namespace request_failures_test {

using namespace request_test;

// The tests never register this id with the cluster discovery, so looking it up fails.
const Uuid kUnknown = action_uuid(0x0d);

// Brings every outcome down to one string, so a test needs a single comparison. The outcomes a
// test does not expect become markers in angle brackets, which match no refusal and show in the
// failure output what happened instead.
template <class Request>
std::string failure_text(ManagerSide& m, Request request) {
  auto answer = m.ask(std::move(request));
  // The order matters: each check makes the dereference in the next one valid, from the missing
  // answer through the failed request to the operation's own result.
  if (!answer) return "<no answer>";
  if (!answer->has_value()) return "<request failed: " + answer->error().to_string() + ">";
  if (answer->value().has_value()) return "<succeeded>";
  return answer->value().error().to_string();
}

// Counts messages of every kind, but only those to the manager's own three parties.
std::size_t sent_to_nodes(const ManagerSide& m) {
  std::size_t n = 0;
  for (const auto& party : m.parties) n += m.transport->received(party).size();
  return n;
}

// One row of a table of refusals. The question is kept as a function because the tables are built
// before a test runs, when there is no manager to make a request with. The name becomes part of
// the test's name, so it must be unique in its table and hold only letters, digits and
// underscores.
struct Refusal {
  std::string name;
  std::function<std::string(ManagerSide&)> ask;
  std::string text;
};

// GoogleTest finds this by argument lookup and prints the row's name instead of the object's raw
// bytes.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

// The lookup's text follows "dealer initialization failed" with or without a colon, as each
// operation's error family has it.
std::vector<Refusal> unknown_cluster_cases() {
  // The lookup's part is the same for every row, so the rows differ only in what their operation
  // puts before it. A colon added or dropped in one error family fails just that row.
  const std::string lookup = "cluster lookup failed: cluster not found";
  return {
      {"RetrieveValue", [](ManagerSide& m) { return failure_text(m, retrieve_request(m, action_uuid(1), "s", kUnknown)); },
       "dealer initialization failed: " + lookup},
      {"UpdatePermissions",
       [](ManagerSide& m) {
         return failure_text(m, replace_permissions_request(m, action_uuid(1), vzk_runtime::Permissions{}, kUnknown));
       },
       "dealer initialization failed: " + lookup},
      {"DeleteValues", [](ManagerSide& m) { return failure_text(m, delete_request(m, action_uuid(1), kUnknown)); },
       "dealer initialization failed " + lookup},
      {"RetrievePermissions",
       [](ManagerSide& m) { return failure_text(m, read_permissions_request(m, action_uuid(1), kUnknown)); },
       "dealer initialization failed " + lookup},
      {"StoreProgram",
       [](ManagerSide& m) { return failure_text(m, program_request(m, "p", valid_program(), kUnknown)); },
       "dealer initialization failed " + lookup},
      {"Compute",
       [](ManagerSide& m) { return failure_text(m, compute_request(m, {}, basic_types::ProgramBindings("p"), {}, kUnknown)); },
       "dealer initialization failed " + lookup},
      {"StoreEncryptedBlob",
       [](ManagerSide& m) { return failure_text(m, blob_request(m, blob_shares(m), kUnknown)); },
       "dealer initialization failed: " + lookup},
  };
}

class UnknownCluster : public ::testing::TestWithParam<Refusal> {};

TEST_P(UnknownCluster, AnsweredWithTheLookupsTextAndNothingSent) {
  const Refusal& t = GetParam();
  // Each row gets a manager of its own, so the counts below cannot include another row's messages.
  ManagerSide m;
  EXPECT_EQ(t.ask(m), t.text);
  m.wait_runs_over();
  // Read only after the runs are over, since a message sent late would otherwise be missed and the
  // zero would prove nothing.
  EXPECT_EQ(sent_to_nodes(m), 0u);
  EXPECT_EQ(m.api.actor_runs().live(), 0u);
  // The manager serves on.
  EXPECT_NE(store_two_values(m), Uuid{});
}

INSTANTIATE_TEST_SUITE_P(Table, UnknownCluster, ::testing::ValuesIn(unknown_cluster_cases()),
                         [](const auto& info) { return info.param.name; });

// An addition whose right operand has another underlying type: validation reports one issue.
compiler_backend::ProgramMIR program_with_issue() {
  using namespace compiler_backend;
  ProgramMIR program;
  // Four entries with indices 0 to 3, because the operations below refer to 1, 2 and 3. Three
  // entries would leave the last reference pointing past the end.
  for (std::uint32_t i = 0; i < 4; ++i) program.source_refs.push_back(SourceRef{"main.py", i + 1, i * 10, 3});
  std::vector<compiler_backend::Operation> ops = {
      Addition{OperationId(1), OperationId(2), OperationId(3), ludra_value::LudraType::new_secret_integer(), SourceRefIndex(1)},
      Random{OperationId(2), ludra_value::LudraType::new_secret_integer(), SourceRefIndex(2)},
      Random{OperationId(3), ludra_value::LudraType::new_unsigned_integer(), SourceRefIndex(3)}};
  for (auto& o : ops) {
    // The key is copied out before the operation is moved into the map. Reading the id in the same
    // call as the move could read it from an object already emptied.
    const OperationId key = o.id();
    program.operations.insert_or_assign(key, std::move(o));
  }
  return program;
}

TEST(StoreProgramRequest, AProgramWithIssuesIsRefusedBeforeTheLookup) {
  ManagerSide m;
  // The count is taken once the manager is up and compared afterwards, so lookups made during
  // set-up do not matter.
  const std::size_t lookups = m.discovery->lookups();
  EXPECT_EQ(failure_text(m, program_request(m, "p", program_with_issue())),
            "program is not valid: [\"expected `SecretInteger`, found `UnsignedInteger`\"]");
  EXPECT_EQ(m.discovery->lookups(), lookups);
  EXPECT_EQ(sent_to_nodes(m), 0u);
}

TEST(ComputeRequest, APrimeOutsideTheThreeIsRefusedBeforeTheActor) {
  ManagerSide m;
  const Uuid sophie = action_uuid(0x0e);
  m.discovery->add(FakeClusterDiscovery::cluster(sophie, m.parties, math::EncodedModulo::U64SophiePrime));
  // The cluster is known and the lookup succeeds, so this text comes from the step after it, where
  // the prime is examined. It has no colon after the common prefix, like the other errors of
  // computing.
  EXPECT_EQ(failure_text(m, compute_request(m, two_values(), basic_types::ProgramBindings("p"), {}, sophie)),
            "dealer initialization failed build state machine error");
  m.wait_runs_over();
  EXPECT_EQ(sent_to_nodes(m), 0u);
}

TEST(RetrieveValueRequest, APrimeOutsideTheThreeIsRefusedBeforeTheActor) {
  ManagerSide m;
  const Uuid sophie = action_uuid(0x0e);
  m.discovery->add(FakeClusterDiscovery::cluster(sophie, m.parties, math::EncodedModulo::U64SophiePrime));
  // The same refused prime as for computing, but this operation's error family writes the colon
  // and speaks of the factory.
  EXPECT_EQ(failure_text(m, retrieve_request(m, action_uuid(1), "s", sophie)),
            "dealer initialization failed: build state machine factory error");
  EXPECT_EQ(sent_to_nodes(m), 0u);
}

TEST(StoreEncryptedBlobRequest, AnEmptyShareMapIsRefusedBeforeTheLookup) {
  ManagerSide m;
  const std::size_t lookups = m.discovery->lookups();
  // The text stands without the prefix about dealer initialization, as the share map is checked
  // before that step begins.
  EXPECT_EQ(failure_text(m, blob_request(m, {})), "no secrets provided");
  EXPECT_EQ(m.discovery->lookups(), lookups);
  EXPECT_EQ(sent_to_nodes(m), 0u);
}

// A failed send after the actor exists reaches the caller through the actor. Deleting keeps the
// transport's text; the others name the step only.
std::vector<Refusal> send_failure_cases() {
  // All rows use the default cluster, so lookup and prime pass and the actor is running when the
  // send fails. The ids and the program need not exist on the nodes, because no node ever answers.
  return {
      {"DeleteValues", [](ManagerSide& m) { return failure_text(m, delete_request(m, action_uuid(1))); },
       "scheduling on compute failed transport: failed to send message"},
      {"RetrieveValue", [](ManagerSide& m) { return failure_text(m, retrieve_request(m, action_uuid(1), "s")); },
       "schedule compute node failed"},
      {"RetrievePermissions", [](ManagerSide& m) { return failure_text(m, read_permissions_request(m, action_uuid(1))); },
       "schedule compute node failed"},
      {"StoreProgram", [](ManagerSide& m) { return failure_text(m, program_request(m, "p", valid_program())); },
       "scheduling on compute failed"},
      {"Compute",
       [](ManagerSide& m) { return failure_text(m, compute_request(m, two_values(), basic_types::ProgramBindings("p"))); },
       "schedule compute node failed"},
  };
}

class SendFails : public ::testing::TestWithParam<Refusal> {};

TEST_P(SendFails, TheActorAnswersWithTheSendingCase) {
  const Refusal& t = GetParam();
  ManagerSide m;
  // The nodes that get the schedule stay silent, so that only the failed send answers.
  m.transport->set_mode(m.parties[0], Mode::Silent);
  // One failing party of three is enough to end the whole operation: the schedule has to reach
  // every node.
  m.transport->set_mode(m.parties[1], Mode::Fail);
  m.transport->set_mode(m.parties[2], Mode::Silent);
  EXPECT_EQ(t.ask(m), t.text);
  m.wait_runs_over();
  // The actor must also stop after it has answered. One that stayed to wait for the two silent
  // nodes would still be counted here.
  EXPECT_EQ(m.api.actor_runs().live(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, SendFails, ::testing::ValuesIn(send_failure_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(RequestSchedule, CredentialsWithoutAKeyFailAtSigningThroughTheActor) {
  ManagerSide m;
  auto request = read_permissions_request(m, action_uuid(1));
  // The rest of the request is valid, so the run gets as far as signing the schedule and stops
  // there, before the transport is used.
  request.user_credentials = vzk_runtime::UserCredentials();
  EXPECT_EQ(failure_text(m, std::move(request)), "dealer authentication error: password authentication not supported");
  m.wait_runs_over();
  EXPECT_EQ(sent_to_nodes(m), 0u);
}

}  // namespace request_failures_test

namespace request_failures_test {

// A transport whose every send faults, ending the task that called it.
class FaultingTransport final : public vzk_runtime::services::transport::TransportService {
 public:
  platform::Awaitable<vzk_runtime::services::transport::SendResult> send_many(std::vector<Delivery>) override {
    throw std::runtime_error("transport fault");
    // Never reached, but co_return is what makes this function a coroutine. The fault is then kept
    // in the awaitable and raised in the task that awaits it. Without this line it would be thrown
    // straight out of the call.
    co_return vzk_runtime::services::transport::SendResult{};
  }
  // Both ways of sending fault, so the test does not depend on which of them the actor uses.
  platform::Awaitable<vzk_runtime::services::transport::SendResult> send_one(PartyId, const TransportMessage&) override {
    throw std::runtime_error("transport fault");
    co_return vzk_runtime::services::transport::SendResult{};
  }
};

// The proof's actor ends at its start's fault, never answering: the wait ends with the fixed text.
TEST(ProveSecretExistsRequest, AnActorGoneWithoutAnAnswerEndsTheWait) {
  ManagerSide m;
  // Only the transport is replaced. The manager's own count of actor runs is shared, which lets
  // wait_runs_over below cover this actor as well.
  client::dealer::api::ProveSecretExistsApi prove(std::make_shared<FaultingTransport>(), m.api.actor_runs());
  messages::ScheduleProveSecretExists request;
  request.tx_hash = "0xfeed";
  request.node = m.parties[1];
  // The test picks the action id itself, so it can look up the same entry in the registry
  // afterwards.
  auto proof = run_within(m.rt, prove.schedule(action_uuid(0x51), std::move(request)));
  ASSERT_TRUE(proof && !proof->has_value());
  EXPECT_EQ(vzk_runtime::to_string(proof->error()), "failed to prove secret exists: failed to wait for response");
  m.wait_runs_over();
  // The registry's watcher drops the entry once it sees the actor stopped.
  EXPECT_TRUE(eventually([&] { return !prove.registry().lookup(action_uuid(0x51)).has_value(); }));
}

// A pool-status question the leader's transport refuses ends at once with the transport's text,
// not at the actor's time-out.
TEST(PoolStatusRequest, AnUnreachableLeaderEndsTheQueryAtOnce) {
  ManagerSide m;
  // The first party is the leader, the only one this question goes to, so the other two need no
  // special mode.
  m.transport->set_mode(m.parties[0], Mode::Fail);
  messages::ScheduleQueryPoolStatus request;
  request.cluster_id = kCluster;
  auto answer = m.ask(std::move(request));
  ASSERT_TRUE(answer && answer->has_value());
  ASSERT_FALSE(answer->value().has_value());
  // The transport's own text is kept here behind a general prefix, unlike most schedules above,
  // which name only the step that failed.
  EXPECT_EQ(vzk_runtime::to_string(answer->value().error()), "unknown error: transport: failed to send message");
  // The actor left behind ends at its own time-out.
  EXPECT_TRUE(m.advance_until([&] { return m.api.actor_runs().live() == 0; }));
}

}  // namespace request_failures_test
