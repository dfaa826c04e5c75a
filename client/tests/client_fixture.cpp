/*
 * Wires a client to simulated nodes and takes it down again. A node's message is encoded to bytes,
 * may be dropped or delayed by the test's filter, and then goes to the client's router. The
 * constructor sets up nodes and discovery, then the client, then the router, and connects them
 * last. Teardown releases held messages before it stops the actors and waits for their runs.
 */
#include "client_fixture.h"

#include "platform/runtime.h"

namespace client_ops_test {

platform::Awaitable<platform::Result<void, ToRouter::Error>> ToRouter::accept(Inbound message) {
  auto bytes = encoding::MessageCodec{}.encode(message.message);
  EXPECT_TRUE(bytes);
  client::fault_filter::Verdict verdict;
  {
    // The verdict is fetched in a scope of its own: a mutex must not stay locked across the
    // `co_await` below, which may resume on another thread.
    std::lock_guard lock(mutex_);
    if (filter_) verdict = filter_();
  }
  // A dropped message is reported as accepted, so the sender sees no error, just as with a loss on
  // the way.
  if (verdict.drop) co_return platform::Result<void, Error>{};
  if (verdict.delay.count() > 0) {
    delayed_.fetch_add(1);
    co_await platform::sleep_for(verdict.delay);
    delayed_.fetch_sub(1);
  }
  std::lock_guard lock(mutex_);
  auto sent = router_.envelope_sender().send(
      transport_provider::ReceiveTransportMessage{message.party, std::move(*bytes), std::nullopt},
      actask::CallerLocation::current());
  // Once the test is over the router stops while nodes may still be answering.
  EXPECT_TRUE(sent || closing_.load()) << "the router refused a message";
  co_return platform::Result<void, Error>{};
}

client::sm::Values two_values() {
  client::sm::Values values;
  values.emplace("secret", ludra_value::ClearValue::new_secret_integer(ludra_value::LudraInt(std::int64_t{-42})));
  values.emplace("public", ludra_value::ClearValue::new_integer(ludra_value::LudraInt(std::int64_t{1234})));
  return values;
}

// With no configuration the default metrics are used and `endpoint` is ignored.
ClientSide::ClientSide(const char* configuration, std::string endpoint) {
  std::optional<client_metrics::ClientMetrics> metrics;
  if (configuration) {
    home.write_config(configuration);
    client_metrics::TrackingSettings settings;
    settings.endpoint_url = std::move(endpoint);
    auto made = client_metrics::ClientMetrics::create(std::move(settings), "client-test", "0123abcd");
    EXPECT_TRUE(made) << made.error().to_string();
    metrics.emplace(std::move(*made));
  }
  for (const auto& party : parties) {
    auto node = NodeSim::create(NodeSimConfig{party, parties, math::EncodedModulo::U64SafePrime, 1, 0x5eed});
    EXPECT_TRUE(node) << node.error().to_string();
    nodes.push_back(std::make_shared<NodeSim>(std::move(*node)));
    transport->add_node(nodes.back());
  }
  discovery->add(FakeClusterDiscovery::cluster(kCluster, parties));
  if (!metrics) metrics = client_metrics::ClientMetrics::create_default("client-test");
  auto guard = rt.enter();
  // The client is built against the builder first, and only then is the builder consumed to make
  // the router.
  vzk_runtime::router::VZKRouterBuilder router_builder(client::kClientQueueCapacity);
  auto built = TavrixClient::new_with_metrics(client_party(), transport, discovery, router_builder,
                                              vzk_runtime::UserCredentials(key_pair), std::move(*metrics), &ends);
  EXPECT_TRUE(built) << built.error().to_string();
  auto router = std::move(router_builder).build();
  ends.keep(router);
  to_router = std::make_shared<ToRouter>(router.sender.clone());
  transport->set_client_acceptors({to_router});
  client.emplace(std::move(built->first));
  events.emplace(std::move(built->second));
}

// The acceptor is marked as closing before any stop signal goes out, since a node's late answer
// may then be refused without failing the test.
ClientSide::~ClientSide() {
  for (const auto& party : parties) transport->release(party);
  transport->release(client_party());
  to_router->close();
  for (auto& actor : ends.actors) (void)actor.stop.try_send(actask::StopSignal{});
  for (auto& actor : ends.actors) run_within(rt, actask::wait_task_end(actor.status.clone()));
  for (auto& runs : ends.runs) {
    run_within(rt, [](platform::TaskTracker r) -> platform::Awaitable<void> { co_await r.wait_idle(); }(runs));
  }
  transport->set_client_acceptors({});
}

void ClientSide::wait_runs_over() {
  for (auto& runs : ends.runs) {
    // The tracker is a parameter, not a capture, so the coroutine's frame owns it.
    run_within(rt, [](platform::TaskTracker r) -> platform::Awaitable<void> { co_await r.wait_idle(); }(runs));
  }
}

user_keypair::UserId ClientSide::user_id() const {
  const auto& key = key_pair.public_key().as_bytes();
  return user_keypair::UserId::from_public_key(std::span(key.data(), key.size()));
}

}  // namespace client_ops_test
