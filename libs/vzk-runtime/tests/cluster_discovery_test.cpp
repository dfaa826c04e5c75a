/*
 * Checks the service that finds a cluster's description by its id: it asks the transport, decodes
 * and checks the answers, caches the result and then sends the transport a discovery hint with the
 * cluster's parties. A fake transport records queries and hints and can answer at once or hold a
 * reply, so the tests tell a cached lookup from a new one by counting queries. Time is virtual, so
 * the expiry of the cache is tested without waiting. State crosses between the test thread and the
 * runtime, hence the lock around changes to the fake's answers and the polling for hints.
 */
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/uuid/uuid_io.hpp>
#include <gtest/gtest.h>

#include "fake_transport.h"
#include "platform/runtime.h"
#include "platform/task.h"
#include "runtime_support.h"
#include "testing/capturing_recorder.h"
#include "vzk_runtime/services/cluster_discovery.h"

namespace cluster_discovery_test {

using namespace std::chrono_literals;
using basic_types::PartyId;
using platform::Runtime;
using platform::tracing::Level;
using vzk_runtime::cluster_descriptor::ClusterDescriptor;
using vzk_runtime::cluster_descriptor::cluster_descriptor_discovery_key;
using vzk_runtime::cluster_descriptor::encode_cluster_descriptor;
using vzk_runtime::services::cluster_discovery::ClusterDescriptorConsumerService;
using vzk_runtime::services::cluster_discovery::ClusterDescriptorConsumerServiceImplBuilder;
using vzk_runtime::services::cluster_discovery::ClusterDiscoveryResult;
using vzk_runtime_test::FakeTransport;
using vzk_runtime_test::FakeTransportState;
using vzk_runtime_test::QueryAnswer;
using vzk_runtime_test::run_within;

// Ids differ only in the first byte, so one number names a cluster. The fixed last byte keeps
// cluster(0) from being the all-zero id.
boost::uuids::uuid cluster(std::uint8_t n) {
  boost::uuids::uuid id{};
  id.data[0] = n;
  id.data[15] = 0x42;
  return id;
}

// The corroboration test builds on these values: its providers a and b are parties 11 and 12, and
// its variants change one or more of these fields.
ClusterDescriptor descriptor_of(const boost::uuids::uuid& id) {
  ClusterDescriptor d;
  d.id = id;
  d.parties = {PartyId::from_u64(11), PartyId::from_u64(12), PartyId::from_u64(13)};
  d.leader = PartyId::from_u64(12);
  d.prime = math::EncodedModulo::U256SafePrime;
  d.polynomial_degree = 1;
  d.kappa = 40;
  return d;
}

std::vector<std::uint8_t> published(const boost::uuids::uuid& id) { return *encode_cluster_descriptor(descriptor_of(id)); }

// A runtime on virtual time with a fake transport and the service over it.
struct Fixture {
  // The order of the members is the order of construction and must stay: the runtime needs the
  // clock, the transport is spawned after the runtime has been entered, and the service takes a
  // clone of the transport's sender. Destruction runs in reverse, so the runtime outlives the
  // service and the handle.
  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  Runtime rt{3, clock};
  Runtime::EnterGuard enter = rt.enter();
  std::shared_ptr<FakeTransportState> transport = std::make_shared<FakeTransportState>();
  actask::TaskHandler<FakeTransport> transport_handle = vzk_runtime_test::spawn_fake_transport(transport);
  std::shared_ptr<ClusterDescriptorConsumerService> service =
      *ClusterDescriptorConsumerServiceImplBuilder<FakeTransport>().sender(transport_handle.sender.clone()).build();

  // Every key is answered at once with `answer(key)`.
  void answer_all(std::function<QueryAnswer(const std::string&)> answer) {
    // The answer function is replaced under the transport's lock, because the transport may be
    // reading it from a runtime thread. Wrapping the answer in a filled optional means it is sent
    // at once.
    std::lock_guard lock(transport->mutex);
    transport->answer_query = [answer = std::move(answer)](const std::string& key) -> std::optional<QueryAnswer> {
      return answer(key);
    };
  }
  platform::Result<ClusterDescriptor> query(const boost::uuids::uuid& id) {
    // Two layers can fail: the outer one is empty when the lookup did not finish in time, the
    // inner one is the lookup's own result. The first becomes an error text of its own, so a hang
    // is not mistaken for a refused lookup.
    auto r = run_within(rt, service->query(id), "query");
    if (!r) return platform::fail(platform::Error("query did not end"));
    return std::move(*r);
  }
  bool wait_hints(std::size_t n) {
    // Hints may reach the transport after the lookup has returned, so they are polled for and not
    // read at once.
    return vzk_runtime_test::eventually([&] { return transport->hint_list().size() >= n; });
  }
};

TEST(ClusterDiscovery, BuildingWithoutASenderFails) {
  auto built = ClusterDescriptorConsumerServiceImplBuilder<FakeTransport>().build();
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().to_string(), "sender must be set");
}

