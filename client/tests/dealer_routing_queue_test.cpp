// The routing into a busy dealer: its queue's bound holds for routed messages, a refused one is
// logged and dropped, and once the dealer has drained its queue the next message gets through.

#include <chrono>
#include <string>
#include <thread>

#include <boost/uuid/uuid_io.hpp>
#include <gtest/gtest.h>

#include "dealer_fixture.h"
#include "testing/capturing_recorder.h"

namespace dealer_routing_queue_test {

using namespace client_test;
using platform::tracing::Level;

std::size_t count_warnings(testing::support::ScopedCapture& capture, const std::string& text) {
  std::size_t n = 0;
  for (const auto& e : capture->events(Level::Warn)) n += e.message == text;
  return n;
}

TEST(DealerRouting, AFullDealerQueueRefusesTheNextMessageAndForwardsOnceDrained) {
  Cluster<math::U64SafePrime> c;
  testing::support::ScopedCapture capture(Level::Warn);
  const Uuid id = action_uuid(11);
  client::sm::Values values;
  values.emplace("x", ludra_value::ClearValue::new_secret_integer(ludra_value::LudraInt(std::int64_t{5})));
  auto reply = c.spawn<StoreValueDealer>(id, values);

  // The dealer stays inside its handler while the values it deals are held by the transport.
  c.transport->hold_sends(true);
  auto shares = node_shares<math::U64SafePrime>(*c.sharer, values, 4);
  for (auto& [node, s] : shares) c.send_shares<StoreValueDealer>(node, id, s);
  ASSERT_TRUE(c.transport->wait_deliveries(1));

  // The queue's capacity plus the one slot of the routing's producer end, with results from a
  // party outside the action, which the dealer drops (with a warning) when it takes them.
  const PartyId outsider = PartyId::from_u64(77);
  const PartyId node = c.parties[0];
  auto fill = [](std::shared_ptr<client::dealer::DealerRouting> routing, PartyId from, Uuid action,
                 std::size_t n) -> platform::Awaitable<void> {
    for (std::size_t i = 0; i < n; ++i) {
      using Message = vzk_runtime::StoreValueDealerMessage;
      co_await routing->handle(PartyMessage<vzk_runtime::DealerManagerMessage>(
          from, vzk_runtime::DealerManagerMessage::action(
                    action, Message(vzk_runtime::ActionResult<Uuid, vzk_runtime::StoreValueError>(action)))));
    }
  };
  const std::size_t queued = vzk_runtime::registry::kActionQueueCapacity + 1;
  // Thousands of messages: a slow (sanitized, loaded) machine needs more than the usual bound.
  constexpr std::chrono::seconds kFillBound{60};
  auto filled = [](platform::Awaitable<void> body) -> platform::Awaitable<bool> {
    co_await std::move(body);
    co_return true;
  };
  ASSERT_TRUE(run_within(c.rt, filled(fill(c.routing, outsider, id, queued)), kFillBound));
  EXPECT_TRUE(capture->events(Level::Error, client::dealer::kDealerRoutingTarget).empty());

  c.send_result<StoreValueDealer>(node, id, id);
  auto refused = capture->events(Level::Error, client::dealer::kDealerRoutingTarget);
  ASSERT_EQ(refused.size(), 1u);
  const std::string text = boost::uuids::to_string(id);
  EXPECT_EQ(refused[0].message.rfind("Failed to process (StoreValue(" + text + ", ", 0), 0u) << refused[0].message;
  const std::string tail = ") from " + to_string(node) + ": send failed because channel is full";
  ASSERT_GE(refused[0].message.size(), tail.size());
  EXPECT_EQ(refused[0].message.substr(refused[0].message.size() - tail.size()), tail);

  // Drained, the dealer takes the next messages: the nodes' results, which finish the action.
  c.transport->hold_sends(false);
  c.transport->release_held();
  const std::string dropped = "Received message from unexpected party " + to_string(outsider);
  // Each look copies every captured event: look seldom, so the dealer's logging is not starved.
  const auto drained = [&] {
    if (count_warnings(capture, dropped) == queued) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return false;
  };
  ASSERT_TRUE(eventually(drained, kFillBound)) << "queue not drained";
  for (const auto& party : c.parties) c.send_result<StoreValueDealer>(party, id, id);
  auto answer = c.answer(std::move(reply));
  ASSERT_TRUE(answer && answer->has_value());
  EXPECT_EQ(answer->value(), id);
  EXPECT_EQ(capture->events(Level::Error, client::dealer::kDealerRoutingTarget).size(), 1u);
}

}  // namespace dealer_routing_queue_test
