/*
 * Plays the nodes by hand against the store and update dealers: a test spawns a dealer, sends it
 * shares and results in the nodes' names, and reads what it delivered, logged and answered. A
 * successful action takes two rounds: a share message from each node, after which signed values go
 * out, then a result from each node, after which the caller is answered. Failures and time-outs
 * end it early, with a report to the nodes. Dealers run concurrently with the test, so many checks
 * poll, and time moves only when a test advances the virtual clock.
 */
#include <string>
#include <vector>

#include <boost/uuid/uuid_io.hpp>
#include <gtest/gtest.h>

#include "dealer_fixture.h"
#include "testing/capturing_recorder.h"

namespace value_dealer_test {

using namespace client_test;
using ludra_value::ClearValue;
using ludra_value::LudraInt;
using ludra_value::LudraType;
using platform::tracing::Level;
using vzk_runtime::ComputeManagerMessage;
using vzk_runtime::StoreValueComputeMessage;
using vzk_runtime::StoreValueError;
using vzk_runtime::UpdateValueError;

// A mix of secret, public, blob and array values, so that one run deals several kinds at once. The
// non-zero integers and the array come from constructors that can refuse their input, hence the
// unwrapping; the array's elements must fit the element type it declares.
client::sm::Values sample_values() {
  auto non_zero = [](std::int64_t v) { return ludra_value::new_secret_non_zero_integer(LudraInt(v)).value(); };
  client::sm::Values values;
  values.emplace("secret", ClearValue::new_secret_integer(LudraInt(std::int64_t{-42})));
  values.emplace("non zero", non_zero(9));
  values.emplace("blob", ClearValue::new_secret_blob({1, 2, 3, 250}));
  values.emplace("public", ClearValue::new_integer(LudraInt(std::int64_t{7})));
  values.emplace("array",
                 ClearValue::new_array(LudraType::new_secret_non_zero_integer(), {non_zero(-3), non_zero(4), non_zero(5)})
                     .value());
  return values;
}

// Joins byte pieces in order, so that an expected message can be written as fixed bytes, the
// action's id and fixed bytes again.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// The id's 16 raw bytes, in the order in which they stand in a message.
Bytes id_bytes(const Uuid& id) { return Bytes(id.begin(), id.end()); }

// Returns copies of the texts logged so far; a caller that polls must call it again to see later
// ones.
std::vector<std::string> messages(testing::support::ScopedCapture& capture, Level level) {
  std::vector<std::string> out;
  for (const auto& e : capture->events(level)) out.push_back(e.message);
  return out;
}
// Matches the whole text. A false result means only that the line has not been logged yet, which
// is why many callers poll.
bool logged(testing::support::ScopedCapture& capture, Level level, const std::string& text) {
  for (const auto& m : messages(capture, level)) {
    if (m == text) return true;
  }
  return false;
}

// Values reach each node signed, in its own message only; the caller is answered with the last
// node's success and the actor leaves the registry.
template <math::SafePrime P>
void stores_and_answers_after_every_node() {
  Cluster<P> c;
  testing::support::ScopedCapture capture(Level::Info);
  const Uuid id = action_uuid(1);
  auto values = sample_values();
  auto reply = c.template spawn<StoreValueDealer>(id, values);
  auto shares = node_shares<P>(*c.sharer, values, 5);
  ASSERT_EQ(shares.size(), 3u);
  // One share message per node. The third completes the set and makes the dealer send the values.
  for (auto& [node, s] : shares) c.template send_shares<StoreValueDealer>(node, id, s);
  ASSERT_TRUE(c.transport->wait_deliveries(3));
  int waiting = 0;
  for (const auto& m : messages(capture, Level::Info)) waiting += m == "The node is still waiting more blinding factors shares.";
  // The first and second shares each leave the machine waiting and log this line; the third does
  // not, which gives 2.
  EXPECT_EQ(waiting, 2);
  // The values can be delivered before the dealer logs that it is done, so this line is polled for
  // rather than read once.
  EXPECT_TRUE(eventually([&] {
    return logged(capture, Level::Info, "Particles request message has been handled successfully.");
  }));

  const auto sent = c.transport->deliveries();
  ASSERT_EQ(sent.size(), 3u);
  std::vector<PartyId> receivers;
  // Unwraps each delivery layer by layer, down to the signed values. Each layer is asserted before
  // the next pointer is followed, since a message of another kind gives null.
  for (const auto& [to, message] : sent) {
    receivers.push_back(to);
    const ComputeManagerMessage* compute = message.compute();
    ASSERT_NE(compute, nullptr);
    const auto* store = compute->template get_if<ComputeManagerMessage::StoreValue>();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->action_id, id);
    const auto* signed_values = store->message.template get_if<StoreValueComputeMessage::StateMachine>();
    ASSERT_NE(signed_values, nullptr);
    auto verified = vzk_runtime::verify_authentication_message(*signed_values);
    ASSERT_TRUE(verified.has_value());
    const auto& key = c.key_pair.public_key().as_bytes();
    // A valid signature alone would fit any key, so the key is compared with the client's own.
    EXPECT_EQ(signed_values->public_key, Bytes(key.begin(), key.end()));
  }
  // Equality with the list of parties means one message for each node, none left out and none
  // served twice, in the same order.
  EXPECT_EQ(receivers, c.parties);

