// The dealer manager end to end over three simulated nodes: store and update requests scheduled in
// two phases, the signed schedule the nodes get, and the bad inputs each answered once while the
// manager keeps serving.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "encoding/serialize.h"
#include "manager_fixture.h"
#include "testing/schedule_readers.h"
#include "vzk_runtime/authentication_message.h"

namespace dealer_manager_test {

using namespace manager_test;
using platform::tracing::Level;

// The signed schedules of one case that reached each node.
template <class Schedule>
std::vector<vzk_runtime::AuthenticationMessage<Schedule>> signed_schedules(
    const ManagerSide& m, const PartyId& party, vzk_runtime::ComputeManagerMessage::Case which) {
  std::vector<vzk_runtime::AuthenticationMessage<Schedule>> out;
  for (const auto& message : m.compute_received(party)) {
    if (message.tag() != which) continue;
    out.push_back(std::get<vzk_runtime::AuthenticationMessage<Schedule>>(message.cases()));
  }
  return out;
}

TEST(DealerManagerStore, NodesStoreTheValuesAndTheCallerGetsTheirId) {
  ManagerSide m;
  vzk_runtime::PaymentReceipt receipt;
  receipt.transaction_hash = "0xfeed";
  auto request = m.store_request(two_values());
  request.receipt = receipt;
  auto answer = m.ask(request);
  ASSERT_TRUE(answer && answer->has_value()) << (answer ? answer->error().to_string() : "no answer");
  ASSERT_TRUE(answer->value().has_value()) << answer->value().error().to_string();
  const Uuid store_id = *answer->value();
  m.wait_runs_over();

  const auto schedules0 = signed_schedules<vzk_runtime::ScheduleStoreValue>(
      m, m.parties[0], vzk_runtime::ComputeManagerMessage::ScheduleStoreValue);
  ASSERT_EQ(schedules0.size(), 1u);
  for (const auto& party : m.parties) {
    // One signed message for all: the same bytes, signature and timestamp at every node.
    EXPECT_EQ(signed_schedules<vzk_runtime::ScheduleStoreValue>(m, party,
                                                                 vzk_runtime::ComputeManagerMessage::ScheduleStoreValue),
              schedules0);
  }
  auto verified = vzk_runtime::verify_authentication_message(schedules0.front());
  ASSERT_TRUE(verified);
  const auto& sent = verified->request.message;
  EXPECT_EQ(sent.receipt, receipt);
  EXPECT_EQ(encoding::serialize<encoding::ConfigC>(sent.permissions).value(),
            encoding::serialize<encoding::ConfigC>(vzk_runtime::Permissions::default_for_user(m.user_id())).value());
  EXPECT_EQ(sent.inputs.size(), 2u);
  EXPECT_EQ(sent.inputs.at("secret"), two_values().at("secret").to_type());
  for (const auto& node : m.nodes) {
    EXPECT_TRUE(node->refusals().empty());
    EXPECT_TRUE(node->holds_values(store_id));
  }
  // The action id is the store id the nodes report.
  EXPECT_EQ(sent.action_id, store_id);
}

TEST(DealerManagerUpdate, NodesTakeTheNewValuesUnderTheStoreId) {
  ManagerSide m;
  auto stored = m.ask(m.store_request(two_values()));
  ASSERT_TRUE(stored && stored->has_value() && stored->value().has_value());
  const Uuid store_id = *stored->value();

  auto updated = m.ask(m.update_request(store_id, two_values()));
  ASSERT_TRUE(updated && updated->has_value());
  ASSERT_TRUE(updated->value().has_value()) << updated->value().error().to_string();
  EXPECT_NE(*updated->value(), store_id) << "the update is an operation of its own";
  m.wait_runs_over();

  for (const auto& party : m.parties) {
    auto schedules = signed_schedules<vzk_runtime::ScheduleUpdateValue>(
        m, party, vzk_runtime::ComputeManagerMessage::ScheduleUpdateValue);
    ASSERT_EQ(schedules.size(), 1u);
    auto verified = vzk_runtime::verify_authentication_message(schedules.front());
    ASSERT_TRUE(verified);
    EXPECT_EQ(verified->request.message.store_id, store_id);
    EXPECT_EQ(verified->request.message.action_id, *updated->value());
  }
  for (const auto& node : m.nodes) EXPECT_TRUE(node->refusals().empty());
}

// Each bad input is answered once with its text; no actor is left in the registry and the next
// request is served.
struct BadInput {
  std::string name;
  std::function<void(ManagerSide&)> arrange;
  std::function<ScheduleStoreValue(ManagerSide&)> request;
  std::string text;
  std::string warning;  // a part of the one warning the failure leaves, where there is one
};

std::vector<BadInput> bad_inputs() {
  const Uuid unknown = action_uuid(0x0d);
  const Uuid sophie = action_uuid(0x0e);
  return {
      {"NoValues", [](ManagerSide&) {}, [](ManagerSide& m) { return m.store_request({}); }, "no secrets provided", ""},
      {"UnknownCluster", [](ManagerSide&) {},
       [unknown](ManagerSide& m) { return m.store_request(two_values(), unknown); },
       "dealer initialization failed: cluster lookup failed: cluster not found",
       "Failed to fetch discovery result: cluster lookup failed: cluster not found"},
      {"PrimeNotSafe",
       [sophie](ManagerSide& m) {
         m.discovery->add(FakeClusterDiscovery::cluster(sophie, m.parties, math::EncodedModulo::U64SophiePrime));
       },
       [sophie](ManagerSide& m) { return m.store_request(two_values(), sophie); },
       "dealer initialization failed: build state machine factory error", "not a safe prime"},
      {"NoKeyPair", [](ManagerSide&) {},
       [](ManagerSide& m) {
         auto r = m.store_request(two_values());
         r.user_credentials = vzk_runtime::UserCredentials();
         return r;
       },
       "dealer authentication error: password authentication not supported", ""},
      {"SendFails", [](ManagerSide& m) { m.transport->set_mode(m.parties[1], Mode::Fail); },
       [](ManagerSide& m) { return m.store_request(two_values()); }, "schedule compute node failed", ""},
  };
}

// Test lists show the case by its name, not by its bytes, so that its name stays the same.
inline void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }
class DealerManagerBadInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(DealerManagerBadInput, AnsweredOnceAndTheManagerServesOn) {
  const BadInput& t = GetParam();
  testing::support::ScopedCapture capture(Level::Warn);
  ManagerSide m;
  t.arrange(m);
  auto answer = m.ask(t.request(m));
  ASSERT_TRUE(answer && answer->has_value()) << (answer ? answer->error().to_string() : "no answer");
  ASSERT_FALSE(answer->value().has_value());
  EXPECT_EQ(answer->value().error().to_string(), t.text);
  m.wait_runs_over();
  EXPECT_EQ(m.api.actor_runs().live(), 0u);

