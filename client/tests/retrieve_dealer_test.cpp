/*
 * Drives RetrieveDealer actors through a simulated cluster of nodes and checks what their callers
 * get back. The store-backed tests save the sample values first, spawn an actor under a fresh
 * action id, issue the schedule naming the stored value, and then wait on the oneshot receiver.
 * The remaining two skip the store and the schedule and hand messages straight to the client. A
 * DealerCluster holds the registries, transport and credentials that these steps share, so a test
 * bends one run by changing c.creds or a transport mode between steps.
 */
#include <string>
#include <vector>

#include <boost/uuid/uuid_io.hpp>
#include <gtest/gtest.h>

#include "node_cluster.h"
#include "testing/capturing_recorder.h"

namespace retrieve_dealer_test {

using namespace client_test;
using client::dealer::RetrieveDealer;
using ludra_value::ClearValue;
using ludra_value::LudraInt;
using ludra_value::LudraType;
using platform::tracing::Level;
using vzk_runtime::RetrieveValueDealerMessage;
using vzk_runtime::RetrieveValueError;
using Answer = RetrieveDealer::Answer;
using Part = vzk_sm::sm::retrieve::dealer::RetrieveDealerStateMachineMessage;
using testing::node_sim::Mode;

// One entry for each kind under test: secret integer, secret non-zero integer, blob, public
// integer and array. The keys are also the names a retrieve asks for, and other tests use "secret"
// and "array" literally, so renaming an entry breaks them. The blob has a zero byte in its middle,
// so cutting it at a zero would show as a mismatch.
client::sm::Values sample_values() {
  auto non_zero = [](std::int64_t v) { return ludra_value::new_secret_non_zero_integer(LudraInt(v)).value(); };
  client::sm::Values values;
  values.emplace("secret", ClearValue::new_secret_integer(LudraInt(std::int64_t{-42})));
  values.emplace("non zero", non_zero(9));
  values.emplace("blob", ClearValue::new_secret_blob({1, 2, 3, 250, 0, 77}));
  values.emplace("public", ClearValue::new_integer(LudraInt(std::int64_t{7})));
  values.emplace("array",
                 ClearValue::new_array(LudraType::new_secret_non_zero_integer(), {non_zero(-3), non_zero(4), non_zero(5)})
                     .value());
  return values;
}

// Compares the whole message, not a part of it, so callers must build the exact text. The events
// are fetched anew on each call, which lets it be polled inside eventually.
bool logged(testing::support::ScopedCapture& capture, Level level, const std::string& text) {
  for (const auto& e : capture->events(level)) {
    if (e.message == text) return true;
  }
  return false;
}

template <class P>
platform::oneshot::Receiver<Answer> spawn_retrieve(DealerCluster<P>& c, Uuid id) {
  // The lambda refers to id, a parameter of this function, so it has to run before the function
  // returns.
  return c.template spawn<RetrieveDealer, Answer>(c.registries.retrieve, id, [&](auto config, auto reply) {
    return RetrieveDealer(id, std::move(config), c.factory, std::move(reply));
  });
}

// Stores the whole map once and retrieves each entry by name from that same store id, with a new
// actor per entry.
template <class P>
void store_then_retrieve_each_kind() {
  DealerCluster<P> c;
  const auto values = sample_values();
  const Uuid store_id = c.store(action_uuid(1), values);
  std::uint8_t seed = 10;
  for (const auto& [name, value] : values) {
    SCOPED_TRACE(name);
    // The five values take ids 11 to 15, clear of the id 1 used by the store.
    const Uuid id = action_uuid(++seed);
    auto reply = spawn_retrieve(c, id);
    c.schedule(vzk_runtime::ScheduleRetrieveValue{id, store_id, name, {}});
    auto answer = c.answer(std::move(reply));
    // The reply is an optional around a result, so both layers are checked. The text after << is
    // evaluated only on failure, which is why error() is reached only when there is an error to
    // read.
    ASSERT_TRUE(answer && answer->has_value()) << (answer ? answer->error().to_string() : "no answer");
    EXPECT_EQ(answer->value().first, id);
    EXPECT_EQ(answer->value().second, value);
    // The answer may arrive before the actor has left the registry, so its leaving is polled for.
    EXPECT_TRUE(eventually([&] { return !c.registries.retrieve.lookup(id).has_value(); }));
  }
}

TEST(RetrieveDealer, StoreThenRetrieveGivesBackEachValueKind64) { store_then_retrieve_each_kind<math::U64SafePrime>(); }
TEST(RetrieveDealer, StoreThenRetrieveGivesBackEachValueKind256) { store_then_retrieve_each_kind<math::U256SafePrime>(); }

// The rebuilt value answers the caller: the client's own success is taken in the actor, so that
// holding everything the client sends itself holds nothing up.
TEST(RetrieveDealer, TheRebuiltValueAnswersTheCallerAtOnce) {
  DealerCluster<> c;
  const auto values = sample_values();
  const Uuid store_id = c.store(action_uuid(1), values);
  const Uuid id = action_uuid(2);
  // Set after the store has finished, so that only the retrieve runs with the client's messages to
  // itself held.
  c.transport->set_mode(client_party(), Mode::Hold);
  auto reply = spawn_retrieve(c, id);
  c.schedule(vzk_runtime::ScheduleRetrieveValue{id, store_id, "array", {}});
  auto answer = c.answer(std::move(reply));
  ASSERT_TRUE(answer && answer->has_value());
  EXPECT_EQ(answer->value().second, values.at("array"));
  EXPECT_TRUE(eventually([&] { return !c.registries.retrieve.lookup(id).has_value(); }));
}

// Failures reach the caller and the nodes; the value, if rebuilt, is dropped unreturned.
TEST(RetrieveDealer, ANodesRefusalAnswersTheCaller) {
  DealerCluster<> c;
  const Uuid store_id = c.store(action_uuid(1), sample_values());
  // Another user, whom the default permissions do not name.
  c.creds = vzk_runtime::UserCredentials(user_keypair::PublicPrivateKey::generate());
  const Uuid id = action_uuid(2);
  auto reply = spawn_retrieve(c, id);
  c.schedule(vzk_runtime::ScheduleRetrieveValue{id, store_id, "secret", {}});
  auto answer = c.answer(std::move(reply));
  // A reply must arrive and must carry an error; no answer at all fails here too.
  ASSERT_TRUE(answer && !answer->has_value());
  EXPECT_EQ(answer->error().to_string(), "the user is not authorized to access the secret");
}

// Sends the client four parts in turn: one from an outsider, one from a node, an equal copy from
// that node, and a different one from it. Only the last may end the action, so each step is waited
// for or checked before the next is sent.
TEST(RetrieveDealer, ASecondPartFromOneNodeFailsTheAction) {
  DealerCluster<> c;
  testing::support::ScopedCapture capture(Level::Info);
  const Uuid id = action_uuid(3);
  auto reply = spawn_retrieve(c, id);
  // Called without an argument it wraps a default value, so two such calls give equal messages,
  // which is what makes the second one a repeat.
  auto part = [&](ludra_value::EncodedValue value = {}) {
    return TransportMessage(vzk_runtime::DealerManagerMessage::action(
        id, RetrieveValueDealerMessage::make<RetrieveValueDealerMessage::StateMachine>(Part::ludra_values(value))));
  };
  const PartyId outsider = PartyId::from_u64(77);
  run_within(c.rt, c.transport->deliver_to_client(outsider, part()));
  EXPECT_TRUE(eventually([&] {
    return logged(capture, Level::Warn, "Received message from unexpected party " + to_string(outsider));
  }));
  // This absence means something only because the warning above has been seen, so the outsider's
  // message has already been dealt with.
  EXPECT_FALSE(logged(capture, Level::Info, "Handling unmask secret request message from party " + to_string(outsider)));
  run_within(c.rt, c.transport->deliver_to_client(c.parties[0], part()));
  // A copy of the part already taken is only logged; another part from the same node fails.
  run_within(c.rt, c.transport->deliver_to_client(c.parties[0], part()));
  EXPECT_TRUE(eventually([&] {
    return logged(capture, Level::Warn,
                  "RetrieveDealer<" + boost::uuids::to_string(id) + "> ignores a repeated state-machine message from " +
                      to_string(c.parties[0]));
  }));
  // The copy has been logged by now, so an empty receiver shows that neither it nor the first part
  // ended the action.
  EXPECT_FALSE(reply.try_recv().has_value());
  run_within(c.rt, c.transport->deliver_to_client(
                       c.parties[0], part(ludra_value::EncodedValue::new_integer(
                                           math::EncodedModularNumber::new_unchecked({1, 2, 3}, math::EncodedModulo::U64SafePrime)))));
  auto answer = c.answer(std::move(reply));
  ASSERT_TRUE(answer && !answer->has_value());
  // Only the prefix is fixed here, as the rest of the text comes from further inside.
  EXPECT_TRUE(answer->error().to_string().starts_with("dealer unexpected error: ")) << answer->error().to_string();
  // The nodes are told of the failure too.
  for (const auto& node : c.parties) {
    // No schedule was issued in this test, so the failure notice is the one message expected at
    // each node.
    EXPECT_TRUE(eventually([&] { return c.transport->received(node).size() == 1; }));
  }
}

// An own success without a rebuilt value still answers the caller, with an error.
TEST(RetrieveDealer, AnOwnSuccessWithoutAValueAnswersWithAnError) {
  DealerCluster<> c;
  const Uuid id = action_uuid(4);
  auto reply = spawn_retrieve(c, id);
  // The sender is the client itself and the result is built from the id alone, which makes it a
  // success, though no node has sent a part to rebuild from.
  run_within(c.rt, c.transport->deliver_to_client(
                       client_party(), TransportMessage(vzk_runtime::DealerManagerMessage::action(
                                           id, RetrieveValueDealerMessage(vzk_runtime::ActionResult<Uuid, RetrieveValueError>(id))))));
  auto answer = c.answer(std::move(reply));
  ASSERT_TRUE(answer && !answer->has_value());
  EXPECT_EQ(answer->error().to_string(), "dealer unexpected error: restored secret not found");
}

}  // namespace retrieve_dealer_test