  // Results: a repeat does not stand in for a missing node.
  c.template send_result<StoreValueDealer>(c.parties[1], id, id);
  c.template send_result<StoreValueDealer>(c.parties[1], id, id);
  c.template send_result<StoreValueDealer>(c.parties[0], id, id);
  // Three results have been sent, but from two nodes: party 1 twice and party 0 once. A dealer
  // that counted messages instead of parties would be finished here.
  ASSERT_TRUE(c.store.lookup(id).has_value());
  c.template send_result<StoreValueDealer>(c.parties[2], id, id);
  auto answer = c.answer(std::move(reply));
  ASSERT_TRUE(answer && answer->has_value());
  EXPECT_EQ(answer->value(), id);
  // The answer can reach the caller before the actor has been removed, so the registry is polled.
  EXPECT_TRUE(eventually([&] { return !c.store.lookup(id).has_value(); }));
}

// The same course under two prime sizes, as the cluster and the shares are typed by the prime.
TEST(StoreValueDealer, StoresAndAnswersAfterEveryNode64) { stores_and_answers_after_every_node<math::U64SafePrime>(); }
TEST(StoreValueDealer, StoresAndAnswersAfterEveryNode256) { stores_and_answers_after_every_node<math::U256SafePrime>(); }

// Other shares from a node already heard are refused by the machine: the action fails.
TEST(StoreValueDealer, AConflictingShareMessageFailsTheActionForCallerAndNodes) {
  Cluster<math::U64SafePrime> c;
  testing::support::ScopedCapture capture(Level::Info);
  const Uuid id = action_uuid(2);
  auto values = sample_values();
  auto reply = c.spawn<StoreValueDealer>(id, values);
  auto shares = node_shares<math::U64SafePrime>(*c.sharer, values, 9);
  // Shares of the same values, made with another last argument so that they differ from the first
  // set.
  auto other = node_shares<math::U64SafePrime>(*c.sharer, values, 10);
  // Both sets must list the nodes in the same order, or the second message below would come with
  // another node's shares and not be a conflict from the same one.
  ASSERT_EQ(other[0].first, shares[0].first);
  c.send_shares<StoreValueDealer>(shares[0].first, id, shares[0].second);
  // The same sender again with different content, while two nodes are still missing. An exact copy
  // at this point would be ignored instead, as a later test shows.
  c.send_shares<StoreValueDealer>(shares[0].first, id, other[0].second);

  auto answer = c.answer(std::move(reply));
  ASSERT_TRUE(answer && !answer->has_value());
  EXPECT_EQ(answer->error().to_string(), "dealer unexpected error: adding shares");
  // The whole report byte for byte: a fixed start, the action's id and a fixed end that stands for
  // the failure.
  const Bytes expected = cat({{0x00, 0x03, 0x00, 0x10}, id_bytes(id),
                              {0x01, 0x01, 0x05, 0x0d, 0x61, 0x64, 0x64, 0x69, 0x6e, 0x67, 0x20, 0x73, 0x68, 0x61,
                               0x72, 0x65, 0x73}});
  // The reports go out in the background, so their runs are waited for before the messages are
  // compared.
  c.wait_runs_over();
  // A list of exactly one message shows two things: each node is told once, and no values were
  // sent before the failure.
  for (const auto& node : c.parties) EXPECT_EQ(c.transport->bytes_to(node), std::vector<Bytes>{expected});
  EXPECT_TRUE(logged(capture, Level::Warn, "Failed to handle store value state machine message: adding shares"));
  EXPECT_TRUE(eventually([&] { return !c.store.lookup(id).has_value(); }));
}

