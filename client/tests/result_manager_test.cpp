#include <string>
#include <vector>

#include <boost/uuid/uuid_io.hpp>
#include <gtest/gtest.h>

#include "result_fixture.h"

namespace result_manager_test {

using namespace result_test;
using platform::tracing::Level;
using vzk_runtime::ResultManagerMessage;
using vzk_runtime::ScheduleComputeResult;

constexpr const char* kIgnoring = "Ignoring schedule message as we're already received it from another node";

std::vector<Uuid> scheduled_ids(const std::vector<ComputeStreamEvent>& events) {
  std::vector<Uuid> out;
  for (const auto& e : events) {
    if (const auto* s = std::get_if<ComputeStreamEvent::Scheduled>(&e.value)) out.push_back(s->compute_id);
  }
  return out;
}

std::vector<const ComputeStreamEvent::Finished*> finished_events(const std::vector<ComputeStreamEvent>& events) {
  std::vector<const ComputeStreamEvent::Finished*> out;
  for (const auto& e : events) {
    if (const auto* f = std::get_if<ComputeStreamEvent::Finished>(&e.value)) out.push_back(f);
  }
  return out;
}

void expect_outputs(const ComputeStreamEvent::Finished& finished, const Uuid& id, const Outputs& outputs) {
  ASSERT_TRUE(finished.outcome.has_value());
  EXPECT_EQ(finished.outcome->first, id);
  Outputs got(finished.outcome->second.begin(), finished.outcome->second.end());
  EXPECT_EQ(got, outputs);
}

TransportMessage schedule(const Uuid& id, PartyId dealer, std::vector<PartyId> parties, std::uint64_t degree,
                          math::EncodedModulo prime) {
  return TransportMessage(ResultManagerMessage::schedule_compute_result(
      ScheduleComputeResult::make(id, std::move(dealer), std::move(parties), degree, prime)));
}

// Each node sends its announcement and right behind it its output shares. The first announcement
// starts the one actor, which every node's outputs then reach; the other two are ignored.
TEST(ResultManager, ThreeNodesAnnounceOneComputationAndItsOutputsAreRebuilt) {
  ResultSide side;
  testing::support::ScopedCapture capture(Level::Info);
  const Uuid id = compute_uuid(1);
  const Outputs outputs = sample_outputs();
  side.announce(id, outputs);

  // The deliveries only queue the messages: the actor may not be registered yet, so its finished
  // event is waited for before its leaving the registry.
  std::vector<ComputeStreamEvent> events;
  ASSERT_TRUE(eventually([&] {
    for (auto& e : side.drain_events()) events.push_back(std::move(e));
    return !finished_events(events).empty();
  })) << "the actor did not finish";
  ASSERT_TRUE(eventually([&] { return !side.registry.lookup(id).has_value(); })) << "the actor did not end";
  EXPECT_EQ(scheduled_ids(events), std::vector<Uuid>{id});
  auto finished = finished_events(events);
  ASSERT_EQ(finished.size(), 1u);
  expect_outputs(*finished[0], id, outputs);
  EXPECT_EQ(count_logged(capture, Level::Info, kIgnoring), 2u);
  EXPECT_EQ(count_logged(capture, Level::Info, "Result node is waiting more partial results"), 2u);
  for (const auto& node : side.nodes) EXPECT_EQ(node->result_reports(id), std::vector<std::string>{"success"});
  // Nothing went to the dealer: the computation started well.
  EXPECT_TRUE(side.transport->received(side.dealer).empty());
}

struct ForgedCase {
  std::string name;
  std::size_t sender;  // index into the cluster's parties, or 3 for a stranger
  std::vector<std::size_t> compute_parties;  // as above
  std::uint64_t degree;
  math::EncodedModulo prime;
};

// Announcements that do not describe a looked-up cluster, or whose sender is not among its own
// compute parties, start nothing, put no event and answer nobody, even with outputs behind them.
TEST(ResultManager, AnnouncementsOfNoKnownClusterAreDropped) {
  const std::vector<ForgedCase> cases = {
      {"sender outside its list", 3, {0, 1, 2}, 1, math::EncodedModulo::U64SafePrime},
      {"a party unknown", 0, {0, 1, 3}, 1, math::EncodedModulo::U64SafePrime},
      {"a party missing", 0, {0, 1}, 1, math::EncodedModulo::U64SafePrime},
      {"a party twice", 0, {0, 1, 2, 2}, 1, math::EncodedModulo::U64SafePrime},
      {"another prime", 0, {0, 1, 2}, 1, math::EncodedModulo::U128SafePrime},
      {"another degree", 0, {0, 1, 2}, 2, math::EncodedModulo::U64SafePrime},
      {"a lone forger", 3, {3}, 0, math::EncodedModulo::U64SafePrime},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResultSide side;
    testing::support::ScopedCapture capture(Level::Info);
    const PartyId stranger = PartyId::from_u64(99);
    auto party = [&](std::size_t i) { return i < 3 ? side.parties[i] : stranger; };
    std::vector<PartyId> listed;
    for (auto i : c.compute_parties) listed.push_back(party(i));
    const Uuid id = compute_uuid(2);
    const PartyId from = party(c.sender);
    side.deliver(from, schedule(id, side.dealer, listed, c.degree, c.prime));
    auto forms = testing::node_sim::share_outputs(math::EncodedModulo::U64SafePrime, 1, side.parties, sample_outputs());
    ASSERT_TRUE(forms.has_value());
    side.deliver(from, TransportMessage(ResultManagerMessage::compute(
                           id, vzk_runtime::ComputeResultMessage::state_machine(
                                   vzk_sm::sm::compute::result::ComputeResultStateMachineMessage::set_party_outputs(
                                       forms->begin()->second)))));
    ASSERT_TRUE(eventually([&] { return logged_containing(capture, Level::Warn, "Failed to handle message: task"); }));
    EXPECT_TRUE(logged_containing(capture, Level::Warn, "Dropping schedule message for " + boost::uuids::to_string(id)));
    EXPECT_FALSE(side.registry.lookup(id).has_value());
    EXPECT_TRUE(side.drain_events().empty());
    EXPECT_TRUE(side.transport->received(side.dealer).empty());
    EXPECT_TRUE(side.transport->received(stranger).empty());
    for (const auto& p : side.parties) EXPECT_TRUE(side.transport->received(p).empty());
  }
}

// Outputs of a party outside the compute parties are dropped and change nothing; a compute party
// that sends its outputs again, unchanged, is only logged; one that sends other outputs fails the
// computation, which ends in a failure event, not in outputs.
TEST(ResultManager, OutputsFromOutsideAreDroppedAndASecondSetFails) {
  ResultSide side;
  testing::support::ScopedCapture capture(Level::Info);
  const Uuid id = compute_uuid(3);
  auto forms = testing::node_sim::share_outputs(math::EncodedModulo::U64SafePrime, 1, side.parties, sample_outputs());
  ASSERT_TRUE(forms.has_value());
  side.started.push_back(id);
  auto first = side.nodes[0]->announce_result({id, client_party(), side.dealer, forms->at(side.parties[0])});
  side.deliver_all(first, side.parties[0]);
  const PartyId stranger = PartyId::from_u64(99);
  side.deliver(stranger, first[1].second);
  ASSERT_TRUE(eventually([&] {
    return count_logged(capture, Level::Warn, "Received message from unexpected party: " + stranger.to_base58()) == 1;
  }));
  // A stranger's success result is dropped alike.
  side.deliver(stranger, TransportMessage(ResultManagerMessage::compute(
                             id, vzk_runtime::ComputeResultMessage(vzk_runtime::ActionResult<Uuid, vzk_runtime::ComputeError>(id)))));
  ASSERT_TRUE(eventually([&] {
    return count_logged(capture, Level::Warn, "Received message from unexpected party: " + stranger.to_base58()) == 2;
  }));
  EXPECT_TRUE(side.registry.lookup(id).has_value());

  side.deliver(side.parties[0], first[1].second);
  ASSERT_TRUE(eventually([&] {
    return logged_containing(capture, Level::Warn, "ignores a repeated state-machine message from " + to_string(side.parties[0]));
  }));
  EXPECT_TRUE(side.registry.lookup(id).has_value());
  auto other = side.nodes[1]->announce_result({id, client_party(), side.dealer, forms->at(side.parties[1])});
  side.deliver(side.parties[0], other[1].second);
  ASSERT_TRUE(eventually([&] { return !side.registry.lookup(id).has_value(); }));
  EXPECT_TRUE(logged_containing(capture, Level::Warn, "Failed to handle compute result state machine message: "));
  const auto events = side.drain_events();
  EXPECT_EQ(scheduled_ids(events), std::vector<Uuid>{id});
  EXPECT_TRUE(finished_events(events).empty());
  ASSERT_EQ(events.size(), 2u);
  const auto* failed = std::get_if<ComputeStreamEvent::Failed>(&events[1].value);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->compute_id, id);
  EXPECT_TRUE(failed->error.to_string().starts_with("result unexpected error: ")) << failed->error.to_string();
  // The node that announced was told of the failure, with the machine's text, by the time the
  // actor's run is over.
  side.wait_runs_over();
  auto reports = side.nodes[0]->result_reports(id);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].starts_with("result unexpected error: ")) << reports[0];
}