TEST(ClusterDiscovery, TwoLookupsWithinTheTimeToLiveMakeOneQueryAndTwoHints) {
  Fixture f;
  testing::support::ScopedCapture capture(Level::Info);
  f.answer_all([](const std::string&) { return QueryAnswer(published(cluster(1))); });
  auto first = f.query(cluster(1));
  // The entry is used while its age is at most 3600 seconds, so the limit itself is still a hit.
  f.clock->advance(3600s);  // exactly the time to live still counts
  auto second = f.query(cluster(1));
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*first, descriptor_of(cluster(1)));
  EXPECT_EQ(*second, *first);
  // One query for both lookups, while two hints are awaited below: a lookup served from the cache
  // sends its hint as well.
  EXPECT_EQ(f.transport->queries, std::vector<std::string>{cluster_descriptor_discovery_key(cluster(1))});
  ASSERT_TRUE(f.wait_hints(2));
  std::vector<std::string> texts;
  for (const auto& p : descriptor_of(cluster(1)).parties) texts.push_back(p.to_base58());
  for (const auto& hint : f.transport->hint_list()) EXPECT_EQ(hint.parties, texts);
  std::size_t infos = 0;
  // The log line is written for each lookup, cached or not, so two are expected for a single
  // query.
  for (const auto& e : capture->events(Level::Info, "vzk_runtime::services::cluster_discovery")) {
    infos += e.message == "Querying for cluster descriptor with id " + boost::uuids::to_string(cluster(1));
  }
  EXPECT_EQ(infos, 2u);

  // Past the time to live, the cluster is looked up again.
  f.clock->advance(1s);
  // The entry is now 3601 seconds old. The hit at 3600 did not renew it: age counts from when it
  // was stored, not from its last use.
  ASSERT_TRUE(f.query(cluster(1)).has_value());
  EXPECT_EQ(f.transport->query_count(), 2u);
}

TEST(ClusterDiscovery, AnAnswerThatDoesNotDecodeIsNotCached) {
  Fixture f;
  auto cut = published(cluster(2));
  // Removes the last three bytes, so the description ends before all of its fields have been read.
  cut.resize(cut.size() - 3);
  f.answer_all([cut](const std::string&) { return QueryAnswer(cut); });
  for (int i = 0; i < 2; ++i) {
    auto r = f.query(cluster(2));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), "cluster deserialization failed");
  }
  // Both rounds reached the transport, so the failure of the first was not remembered.
  EXPECT_EQ(f.transport->query_count(), 2u);
  EXPECT_TRUE(f.transport->hint_list().empty());
}

TEST(ClusterDiscovery, QueryFailuresAreReportedAndNotCached) {
  struct Case {
    discovery::error::QueryFailure failure;
    std::string text;
  };
  const std::vector<Case> cases{
      {discovery::error::QueryFailure::key_not_found(), "cluster lookup failed: cluster not found"},
      {discovery::error::QueryFailure::query_interrupted(), "cluster lookup failed: query interrupted"},
      {discovery::error::QueryFailure::internal("dht down"), "cluster lookup failed: internal: dht down"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh service with an empty cache and a query count of zero.
    Fixture f;
    f.answer_all([&](const std::string&) { return QueryAnswer(platform::fail(c.failure)); });
    auto r = f.query(cluster(3));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), c.text);
    // The same service and the same id now get a good answer. A cached failure would still be
    // returned here, and the count below would stay at 1.
    f.answer_all([](const std::string&) { return QueryAnswer(published(cluster(3))); });
    EXPECT_TRUE(f.query(cluster(3)).has_value()) << c.text;
    EXPECT_EQ(f.transport->query_count(), 2u);
  }
}

