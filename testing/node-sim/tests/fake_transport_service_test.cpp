/*
 * Tests the simulated transport between a client and its nodes, in its normal mode and in the
 * fail, silent, delay and hold modes. Messages go out through send_one or send_many, nodes answer
 * into the client's two recording acceptors, and the tests compare those records with the bytes
 * each party received. Delays run on a virtual clock that the test advances itself, so no test
 * waits out a real delay.
 */
#include "testing/node_sim/fake_transport_service.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "kit_fixture.h"
#include "platform/clock.h"

namespace node_sim_test {
namespace fake_transport_service_test {

using testing::node_sim::FakeTransportService;
using testing::node_sim::Mode;
using vzk_runtime::services::transport::SendResult;

const Uuid kId = uuid(0x33);

// Member order matters. The wall clock is fixed before anything else is built, the runtime exists
// before it is entered and is left before it is destroyed, and the transport needs the clock
// declared above it.
struct Fixture {
  platform::ScopedWallClock wall{std::make_shared<platform::FixedWallClock>(kNow)};
  platform::Runtime rt{2};
  platform::Runtime::EnterGuard enter = rt.enter();
  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  std::shared_ptr<FakeTransportService> transport = std::make_shared<FakeTransportService>(kClient, clock);
  std::shared_ptr<RecordingAcceptor> results = std::make_shared<RecordingAcceptor>(TransportMessage::Result);
  std::shared_ptr<RecordingAcceptor> dealer = std::make_shared<RecordingAcceptor>(TransportMessage::Dealer);
  vzk_runtime::UserCredentials creds = credentials();
  std::vector<std::shared_ptr<NodeSim>> nodes = make_nodes(math::EncodedModulo::U64SafePrime);

  Fixture() {
    for (const auto& node : nodes) transport->add_node(node);
    // The dealer acceptor second: a message it takes went past the first.
    transport->set_client_acceptors({results, dealer});
  }

  // Builds one store request per party, all with the same id and sample values.
  std::vector<FakeTransportService::Delivery> schedule_to(const std::vector<PartyId>& parties) {
    std::vector<FakeTransportService::Delivery> out;
    for (const auto& party : parties) out.emplace_back(party, schedule_store(creds, kId, sample_values()));
    return out;
  }

  // Lists who answered with a state machine message, in order of arrival. Other dealer messages,
  // such as a final result, are passed over, and a party that sent two such answers would appear
  // twice.
  std::vector<PartyId> senders_of_shares() const {
    std::vector<PartyId> out;
    for (const auto& m : dealer->taken()) {
      const auto* answer = store_answer(m.message);
      if (answer && answer->message.get_if<vzk_runtime::StoreValueDealerMessage::StateMachine>()) out.push_back(m.party);
    }
    return out;
  }
};

Bytes codec_bytes(const TransportMessage& m) { return encoding::MessageCodec{}.encode(m).value(); }

TEST(FakeTransportService, NodesAnswerThroughTheClientsAcceptorsWithTheirParty) {
  Fixture f;
  auto sent = run_within(f.rt, f.transport->send_many(f.schedule_to(kNodes)), "send_many");
  ASSERT_TRUE(sent && *sent);
  // Sends to different parties run at once, so their answers come in any order.
  auto senders = f.senders_of_shares();
  // Sorting makes the comparison independent of arrival order; it relies on kNodes being in
  // ascending order.
  std::sort(senders.begin(), senders.end());
  EXPECT_EQ(senders, kNodes);
  // The results acceptor is offered messages first, so its empty record shows that it turned the
  // dealer answers down.
  EXPECT_TRUE(f.results->taken().empty());
  for (const auto& party : kNodes) {
    const auto got = f.transport->received(party);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], codec_bytes(schedule_store(f.creds, kId, sample_values()))) << "a node gets the codec's bytes";
  }
}

TEST(FakeTransportService, OwnPartyMessagesComeBackThroughTheAcceptors) {
  Fixture f;
  // A failed action result serves as the payload, which needs no node or shares to build.
  const vzk_runtime::ActionResult<Uuid, vzk_runtime::StoreValueError> failed(
      platform::fail(vzk_runtime::StoreValueError::TimedOut()));
  const TransportMessage to_dealer(DealerManagerMessage::action(kId, vzk_runtime::StoreValueDealerMessage(failed)));
  auto sent = run_within(f.rt, f.transport->send_one(kClient, to_dealer), "send_one");
  ASSERT_TRUE(sent && *sent);
  const auto taken = f.dealer->taken();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].party, kClient);
  EXPECT_EQ(codec_bytes(taken[0].message), codec_bytes(to_dealer));
  // A message to the client itself is also recorded as received, in encoded form.
  EXPECT_EQ(f.transport->received(kClient), std::vector<Bytes>{codec_bytes(to_dealer)});
}