// A node's transport may send a message again, and a node may resend one late: a copy of a
// message already taken (before the values are dealt or after) and any message after the dealing
// are logged and ignored; the operation ends on the nodes' results, a success.
template <class Dealer>
void repeated_and_late_copies_are_ignored() {
  Cluster<math::U64SafePrime> c;
  testing::support::ScopedCapture capture(Level::Info);
  const Uuid id = action_uuid(11);
  auto values = sample_values();
  auto reply = c.template spawn<Dealer>(id, values);
  auto shares = node_shares<math::U64SafePrime>(*c.sharer, values, 5);
  auto other = node_shares<math::U64SafePrime>(*c.sharer, values, 6);
  // Guards the index used below: the different shares sent late must come from the node that
  // already sent its own.
  ASSERT_EQ(other[2].first, shares[2].first);
  c.template send_shares<Dealer>(shares[0].first, id, shares[0].second);
  // An exact copy while the machine is still collecting. It must not count as a second node, nor
  // fail the action as different shares would.
  c.template send_shares<Dealer>(shares[0].first, id, shares[0].second);
  c.template send_shares<Dealer>(shares[1].first, id, shares[1].second);
  c.template send_shares<Dealer>(shares[2].first, id, shares[2].second);
  // Values have gone out to all three nodes, so the two messages after this wait are certain to be
  // late ones.
  ASSERT_TRUE(c.transport->wait_deliveries(3));
  c.template send_shares<Dealer>(shares[1].first, id, shares[1].second);
  // Different shares from a node already heard. Before the dealing they would fail the action;
  // after it they are ignored like a plain copy.
  c.template send_shares<Dealer>(other[2].first, id, other[2].second);
  auto count = [&](std::string_view text) {
    // Matches by the end of the message, so an expected text may leave out the start of the line,
    // such as the actor's label.
    return std::ranges::count_if(messages(capture, Level::Warn), [&](const std::string& m) { return m.ends_with(text); });
  };
  const std::string self = std::string(std::is_same_v<Dealer, StoreValueDealer> ? "StoreValueDealer" : "UpdateValueDealer") +
                           "<" + boost::uuids::to_string(id) + ">";
  // The two situations have separate texts: the early copy is called repeated, while both late
  // messages are turned away because the values are already dealt, whether or not their content is
  // the same.
  EXPECT_TRUE(eventually([&] {
    return count(self + " ignores a repeated state-machine message from " + to_string(shares[0].first)) == 1 &&
           count("ignores a state-machine message from " + to_string(shares[1].first) + ": its values are already dealt") == 1 &&
           count("ignores a state-machine message from " + to_string(shares[2].first) + ": its values are already dealt") == 1;
  }));
  EXPECT_FALSE(reply.try_recv().has_value());
  EXPECT_EQ(c.transport->deliveries().size(), 3u) << "the values are dealt once";
  // One success from each node still ends the action normally, which shows that the ignored
  // messages left its state intact.
  for (const auto& node : c.parties) c.template send_result<Dealer>(node, id, id);
  auto answer = c.answer(std::move(reply));
  ASSERT_TRUE(answer && answer->has_value());
  EXPECT_EQ(answer->value(), id);
  for (const auto& m : messages(capture, Level::Warn)) EXPECT_FALSE(m.starts_with("Failed to handle")) << m;
}