  if (!t.warning.empty()) {
    std::size_t warned = 0;
    for (const auto& e : capture->events(Level::Warn)) warned += e.message.find(t.warning) != std::string::npos;
    EXPECT_EQ(warned, 1u);
    // The caller sees only the prepared error; the cause is in the warning alone.
    if (t.warning == "not a safe prime") {
      EXPECT_EQ(t.text.find(t.warning), std::string::npos);
    }
  }
  // The manager was not ended by the failure.
  m.transport->set_mode(m.parties[1], Mode::Ok);
  auto next = m.ask(m.store_request(two_values()));
  ASSERT_TRUE(next && next->has_value());
  EXPECT_TRUE(next->value().has_value()) << next->value().error().to_string();
}

INSTANTIATE_TEST_SUITE_P(Table, DealerManagerBadInput, ::testing::ValuesIn(bad_inputs()),
                         [](const auto& info) { return info.param.name; });

// An action id already registered is refused without a second actor; the first actor keeps the
// caller's reply, and with nodes that never answer it ends that wait with `TimedOut`.
TEST(DealerManagerStore, AnActionIdAlreadySpawnedIsRefused) {
  ManagerSide m;
  const Uuid id = action_uuid(0x21);
  for (const auto& party : m.parties) m.transport->set_mode(party, Mode::Silent);
  auto [tx1, rx1] = platform::oneshot::channel<ScheduleStoreValue::Response>();
  auto [tx2, rx2] = platform::oneshot::channel<ScheduleStoreValue::Response>();
  using Reply = actask::Reply<ScheduleStoreValue::Response>;
  auto first = run_within(m.rt, m.api.store_value().schedule(id, m.store_request(two_values()),
                                                             Reply(std::move(tx1), "first", actask::CallerLocation::current())));
  ASSERT_TRUE(first && first->has_value());
  auto second = run_within(m.rt, m.api.store_value().schedule(id, m.store_request(two_values()),
                                                              Reply(std::move(tx2), "second", actask::CallerLocation::current())));
  ASSERT_TRUE(second && !second->has_value());
  EXPECT_EQ(second->error().to_string(), "dealer initialization failed: already spawned");
  auto refused = rx2.try_recv();
  ASSERT_TRUE(refused.has_value()) << "the refusal answers at once";
  EXPECT_EQ(refused->error().to_string(), "dealer initialization failed: already spawned");
  EXPECT_TRUE(m.api.store_value().registry().lookup(id).has_value());

  std::optional<ScheduleStoreValue::Response> late;
  ASSERT_TRUE(m.advance_until([&] {
    if (!late) late = rx1.try_recv();
    return late.has_value();
  }));
  ASSERT_FALSE(late->has_value());
  EXPECT_EQ(late->error().to_string(), "timed out");
}

