/*
 * Feeds hand-built Kademlia events to a transport's handle_kademlia_event and checks the effects
 * on parked queries, the provider cache, address books, logs and metrics. For lookups, a test
 * parks a query under an id and reports a result under the same id. The handler then stores a
 * provider, or an empty entry, under the query's key and puts the query back in the queue.
 * Dispatching that query shows whether it goes on to fetch or starts a new lookup. The receiver
 * kept from parking shows at the end that the query still carries its original reply.
 */
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include "discovery_test_support.h"
#include "testing/recording_metrics.h"

namespace p2p_transport::test {
namespace kademlia_events_test {

namespace kad = libp2p::kad;
using testing::support::ScopedCapture;
using testing::support::ScopedRecordingMetrics;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }


// The step and the last member are the same in each event, so the tests vary nothing but the id
// and the result.
kad::KademliaEvent progressed(kad::QueryId id, kad::QueryResult result) {
  return kad::OutboundQueryProgressed{id, std::move(result), {1, false}, {}};
}

// Puts a query straight into the table of running lookups, as if it had been dispatched and were
// waiting for Kademlia. The caller keeps the returned receiver to check the reply later. An id
// must not be parked already, because try_emplace leaves an existing record in place and the new
// query would be lost.
platform::oneshot::Receiver<QueryAnswer> park_lookup(P2PTransport& t, kad::QueryId id, std::string key,
                                                     std::uint64_t retries) {
  platform::oneshot::Receiver<QueryAnswer> answer;
  t.pending_request_value_kad.try_emplace(
      id, PendingRequest<DiscoveryQuery, QueryAnswer>{DiscoveryQuery{std::move(key)}, make_reply(answer), retries});
  return answer;
}

// Dispatches the query the handler put back and reports where it went: the attempt count it
// carried shows in the record it was parked in (a fetch or a new lookup), or in the hand-back.
struct Requeued {
  bool fetch = false;
  std::uint64_t retries = 0;
};
// Returns nothing when the queue is empty, and also when the dispatched query was parked in
// neither table, which lets callers poll it. Both tables should be empty beforehand, since a
// leftover record would be taken for the new one.
std::optional<Requeued> handle_requeued(FedTransport& fed) {
  auto envelope = fed.queued();
  if (!envelope) return std::nullopt;
  auto& t = *fed;
  EXPECT_TRUE(fed.dispatch(std::move(*envelope)).has_value());
  // A record here means that the cached provider was used and the value is being fetched from it;
  // a record in the other table means a new Kademlia lookup.
  if (!t.pending_request_value_discover.empty()) return Requeued{true, take_back(t.pending_request_value_discover)};
  if (!t.pending_request_value_kad.empty()) return Requeued{false, take_back(t.pending_request_value_kad)};
  return std::nullopt;
}

// A lookup that keeps running: its one candidate accepts TCP but never completes a handshake,
// and the clock is not moved past the upgrade's time limit.
struct RunningLookup {
  // Has to outlive the lookup: once the listening socket closed, connections would be refused and
  // the lookup could end early.
  boost::asio::ip::tcp::acceptor silent;
  kad::QueryId id;