// A known cluster whose prime is not a safe prime: the dealer is told, no actor starts, and the
// client still learns of the computation.
TEST(ResultManager, AnAnnouncementOverANonSafePrimeIsReportedToTheDealer) {
  ResultSide side(client::result::kComputeEventCapacity, math::EncodedModulo::U64SophiePrime);
  const Uuid id = compute_uuid(4);
  side.deliver(side.parties[1], schedule(id, side.dealer, side.parties, 1, math::EncodedModulo::U64SophiePrime));
  ASSERT_TRUE(eventually([&] { return !side.transport->received(side.dealer).empty(); }));
  const Bytes expected = cat({{0x00, 0x01, 0x03, 0x10}, id_bytes(id),
                              {0x01, 0x01, 0x04, 0x10, 0x6e, 0x6f, 0x74, 0x20, 0x61, 0x20, 0x73, 0x61, 0x66, 0x65,
                               0x20, 0x70, 0x72, 0x69, 0x6d, 0x65}});
  EXPECT_EQ(side.transport->received(side.dealer), std::vector<Bytes>{expected});
  EXPECT_FALSE(side.registry.lookup(id).has_value());
  std::vector<ComputeStreamEvent> events;
  ASSERT_TRUE(eventually([&] {
    for (auto& e : side.drain_events()) events.push_back(std::move(e));
    return !events.empty();
  }));
  EXPECT_EQ(scheduled_ids(events), std::vector<Uuid>{id});
}

