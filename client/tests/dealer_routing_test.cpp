/*
 * Drives the dealer routing through a simulated cluster and judges it mainly by the log it leaves.
 * The first test checks the static helpers that turn an action id into a trace id and a root span.
 * The other two send node messages through the cluster, once with no matching actor and once with
 * one running, then read the captured events. Each cluster test starts its capture before sending,
 * because the assertions rest on events recorded from then on.
 */
#include <string>
#include <vector>

#include <boost/uuid/uuid_io.hpp>
#include <gtest/gtest.h>

#include "dealer_fixture.h"
#include "testing/capturing_recorder.h"

namespace dealer_routing_test {

using namespace client_test;
using client::dealer::DealerRouting;
using platform::tracing::Level;

// Filters by the routing's own target, so errors logged by an actor or the transport do not count.
// The capture is not emptied by a read: a second call returns the earlier errors too, which is why
// the unknown-id test expects 1 and then 2.
std::vector<platform::tracing::Event> errors(testing::support::ScopedCapture& capture) {
  return capture->events(Level::Error, client::dealer::kDealerRoutingTarget);
}

TEST(DealerRouting, TraceIdIsTheIdReadAsALittleEndianInteger) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string trace_id;
  };
  // Byte i weighs 256^i: a 1 at index 1 gives 256, a 1 at index 15 gives 2^120, and sixteen 0xff
  // bytes give 2^128 - 1, the largest id.
  const std::vector<Case> cases = {
      {std::vector<std::uint8_t>(16, 0), "0"},
      {{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "1"},
      {{0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "256"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "1329227995784915872903807060280344576"},
      {std::vector<std::uint8_t>(16, 0xff), "340282366920938463463374607431768211455"},
  };
  for (const auto& c : cases) {
    Uuid id{};
    // Needs exactly 16 bytes per case, as the copy is bounded by the source and not by the id.
    std::copy(c.bytes.begin(), c.bytes.end(), id.begin());
    EXPECT_EQ(DealerRouting::trace_id(id), c.trace_id);
    auto span = DealerRouting::root_span("client.action.store_value", id);
    EXPECT_EQ(span->parent, nullptr);
    EXPECT_EQ(span->name, "client.action.store_value");
    // The order of the fields counts: the root-span test below reads the trace id at index 1.
    EXPECT_EQ(span->fields, (std::vector<platform::tracing::Field>{{"action_id", boost::uuids::to_string(id)},
                                                                   {"trace_id", c.trace_id}}));
  }
}

TEST(DealerRouting, AnUnknownIdIsLoggedAndDropped) {
  Cluster<math::U64SafePrime> c;
  testing::support::ScopedCapture capture(Level::Info);
  const Uuid id = action_uuid(9);
  const PartyId node = c.parties[0];
  c.send_shares<StoreValueDealer>(node, id, {});
  // Read without polling, so this relies on the routing having handled the message by the time the
  // send returns.
  auto lines = errors(capture);
  ASSERT_EQ(lines.size(), 1u);
  const std::string text = boost::uuids::to_string(id);
  EXPECT_EQ(lines[0].message, "Failed to process (StoreValue(" + text + ", StateMachine(...))) from " +
                                  to_string(node) + ": task StoreValueDealer<" + text + "> not found");
  // A store message with the id of a running update actor is not forwarded to it.
  auto reply = c.spawn<UpdateValueDealer>(id, {});
  // The id alone is not enough to find an actor: the lookup also goes by the kind of dealer the
  // message is for.
  c.send_result<StoreValueDealer>(node, id, id);
  lines = errors(capture);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].message.find("task StoreValueDealer<" + text + "> not found"), std::string::npos);
}

TEST(DealerRouting, MessagesReachTheActorInsideARootSpan) {
  Cluster<math::U64SafePrime> c;
  testing::support::ScopedCapture capture(Level::Info);
  const Uuid id = action_uuid(10);
  auto reply = c.spawn<StoreValueDealer>(id, {});
  c.send_result<StoreValueDealer>(c.parties[0], id, id);
  // The actor logs from the runtime's threads after the message is forwarded, so the test polls
  // for the line.
  ASSERT_TRUE(eventually([&] {
    for (const auto& e : capture->events(Level::Info)) {
      if (e.message == "Result has been received from " + to_string(c.parties[0])) return true;
    }
    return false;
  }));
  EXPECT_TRUE(errors(capture).empty());
  // The actor's span sits under the routing's root span.
  bool under_root = false;
  for (const auto& e : capture->events(Level::Info)) {
    if (e.message != "Result has been received from " + to_string(c.parties[0])) continue;
    // Climbs from the event's span to the named one. If that is not among the ancestors, the walk
    // ends on null and the check below yields false.
    auto span = e.span;
    while (span && span->name != "client.action.store_value") span = span->parent;
    under_root = span && span->parent == nullptr && span->fields.size() == 2 &&
                 span->fields[1].value == DealerRouting::trace_id(id);
  }
  EXPECT_TRUE(under_root);
}

}  // namespace dealer_routing_test