  RunningLookup(Harness& h, P2PTransport& t, const std::string& key)
      : silent(h.rt.executor(), {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    const auto address = *libp2p::Multiaddr::from_string(fmt::format("/ip4/127.0.0.1/tcp/{}", silent.local_endpoint().port()));
    // The candidate must be known before the lookup starts, or there would be no peer to wait on.
    t.behaviour->kad_behaviour->add_address(libp2p::PeerId::random(), address);
    id = t.behaviour->kad_behaviour->get_providers(bytes(key));
  }
};

TEST(KademliaEvents, ProvidersFoundFinishTheLookupAndNameOneProviderForTheNextHandling) {
  Harness h;
  ScopedCapture capture(Level::Debug);
  auto fed = FedTransport::make(h, "providers", P2pPeerType::Client, seeded_source(1));
  ASSERT_TRUE(fed);
  auto& t = **fed;
  RunningLookup lookup(h, t, "k");
  // Confirms that the lookup is still running, so that its absence after the event can be put down
  // to the handler.
  ASSERT_TRUE(t.behaviour->kad_behaviour->query(lookup.id).has_value());
  auto answer = park_lookup(t, lookup.id, "k", 6);
  const std::vector<libp2p::PeerId> providers{libp2p::PeerId::random(), libp2p::PeerId::random(),
                                              libp2p::PeerId::random()};

  ASSERT_TRUE(t.handle_kademlia_event(progressed(lookup.id, kad::ProvidersFound{bytes("k"), providers})).has_value());
  EXPECT_FALSE(t.behaviour->kad_behaviour->query(lookup.id).has_value()) << "the lookup was not finished";
  EXPECT_TRUE(t.pending_request_value_kad.empty());
  ASSERT_TRUE(t.providers_cache.contains("k"));
  // The cache holds optionals: a missing key means nothing is known yet, while an empty entry
  // records that a lookup found no peer.
  const auto chosen = t.providers_cache.at("k");
  ASSERT_TRUE(chosen.has_value());
  EXPECT_NE(std::ranges::find(providers, *chosen), providers.end());
  EXPECT_TRUE(logged(capture.recorder(), Level::Debug,
                     fmt::format("providers found for key k, using provider {}", *chosen)));

  // The finished lookup's final report finds nothing parked; the query is fetched with its count.
  fed->drain_kademlia();
  // The count of 6 must come back unchanged, since finding a provider does not use up an attempt.
  auto again = handle_requeued(*fed);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->fetch);
  EXPECT_EQ(again->retries, 6u);
  EXPECT_TRUE(answered_by_test(answer));
}

// Lookups run beside the actor, so a lookup may end between its providers report and the handling
// of that report; the providers it found still answer the query.
TEST(KademliaEvents, AReportWhoseLookupHasEndedStillNamesItsProvider) {
  Harness h;
  ScopedCapture capture(Level::Debug);
  auto fed = FedTransport::make(h, "ended");
  ASSERT_TRUE(fed);
  auto& t = **fed;
  const auto provider = libp2p::PeerId::random();
  // No lookup was started under id 31, so to the handler it looks the same as one that has already
  // ended.
  ASSERT_FALSE(t.behaviour->kad_behaviour->query(31).has_value());
  auto answer = park_lookup(t, 31, "k", 2);
  ASSERT_TRUE(t.handle_kademlia_event(progressed(31, kad::ProvidersFound{bytes("k"), {provider}})).has_value());
  EXPECT_TRUE(logged(capture.recorder(), Level::Debug, "query QueryId(31) already finished, using the providers it found"));
  EXPECT_EQ(t.providers_cache.at("k"), provider);
  auto again = handle_requeued(*fed);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->fetch);
  EXPECT_EQ(again->retries, 2u);
  EXPECT_TRUE(answered_by_test(answer));
}

TEST(KademliaEvents, ProviderChoiceFollowsTheSeedAndIsUniform) {
  Harness h;
  const std::vector<libp2p::PeerId> providers{libp2p::PeerId::random(), libp2p::PeerId::random(),
                                              libp2p::PeerId::random()};
  // Each call builds a new transport, so the seeded source starts from its beginning and two calls
  // with one seed can be compared choice by choice.
  auto choices = [&](std::uint64_t seed, std::size_t reports) {
    auto fed = FedTransport::make(h, "choice", P2pPeerType::Client, seeded_source(seed));
    std::vector<libp2p::PeerId> out;
    // ASSERT macros cannot be used in a lambda that returns a value. An empty list is returned
    // instead, and the size check below catches it.
    if (!fed) return out;
    auto& t = **fed;
    for (std::size_t i = 0; i < reports; ++i) {
      auto answer = park_lookup(t, 1000 + i, "k", 0);
      EXPECT_TRUE(t.handle_kademlia_event(progressed(1000 + i, kad::ProvidersFound{bytes("k"), providers})).has_value());
      out.push_back(*t.providers_cache.at("k"));
      // The cache entry and the requeued query are both removed, so the next report starts from
      // the same state and the queue does not grow.
      t.providers_cache.clear();
      (void)fed->queued();
    }
    return out;
  };
  const auto first = choices(7, 600);
  ASSERT_EQ(first.size(), 600u);
  EXPECT_EQ(choices(7, 600), first);
  EXPECT_NE(choices(8, 600), first);
  // With 600 choices among 3 providers the expected count is 200 and the standard deviation about
  // 11.5, so limits 50 away leave more than four deviations on either side.
  for (const auto& p : providers) {
    const auto n = std::ranges::count(first, p);
    EXPECT_GT(n, 150) << "provider chosen too rarely";
    EXPECT_LT(n, 250) << "provider chosen too often";
  }
}

