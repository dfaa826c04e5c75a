#include <algorithm>
#include <string>
#include <vector>

#include <boost/uuid/uuid_io.hpp>
#include <gtest/gtest.h>

#include "result_fixture.h"

namespace result_lifecycle_test {

using namespace result_test;
using platform::tracing::Level;
using testing::node_sim::Mode;
using vzk_runtime::ResultManagerMessage;
using vzk_runtime::ScheduleComputeResult;

TransportMessage announcement(const ResultSide& side, const Uuid& id) {
  return TransportMessage(ResultManagerMessage::schedule_compute_result(
      ScheduleComputeResult::make(id, side.dealer, side.parties, 1, math::EncodedModulo::U64SafePrime)));
}

std::size_t finished_count(const std::vector<ComputeStreamEvent>& events) {
  return std::count_if(events.begin(), events.end(),
                       [](const auto& e) { return std::holds_alternative<ComputeStreamEvent::Finished>(e.value); });
}

// A node's announcement that arrives after the computation has ended starts no actor, so no
// time-out is ever reported for it.
TEST(ComputeResult, ALateAnnouncementAfterTheEndStartsNothing) {
  ResultSide side;
  testing::support::ScopedCapture capture(Level::Info);
  const Uuid id = compute_uuid(21);
  side.announce(id, sample_outputs());
  // The announcement is only queued: the finished event comes before the actor's end.
  std::vector<ComputeStreamEvent> events;
  ASSERT_TRUE(eventually([&] {
    for (auto& e : side.drain_events()) events.push_back(std::move(e));
    return finished_count(events) == 1;
  }));
  ASSERT_TRUE(eventually([&] { return !side.registry.lookup(id).has_value(); }));
  EXPECT_EQ(events.size(), 2u);
  EXPECT_TRUE(side.drain_events().empty());
  std::vector<std::vector<Bytes>> before;
  for (const auto& p : side.parties) before.push_back(side.transport->received(p));

  side.deliver(side.parties[1], announcement(side, id));
  ASSERT_TRUE(eventually([&] {
    return logged_containing(capture, Level::Info, boost::uuids::to_string(id) + " which has already ended");
  }));
  EXPECT_FALSE(side.registry.lookup(id).has_value());
  side.clock->advance(125s);
  EXPECT_FALSE(side.registry.lookup(id).has_value());
  EXPECT_TRUE(side.drain_events().empty());
  for (std::size_t i = 0; i < side.parties.size(); ++i) EXPECT_EQ(side.transport->received(side.parties[i]), before[i]);
}

// The nodes cannot be reached when the outputs are complete: the outputs still reach the client,
// and the failed report is only logged.
TEST(ComputeResult, AFailedSuccessReportStillPutsTheOutputs) {
  ResultSide side;
  testing::support::ScopedCapture capture(Level::Info);
  for (const auto& p : side.parties) side.transport->set_mode(p, Mode::Fail);
  const Uuid id = compute_uuid(22);
  const Outputs outputs = sample_outputs();
  side.announce(id, outputs);
  ASSERT_TRUE(eventually([&] {
    return count_logged(capture, Level::Warn,
                        "ComputeResult<" + boost::uuids::to_string(id) +
                            "> failed to send its outcome to the nodes: transport: failed to send message") == 1;
  }));
  std::vector<ComputeStreamEvent> events;
  ASSERT_TRUE(eventually([&] {
    for (auto& e : side.drain_events()) events.push_back(std::move(e));
    return finished_count(events) == 1;
  }));
  for (const auto& e : events) {
    if (const auto* f = std::get_if<ComputeStreamEvent::Finished>(&e.value)) {
      ASSERT_TRUE(f->outcome.has_value());
      EXPECT_EQ(Outputs(f->outcome->second.begin(), f->outcome->second.end()), outputs);
    }
  }
  // No error report followed the failed success report.
  EXPECT_FALSE(logged_containing(capture, Level::Warn, "Failed to handle compute result state machine message"));
}

// 120 s without an accepted message: the actor ends at once, and leaves the registry, whatever
// its queues hold; the nodes are told of the time-out, and the client gets a failed end of the
// computation in its events after the scheduled one.
TEST(ComputeResult, IdlenessTimesOutEndsTheActorAndPutsAFailure) {
  ResultSide side;
  testing::support::ScopedCapture capture(Level::Info);
  const Uuid id = compute_uuid(23);
  side.started.push_back(id);
  side.deliver(side.parties[0], announcement(side, id));
  ASSERT_TRUE(eventually([&] { return side.registry.lookup(id).has_value(); }));
  ASSERT_TRUE(side.advance_until([&] { return !side.registry.lookup(id).has_value(); }, 125s));
  EXPECT_GE(side.clock->elapsed(), 120s);
  EXPECT_LE(side.clock->elapsed(), 120s + 12s) << "within the time-out and one watchdog tick";
  side.wait_runs_over();  // the nodes' copies are sent in the background

  const Bytes to_nodes = cat({{0x00, 0x03, 0x02, 0x10}, id_bytes(id), {0x01, 0x01, 0x15}});
  for (const auto& p : side.parties) EXPECT_EQ(side.transport->received(p), std::vector<Bytes>{to_nodes});
  EXPECT_EQ(count_logged(capture, Level::Warn, "Stopping ComputeResult<" + boost::uuids::to_string(id) + "> because we timed out"), 1u);
  auto events = side.drain_events();
  ASSERT_EQ(events.size(), 2u) << "the scheduled event, then the failure";
  ASSERT_TRUE(std::holds_alternative<ComputeStreamEvent::Scheduled>(events[0].value));
  const auto* failed = std::get_if<ComputeStreamEvent::Failed>(&events[1].value);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->compute_id, id);
  EXPECT_EQ(failed->error.to_string(), "timed out");
}

}  // namespace result_lifecycle_test