TEST(StoreValueDealer, RepeatedAndLateCopiesAreIgnored) { repeated_and_late_copies_are_ignored<StoreValueDealer>(); }
TEST(UpdateValueDealer, RepeatedAndLateCopiesAreIgnored) { repeated_and_late_copies_are_ignored<UpdateValueDealer>(); }

// Shares and results from a party outside the action are dropped, uncounted, and move nothing.
TEST(StoreValueDealer, MessagesFromOutsideTheActionAreDropped) {
  Cluster<math::U64SafePrime> c;
  testing::support::ScopedCapture capture(Level::Info);
  const Uuid id = action_uuid(3);
  auto values = sample_values();
  auto reply = c.spawn<StoreValueDealer>(id, values);
  const PartyId outsider = PartyId::from_u64(77);
  auto shares = node_shares<math::U64SafePrime>(*c.sharer, values, 3);
  // Genuine shares under a foreign sender, so that the sender is the one thing wrong with the
  // message.
  c.send_shares<StoreValueDealer>(outsider, id, shares[0].second);
  c.send_result<StoreValueDealer>(outsider, id, id);
  c.send_result<StoreValueDealer>(c.parties[0], id, id);
  c.send_result<StoreValueDealer>(c.parties[1], id, id);
  // The second node's success would have finished the action had the outsider's counted.
  EXPECT_TRUE(eventually([&] {
    int n = 0;
    for (const auto& m : messages(capture, Level::Warn)) n += m == "Received message from unexpected party " + to_string(outsider);
    // One warning for the shares and one for the result. Once both are there, the outsider's
    // messages have been dealt with.
    return n == 2;
  }));
  EXPECT_TRUE(c.store.lookup(id).has_value());
  // The line logged when a message is taken up must be absent: the sender is checked before any
  // handling starts.
  EXPECT_FALSE(logged(capture, Level::Info, "Handling message from party " + to_string(outsider)));
  // The third configured party completes the results. No share was accepted in this test, so the
  // answer rests on the results alone.
  c.send_result<StoreValueDealer>(c.parties[2], id, id);
  auto answer = c.answer(std::move(reply));
  ASSERT_TRUE(answer && answer->has_value());
}

// A local scheduling failure comes from the empty party id and answers the caller.
TEST(StoreValueDealer, AnErrorFromTheEmptyPartyAnswersTheCaller) {
  Cluster<math::U128SafePrime> c;
  const Uuid id = action_uuid(4);
  auto reply = c.spawn<StoreValueDealer>(id, sample_values());
  // A default-constructed party id marks the client itself as the sender. This single error ends
  // the action without waiting for any node, although the id is not one of the configured parties.
  c.send_result<StoreValueDealer>(PartyId(), id, platform::fail(StoreValueError::DealerScheduling("no route")));
  auto answer = c.answer(std::move(reply));
  ASSERT_TRUE(answer && !answer->has_value());
  EXPECT_EQ(answer->error().to_string(), "schedule dealer failed: no route");
}

// What sets the two dealers apart in the time-out test: the label in the log line and two bytes of
// the expected report.
struct TimeoutCase {
  std::string name;  // the actor's label
  std::uint8_t operation;  // the compute manager's case
  std::uint8_t timed_out;  // the error's case
};