// With the event channel full the announcement of a computation this client dealt still starts
// its actor; its scheduled event is lost with a warning.
TEST(ResultManager, AFullEventChannelLosesTheScheduledEvent) {
  ResultSide side(1);
  testing::support::ScopedCapture capture(Level::Info);
  // Nobody reads the channel: its one place, and the sender's own, fill up.
  side.started = {compute_uuid(5), compute_uuid(6), compute_uuid(7)};
  for (const auto& id : side.started) {
    side.deliver(side.parties[0], schedule(id, client_party(), side.parties, 1, math::EncodedModulo::U64SafePrime));
  }
  ASSERT_TRUE(eventually([&] { return logged_containing(capture, Level::Warn, "send failed because channel is full"); }));
  for (const auto& id : side.started) EXPECT_TRUE(side.registry.lookup(id).has_value());
  EXPECT_LT(scheduled_ids(side.drain_events()).size(), side.started.size());
}

// Distinct ids beyond the sixteen that compute_uuid gives.
Uuid flood_uuid(std::size_t n) {
  Uuid id = compute_uuid(0);
  id.data[0] = static_cast<std::uint8_t>(n);
  id.data[1] = static_cast<std::uint8_t>(n >> 8);
  id.data[2] = 0xf1;
  return id;
}

// A member flooding the client with invented computations holds at most its share of actors, and
// others' computations stop short of the channel's last quarter: the event of the computation
// this client dealt still finds room.
TEST(ResultManager, AnnouncementFloodsAreBoundedAndLeaveRoomForTheClientsOwnComputation) {
  {
    ResultSide side;
    testing::support::ScopedCapture capture(Level::Warn);
    const std::size_t flood = client::result::kMaxPendingResultsPerNode + 6;
    for (std::size_t i = 0; i < flood; ++i) {
      const Uuid id = flood_uuid(i);
      side.started.push_back(id);
      side.deliver(side.parties[0], schedule(id, side.dealer, side.parties, 1, math::EncodedModulo::U64SafePrime));
    }
    const Uuid other = flood_uuid(1000);
    side.started.push_back(other);
    side.deliver(side.parties[1], schedule(other, side.dealer, side.parties, 1, math::EncodedModulo::U64SafePrime));
    ASSERT_TRUE(eventually([&] { return side.registry.lookup(other).has_value(); }))
        << "another node's announcement is not held back by the flood";
    std::size_t running = 0;
    for (std::size_t i = 0; i < flood; ++i) running += side.registry.lookup(side.started[i]).has_value();
    EXPECT_EQ(running, client::result::kMaxPendingResultsPerNode);
    EXPECT_TRUE(logged_containing(capture, Level::Warn, "the node has 64 computations under way"));
  }
  {
    ResultSide side(8);
    testing::support::ScopedCapture capture(Level::Warn);
    for (std::size_t i = 0; i < 10; ++i) {
      const Uuid id = flood_uuid(i);
      side.started.push_back(id);
      side.deliver(side.parties[i % 3], schedule(id, side.dealer, side.parties, 1, math::EncodedModulo::U64SafePrime));
    }
    const Uuid own = flood_uuid(100);
    side.started.push_back(own);
    side.deliver(side.parties[2], schedule(own, client_party(), side.parties, 1, math::EncodedModulo::U64SafePrime));
    // The actor is registered before its event is put: wait for the events themselves, without
    // taking any (that would make room for more).
    ASSERT_TRUE(eventually([&] { return side.event_sender->queued() >= 7; })) << "fewer events than places";
    const auto ids = scheduled_ids(side.drain_events());
    // Six of the eight places went to others' computations, the rest were dropped.
    EXPECT_EQ(ids.size(), 7u);
    EXPECT_NE(std::ranges::find(ids, own), ids.end());
    EXPECT_TRUE(logged_containing(capture, Level::Warn, "the computation events are not being taken"));
  }
}

