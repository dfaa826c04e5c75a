/*
 * Runs the compute dealer against simulated nodes, once to success and once to failure. In the
 * first test the nodes are scheduled and send their blinding factor shares themselves; the dealer
 * collects them, sends each node its particles and then answers the caller. In the second the
 * nodes are never scheduled, and the test delivers the shares by hand to control their sender,
 * order and repetition. Both tests follow the dealer through captured log events and end by
 * waiting for its entry to leave the registry.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "node_cluster.h"
#include "testing/capturing_recorder.h"

namespace compute_dealer_test {

using namespace client_test;
using client::dealer::ComputeDealer;
using ludra_value::ClearValue;
using ludra_value::LudraInt;
using ludra_value::LudraType;
using platform::tracing::Level;
using vzk_runtime::ComputeComputeMessage;
using vzk_runtime::ComputeComputeStateMachineAuthenticatedMessage;
using vzk_runtime::ComputeManagerMessage;

// Covers a plain secret integer, a non-zero one and an array of non-zero ones. The array counts as
// one value, so the set has three entries.
client::sm::Values inputs() {
  auto non_zero = [](std::int64_t v) { return ludra_value::new_secret_non_zero_integer(LudraInt(v)).value(); };
  client::sm::Values values;
  values.emplace("a", ClearValue::new_secret_integer(LudraInt(std::int64_t{-8})));
  values.emplace("b", non_zero(3));
  values.emplace("c", ClearValue::new_array(LudraType::new_secret_non_zero_integer(), {non_zero(1), non_zero(2)}).value());
  return values;
}

// Carries each input's name and type but not its value: for "a" the nodes learn that it is a
// secret integer, not that it is -8.
vzk_runtime::ScheduleCompute schedule_of(const Uuid& id, const client::sm::Values& values) {
  vzk_runtime::ScheduleCompute request;
  request.action_id = id;
  for (const auto& [name, value] : values) request.inputs.emplace(name, value.to_type());
  return request;
}

// Registers the dealer under the id and returns the caller's end of the reply. The lambda refers
// to this function's parameters and moves the values out, so it may run just once and only while
// this call lasts.
platform::oneshot::Receiver<ComputeDealer::Answer> spawn_compute(DealerCluster<>& c, Uuid id, client::sm::Values values) {
  return c.spawn<ComputeDealer, ComputeDealer::Answer>(c.registries.compute, id, [&](auto config, auto r) {
    return ComputeDealer(id, std::move(config), std::move(r), std::move(values), c.factory, c.creds);
  });
}

// Each node's particles reach it alone, signed for it; every node keeps them and the caller gets
// the last node's success.
TEST(ComputeDealer, EachNodeGetsItsOwnSignedParticles) {
  DealerCluster<> c;
  testing::support::ScopedCapture capture(Level::Info);
  const Uuid id = action_uuid(1);
  const auto values = inputs();
  // The dealer is spawned before the nodes are scheduled, so their shares find it already
  // registered.
  auto reply = spawn_compute(c, id, values);
  c.schedule(schedule_of(id, values));
  auto answer = c.answer(std::move(reply));
  ASSERT_TRUE(answer && answer->has_value()) << (answer ? answer->error().to_string() : "no answer");
  EXPECT_EQ(answer->value(), id);
  std::vector<std::vector<std::uint8_t>> tokens;
  for (std::size_t i = 0; i < c.parties.size(); ++i) {
    auto kept = c.nodes[i]->set_values(id);
    ASSERT_TRUE(kept.has_value());
    // Compares the number of named values, three here, with the array "c" counted once.
    EXPECT_EQ(kept->size(), values.size());
    EXPECT_TRUE(c.nodes[i]->refusals().empty());
    int particles = 0;
    // The transport keeps everything a node was sent. Each step below yields null for another kind
    // of message, so the schedule and other traffic are skipped and only the particles are
    // counted.
    for (const auto& bytes : c.transport->received(c.parties[i])) {
      auto message = decode_transport(bytes);
      ASSERT_TRUE(message.has_value());
      const auto* compute = message->compute();
      const auto* action = compute ? compute->get_if<ComputeManagerMessage::Compute>() : nullptr;
      const auto* step = action ? action->message.get_if<ComputeComputeMessage::StateMachine>() : nullptr;
      const auto* signed_values = step ? step->get_if<ComputeComputeStateMachineAuthenticatedMessage::SetParticles>() : nullptr;
      if (!signed_values) continue;
      ++particles;
      tokens.push_back(signed_values->authentication_token);
    }
    EXPECT_EQ(particles, 1);
  }
  ASSERT_EQ(tokens.size(), 3u);
  // Equal tokens would mean that two nodes had been sent the same signed content.
  EXPECT_NE(tokens[0], tokens[1]);
  EXPECT_NE(tokens[1], tokens[2]);
  int waiting = 0;
  // Each match adds one. Of three nodes, the first two to send shares leave the dealer waiting and
  // the third completes the set, hence 2.
  for (const auto& e : capture->events(Level::Info)) waiting += e.message == "The node is still waiting more blinding factors shares";
  EXPECT_EQ(waiting, 2);
  // The entry goes away on its own time after the answer, so this polls instead of looking once.
  EXPECT_TRUE(eventually([&] { return !c.registries.compute.lookup(id).has_value(); }));
}

// Shares from outside the action are dropped; a node's second shares fail the action for the
// caller and every node.
TEST(ComputeDealer, ASecondShareMessageFromOneNodeFailsTheAction) {
  DealerCluster<> c;
  testing::support::ScopedCapture capture(Level::Info);
  const Uuid id = action_uuid(2);
  const auto values = inputs();
  auto reply = spawn_compute(c, id, values);
  // Made with the dealer's own secret sharer; each entry pairs a node with the shares it would
  // send.
  auto shares = node_shares<math::U64SafePrime>(*c.factory.secret_sharer(), values, 4);
  auto deliver = [&](const PartyId& from, const vzk_sm::EncodedBlindingFactorShares& s) {
    using Message = vzk_runtime::ComputeDealerMessage;
    run_within(c.rt, c.transport->deliver_to_client(
                         from, TransportMessage(vzk_runtime::DealerManagerMessage::action(
                                   id, Message::make<Message::StateMachine>(
                                           vzk_sm::sm::compute::dealer::ComputeDealerStateMachineMessage::set_party_shares(s))))));
  };
  // Sends node 0's genuine shares, so the sender is the only thing wrong with the message.
  const PartyId outsider = PartyId::from_u64(77);
  deliver(outsider, shares[0].second);
  // Waiting for the warning proves that the message was handled before the next one is sent.
  ASSERT_TRUE(eventually([&] {
    for (const auto& e : capture->events(Level::Warn)) {
      if (e.message == "Received message from unexpected party " + to_string(outsider)) return true;
    }
    return false;
  }));
  deliver(shares[0].first, shares[0].second);
  // A copy of the message already taken is only logged; other shares from the same node fail.
  deliver(shares[0].first, shares[0].second);
  ASSERT_TRUE(eventually([&] {
    for (const auto& e : capture->events(Level::Warn)) {
      if (e.message.ends_with("ignores a repeated state-machine message from " + to_string(shares[0].first))) return true;
    }
    return false;
  }));
  // Neither the outsider's shares nor the repeated copy may have ended the action. Looking now is
  // meaningful because both warnings have already been seen.
  EXPECT_FALSE(reply.try_recv().has_value());
  // Same sender but node 1's shares, so this is not a copy of the earlier message and reaches the
  // dealer as a second set.
  deliver(shares[0].first, shares[1].second);
  auto answer = c.answer(std::move(reply));
  ASSERT_TRUE(answer && !answer->has_value());
  EXPECT_EQ(answer->error().to_string(), "dealer unexpected error: adding shares");
  // No node was scheduled or sent particles here, so the one message each receives belongs to the
  // failure.
  for (const auto& node : c.parties) {
    EXPECT_TRUE(eventually([&] { return c.transport->received(node).size() == 1; }));
  }
  EXPECT_TRUE(eventually([&] { return !c.registries.compute.lookup(id).has_value(); }));
}

}  // namespace compute_dealer_test