// Nodes that never send a share: the start bound ends the action at its time-out.
template <class Dealer>
void silent_nodes_time_out(const TimeoutCase& t) {
  SCOPED_TRACE(t.name);
  Cluster<math::U64SafePrime> c;
  testing::support::ScopedCapture capture(Level::Info);
  const Uuid id = action_uuid(5);
  auto reply = c.template spawn<Dealer>(id, sample_values());
  // Both timers must be set before the clock moves. One set after the advance would count from the
  // later time, and the 60 s limit would no longer fall where the test expects it.
  ASSERT_TRUE(c.clock->wait_for_sleepers(2));  // the watchdog's tick and the start bound
  c.clock->advance(59s);
  // Waits for the actor to settle after the jump to 59 s; only then does a missing answer mean
  // that the limit has not been reached.
  ASSERT_TRUE(c.clock->wait_for_sleepers(2));
  EXPECT_FALSE(reply.try_recv().has_value());
  EXPECT_TRUE(c.transport->deliveries().empty());

  // The last second brings the clock to exactly 60 s, when the start bound is due.
  c.clock->advance(1s);
  auto answer = c.answer(std::move(reply));
  ASSERT_TRUE(answer && !answer->has_value());
  EXPECT_EQ(answer->error().to_string(), "timed out");
  const Bytes expected = cat({{0x00, 0x03, t.operation, 0x10}, id_bytes(id), {0x01, 0x01, t.timed_out}});
  // As with other failures, the reports are sent in the background and must be finished before
  // they are compared.
  c.wait_runs_over();
  for (const auto& node : c.parties) EXPECT_EQ(c.transport->bytes_to(node), std::vector<Bytes>{expected});
  EXPECT_TRUE(logged(capture, Level::Warn, "Stopping " + t.name + "<" +
                                               boost::uuids::to_string(id) + "> because we timed out"));
  EXPECT_TRUE(eventually([&] {
    // Each dealer type has its own registry, so the one to look in is chosen at compile time.
    if constexpr (std::is_same_v<Dealer, StoreValueDealer>) {
      return !c.store.lookup(id).has_value();
    } else {
      return !c.update.lookup(id).has_value();
    }
  }));
}

TEST(StoreValueDealer, SilentNodesTimeOutAtSixtySeconds) {
  silent_nodes_time_out<StoreValueDealer>({"StoreValueDealer", 0x00, 0x10});
}
TEST(UpdateValueDealer, SilentNodesTimeOutAtSixtySeconds) {
  silent_nodes_time_out<UpdateValueDealer>({"UpdateValueDealer", 0x05, 0x11});
}

// From the first accepted share on, the idle watchdog bounds the wait.
TEST(StoreValueDealer, SixtySecondsIdleAfterAShareTimeOut) {
  Cluster<math::U64SafePrime> c;
  testing::support::ScopedCapture capture(Level::Info);
  const Uuid id = action_uuid(6);
  auto values = sample_values();
  auto reply = c.spawn<StoreValueDealer>(id, values);
  ASSERT_TRUE(c.clock->wait_for_sleepers(2));
  // Half of the start bound. If the idle count ran from the beginning, the action would end at 60
  // s instead of a minute after the share.
  c.clock->advance(30s);  // the start bound is not due yet
  auto shares = node_shares<math::U64SafePrime>(*c.sharer, values, 1);
  c.send_shares<StoreValueDealer>(shares[0].first, id, shares[0].second);
  // The watchdog has been told to resume by the time the machine has the share.
  ASSERT_TRUE(eventually([&] { return logged(capture, Level::Info, "The node is still waiting more blinding factors shares."); }));
  // Tick by tick until the watchdog gives its notice, with no answer before it. Virtual time stops
  // there: the watchdog repeats its notice every tick, and a clock that ran on would race the actor
  // answering the first one.
  auto noticed = [&] {
    for (const auto& m : messages(capture, Level::Info)) {
      if (m.starts_with("Stopping actor as it's been idle for")) return true;
    }
    return false;
  };
  // Each tick has run its check once it sleeps again, or once it has given the notice (after which
  // the ending actor may stop it for good).
  auto ticked = [&] { return noticed() || c.clock->sleepers() >= 1; };
  // Each turn waits until the last tick has finished, stops if the notice is there, and otherwise
  // steps to the next deadline. The notice is looked for before the reply, because once it is
  // given an answer may rightly arrive. The 600 s limit turns a notice that never comes into a
  // failure instead of an endless loop.
  for (;;) {
    ASSERT_TRUE(eventually(ticked));
    if (noticed()) break;
    ASSERT_LT(c.clock->elapsed(), 600s) << "no idle notice by 600 s";
    EXPECT_FALSE(reply.try_recv().has_value()) << "answered before the idle notice";
    // Goes to the next deadline instead of adding a fixed amount, so no tick is jumped over.
    ASSERT_TRUE(c.clock->advance_to_next());
  }
  // The share came at 30 s, so the minute ends at 90 s at the earliest. Not compared for equality,
  // as the notice is given on a tick, which may fall later.
  EXPECT_GE(c.clock->elapsed(), 90s) << "the idle minute ran from before the share";
  auto answer = c.answer(std::move(reply));
  ASSERT_TRUE(answer && !answer->has_value());
  EXPECT_EQ(answer->error().to_string(), "timed out");
}

