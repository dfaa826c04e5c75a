// The client core's price quote over simulated nodes: the request goes through the client's own
// dealer manager and router, and the answer comes back unchanged.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "client/client.h"
#include "dealer_fixture.h"
#include "encoding/codec.h"
#include "testing/node_sim/fake_cluster_discovery.h"
#include "testing/node_sim/fake_transport_service.h"
#include "transport_provider/receive_transport_message.h"
#include "vzk_runtime/messages.h"
#include "vzk_runtime/router/router.h"

namespace client_quote_test {

using namespace client_test;
using client::Operation;
using testing::node_sim::FakeClusterDiscovery;
using testing::node_sim::FakeTransportService;
using testing::node_sim::NodeSim;
using Inbound = PartyMessage<TransportMessage>;

// What the transport hands the client goes to the router as bytes, as a real transport's would.
class RouterFeed final : public vzk_runtime::manager::Acceptor<Inbound> {
 public:
  explicit RouterFeed(actask::TaskSender<vzk_runtime::router::VZKRouter> router) : router_(std::move(router)) {}

  // Turns the message back into bytes and awaits the router's sender. A failed encode or a failed
  // send comes back as forward_failed with the cause's text, so the transport sees one kind of
  // error for both.
  platform::Awaitable<platform::Result<void, vzk_runtime::manager::AcceptError<Inbound>>> accept(
      Inbound message) override {
    using Error = vzk_runtime::manager::AcceptError<Inbound>;
    // A failed encode ends the call on the next line, so the bytes are dereferenced only once they
    // exist.
    auto bytes = encoding::MessageCodec{}.encode(message.message);
    if (!bytes) co_return platform::fail(Error::forward_failed(bytes.error().to_string()));
    // Built before the await: g++ 12 destroys a braced temporary in a co_await operand twice.
    transport_provider::ReceiveTransportMessage received{std::move(message.party), std::move(*bytes), std::nullopt};
    auto sent = co_await router_.send(std::move(received));
    if (!sent) co_return platform::fail(Error::forward_failed(sent.error().to_string()));
    co_return platform::Result<void, Error>{};
  }

 private:
  actask::TaskSender<vzk_runtime::router::VZKRouter> router_;
};

// Built from constants alone, so two calls give equal quotes: the leader is handed one and the
// test compares the answer with another. The six cost numbers all differ, the last being the sum
// of the others (1+2+3+4+5 = 15), so two swapped fields would show up in the comparison.
vzk_runtime::Quote leader_quote() {
  vzk_runtime::Quote quote;
  // Taken from a real retrieve-value request, so the quote names the same kind of operation the
  // first test asks about.
  quote.operation = vzk_runtime::QuoteRequest::new_retrieve_value().operation;
  quote.nonce.bytes = {0x10, 0x20, 0x30};
  quote.expires_at = platform::rfc3339::TimePoint{std::chrono::seconds(1724848245)};
  quote.cost = vzk_runtime::OperationCost{1, 2, 3, 4, 5, 15};
  return quote;
}

// One client for the whole program. Its managers never stop, as in a real client, so its runtime
// is never torn down.
struct ClientWorld {
  // Declared ahead of the runtime and the transport because members are initialised in declaration
  // order and both take this clock.
  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  platform::Runtime* rt = new platform::Runtime(2, clock);
  std::vector<PartyId> parties = ::testing::support::conversion::make_parties(3);
  std::shared_ptr<FakeTransportService> transport = std::make_shared<FakeTransportService>(client_party(), clock);
  std::shared_ptr<FakeClusterDiscovery> discovery = std::make_shared<FakeClusterDiscovery>();
  std::vector<std::shared_ptr<NodeSim>> nodes;
  // Empty until the constructor body runs, since the client needs the filled transport and
  // discovery.
  std::optional<client::TavrixClient> client;
  std::optional<actask::TaskHandler<vzk_runtime::router::VZKRouter>> router;
  Uuid cluster = action_uuid(0x01);
  // Has the same parties as the other cluster and differs in its prime, which is what the refusal
  // test relies on.
  Uuid sophie_cluster = action_uuid(0x02);

  // The order matters: nodes join the transport and clusters join the discovery, then the client
  // is built, then the router, and last the feed that needs the router's sender.
  ClientWorld() {
    for (const auto& party : parties) {
      auto node = NodeSim::create({party, parties, math::EncodedModulo::U64SafePrime, 1, 0x5eed});
      EXPECT_TRUE(node);
      // The node is shared between this list and the transport, so setting up nodes[0] below also
      // changes the node the transport talks to.
      nodes.push_back(std::make_shared<NodeSim>(std::move(*node)));
      transport->add_node(nodes.back());
    }
    nodes[0]->serve_as_leader({leader_quote(), {}, {}});
    discovery->add(FakeClusterDiscovery::cluster(cluster, parties));
    discovery->add(FakeClusterDiscovery::cluster(sophie_cluster, parties, math::EncodedModulo::U64SophiePrime));
    // Keeps the runtime entered until the constructor returns, which covers building the client,
    // the router and the feed.
    auto guard = rt->enter();
    // The client is given this builder first and build() consumes it afterwards. Swapped, the
    // client would receive a moved-from builder.
    vzk_runtime::router::VZKRouterBuilder builder(client::kClientQueueCapacity);
    auto built = client::TavrixClient::new_with_builder(client_party(), transport, discovery, builder,
                                                        vzk_runtime::UserCredentials{}, "client-quote-test");
    EXPECT_TRUE(built);
    client.emplace(std::move(built->first));
    router.emplace(std::move(builder).build());
    // The feed gets a clone, so the handler kept in this struct retains its own sender.
    transport->set_client_acceptors({std::make_shared<RouterFeed>(router->sender.clone())});
  }
};

// Built on the first call and then shared by both tests, so state left behind by one is visible to
// the other.
ClientWorld& world() {
  static ClientWorld* w = new ClientWorld();
  return *w;
}

// The outer result tells whether an answer came at all, the inner one whether it is a quote or an
// error. Both are asserted before the quote is read.
TEST(ClientPriceQuote, TheLeadersQuoteComesBackAsAPriceQuote) {
  auto& w = world();
  auto quote = run_within(*w.rt, w.client->request_price_quote(w.cluster, Operation{Operation::RetrieveValue{}}));
  ASSERT_TRUE(quote);
  ASSERT_TRUE(quote->has_value()) << quote->error().to_string();
  EXPECT_EQ((*quote)->nonce.bytes, (std::vector<std::uint8_t>{0x10, 0x20, 0x30}));
  EXPECT_EQ((*quote)->expires_at, leader_quote().expires_at);
  EXPECT_EQ((*quote)->cost, (vzk_runtime::OperationCost{1, 2, 3, 4, 5, 15}));
  // The payload must equal a fresh encoding of the same quote byte for byte, so this also relies
  // on the codec giving the same bytes for equal quotes.
  EXPECT_EQ((*quote)->signed_quote.payload, encoding::MessageCodec{}.encode(leader_quote()).value());
}

// The cluster is known to the discovery, so the refusal comes from its prime and not from a failed
// lookup.
TEST(ClientPriceQuote, AClusterWithoutAQuoteBuilderIsRefused) {
  auto& w = world();
  auto quote =
      run_within(*w.rt, w.client->request_price_quote(w.sophie_cluster, Operation{Operation::StoreEncryptedBlob{3}}));
  ASSERT_TRUE(quote);
  ASSERT_FALSE(quote->has_value());
  EXPECT_EQ(quote->error().to_string(), "price quote query failed: not a safe prime");
}

}  // namespace client_quote_test