TEST(ClusterDiscovery, TheLeastRecentlyUsedEntryMakesRoomForTheHundredAndFirst) {
  Fixture f;
  // Each key is answered with its own cluster's description.
  f.answer_all([](const std::string& key) {
    // Covers ids 0 to 100, one more than the cache holds.
    for (int i = 0; i <= 100; ++i) {
      const auto id = cluster(static_cast<std::uint8_t>(i));
      if (key == cluster_descriptor_discovery_key(id)) return QueryAnswer(published(id));
    }
    return QueryAnswer(platform::fail(discovery::error::QueryFailure::key_not_found()));
  });
  for (int i = 0; i <= 100; ++i) ASSERT_TRUE(f.query(cluster(static_cast<std::uint8_t>(i))).has_value());
  EXPECT_EQ(f.transport->query_count(), 101u);
  ASSERT_TRUE(f.query(cluster(100)).has_value());
  EXPECT_EQ(f.transport->query_count(), 101u);
  // Cluster 0 was used longest ago, so storing the 101st entry pushed it out. Looking it up again
  // costs a query and stores it anew, which in turn pushes out cluster 1.
  ASSERT_TRUE(f.query(cluster(0)).has_value());  // evicted by the 101st
  EXPECT_EQ(f.transport->query_count(), 102u);
  // Checks cluster 2 and not cluster 1, since the previous lookup has just evicted the latter.
  ASSERT_TRUE(f.query(cluster(2)).has_value());  // still there
  EXPECT_EQ(f.transport->query_count(), 102u);
}

// A lookup waiting for the network delays neither a cached lookup of another cluster nor a new
// one; a second lookup of the same cluster shares the first one's query.
TEST(ClusterDiscovery, AnUnansweredLookupDelaysNoOtherCluster) {
  Fixture f;
  const auto x = cluster(10);
  const auto y = cluster(11);
  const auto z = cluster(12);
  // Puts y in the cache with the first query, so it can be looked up while the transport is
  // holding replies.
  f.answer_all([](const std::string&) { return QueryAnswer(published(cluster(11))); });
  ASSERT_TRUE(f.query(y).has_value());
  {
    std::lock_guard lock(f.transport->mutex);
    // The lock is held only for the change, because the lookups below need the transport to take
    // their queries.
    f.transport->answer_query = nullptr;  // from now on, every reply is held
  }
  auto pending_x = platform::spawn(f.service->query(x));
  auto shared_x = platform::spawn(f.service->query(x));
  // Two queries in total: y's earlier one and a single one for x.
  ASSERT_TRUE(f.transport->wait_queries(2));

  auto cached_y = f.query(y);
  ASSERT_TRUE(cached_y.has_value());

  auto pending_z = platform::spawn(f.service->query(z));
  ASSERT_TRUE(f.transport->wait_queries(3));
  // Had the second lookup of x sent its own query, it could have taken the place expected for z in
  // the list.
  EXPECT_EQ(f.transport->queries[1], cluster_descriptor_discovery_key(x));
  EXPECT_EQ(f.transport->queries[2], cluster_descriptor_discovery_key(z));

  // Replies are released by their index in the query list: 0 was y, 1 is x and 2 is z. z is
  // released first, so it must finish while x is still waiting.
  f.transport->release_query(2, published(z));
  auto z_done = run_within(f.rt, pending_z.join(), "z");
  ASSERT_TRUE(z_done && z_done->has_value());

  f.transport->release_query(1, published(x));
  auto x_done = run_within(f.rt, pending_x.join(), "x");
  auto x_shared = run_within(f.rt, shared_x.join(), "x again");
  ASSERT_TRUE(x_done && x_done->has_value() && x_shared && x_shared->has_value());
  EXPECT_EQ(**x_done, descriptor_of(x));
  EXPECT_EQ(**x_shared, descriptor_of(x));
  // Five lookups made three queries: one each for y, x and z.
  EXPECT_EQ(f.transport->query_count(), 3u);
  // One hint for each of the five lookups, including the cached one and the shared one.
  EXPECT_TRUE(f.wait_hints(5));
}