TEST(KademliaEvents, LookupsWithoutProvidersLeadToARetryOrAClosestPeer) {
  struct Case {
    const char* name;
    kad::QueryResult result;
    std::optional<std::size_t> closest;  // index into `peers` that may be stored, none for "no peer"
    const char* log;
  };
  const std::vector<libp2p::PeerId> peers{libp2p::PeerId::random(), libp2p::PeerId::random()};
  // The timed-out case carries closest peers and still expects an empty entry: peers gathered by
  // an unfinished lookup are not used as providers.
  const std::vector<Case> cases{
      {"empty providers", kad::ProvidersFound{bytes("k"), {}}, std::nullopt, "providers not found for key k"},
      {"no closest peers", kad::NoMoreProviders{{}}, std::nullopt, "closest_peers not found for key k"},
      {"closest peers", kad::NoMoreProviders{peers}, 0, "providers found for key k in cache, using provider "},
      {"timed out", kad::GetProvidersTimeout{bytes("k"), peers}, std::nullopt,
       "Providers lookup QueryId(77) for key k timed out, retries: 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    ScopedCapture capture(Level::Debug);
    auto fed = FedTransport::make(h, "no-providers", P2pPeerType::Client, seeded_source(3));
    ASSERT_TRUE(fed);
    auto& t = **fed;
    auto answer = park_lookup(t, 77, "k", 5);
    ASSERT_TRUE(t.handle_kademlia_event(progressed(77, c.result)).has_value());
    EXPECT_TRUE(t.pending_request_value_kad.empty());
    ASSERT_TRUE(t.providers_cache.contains("k"));
    const auto stored = t.providers_cache.at("k");
    bool logged_line = false;
    // Compared by prefix, because the line for the closest-peers case ends in whichever peer was
    // chosen.
    for (const auto& e : capture->events()) logged_line |= e.message.starts_with(c.log);
    EXPECT_TRUE(logged_line) << c.log;
    if (c.closest) {
      ASSERT_TRUE(stored.has_value());
      // Either peer is accepted, as the choice between them belongs to the random source.
      EXPECT_NE(std::ranges::find(peers, *stored), peers.end());
      auto again = handle_requeued(*fed);
      ASSERT_TRUE(again.has_value());
      EXPECT_TRUE(again->fetch);
      EXPECT_EQ(again->retries, 5u);
    } else {
      EXPECT_FALSE(stored.has_value());
      // "No peer" makes the next handling answer retry: after 5 x 600 ms the query starts a new
      // lookup with its count raised.
      const auto baseline = h.clock->sleepers();
      auto envelope = fed->queued();
      ASSERT_TRUE(envelope.has_value());
      ASSERT_TRUE(fed->dispatch(std::move(*envelope)).has_value());
      // Handling the query uses up the empty entry. If it stayed, the retried query would find "no
      // peer" again and never start a lookup.
      EXPECT_FALSE(t.providers_cache.contains("k"));
      ASSERT_TRUE(h.clock->wait_for_sleepers(baseline + 1));
      h.clock->advance(3s);
      std::optional<Requeued> again;
      // The query returns to the queue some time after the clock moves, so the queue is polled; an
      // attempt that finds it empty gives nullopt and changes nothing.
      ASSERT_TRUE(eventually([&] { return (again = handle_requeued(*fed)).has_value(); }));
      EXPECT_FALSE(again->fetch);
      EXPECT_EQ(again->retries, 6u);
    }
    EXPECT_TRUE(answered_by_test(answer)) << "the query came back with another reply, or was answered";
  }
}

TEST(KademliaEvents, ReportsForQueriesNoLongerParkedChangeNothing) {
  Harness h;
  ScopedCapture capture(Level::Debug);
  auto fed = FedTransport::make(h, "stale");
  ASSERT_TRUE(fed);
  auto& t = **fed;
  const auto p = libp2p::PeerId::random();
  for (kad::QueryResult result : {kad::QueryResult{kad::ProvidersFound{bytes("k"), {p}}},
                                  kad::QueryResult{kad::NoMoreProviders{{p}}}}) {
    // Capture runs at Debug level, so equal event counts mean that a stale report leaves no
    // captured line at all, besides leaving the cache and the queue empty.
    const auto before = capture->events().size();
    ASSERT_TRUE(t.handle_kademlia_event(progressed(5, std::move(result))).has_value());
    EXPECT_EQ(capture->events().size(), before);
  }
  EXPECT_TRUE(t.providers_cache.empty());
  EXPECT_FALSE(fed->queued().has_value());
}

// The provider is kept under the parked query's own key, byte for byte, so the query put back finds
// it and goes on to fetch, without a new lookup or a used-up attempt.
TEST(KademliaEvents, AParkedQueryFindsItsProviderUnderItsOwnKey) {
  // The second and third keys contain bytes above 0x7F, which a lossy conversion to text would
  // change, so that the lookup by key would miss.
  const std::vector<std::vector<std::uint8_t>> keys{bytes("plain"), {0xE2, 0x82, 0xAC}, bytes("ClusterDescriptor_\xC3\xA9")};
  Harness h;
  auto fed = FedTransport::make(h, "own-key");
  ASSERT_TRUE(fed);
  auto& t = **fed;
  const auto p = libp2p::PeerId::random();
  kad::QueryId id = 900;
  for (const auto& key : keys) {
    const std::string text(key.begin(), key.end());
    // The id is raised before use, so the three keys are parked under 901, 902 and 903, and the
    // event below reuses the current value.
    auto answer = park_lookup(t, ++id, text, 0);
    ASSERT_TRUE(t.handle_kademlia_event(progressed(id, kad::ProvidersFound{key, {p}})).has_value());
    ASSERT_TRUE(t.providers_cache.contains(text));
    auto requeued = handle_requeued(*fed);
    ASSERT_TRUE(requeued.has_value());
    EXPECT_TRUE(requeued->fetch) << "the query put back started a new lookup instead of fetching";
    EXPECT_EQ(requeued->retries, 0u);
    // The requeued query consumed its cached provider, so the next key starts with an empty cache.
    EXPECT_TRUE(t.providers_cache.empty());
  }
}

TEST(KademliaEvents, RegistrationsAreAnsweredWhenTheirAnnouncementReports) {
  Harness h;
  auto fed = FedTransport::make(h, "announce");
  ASSERT_TRUE(fed);
  auto& t = **fed;
  platform::oneshot::Receiver<RegisterAnswer> done, timed_out;
  t.pending_register_kad.try_emplace(1, make_reply(done));
  t.pending_register_kad.try_emplace(2, make_reply(timed_out));
  ASSERT_TRUE(t.handle_kademlia_event(progressed(1, kad::StartProvidingOk{bytes("a")})).has_value());
  ASSERT_TRUE(t.handle_kademlia_event(progressed(2, kad::StartProvidingTimeout{bytes("b")})).has_value());
  for (auto* rx : {&done, &timed_out}) {
    auto got = rx->try_recv();
    ASSERT_TRUE(got.has_value());
    // The outer check shows that a reply arrived and this one that it reports success. An
    // announcement that timed out is thus answered like one that completed.
    EXPECT_TRUE(got->has_value());
  }
  EXPECT_TRUE(t.pending_register_kad.empty());
}

TEST(KademliaEvents, NodeDiscoveryResultsAreLoggedAndTimeOutsCounted) {
  Harness h;
  ScopedRecordingMetrics metrics;
  ScopedCapture capture(Level::Debug);
  auto fed = FedTransport::make(h, "closest");
  ASSERT_TRUE(fed);
  auto& t = **fed;
  const auto target = libp2p::PeerId::random();
  const std::vector<kad::KadPeer> found{{libp2p::PeerId::random(), {}}, {libp2p::PeerId::random(), {}}};
  ASSERT_TRUE(t.handle_kademlia_event(progressed(1, kad::GetClosestPeersOk{target.to_bytes(), found})).has_value());
  EXPECT_TRUE(logged(capture.recorder(), Level::Debug,
                     fmt::format("node discovery query for {} yielded 2 results", target)));
  // A key that does not decode as a peer id is logged as an error but leaves the metric at 0; the
  // timeout after it is what raises the counter to 1.
  ASSERT_TRUE(t.handle_kademlia_event(progressed(2, kad::GetClosestPeersOk{bytes("not a peer id"), found})).has_value());
  EXPECT_EQ(count_messages(capture.recorder(), Level::Error, "could not decode node discovery key as peer_id"), 1u);
  EXPECT_EQ(metrics->counter("p2p_errors_total", {{"type", "node_discovery"}}), 0u);
  ASSERT_TRUE(t.handle_kademlia_event(progressed(3, kad::GetClosestPeersTimeout{target.to_bytes(), {}})).has_value());
  EXPECT_EQ(metrics->counter("p2p_errors_total", {{"type", "node_discovery"}}), 1u);
}

TEST(KademliaEvents, RoutingUpdatesReachBothRequestResponseProtocols) {
  Harness h;
  ScopedCapture capture(Level::Info);
  auto fed = FedTransport::make(h, "routing");
  ASSERT_TRUE(fed);
  auto& t = **fed;
  const auto peer = libp2p::PeerId::random();
  std::vector<libp2p::Multiaddr> addresses;
  for (const char* text : {"/ip4/10.0.0.1/tcp/1", "/ip4/10.0.0.2/tcp/2", "/dns4/node.example/tcp/3"}) {
    addresses.push_back(*libp2p::Multiaddr::from_string(text));
  }
  ASSERT_TRUE(t.handle_kademlia_event(kad::RoutingUpdated{peer, addresses, true, std::nullopt}).has_value());
  for (const auto& address : addresses) {
    // One line per address is expected although two address books are updated.
    EXPECT_EQ(count_messages(capture.recorder(), Level::Info,
                             fmt::format("Adding {} to request_response with address {}", peer, address)),
              1u);
    const auto transport_book = t.behaviour->request_response_transport.addresses_of(peer);
    const auto discover_book = t.behaviour->request_response_discover.addresses_of(peer);
    EXPECT_NE(std::ranges::find(transport_book, address), transport_book.end());
    EXPECT_NE(std::ranges::find(discover_book, address), discover_book.end());
  }
  // Counting by prefix catches what the exact matches above would miss, such as a line for an
  // address that was not in the update.
  std::size_t adding = 0;
  for (const auto& e : capture->events(Level::Info)) adding += e.message.starts_with("Adding ");
  EXPECT_EQ(adding, 3u);
}

TEST(KademliaEvents, OtherEventsAreOnlyLoggedAsUnmanaged) {
  Harness h;
  ScopedCapture capture(Level::Debug);
  auto fed = FedTransport::make(h, "unmanaged");
  ASSERT_TRUE(fed);
  auto& t = **fed;
  const auto p = libp2p::PeerId::random();
  const std::vector<kad::KademliaEvent> events{
      progressed(1, kad::BootstrapOk{p, 0}),
      progressed(2, kad::RepublishProviderOk{bytes("k")}),
      progressed(3, kad::GetProvidersTimeout{bytes("k"), {}}),  // nothing parked under it
      kad::InboundRequest{p, kad::MessageType::FindNode},
      kad::UnroutablePeer{p},
  };
  // Passed as copies of const elements, which leaves the list intact for the size comparison
  // below.
  for (const auto& e : events) ASSERT_TRUE(t.handle_kademlia_event(e).has_value());
  std::size_t unmanaged = 0;
  for (const auto& e : capture->events(Level::Debug)) unmanaged += e.message.starts_with("Unmanaged Kademlia event: ");
  // Five events must give five lines: none is dropped silently and none is logged twice.
  EXPECT_EQ(unmanaged, events.size());
  EXPECT_TRUE(t.providers_cache.empty());
}

}  // namespace kademlia_events_test
}  // namespace p2p_transport::test
