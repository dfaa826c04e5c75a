// The store and update dealers end to end against three simulated nodes: every message goes
// through the message codec, the nodes check the client's signatures and keep what it deals them.

#include <algorithm>
#include <string>
#include <vector>

#include <boost/uuid/uuid_io.hpp>
#include <gtest/gtest.h>

#include "node_cluster_fixture.h"
#include "testing/capturing_recorder.h"

namespace value_dealer_nodes_test {

using namespace client_test;
using ludra_value::ClearValue;
using ludra_value::LudraInt;
using ludra_value::LudraType;
using testing::node_sim::Mode;

client::sm::Values dealt_values() {
  auto non_zero = [](std::int64_t v) { return ludra_value::new_secret_non_zero_integer(LudraInt(v)).value(); };
  client::sm::Values values;
  values.emplace("secret", ClearValue::new_secret_integer(LudraInt(std::int64_t{-42})));
  values.emplace("non zero", non_zero(9));
  std::vector<std::uint8_t> blob(40);
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<std::uint8_t>(7 * i + 3);
  values.emplace("blob", ClearValue::new_secret_blob(std::move(blob)));
  values.emplace("public", ClearValue::new_integer(LudraInt(std::int64_t{1234})));
  values.emplace("array",
                 ClearValue::new_array(LudraType::new_secret_non_zero_integer(), {non_zero(-3), non_zero(4), non_zero(5)})
                     .value());
  return values;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes id_bytes(const Uuid& id) { return Bytes(id.begin(), id.end()); }

// How many of the messages the party received have exactly these codec bytes. The schedule reaches
// a node that does not answer concurrently with what the dealer sends, so order is not checked.
template <math::SafePrime P>
std::size_t times_received(const NodeCluster<P>& c, const PartyId& party, const Bytes& bytes) {
  return std::ranges::count(c.transport->received(party), bytes);
}

template <class D, math::SafePrime Prime>
struct Case {
  using Dealer = D;
  using P = Prime;
};

template <class C>
class DealingToNodes : public ::testing::Test {};

using Cases = ::testing::Types<Case<StoreValueDealer, math::U64SafePrime>, Case<StoreValueDealer, math::U256SafePrime>,
                               Case<UpdateValueDealer, math::U64SafePrime>, Case<UpdateValueDealer, math::U256SafePrime>>;
struct CaseNames {
  template <class C>
  static std::string GetName(int) {
    const bool store = std::is_same_v<typename C::Dealer, StoreValueDealer>;
    return std::string(store ? "Store" : "Update") + std::string(math::to_string(C::P::tag));
  }
};
TYPED_TEST_SUITE(DealingToNodes, Cases, CaseNames);

// The caller gets the nodes' answer; each node got one signed message of values, its own: they
// rebuild to the clear values only when each node's form stands at its own party.
TYPED_TEST(DealingToNodes, EveryNodeKeepsItsOwnValuesWhichRebuildToTheInput) {
  using Dealer = typename TypeParam::Dealer;
  using P = typename TypeParam::P;
  using ComputeMessage = typename Operation<Dealer>::ComputeMessage;
  NodeCluster<P> c;
  const Uuid id = action_uuid(0x2);
  const auto values = dealt_values();
  auto reply = c.template spawn<Dealer>(id, values);
  c.template schedule<Dealer>(id, values);

  auto answer = c.answer(std::move(reply));
  ASSERT_TRUE(answer.has_value()) << "no answer";
  ASSERT_TRUE(answer->has_value()) << answer->error().to_string();
  EXPECT_EQ(answer->value(), id);

  std::vector<std::pair<PartyId, vzk_sm::EncodedValues>> forms;
  const auto& key = c.key_pair.public_key().as_bytes();
  for (const auto& node : c.nodes) {
    SCOPED_TRACE(to_string(node->party()));
    EXPECT_TRUE(node->refusals().empty());
    EXPECT_TRUE(node->client_errors(id).empty());
    const auto messages = c.template compute_messages<Dealer>(node->party(), id);
    ASSERT_EQ(messages.size(), 1u) << "one message of values per node, nothing else";
    const auto* signed_values = messages[0].template get_if<ComputeMessage::StateMachine>();
    ASSERT_NE(signed_values, nullptr);
    EXPECT_TRUE(vzk_runtime::verify_authentication_message(*signed_values).has_value());
    EXPECT_EQ(signed_values->public_key, Bytes(key.begin(), key.end()));
    auto kept = node->set_values(id);
    ASSERT_TRUE(kept.has_value()) << "the node did not accept its values";
    forms.emplace_back(node->party(), std::move(*kept));
  }
  ASSERT_EQ(forms.size(), 3u);
  EXPECT_NE(forms[0].second, forms[1].second);
  EXPECT_NE(forms[1].second, forms[2].second);

  auto rebuilt = testing::node_sim::rebuild_values(P::tag, 1, forms);
  ASSERT_TRUE(rebuilt) << rebuilt.error().to_string();
  ASSERT_EQ(rebuilt->size(), values.size());
  for (const auto& [name, value] : values) EXPECT_EQ(rebuilt->at(name), value) << name;
  // The same forms with two nodes' places swapped rebuild to something else.
  std::swap(forms[0].first, forms[1].first);
  auto swapped = testing::node_sim::rebuild_values(P::tag, 1, forms);
  EXPECT_TRUE(!swapped || !swapped->contains("secret") || swapped->at("secret") != values.at("secret"));

  EXPECT_TRUE(eventually([&] { return !c.template registered<Dealer>(id); }));
}

struct FailureCase {
  std::string name;
  std::uint8_t operation;  // the compute manager's case of the operation
  std::uint8_t timed_out;  // the operation error's case of the time-out
};

template <class Dealer>
FailureCase failure_case();
template <>
FailureCase failure_case<StoreValueDealer>() {
  return {"StoreValueDealer", 0x00, 0x10};
}
template <>
FailureCase failure_case<UpdateValueDealer>() {
  return {"UpdateValueDealer", 0x05, 0x11};
}

template <class C>
class FailingNodes : public ::testing::Test {};
using FailureTypes = ::testing::Types<Case<StoreValueDealer, math::U64SafePrime>, Case<UpdateValueDealer, math::U64SafePrime>>;
TYPED_TEST_SUITE(FailingNodes, FailureTypes, CaseNames);

// The action's failure as every node receives it: "dealer unexpected error: adding shares".
Bytes adding_shares_report(const FailureCase& t, const Uuid& id) {
  return cat({{0x00, 0x03, t.operation, 0x10},
              id_bytes(id),
              {0x01, 0x01, 0x05, 0x0d, 0x61, 0x64, 0x64, 0x69, 0x6e, 0x67, 0x20, 0x73, 0x68, 0x61, 0x72, 0x65, 0x73}});
}

// One node sends its shares twice, the second time other shares, while the others have not
// answered: the action fails for the caller and every node is told why.
TYPED_TEST(FailingNodes, ASecondShareMessageFailsTheAction) {
  using Dealer = typename TypeParam::Dealer;
  const FailureCase t = failure_case<Dealer>();
  NodeCluster<typename TypeParam::P> c;
  const Uuid id = action_uuid(0x3);
  const auto values = dealt_values();
  c.nodes[0]->repeat_blinding_factors(true);
  c.nodes[0]->conflict_blinding_factors(true);
  c.transport->set_mode(c.parties[1], Mode::Silent);
  c.transport->set_mode(c.parties[2], Mode::Silent);
  auto reply = c.template spawn<Dealer>(id, values);
  c.template schedule<Dealer>(id, values);

  auto answer = c.answer(std::move(reply));
  ASSERT_TRUE(answer && !answer->has_value());
  EXPECT_EQ(answer->error().to_string(), "dealer unexpected error: adding shares");
  const Bytes expected = adding_shares_report(t, id);
  for (const auto& party : c.parties) {
    EXPECT_TRUE(eventually([&] { return times_received(c, party, expected) == 1; })) << to_string(party);
    EXPECT_EQ(c.template compute_messages<Dealer>(party, id).size(), 1u) << "no values, only the failure";
  }
  EXPECT_TRUE(eventually([&] {
    return c.nodes[0]->client_errors(id) == std::vector<std::string>{"dealer unexpected error: adding shares"};
  }));
  EXPECT_TRUE(eventually([&] { return !c.template registered<Dealer>(id); }));
}

// A node whose transport sends its shares twice, the same both times: the copy is ignored, and
// the operation succeeds with its id, each node holding its values.
TYPED_TEST(FailingNodes, ARepeatedShareMessageIsIgnored) {
  using Dealer = typename TypeParam::Dealer;
  testing::support::ScopedCapture capture(platform::tracing::Level::Warn);
  NodeCluster<typename TypeParam::P> c;
  const Uuid id = action_uuid(0x4);
  const auto values = dealt_values();
  c.nodes[0]->repeat_blinding_factors(true);
  c.nodes[2]->repeat_blinding_factors(true);
  auto reply = c.template spawn<Dealer>(id, values);
  c.template schedule<Dealer>(id, values);

  auto answer = c.answer(std::move(reply));
  ASSERT_TRUE(answer && answer->has_value()) << (answer ? answer->error().to_string() : "no answer");
  EXPECT_EQ(answer->value(), id);
  for (const auto& node : c.nodes) {
    EXPECT_TRUE(node->client_errors(id).empty());
    EXPECT_TRUE(node->set_values(id).has_value()) << to_string(node->party());
    EXPECT_EQ(c.template compute_messages<Dealer>(node->party(), id).size(), 1u) << "dealt once";
  }
  for (const auto& e : capture->events(platform::tracing::Level::Warn)) {
    EXPECT_FALSE(e.message.starts_with("Failed to handle ")) << e.message;
  }
  EXPECT_TRUE(eventually([&] { return !c.template registered<Dealer>(id); }));
}

// Two nodes' conflicting messages: the action has one outcome, so each node is told of it once
// and the caller answered once.
TYPED_TEST(FailingNodes, TwoFailuresAreReportedOnce) {
  using Dealer = typename TypeParam::Dealer;
  const FailureCase t = failure_case<Dealer>();
  testing::support::ScopedCapture capture(platform::tracing::Level::Warn);
  NodeCluster<typename TypeParam::P> c;
  const Uuid id = action_uuid(0x5);
  const auto values = dealt_values();
  for (int i : {0, 1}) {
    c.nodes[i]->repeat_blinding_factors(true);
    c.nodes[i]->conflict_blinding_factors(true);
  }
  c.transport->set_mode(c.parties[2], Mode::Silent);
  auto reply = c.template spawn<Dealer>(id, values);
  c.template schedule<Dealer>(id, values);
  auto answer = c.answer(std::move(reply));
  ASSERT_TRUE(answer && !answer->has_value());
  EXPECT_EQ(answer->error().to_string(), "dealer unexpected error: adding shares");
  const Bytes expected = adding_shares_report(t, id);
  EXPECT_TRUE(eventually([&] { return !c.template registered<Dealer>(id); }));
  c.wait_runs_over();
  for (const auto& party : c.parties) EXPECT_EQ(times_received(c, party, expected), 1u) << to_string(party);
}

}  // namespace value_dealer_nodes_test