// Every provider's answer counts: a description is used only when the answers that decode agree,
// come from its own parties, back every bootnode that serves the key and can keep a secret. A
// refusal is not cached: the next lookup asks again.
TEST(ClusterDiscovery, ADescriptionIsUsedOnlyWhenItsProvidersCorroborateIt) {
  using discovery::msg::ProviderAnswer;
  const auto id = cluster(20);
  const auto real = published(id);
  const std::string a = PartyId::from_u64(11).to_base58();
  const std::string b = PartyId::from_u64(12).to_base58();
  const std::string outsider = PartyId::from_u64(99).to_base58();
  // Starts from the real description, applies one change and encodes the result, so a variant
  // differs from the real one only in what its lambda touches.
  auto variant = [&](auto change) {
    auto d = descriptor_of(id);
    change(d);
    return *encode_cluster_descriptor(d);
  };
  // Consistent in itself: party 99 is both its only member and its leader, so an answer from 99
  // passes the membership check and has to be stopped by another rule.
  const auto alone = variant([](ClusterDescriptor& d) {
    d.parties = {PartyId::from_u64(99)};
    d.leader = PartyId::from_u64(99);
    d.polynomial_degree = 0;
  });
  // Lists the outsider beside the real parties, so the membership check accepts 99 as a provider
  // and the case that uses it depends on the bootnode rule alone.
  const auto joined = variant([](ClusterDescriptor& d) { d.parties.insert(PartyId::from_u64(99)); });
  const auto other_leader = variant([](ClusterDescriptor& d) { d.leader = PartyId::from_u64(13); });
  const auto all_needed = variant([](ClusterDescriptor& d) { d.polynomial_degree = 3; });
  const auto another_cluster = variant([](ClusterDescriptor& d) { d.id = cluster(21); });
  const std::vector<std::uint8_t> garbage{0xde, 0xad};
  // Twenty peers outside the cluster, each serving a description that lists the twenty of them, and
  // then a bootnode's answer, the real one: without it the twenty would pass every check.
  auto sybils_then_bootnode = [&] {
    // Parties 100 to 119 agree with one another, belong to the cluster they describe and use
    // degree 1, so no rule objects to their answers alone. The bootnode's real description makes
    // the set disagree.
    ClusterDescriptor d = descriptor_of(id);
    d.parties.clear();
    for (std::uint64_t i = 0; i < 20; ++i) d.parties.insert(PartyId::from_u64(100 + i));
    d.leader = PartyId::from_u64(100);
    d.polynomial_degree = 1;
    const auto forged = *encode_cluster_descriptor(d);
    std::vector<ProviderAnswer> answers;
    for (std::uint64_t i = 0; i < 20; ++i) answers.push_back({PartyId::from_u64(100 + i).to_base58(), false, forged});
    answers.push_back({b, true, real});
    return answers;
  };
  struct Case {
    const char* name;
    // An answer is the provider's base58 id, whether it is a bootnode, and the bytes it gave. No
    // bytes means that the fetch failed or that the bootnode does not serve the key.
    std::vector<ProviderAnswer> answers;
    std::optional<std::string> error;  // none: the real description is used
  };
  // The texts also pin which rule speaks first: the one-party cluster beside a real party is
  // reported as a disagreement, although its provider set and its degree would be refused too.
  // Bytes that do not decode are skipped only while another answer decodes; when none does, the
  // result is the plain decoding error. A bootnode that gives unreadable bytes is refused, whereas
  // one that gives none is ignored.
  const std::vector<Case> cases{
      {"two parties agree", {{a, false, real}, {b, true, real}}, std::nullopt},
      {"an unreadable answer and a failed fetch are skipped", {{a, false, garbage}, {outsider, false, std::nullopt}, {b, false, real}}, std::nullopt},
      {"providers disagree", {{a, false, real}, {b, false, other_leader}},
       "cluster lookup failed: providers disagree on the cluster's description"},
      {"an outsider's own one-party cluster beside a party", {{b, true, real}, {outsider, false, alone}},
       "cluster lookup failed: providers disagree on the cluster's description"},
      {"a provider outside the description", {{outsider, false, real}},
       "cluster lookup failed: provider " + outsider + " is not a party of the cluster it describes"},
      {"a one-party cluster of degree 0", {{outsider, false, alone}},
       "cluster lookup failed: the description cannot keep a secret (polynomial degree 0, 1 parties)"},
      {"a degree that needs every party", {{a, false, all_needed}},
       "cluster lookup failed: the description cannot keep a secret (polynomial degree 3, 3 parties)"},
      {"a bootnode that serves the key gives nothing readable", {{b, true, garbage}, {outsider, false, joined}},
       "cluster lookup failed: bootnode " + b + " gave no readable description"},
      {"a bootnode that does not serve the key is no provider", {{b, true, std::nullopt}, {a, false, real}},
       std::nullopt},
      {"Sybils filling the bound agree on their own cluster, a bootnode serves the real one", sybils_then_bootnode(),
       "cluster lookup failed: providers disagree on the cluster's description"},
      {"nothing decodes", {{a, false, garbage}}, "cluster deserialization failed"},
      {"the parties of another cluster serve their own description", {{a, false, another_cluster}},
       "cluster lookup failed: the providers describe another cluster"},
  };
  for (const auto& c : cases) {
    Fixture f;
    {
      std::lock_guard lock(f.transport->mutex);
      // Returns the same answers on each call, so the second lookup meets the conditions of the
      // first. The reference to the case is valid because the fixture ends with the loop's pass.
      f.transport->answer_providers = [&](const std::string&) -> std::optional<vzk_runtime_test::QueryAllAnswer> {
        return c.answers;
      };
    }
    // Both lookups run before anything is checked, so the query count tells the outcomes apart: 1
    // if the first result was cached, 2 if it was refused.
    auto first = f.query(id);
    auto second = f.query(id);
    if (!c.error) {
      ASSERT_TRUE(first.has_value()) << c.name << ": " << first.error().to_string();
      EXPECT_EQ(*first, descriptor_of(id)) << c.name;
      EXPECT_EQ(f.transport->query_count(), 1u) << c.name << ": a corroborated description is cached";
      continue;
    }
    ASSERT_FALSE(first.has_value()) << c.name;
    EXPECT_EQ(first.error().to_string(), *c.error) << c.name;
    ASSERT_FALSE(second.has_value()) << c.name;
    EXPECT_EQ(f.transport->query_count(), 2u) << c.name << ": a refused description is not cached";
    // A refused description must not send the transport looking for the parties it names.
    EXPECT_TRUE(f.transport->hint_list().empty()) << c.name;
  }
}

