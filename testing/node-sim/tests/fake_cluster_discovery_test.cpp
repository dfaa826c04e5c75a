/*
 * Tests the in-memory cluster lookup: what its descriptor builder fills in, what both queries
 * answer for known and unknown ids, and how lookups are counted. Each test that queries starts
 * from a new Lookup, so the counts it expects begin at zero.
 */
#include "testing/node_sim/fake_cluster_discovery.h"

#include <gtest/gtest.h>

#include "kit_fixture.h"

namespace node_sim_test {
namespace fake_cluster_discovery_test {

using testing::node_sim::FakeClusterDiscovery;

struct Lookup {
  platform::Runtime rt{2};
  FakeClusterDiscovery discovery;
};

TEST(FakeClusterDiscovery, AnswersTheClustersAddedAndCountsEveryLookup) {
  Lookup l;
  // Listed out of order so that the leader check can tell the first party given from the first of
  // kNodes.
  const std::vector<PartyId> parties{kNodes[2], kNodes[0], kNodes[1]};
  auto descriptor = FakeClusterDiscovery::cluster(uuid(0x0c), parties, math::EncodedModulo::U128SafePrime, 2);
  EXPECT_EQ(descriptor.leader, kNodes[2]) << "the first party leads";
  EXPECT_EQ(descriptor.parties, (std::set<PartyId>(kNodes.begin(), kNodes.end())));
  l.discovery.add(descriptor);

  auto found = run_within(l.rt, l.discovery.query(uuid(0x0c)), "query");
  // The outer check is on run_within, the inner one on the query's own result.
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ(**found, descriptor);

  auto result = run_within(l.rt, l.discovery.query_cluster_discovery_result(uuid(0x0c)), "discovery result");
  ASSERT_TRUE(result && result->has_value());
  EXPECT_EQ((*result)->prime, math::EncodedModulo::U128SafePrime);
  EXPECT_EQ((*result)->polynomial_degree, 2u);
  EXPECT_EQ((*result)->leader, kNodes[2]);
  EXPECT_EQ((*result)->parties.size(), 3u);

  // Adding under the same id replaces.
  descriptor.polynomial_degree = 1;
  // The degree goes from 2 to 1 under an unchanged id, so the next query shows which descriptor
  // was kept.
  l.discovery.add(descriptor);
  auto again = run_within(l.rt, l.discovery.query(uuid(0x0c)), "query again");
  ASSERT_TRUE(again && again->has_value());
  EXPECT_EQ((*again)->polynomial_degree, 1u);
  // Two calls of query and one of query_cluster_discovery_result; the two calls of add do not
  // count.
  EXPECT_EQ(l.discovery.lookups(), 3u);
}

TEST(FakeClusterDiscovery, AnUnknownClusterIsNotFoundByEitherQuery) {
  Lookup l;
  // Another cluster is present, so the failure comes from the id and not from an empty store.
  l.discovery.add(FakeClusterDiscovery::cluster(uuid(0x0c), kNodes));
  auto found = run_within(l.rt, l.discovery.query(uuid(0x0d)), "query");
  ASSERT_TRUE(found && !found->has_value());
  EXPECT_EQ(found->error().to_string(), "cluster lookup failed: cluster not found");
  auto result = run_within(l.rt, l.discovery.query_cluster_discovery_result(uuid(0x0d)), "discovery result");
  ASSERT_TRUE(result && !result->has_value());
  EXPECT_EQ(result->error().to_string(), "cluster lookup failed: cluster not found");
  // Failed lookups count as well, one for each kind of query.
  EXPECT_EQ(l.discovery.lookups(), 2u);
}

// With no parties the leader is a default PartyId. The prime and degree are left out of the call,
// so this also pins their defaults, U64SafePrime and 1.
TEST(FakeClusterDiscovery, AClusterWithoutPartiesHasNoLeader) {
  auto descriptor = FakeClusterDiscovery::cluster(uuid(0x0e), {});
  EXPECT_TRUE(descriptor.parties.empty());
  EXPECT_EQ(descriptor.leader, PartyId{});
  EXPECT_EQ(descriptor.polynomial_degree, 1u);
  EXPECT_EQ(descriptor.prime, math::EncodedModulo::U64SafePrime);
}

}  // namespace fake_cluster_discovery_test
}  // namespace node_sim_test
