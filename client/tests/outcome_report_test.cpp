#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/uuid/uuid_io.hpp>
#include <gtest/gtest.h>

#include "actask/task_end.h"
#include "client/sm/default_state_machine_factory.h"
#include "platform/task_tracker.h"
#include "query_fixture.h"
#include "result_fixture.h"
#include "user_keypair/public_private_key.h"
#include "vzk_runtime/user_credentials.h"

namespace outcome_report_test {

using namespace std::chrono_literals;
using basic_types::PartyId;
using client::dealer::StoreValueDealer;
using testing::node_sim::Mode;

constexpr auto kSlowNode = std::chrono::milliseconds(34200);

// An actor's own time-out is waited for only as far as the client's own copy: a node the
// transport takes 34.2 s to reach gets its copy later, and the caller is answered at once.
TEST(OutcomeReport, AnUnreachableNodeDoesNotDelayTheCallersTimeOut) {
  query_test::QuerySide side;
  side.transport->set_mode(side.parties[2], Mode::Delay, kSlowNode);
  const auto id = query_test::query_uuid(30);
  using Outcome = platform::Result<client::dealer::Uuid, vzk_runtime::StoreValueError>;
  auto [tx, rx] = platform::oneshot::channel<Outcome>();
  auto factory = std::make_unique<client::sm::DefaultStateMachineFactory<math::U64SafePrime>>();
  ASSERT_TRUE(factory->initialize(query_test::client_party(), 1, side.parties).has_value());
  client::sm::Values values;
  values.emplace("a", ludra_value::ClearValue::new_secret_integer(ludra_value::LudraInt(std::int64_t{5})));
  auto key_pair = user_keypair::PublicPrivateKey::generate();
  std::optional<actask::TaskStatusHandler> run;
  auto builder = [&](const actask::TaskHandler<StoreValueDealer>& h) {
    run.emplace(h.status_handler.clone());
    auto config = StoreValueDealer::Config::make(h.clone(), side.transport, query_test::client_party(), side.parties);
    actask::Reply<Outcome> reply(std::move(tx), "schedule", actask::CallerLocation::current());
    return StoreValueDealer(id, std::move(config), std::move(reply), values, std::move(factory),
                            vzk_runtime::UserCredentials(key_pair));
  };
  {
    auto guard = side.rt.enter();
    query_test::run_within(side.rt, [](auto& registry, auto i, auto& b) -> platform::Awaitable<void> {
      auto spawning = registry.spawn_registered_action(i, b);
      auto spawned = co_await std::move(spawning);
      EXPECT_TRUE(spawned.has_value());
    }(side.store, id, builder));
  }
  ASSERT_TRUE(run.has_value());
  side.runs.push_back(run->clone());
  // What the slow node had received when the dealer's run was over.
  auto slow_at_end = std::make_shared<std::promise<std::size_t>>();
  auto at_end = slow_at_end->get_future();
  platform::spawn_on(side.rt, [](actask::TaskStatusHandler status, std::shared_ptr<std::promise<std::size_t>> out,
                                 std::shared_ptr<testing::node_sim::FakeTransportService> transport,
                                 PartyId slow) -> platform::Awaitable<void> {
    co_await actask::wait_task_end(std::move(status));
    out->set_value(transport->received(slow).size());
  }(std::move(*run), slow_at_end, side.transport, side.parties[2])).detach();

  // No node ever answers: the start bound reports the time-out after 60 s, counted from when it
  // sleeps.
  ASSERT_TRUE(side.clock->wait_for_sleepers(2));  // the watchdog's tick and the start bound
  std::optional<Outcome> answer;
  ASSERT_TRUE(side.advance_until(
      [&] {
        if (auto got = rx.try_recv()) answer = std::move(*got);
        return answer.has_value();
      },
      60s));
  ASSERT_TRUE(!answer->has_value());
  EXPECT_EQ(answer->error().to_string(), "timed out");
  EXPECT_LT(side.clock->elapsed(), 60s + kSlowNode) << "the caller waited for the slow node";
  EXPECT_TRUE(side.transport->received(side.parties[2]).empty());

  // The slow node still gets the same report once the transport reaches it, and the dealer's run
  // lasts until then: its send does not outlive it.
  const auto ended = [&] { return at_end.wait_for(0s) == std::future_status::ready; };
  // The clock stands still until the slow node's send sleeps (armed at the time-out or a few steps
  // of the clock after it), so that the clock cannot run past it first.
  const auto now = side.clock->now();
  const auto slow_send_armed = [&] {
    std::size_t armed = 0;
    for (int step = 0; step < 5; ++step) armed += side.clock->armed_at(now - step * 5s + kSlowNode);
    return armed == 1;
  };
  ASSERT_TRUE(query_test::eventually(slow_send_armed));
  ASSERT_TRUE(side.advance_until(ended, 40s)) << "the dealer's run did not end";
  EXPECT_EQ(at_end.get(), 1u) << "the dealer's run ended before its send to the slow node";
  EXPECT_EQ(side.transport->received(side.parties[0]).size(), 1u);
  EXPECT_EQ(side.transport->received(side.parties[2]), side.transport->received(side.parties[0]));
}

// The same for the result side: its time-out ends the actor without waiting for the slow node.
TEST(OutcomeReport, AnUnreachableNodeDoesNotHoldTheResultActor) {
  result_test::ResultSide side;
  side.transport->set_mode(side.parties[1], Mode::Delay, kSlowNode);
  const auto id = result_test::compute_uuid(31);
  side.deliver(side.parties[0], result_test::TransportMessage(vzk_runtime::ResultManagerMessage::schedule_compute_result(
                                    vzk_runtime::ScheduleComputeResult::make(id, side.dealer, side.parties, 1,
                                                                             math::EncodedModulo::U64SafePrime))));
  ASSERT_TRUE(result_test::eventually([&] { return side.registry.lookup(id).has_value(); }));
  // What the slow node had received when the actor's run was over.
  auto slow_at_end = std::make_shared<std::promise<std::size_t>>();
  auto at_end = slow_at_end->get_future();
  platform::spawn_on(side.rt, [](platform::TaskTracker runs, std::shared_ptr<std::promise<std::size_t>> out,
                                 std::shared_ptr<testing::node_sim::FakeTransportService> transport,
                                 PartyId slow) -> platform::Awaitable<void> {
    co_await runs.wait_idle();
    out->set_value(transport->received(slow).size());
  }(side.runs, slow_at_end, side.transport, side.parties[1])).detach();

  ASSERT_TRUE(side.advance_until([&] { return !side.registry.lookup(id).has_value(); }, 125s));
  EXPECT_LT(side.clock->elapsed(), 120s + kSlowNode);
  EXPECT_TRUE(side.transport->received(side.parties[1]).empty());
  const auto ended = [&] { return at_end.wait_for(0s) == std::future_status::ready; };
  ASSERT_TRUE(side.advance_until(ended, 40s)) << "the actor's run did not end";
  EXPECT_EQ(at_end.get(), 1u) << "the actor's run ended before its send to the slow node";
}

}  // namespace outcome_report_test