// The time-outs handed to the request objects are those their actors run with.
TEST(DealerManagerStore, ScaledTimeoutsReachTheActors) {
  ManagerSide m(4000, client::OperationTimeouts{}.scaled_down(20));
  for (const auto& party : m.parties) m.transport->set_mode(party, Mode::Silent);
  auto answer = m.start(m.store_request(two_values()));
  // Time moves only once every node has its copy, so the actor's idle time counts from zero.
  const auto limit = std::chrono::steady_clock::now() + kBound;
  const auto all_sent = [&] {
    return std::ranges::all_of(m.parties, [&](const PartyId& p) { return !m.transport->received(p).empty(); });
  };
  while (!all_sent()) ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the store never reached every node";
  // 60 s divided by 20: nothing is answered before 3 s of virtual time, and the answer comes
  // without time passing beyond 20 s (unscaled it would wait for 60 s). The steps past 3 s are
  // loose: the actor may take its nodes' acknowledgements a few steps late.
  const auto ready = [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
  const auto step = [&](std::chrono::milliseconds by) {
    if (std::chrono::steady_clock::now() > limit) return false;
    if (m.clock->wait_for_sleepers(1, std::chrono::milliseconds(20))) m.clock->advance(by);
    return true;
  };
  while (m.clock->elapsed() < std::chrono::milliseconds(2900)) {
    ASSERT_TRUE(step(std::chrono::milliseconds(100))) << "virtual time stalled";
  }
  EXPECT_FALSE(ready()) << "answered before the scaled time-out";
  while (!ready() && m.clock->elapsed() < std::chrono::seconds(20)) {
    ASSERT_TRUE(step(std::chrono::milliseconds(250))) << "virtual time stalled";
  }
  ASSERT_EQ(answer.wait_for(kBound), std::future_status::ready);
  auto got = answer.get();
  ASSERT_TRUE(got.has_value());
  ASSERT_FALSE(got->has_value());
  EXPECT_EQ(got->error().to_string(), "timed out");
}

TEST(DealerManagerStore, SilentNodesEndInTimedOut) {
  ManagerSide m;
  for (const auto& party : m.parties) m.transport->set_mode(party, Mode::Silent);
  auto answer = m.start(m.store_request(two_values()));
  ASSERT_TRUE(m.advance_until([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  auto got = answer.get();
  ASSERT_TRUE(got.has_value());
  ASSERT_FALSE(got->has_value());
  EXPECT_EQ(got->error().to_string(), "timed out");
}

}  // namespace dealer_manager_test