// Five members, each within its own share, together reach the bound for others' computations:
// the next distinct announcement is dropped with a warning and starts nothing, while one of a
// computation this client dealt still starts and its scheduled event is delivered.
TEST(ResultManager, AllNodesTogetherHoldAtMostTheTotalOfOthersComputations) {
  using client::result::kMaxPendingResults;
  using client::result::kMaxPendingResultsPerNode;
  constexpr std::size_t kNodes = 5;
  static_assert(kNodes * kMaxPendingResultsPerNode > kMaxPendingResults, "the nodes must be able to reach the total");
  ResultSide side(client::result::kComputeEventCapacity, math::EncodedModulo::U64SafePrime, kNodes);
  testing::support::ScopedCapture capture(Level::Warn);
  auto announce = [&](std::size_t n, std::size_t node, const PartyId& dealer) {
    const Uuid id = flood_uuid(n);
    side.started.push_back(id);
    side.deliver(side.parties[node], schedule(id, dealer, side.parties, 1, math::EncodedModulo::U64SafePrime));
    return id;
  };
  // Spread over the nodes so that none reaches its own share first.
  for (std::size_t i = 0; i < kMaxPendingResults; ++i) announce(i, i % kNodes, side.dealer);
  ASSERT_TRUE(eventually([&] { return side.event_sender->queued() >= kMaxPendingResults; }));
  const Uuid dropped = announce(kMaxPendingResults, kMaxPendingResults % kNodes, side.dealer);
  const Uuid own = announce(kMaxPendingResults + 1, kMaxPendingResults % kNodes, client_party());
  ASSERT_TRUE(eventually([&] { return side.event_sender->queued() >= kMaxPendingResults + 1; }));
  EXPECT_TRUE(logged_containing(capture, Level::Warn,
                                "Dropping schedule message for " + boost::uuids::to_string(dropped) + " from " +
                                    to_string(side.parties[kMaxPendingResults % kNodes]) + ": 256 computations are under way"));
  EXPECT_FALSE(side.registry.lookup(dropped).has_value());
  EXPECT_TRUE(side.registry.lookup(own).has_value());
  const auto ids = scheduled_ids(side.drain_events());
  EXPECT_EQ(ids.size(), kMaxPendingResults + 1);
  EXPECT_EQ(std::ranges::find(ids, dropped), ids.end());
  EXPECT_NE(std::ranges::find(ids, own), ids.end());
}

}  // namespace result_manager_test