TEST(UpdateValueDealer, UpdatesAndAnswersAfterEveryNode) {
  Cluster<math::U128SafePrime> c;
  testing::support::ScopedCapture capture(Level::Info);
  const Uuid id = action_uuid(7);
  auto values = sample_values();
  auto reply = c.spawn<UpdateValueDealer>(id, values);
  auto shares = node_shares<math::U128SafePrime>(*c.sharer, values, 11);
  for (auto& [node, s] : shares) c.send_shares<UpdateValueDealer>(node, id, s);
  // The values go out after the third share, so this also shows that all three shares were
  // handled, and the log lines below can be read without polling.
  ASSERT_TRUE(c.transport->wait_deliveries(3));
  for (const auto& node : c.parties) {
    EXPECT_TRUE(logged(capture, Level::Info, "Handling compute message from party " + to_string(node)));
  }
  std::vector<PartyId> receivers;
  for (const auto& [to, message] : c.transport->deliveries()) {
    receivers.push_back(to);
    // Must be the update case: the two dealers run the same course, and the kind of message they
    // send is what tells the node which operation is meant.
    const auto* update = message.compute()->get_if<ComputeManagerMessage::UpdateValue>();
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(update->action_id, id);
    const auto* signed_values = update->message.get_if<vzk_runtime::UpdateValueComputeMessage::StateMachine>();
    ASSERT_NE(signed_values, nullptr);
    EXPECT_TRUE(vzk_runtime::verify_authentication_message(*signed_values).has_value());
  }
  // One delivery per node, in the order of the parties.
  EXPECT_EQ(receivers, c.parties);
  for (const auto& node : c.parties) c.send_result<UpdateValueDealer>(node, id, id);
  auto answer = c.answer(std::move(reply));
  ASSERT_TRUE(answer && answer->has_value());
  EXPECT_EQ(answer->value(), id);
}

TEST(UpdateValueDealer, AMachineFailureReachesCallerAndNodes) {
  Cluster<math::U64SafePrime> c;
  testing::support::ScopedCapture capture(Level::Info);
  const Uuid id = action_uuid(8);
  auto values = sample_values();
  auto reply = c.spawn<UpdateValueDealer>(id, values);
  auto shares = node_shares<math::U64SafePrime>(*c.sharer, values, 2);
  auto other = node_shares<math::U64SafePrime>(*c.sharer, values, 3);
  c.send_shares<UpdateValueDealer>(shares[1].first, id, shares[1].second);
  // Conflicting shares from the same node, this time the second in the list, while the other two
  // have sent nothing.
  c.send_shares<UpdateValueDealer>(shares[1].first, id, other[1].second);
  auto answer = c.answer(std::move(reply));
  ASSERT_TRUE(answer && !answer->has_value());
  EXPECT_EQ(answer->error().to_string(), "dealer unexpected error: adding shares");
  EXPECT_TRUE(logged(capture, Level::Warn, "Failed to handle update value state machine message: adding shares"));
  // Differs from the store dealer's report for the same failure in the third byte, 0x05 instead of
  // 0x00, the operation's case as in the time-out tests.
  const Bytes expected = cat({{0x00, 0x03, 0x05, 0x10}, id_bytes(id),
                              {0x01, 0x01, 0x05, 0x0d, 0x61, 0x64, 0x64, 0x69, 0x6e, 0x67, 0x20, 0x73, 0x68, 0x61,
                               0x72, 0x65, 0x73}});
  c.wait_runs_over();
  // One report per node and no values, as for the store dealer.
  for (const auto& node : c.parties) EXPECT_EQ(c.transport->bytes_to(node), std::vector<Bytes>{expected});
}

}  // namespace value_dealer_test