// Gives each of the three nodes a different behaviour: the first answers, the second fails and the
// third stays silent.
TEST(FakeTransportService, FailAndSilentNodes) {
  Fixture f;
  f.transport->set_mode(kNodes[1], Mode::Fail);
  f.transport->set_mode(kNodes[2], Mode::Silent);
  auto sent = run_within(f.rt, f.transport->send_many(f.schedule_to(kNodes)), "send_many");
  ASSERT_TRUE(sent);
  // One failing party makes the whole send_many fail, although the other sends still go ahead.
  ASSERT_FALSE(*sent);
  EXPECT_EQ(sent->error().to_string(), "transport: failed to send message");
  EXPECT_TRUE(f.transport->received(kNodes[1]).empty()) << "a failed send delivers nothing";

  // Silent: acknowledged and delivered, never answered.
  auto silent = run_within(f.rt, f.transport->send_one(kNodes[2], schedule_store(f.creds, uuid(5), sample_values())),
                           "send_one");
  ASSERT_TRUE(silent && *silent);
  EXPECT_FALSE(f.transport->received(kNodes[2]).empty());
  for (const auto& party : f.senders_of_shares()) EXPECT_NE(party, kNodes[2]);
  // The first node's answer arrived although the combined send reported an error.
  EXPECT_EQ(f.senders_of_shares().front(), kNodes[0]);
}

TEST(FakeTransportService, DelayedSendsWaitForTheVirtualClock) {
  Fixture f;
  f.transport->set_mode(kNodes[0], Mode::Delay, std::chrono::seconds(5));
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The lambda captures nothing and takes its arguments by value, so the coroutine frame owns them
  // after the lambda object is gone.
  auto body = [](std::shared_ptr<FakeTransportService> t, TransportMessage m,
                 std::shared_ptr<std::atomic<bool>> flag) -> platform::Awaitable<SendResult> {
    auto result = co_await t->send_one(kNodes[0], m);
    *flag = true;
    co_return result;
  };
  auto handle = platform::spawn_on(f.rt, body(f.transport, schedule_store(f.creds, kId, sample_values()), done));
  // The send must be asleep before time moves. Advancing earlier could start its five seconds from
  // a later time, and the steps below would then not reach the deadline.
  ASSERT_TRUE(f.clock->wait_for_sleepers(1));
  f.clock->advance(std::chrono::seconds(4));
  // At 4 of 5 seconds the send has neither returned nor delivered its message.
  EXPECT_FALSE(*done);
  EXPECT_TRUE(f.transport->received(kNodes[0]).empty());
  // Brings the total to 4 + 1 = 5 seconds, exactly the delay.
  f.clock->advance(std::chrono::seconds(1));
  auto joined = run_within(f.rt, handle.join(), "delayed send");
  // Three layers are checked: the bounded wait, the joined task and the send's own result.
  ASSERT_TRUE(joined && *joined && **joined);
  EXPECT_EQ(f.senders_of_shares(), std::vector<PartyId>{kNodes[0]});
}

TEST(FakeTransportService, HeldSendsCompleteWhenReleased) {
  Fixture f;
  f.transport->set_mode(kNodes[1], Mode::Hold);
  auto handle = platform::spawn_on(f.rt, f.transport->send_many(f.schedule_to(kNodes)));
  // The send runs on another thread, so the test waits until it is held; releasing sooner could
  // find nothing to release.
  ASSERT_TRUE(eventually_true([&] { return f.transport->held(kNodes[1]) == 1; }));
  // The others are delivered while one is held.
  ASSERT_TRUE(eventually_true([&] { return f.senders_of_shares().size() == 2; }));
  EXPECT_TRUE(f.transport->received(kNodes[1]).empty());
  // Returns how many sends were let go, here the single one to this node.
  EXPECT_EQ(f.transport->release(kNodes[1]), 1u);
  auto joined = run_within(f.rt, handle.join(), "held send");
  ASSERT_TRUE(joined && *joined && **joined);
  EXPECT_EQ(f.senders_of_shares().size(), 3u);
  EXPECT_EQ(f.transport->held(kNodes[1]), 0u);
}

}  // namespace fake_transport_service_test
}  // namespace node_sim_test
