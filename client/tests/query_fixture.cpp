/*
 * Builds the client side that the query tests run on and carries inbound messages to the actors.
 * The constructor joins simulated nodes, a fake transport and the dealer routing. A message then
 * passes from the transport to the acceptor, and from there through the routing to the registry
 * holding the actor.
 */
#include "query_fixture.h"

namespace query_test {

platform::Awaitable<platform::Result<void, vzk_runtime::manager::AcceptError<PartyMessage<TransportMessage>>>>
RoutingAcceptor::accept(PartyMessage<TransportMessage> message) {
  using Error = vzk_runtime::manager::AcceptError<PartyMessage<TransportMessage>>;
  const auto* dealer = message.message.get_if<TransportMessage::Dealer>();
  // A message of another case is handed back inside the error, so the caller keeps it. Moving it
  // is fine here because the pointer into it is null.
  if (!dealer) co_return platform::fail(Error::not_matched(std::move(message)));
  co_await routing_->handle(PartyMessage<DealerManagerMessage>(message.party, *dealer));
  co_return platform::Result<void, Error>{};
}

QuerySide::QuerySide() {
  for (const auto& party : parties) {
    auto node = testing::node_sim::NodeSim::create({party, parties, math::EncodedModulo::U64SafePrime, 1, 7});
    EXPECT_TRUE(node.has_value());
    nodes.push_back(std::make_shared<testing::node_sim::NodeSim>(std::move(*node)));
    transport->add_node(nodes.back());
  }
  routing = std::make_shared<client::dealer::DealerRouting>(
      "DealerManager<test>", store.clone(),
      vzk_runtime::registry::ActionRegistry<client::dealer::UpdateValueDealer>());
  // The routing gets clones that share their actors with the originals, so what a test spawns
  // through `queries` can be found by the routing.
  routing->with_queries({queries.pool_status.clone(), queries.quote.clone(), queries.prove_secret_exists.clone()});
  transport->set_client_acceptors({std::make_shared<RoutingAcceptor>(routing)});
}

QuerySide::~QuerySide() {
  // Waits for the actors while the acceptor is still installed, and only then detaches the routing
  // from the transport.
  for (auto& run : runs) run_within(rt, actask::wait_task_end(std::move(run)));
  transport->set_client_acceptors({});
}

void QuerySide::deliver(const PartyId& from, DealerManagerMessage message) {
  // Blocks until the transport has finished the delivery, so consecutive calls keep their order.
  run_within(rt, transport->deliver_to_client(from, TransportMessage(std::move(message))));
}

}  // namespace query_test
