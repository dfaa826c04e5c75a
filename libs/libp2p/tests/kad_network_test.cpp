#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "kad_support.h"

namespace libp2p::kad {
namespace kad_network_test {

namespace asio = boost::asio;
using asio::awaitable;
using test::bytes;
using test::KadNode;
using test::make_node;
using test::wait_last;
using test::wait_progress;

// Twenty server nodes on a thread pool, each knowing only the next one, and a client that knows
// only the first: every lookup has to walk the chain.
class KademliaChain : public ::testing::Test {
 protected:
  static constexpr std::size_t kNodes = 20;

  void SetUp() override {
    for (std::size_t i = 0; i < kNodes; ++i) nodes.push_back(make_node(pool.get_executor(), clock, Mode::Server));
    for (std::size_t i = 0; i + 1 < kNodes; ++i) nodes[i]->kad->add_address(nodes[i + 1]->id(), *nodes[i + 1]->address);
    client = make_node(pool.get_executor(), clock, Mode::Client);
    client->kad->add_address(nodes[0]->id(), *nodes[0]->address);
  }

  void TearDown() override {
    client->shutdown();
    for (auto& n : nodes) n->shutdown();
    pool.join();
  }

  asio::thread_pool pool{3};
  asio::io_context io;
  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  std::vector<std::unique_ptr<KadNode>> nodes;
  std::unique_ptr<KadNode> client;
};

TEST_F(KademliaChain, AProviderIsFoundFromAfarAndNothingFollowsFinish) {
  const auto key = bytes("ClusterDescriptor_9b2f4c1e-3a5d-4e6f-8a7b-0c1d2e3f4a5b");
  ASSERT_EQ(key.size(), 54u);
  auto& provider = *nodes[15];
  test::run(io, [&]() -> awaitable<void> {
    auto providing = provider.kad->start_providing(key);
    CO_ASSERT(providing.has_value());
    auto announced = co_await wait_last(provider, *providing);
    CO_ASSERT(!announced.empty());
    EXPECT_TRUE(std::holds_alternative<StartProvidingOk>(announced.back().result));
    // The announcement reached only the nodes after the provider on the chain.
    EXPECT_TRUE(nodes[0]->kad->stored_providers(key).empty());
    EXPECT_EQ(nodes[19]->kad->stored_providers(key).size(), 1u);

    const auto id = client->kad->get_providers(key);
    auto found = co_await wait_progress(*client, id);
    CO_ASSERT(found);
    const auto* providers = std::get_if<ProvidersFound>(&found->result);
    CO_ASSERT(providers);
    EXPECT_EQ(providers->key, key);
    EXPECT_EQ(providers->providers, std::vector{provider.id()});
    EXPECT_FALSE(found->step.last);
    // Its address stays known, so that the provider can be dialled after the query ends.
    EXPECT_EQ(client->kad->addresses_of(provider.id()), std::vector{*provider.address});

    auto query = client->kad->query(id);
    CO_ASSERT(query.has_value());
    query->finish();
    EXPECT_FALSE(client->kad->query(id).has_value());
    auto final_step = co_await wait_progress(*client, id);
    CO_ASSERT(final_step);
    EXPECT_TRUE(std::holds_alternative<NoMoreProviders>(final_step->result));
    EXPECT_TRUE(final_step->step.last);

    // A whole lookup later, nothing more of the finished query has come.
    const auto other = client->kad->get_closest_peers(bytes("elsewhere"));
    auto other_done = co_await wait_last(*client, other);
    CO_ASSERT(!other_done.empty());
    for (const auto& e : client->seen) {
      const auto* p = std::get_if<OutboundQueryProgressed>(&e);
      EXPECT_FALSE(p && p->id == id) << "a report after finish";
    }
  }());
}

TEST_F(KademliaChain, AnUnknownKeyEndsWithTheClosestPeers) {
  const auto key = bytes("ClusterDescriptor_00000000-0000-4000-8000-000000000000");
  test::run(io, [&]() -> awaitable<void> {
    const auto id = client->kad->get_providers(key);
    auto steps = co_await wait_last(*client, id);
    CO_ASSERT(steps.size() == 1u);
    const auto* none = std::get_if<NoMoreProviders>(&steps[0].result);
    CO_ASSERT(none);
    CO_ASSERT(none->closest_peers.size() == kNodes);
    const Key target(key);
    std::vector<PeerId> expected;
    for (const auto& n : nodes) expected.push_back(n->id());
    std::ranges::sort(expected, [&](const PeerId& a, const PeerId& b) {
      return target.distance(Key::of(a)) < target.distance(Key::of(b));
    });
    EXPECT_EQ(none->closest_peers, expected);
    // Each node was asked once, and answered.
    EXPECT_EQ(steps[0].stats.requests, kNodes);
    EXPECT_EQ(steps[0].stats.successes, kNodes);
    EXPECT_EQ(steps[0].stats.failures, 0u);
    // Every node it met answered, so each entered the client's table with its address.
    for (const auto& n : nodes) {
      auto entry = client->kad->routing_entry(n->id());
      EXPECT_TRUE(entry.has_value());
      if (entry) {
        EXPECT_EQ(entry->addresses, std::vector{*n->address});
      }
    }
  }());
}

}  // namespace kad_network_test
}  // namespace libp2p::kad
