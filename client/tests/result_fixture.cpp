/*
 * Builds a simulated cluster, connects a result manager to it and takes both down again.
 * Announcements made by the nodes go through the fake transport to the manager's acceptor, and
 * what the manager reports comes out of the event channel. The registry and run tracker taken from
 * the manager let tests find running actors and wait for their end.
 */
#include "result_fixture.h"

namespace result_test {

ResultSide::ResultSide(std::size_t event_capacity, math::EncodedModulo known_prime, std::size_t node_count)
    : parties(::testing::support::conversion::make_parties(node_count)) {
  for (const auto& party : parties) {
    testing::node_sim::NodeSimConfig config{party, parties, math::EncodedModulo::U64SafePrime, 1, 7};
    auto node = testing::node_sim::NodeSim::create(std::move(config));
    EXPECT_TRUE(node.has_value());
    nodes.push_back(std::make_shared<testing::node_sim::NodeSim>(std::move(*node)));
    transport->add_node(nodes.back());
  }
  vzk_runtime::cluster_descriptor::ClusterDescriptor cluster;
  cluster.parties = {parties.begin(), parties.end()};
  cluster.leader = parties[0];
  // The nodes above use U64SafePrime regardless, so passing another prime makes the looked-up
  // cluster disagree with them.
  cluster.prime = known_prime;
  cluster.polynomial_degree = 1;
  known->record(cluster);
  auto [tx, rx] = platform::queue::channel<ComputeStreamEvent>(event_capacity);
  events.emplace(std::move(rx));
  event_sender.emplace(tx.clone());
  auto guard = rt.enter();
  manager.emplace(actask::rt::create_spawn<ResultManager>(
      actask::kLongLivedActorCapacity, [&](const actask::TaskHandler<ResultManager>& h) {
        ResultManager made(h.clone(), client_party(), transport, tx.clone(), known);
        registry = made.registry();
        runs = made.actor_runs();
        return made;
      }));
  transport->set_client_acceptors({ResultManager::into_acceptor(manager->sender.clone())});
}

ResultSide::~ResultSide() {
  // Comes before the wait, since an actor still expecting messages would not end by itself while
  // virtual time stands still. The result is ignored because the actor may already be gone.
  for (const auto& id : started) (void)registry.send(id, actask::ActorTimedOut{});
  wait_runs_over();
  transport->set_client_acceptors({});
  (void)manager->stop();
  run_within(rt, actask::wait_task_end(manager->status_handler.clone()));
  manager.reset();
}

void ResultSide::wait_runs_over() {
  // The tracker is passed as a parameter, not captured, so that it lives in the coroutine's own
  // frame.
  run_within(rt, [](platform::TaskTracker r) -> platform::Awaitable<void> { co_await r.wait_idle(); }(runs));
}

void ResultSide::deliver(const PartyId& from, TransportMessage message) {
  run_within(rt, transport->deliver_to_client(from, std::move(message)));
}

void ResultSide::deliver_all(const testing::node_sim::Outgoing& outgoing, const PartyId& from) {
  for (const auto& [to, message] : outgoing) {
    EXPECT_EQ(to, client_party());
    deliver(from, message);
  }
}

void ResultSide::announce(const Uuid& id, const Outputs& outputs) {
  // Recorded first, so the destructor ends the actor even if sharing the outputs fails below.
  started.push_back(id);
  auto forms = testing::node_sim::share_outputs(math::EncodedModulo::U64SafePrime, 1, parties, outputs);
  ASSERT_TRUE(forms.has_value());
  for (const auto& node : nodes) {
    auto out = node->announce_result({id, client_party(), dealer, forms->at(node->party())});
    deliver_all(out, node->party());
  }
}

}  // namespace result_test