// The transport refusing the hint (its queue has closed) costs the lookup nothing.
TEST(ClusterDiscovery, AFailedHintStillReturnsTheDescriptor) {
  auto clock = std::make_shared<platform::VirtualClock>();
  Runtime rt(3, clock);
  auto enter = rt.enter();
  testing::support::ScopedCapture capture(Level::Warn);
  auto state = std::make_shared<FakeTransportState>();
  auto handle = vzk_runtime_test::spawn_fake_transport(state);
  auto service = *ClusterDescriptorConsumerServiceImplBuilder<FakeTransport>().sender(handle.sender.clone()).build();

  auto lookup = platform::spawn(service->query(cluster(5)));
  // The query must have reached the transport before the stop, or there would be no held reply to
  // release. No answer function is set, so the reply waits in the shared state.
  ASSERT_TRUE(state->wait_queries(1));
  // The transport ends while the answer is on its way.
  ASSERT_TRUE(handle.stop().has_value());
  // Stopping takes effect later, so the probe keeps sending until the error says the receiver is
  // gone. Only then is the reply released, which makes sure that the service's hint meets a closed
  // queue.
  auto probe = handle.sender.clone();
  ASSERT_TRUE(vzk_runtime_test::eventually([&] {
    auto sent = probe.envelope_sender().send(discovery::ScheduleNodeDiscovery{}, actask::CallerLocation::current());
    return !sent && sent.error().to_string().find("receiver is gone") != std::string::npos;
  }));

  // The held reply lives in the state shared with the test, so it can still be delivered after the
  // transport has ended.
  state->release_query(0, published(cluster(5)));
  auto r = run_within(rt, lookup.join(), "lookup");
  ASSERT_TRUE(r && r->has_value());
  EXPECT_EQ(**r, descriptor_of(cluster(5)));
  const auto warnings = capture->events(Level::Warn, "vzk_runtime::services::cluster_discovery");
  // The lost hint leaves one warning as its trace; the lookup itself has returned the full
  // description.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].message.find("Failed to schedule discovery"), std::string::npos);
}

}  // namespace cluster_discovery_test
