/*
 * Tests how the transport fetches values from peers and serves its own, by handing it protocol
 * events directly instead of running remote peers. A single query waits in
 * pending_request_value_discover under its request id until a response or failure with that id
 * arrives. A query-all passes through two stages: its lookup collects providers in
 * gathering_providers, then one fetch for each provider runs until the last has ended and the
 * combined answer goes out. Work the transport puts off returns as a queued envelope, which the
 * tests take out and dispatch themselves, moving the virtual clock where a delay is involved.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <any>

#include "discovery_test_support.h"
#include "testing/recording_metrics.h"

namespace p2p_transport::test {
namespace discover_exchange_test {

namespace rr = libp2p::request_response;
using discovery::error::QueryFailure;
using testing::support::ScopedCapture;
using testing::support::ScopedRecordingMetrics;
using DiscoverEvent = DiscoverRequestResponse::Event;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// An inbound request whose response lands in `response`.
DiscoverEvent inbound(const libp2p::PeerId& peer, std::string key,
                      platform::oneshot::Receiver<rr::detail::AnyValue>& response) {
  // The test keeps the receiving end, so it can observe a response as well as a sender that goes
  // away without one.
  auto [tx, rx] = platform::oneshot::channel<rr::detail::AnyValue>();
  response = std::move(rx);
  return rr::Request<DiscoverValueRequest, DiscoverValueResponse>{
      peer, 1, 9, DiscoverValueRequest{std::move(key)}, rr::ResponseChannel<DiscoverValueResponse>(std::move(tx))};
}

// Places the query in the map as if its fetch had already been sent, so an event carrying the same
// id finds it. try_emplace leaves an existing entry alone, so each parked query needs an id of its
// own.
void park_fetch(P2PTransport& t, rr::RequestId id, std::string key, std::uint64_t retries,
                platform::oneshot::Receiver<QueryAnswer>& answer) {
  t.pending_request_value_discover.try_emplace(
      id, PendingRequest<DiscoveryQuery, QueryAnswer>{DiscoveryQuery{std::move(key)}, make_reply(answer), retries});
}

TEST(DiscoverExchange, ServesRegisteredValuesAndDropsTheChannelForOthers) {
  Harness h;
  ScopedCapture capture(Level::Debug);
  auto fed = FedTransport::make(h, "serve");
  ASSERT_TRUE(fed);
  auto& t = **fed;
  const auto peer = libp2p::PeerId::random();
  t.discovery_store.insert_or_assign("held", std::vector<std::uint8_t>{0, 1, 255, 7});

  platform::oneshot::Receiver<rr::detail::AnyValue> served, dropped;
  ASSERT_TRUE(t.handle_request_response_discover_event(inbound(peer, "held", served)).has_value());
  // An unknown key is not an error for the handler: it still reports success and merely lets go of
  // the channel.
  ASSERT_TRUE(t.handle_request_response_discover_event(inbound(peer, "absent", dropped)).has_value());

  // No waiting is needed, because the response is sent before the handler returns.
  auto value = served.try_recv();
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(std::any_cast<DiscoverValueResponse>(value->value).value, (std::vector<std::uint8_t>{0, 1, 255, 7}));
  // The requester's exchange fails: its channel ends without any response.
  auto nothing = run_on(h.rt, dropped.recv(), "end of the dropped channel");
  // The outer value says the wait ended in time; the inner one, checked next, is empty because the
  // channel closed without a response.
  ASSERT_TRUE(nothing.has_value());
  EXPECT_FALSE(nothing->has_value());
  EXPECT_TRUE(logged(capture.recorder(), Level::Warn, "Requested value absent not present in discovery store"));
  // The message is logged for both requests, including the one that gets no response.
  EXPECT_EQ(count_messages(capture.recorder(), Level::Debug, "About to send discovery response to " + peer.to_base58()),
            2u);
}

TEST(DiscoverExchange, AResponseCompletesItsParkedQueryOnly) {
  Harness h;
  auto fed = FedTransport::make(h, "response");
  ASSERT_TRUE(fed);
  auto& t = **fed;
  const auto peer = libp2p::PeerId::random();
  platform::oneshot::Receiver<QueryAnswer> waiting;
  park_fetch(t, 5, "k", 0, waiting);

  // Id 6 belongs to no parked query. The stray value must neither reach the waiting caller nor
  // remove the entry for id 5.
  ASSERT_TRUE(t.handle_request_response_discover_event(rr::Response<DiscoverValueResponse>{peer, 6, {bytes("stray")}})
                  .has_value());
  EXPECT_FALSE(waiting.try_recv().has_value());
  EXPECT_EQ(t.pending_request_value_discover.size(), 1u);

  ASSERT_TRUE(
      t.handle_request_response_discover_event(rr::Response<DiscoverValueResponse>{peer, 5, {bytes("value")}}).has_value());
  auto got = waiting.try_recv();
  ASSERT_TRUE(got.has_value());
  // Two layers are unwrapped: the receiver holds an answer, and that answer is a value and not a
  // query error.
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ(**got, bytes("value"));
  EXPECT_TRUE(t.pending_request_value_discover.empty());
}

// A failed fetch counts as an attempt: the query comes back with r + 1 after r x 600 ms, and the
// last one answers "key not found". Every failure counts one "content_discovery" error.
TEST(DiscoverExchange, AFailedFetchRetriesWithARaisedCount) {
  struct Case {
    std::uint64_t retries;
    std::chrono::milliseconds delay;
  };
  // With a count of 0 the query returns without delay and carries 1. With a count of 2 it waits 2
  // x 600 = 1200 ms and carries 3.
  for (const Case c : {Case{0, 0ms}, Case{2, 1200ms}}) {
    SCOPED_TRACE(c.retries);
    Harness h;
    ScopedRecordingMetrics metrics;
    ScopedCapture capture(Level::Warn);
    auto fed = FedTransport::make(h, "fetch-failed");
    ASSERT_TRUE(fed);
    auto& t = **fed;
    // Other sleepers may already be registered on the clock, so the retry is recognised as one
    // more than this number.
    const auto baseline = h.clock->sleepers();
    const auto peer = libp2p::PeerId::random();
    platform::oneshot::Receiver<QueryAnswer> waiting;
    park_fetch(t, 11, "k", c.retries, waiting);

    ASSERT_TRUE(
        t.handle_request_response_discover_event(rr::OutboundFailure{peer, 11, rr::OutboundError::Io, "reset"}).has_value());
    EXPECT_TRUE(t.pending_request_value_discover.empty());
    EXPECT_EQ(metrics->counter("p2p_errors_total", {{"type", "content_discovery"}}), 1u);
    EXPECT_TRUE(logged(capture.recorder(), Level::Warn,
                       fmt::format("Received OutboundFailure for RequestResponseDiscover with request_id 11 which was "
                                   "requested to peer: {}, error: {}: reset, retries: {}",
                                   peer, rr::to_string(rr::OutboundError::Io), c.retries)));
    if (c.delay > 0ms) {
      // The retry has to be asleep before the clock moves, or its delay would be counted from a
      // later time and the checks below would be off.
      ASSERT_TRUE(h.clock->wait_for_sleepers(baseline + 1));
      // At 1199 of 1200 ms the sleeper must still be there; the last millisecond then releases it.
      h.clock->advance(c.delay - 1ms);
      EXPECT_EQ(h.clock->sleepers(), baseline + 1) << "re-queued before its delay";
      h.clock->advance(1ms);
    }
    std::optional<actask::BoxedEnvelope<P2PTransport>> back;
    // The envelope is kept from the very call that finds it, and the call is repeated because the
    // query need not be queued the moment the clock moves.
    ASSERT_TRUE(eventually([&] { return (back = fed->queued()).has_value(); }));
    // Handled again, it finds no cache entry and starts a new lookup with the raised count.
    ASSERT_TRUE(fed->dispatch(std::move(*back)).has_value());
    ASSERT_EQ(t.pending_request_value_kad.size(), 1u);
    EXPECT_EQ(take_back(t.pending_request_value_kad), c.retries + 1);
    EXPECT_TRUE(answered_by_test(waiting));
  }
}

TEST(DiscoverExchange, AFailedFetchAtTheLastAttemptAnswersKeyNotFound) {
  Harness h;
  ScopedRecordingMetrics metrics;
  ScopedCapture capture(Level::Warn);
  auto fed = FedTransport::make(h, "fetch-last");
  ASSERT_TRUE(fed);
  auto& t = **fed;
  platform::oneshot::Receiver<QueryAnswer> waiting;
  // Counts start at 0, so 19 stands for the twentieth and last attempt. The failure below is
  // answered at once instead of being queued again.
  park_fetch(t, 3, "gone", 19, waiting);
  ASSERT_TRUE(t.handle_request_response_discover_event(
                   rr::OutboundFailure{libp2p::PeerId::random(), 3, rr::OutboundError::Timeout, ""})
                  .has_value());
  auto got = waiting.try_recv();
  ASSERT_TRUE(got.has_value());
  // An answer did arrive, but it carries an error.
  ASSERT_FALSE(got->has_value());
  EXPECT_EQ(got->error(), QueryFailure::key_not_found());
  EXPECT_TRUE(logged(capture.recorder(), Level::Warn, "All retries failed for queried key: gone"));
  EXPECT_EQ(metrics->counter("p2p_errors_total", {{"type", "content_discovery"}}), 1u);
  // An empty queue shows that the query was given up and not also retried.
  EXPECT_FALSE(fed->queued().has_value());
}

TEST(DiscoverExchange, AFailureForNoParkedQueryIsLoggedAndCounted) {
  Harness h;
  ScopedRecordingMetrics metrics;
  ScopedCapture capture(Level::Debug);
  auto fed = FedTransport::make(h, "fetch-unknown");
  ASSERT_TRUE(fed);
  auto& t = **fed;
  const auto peer = libp2p::PeerId::random();
  // Nothing is parked under id 42, so there is no caller to answer and no query to repeat; the
  // failure still counts as an error.
  ASSERT_TRUE(t.handle_request_response_discover_event(rr::OutboundFailure{peer, 42, rr::OutboundError::DialFailure, ""})
                  .has_value());
  EXPECT_TRUE(logged(capture.recorder(), Level::Error,
                     fmt::format("Received OutboundFailure for RequestResponseDiscover with request_id 42 which was "
                                 "requested to peer: {}, error: {}, retries: not retrying because request_id not found "
                                 "in pending_request_value_discover",
                                 peer, rr::to_string(rr::OutboundError::DialFailure))));
  EXPECT_EQ(metrics->counter("p2p_errors_total", {{"type", "content_discovery"}}), 1u);
  EXPECT_FALSE(fed->queued().has_value());

  // Inbound failures and sent responses are only logged.
  ASSERT_TRUE(t.handle_request_response_discover_event(rr::InboundFailure{peer, 1, rr::InboundError::Timeout, ""})
                  .has_value());
  ASSERT_TRUE(t.handle_request_response_discover_event(rr::ResponseSent{peer, 2}).has_value());
  // Only the fixed start of the message is matched, since the rest depends on the event. One
  // inbound failure and one sent response make two.
  std::size_t unmanaged = 0;
  for (const auto& e : capture->events(Level::Debug)) {
    unmanaged += e.message.starts_with("Unmanaged request/response discover event: ");
  }
  EXPECT_EQ(unmanaged, 2u);
}

// --- QueryAll: every provider found is asked ---

namespace kad = libp2p::kad;
using AllAnswer = platform::oneshot::Receiver<QueryAllAnswer>;

// The trailing fields are the same for every event, so the tests steer the handler through the
// lookup id and the result alone.
kad::KademliaEvent progressed(kad::QueryId id, kad::QueryResult result) {
  return kad::OutboundQueryProgressed{id, std::move(result), {1, false}, {}};
}

// Sends a QueryAll with `retries` and handles it: its lookup is the one gathering.
kad::QueryId start_query_all(FedTransport& fed, AllAnswer& answer, std::uint64_t retries = 0) {
  // The query takes the normal route through the transport's own mailbox, so the handler sees it
  // with the given retry count and a working reply.
  auto sent = fed->self_sender().envelope_sender().send_with_response_reply_retry(retries, DiscoveryQueryAll{"k"},
                                                                                  make_reply(answer));
  // The checks here are EXPECT because ASSERT returns without a value, which does not compile in a
  // function that has a result.
  EXPECT_TRUE(sent.has_value());
  auto envelope = fed.queued();
  EXPECT_TRUE(envelope.has_value());
  if (envelope) {
    EXPECT_TRUE(fed.dispatch(std::move(*envelope)).has_value());
  }
  EXPECT_EQ(fed->gathering_providers.size(), 1u);
  // The key is the lookup's id, which later events must carry to reach this query. The 0 is only a
  // fallback after the check above has already failed.
  return fed->gathering_providers.empty() ? 0 : fed->gathering_providers.begin()->first;
}

// The fetch that asks the provider in slot `slot`.
std::optional<rr::RequestId> fetch_of(const P2PTransport& t, std::size_t slot) {
  // The slot is the provider's position in the list of those asked. Nothing else is compared, so
  // the result is clear only while a single query-all is under way.
  for (const auto& [id, where] : t.provider_fetches) {
    if (where.second == slot) return id;
  }
  return std::nullopt;
}

TEST(DiscoverExchange, AQueryAllAsksEveryProviderFoundAndAnswersWithEachOnesAnswer) {
  Harness h;
  auto fed = FedTransport::make(h, "all");
  ASSERT_TRUE(fed);
  auto& t = **fed;
  const auto p1 = libp2p::PeerId::random();
  const auto p2 = libp2p::PeerId::random();
  const auto p3 = libp2p::PeerId::random();
  // p3 is both a bootnode and, further down, a reported provider. It must be asked once and be
  // marked as a bootnode in the answer.
  t.bootnodes = {*libp2p::Multiaddr::from_string("/ip4/127.0.0.1/tcp/1/p2p/" + p3.to_base58())};
  AllAnswer answer;
  const auto id = start_query_all(*fed, answer);

  // Reports add up, each provider once; the closest peers of the final report are no providers.
  ASSERT_TRUE(t.handle_kademlia_event(progressed(id, kad::ProvidersFound{bytes("k"), {p1, p2}})).has_value());
  // p2 is reported a second time and keeps its place, so the slots are p1 = 0, p2 = 1 and p3 = 2.
  ASSERT_TRUE(t.handle_kademlia_event(progressed(id, kad::ProvidersFound{bytes("k"), {p2, p3}})).has_value());
  EXPECT_TRUE(t.provider_fetches.empty()) << "asked before the lookup ended";
  // This report ends the lookup and thereby starts the fetches. The random peer in it must not
  // become a fourth fetch.
  ASSERT_TRUE(t.handle_kademlia_event(progressed(id, kad::NoMoreProviders{{libp2p::PeerId::random()}})).has_value());
  EXPECT_TRUE(t.gathering_providers.empty());
  ASSERT_EQ(t.provider_fetches.size(), 3u);
  // Fetches of a query-all are tracked apart from those of single queries.
  EXPECT_TRUE(t.pending_request_value_discover.empty());

  const auto f1 = fetch_of(t, 0), f2 = fetch_of(t, 1), f3 = fetch_of(t, 2);
  ASSERT_TRUE(f1 && f2 && f3);
  // The last slot answers first, to show that the combined answer follows the order of the slots
  // and not that of arrival.
  ASSERT_TRUE(t.handle_request_response_discover_event(rr::Response<DiscoverValueResponse>{p3, *f3, {bytes("three")}})
                  .has_value());
  // A failed fetch keeps its provider in the answer, with no value, and does not fail the query
  // while another provider delivers one.
  ASSERT_TRUE(t.handle_request_response_discover_event(rr::OutboundFailure{p2, *f2, rr::OutboundError::Io, "reset"})
                  .has_value());
  EXPECT_FALSE(answer.try_recv().has_value()) << "answered before every fetch ended";
  ASSERT_TRUE(t.handle_request_response_discover_event(rr::Response<DiscoverValueResponse>{p1, *f1, {bytes("one")}})
                  .has_value());
  auto got = answer.try_recv();
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(got->has_value()) << got->error().to_string();
  using discovery::msg::ProviderAnswer;
  EXPECT_EQ(**got, (std::vector<ProviderAnswer>{{p1.to_base58(), false, bytes("one")},
                                                {p2.to_base58(), false, std::nullopt},
                                                {p3.to_base58(), true, bytes("three")}}));
  // Both maps must be empty after the answer, or finished queries would pile up in them.
  EXPECT_TRUE(t.fetching_from_providers.empty());
  EXPECT_TRUE(t.provider_fetches.empty());
}

// Once a provider is found, the lookup gathers others for a grace only: a peer on its path that
// never answers delays the query no longer than that.
TEST(DiscoverExchange, AQueryAllAsksTheProvidersFoundOnceItsGraceHasPassed) {
  Harness h;
  auto fed = FedTransport::make(h, "all-grace");
  ASSERT_TRUE(fed);
  auto& t = **fed;
  AllAnswer answer;
  const auto id = start_query_all(*fed, answer);
  // Taken before the first provider is reported, so the time measured below covers the whole
  // grace.
  const auto started = h.clock->elapsed();
  const auto p1 = libp2p::PeerId::random();
  const auto p2 = libp2p::PeerId::random();
  ASSERT_TRUE(t.handle_kademlia_event(progressed(id, kad::ProvidersFound{bytes("k"), {p1}})).has_value());
  ASSERT_TRUE(t.handle_kademlia_event(progressed(id, kad::ProvidersFound{bytes("k"), {p2}})).has_value());
  // Finding providers does not queue anything by itself; the message that ends the gathering comes
  // when the grace is over.
  EXPECT_FALSE(fed->queued().has_value());
  std::optional<actask::BoxedEnvelope<P2PTransport>> due;
  // The queue is looked at before each step, so the clock moves by 100 ms only while the message
  // is still missing.
  ASSERT_TRUE(eventually([&] {
    if ((due = fed->queued())) return true;
    h.clock->advance(100ms);
    return false;
  }));
  // Only a lower bound is checked, because the clock may have moved on by some steps before the
  // message was seen.
  EXPECT_GE(h.clock->elapsed() - started, kProviderGatheringGrace);
  // Handling the message is what closes the gathering and asks p1 and p2, although the lookup
  // never reported its end.
  ASSERT_TRUE(fed->dispatch(std::move(*due)).has_value());
  EXPECT_TRUE(t.gathering_providers.empty());
  ASSERT_EQ(t.fetching_from_providers.size(), 1u);
  EXPECT_EQ(t.fetching_from_providers.begin()->second.providers, (std::vector<libp2p::PeerId>{p1, p2}));
  EXPECT_EQ(t.provider_fetches.size(), 2u);
  // The lookup must be gone from the Kademlia behaviour too, or it would go on working for a query
  // that no longer listens.
  EXPECT_FALSE(t.behaviour->kad_behaviour->query(id).has_value()) << "the lookup still runs";
}

TEST(DiscoverExchange, AQueryAllAsksAtMostTwentyProvidersAndEndsItsLookupThen) {
  Harness h;
  auto fed = FedTransport::make(h, "all-bound");
  ASSERT_TRUE(fed);
  auto& t = **fed;
  AllAnswer answer;
  const auto id = start_query_all(*fed, answer);
  std::vector<libp2p::PeerId> many;
  for (int i = 0; i < 25; ++i) many.push_back(libp2p::PeerId::random());
  // All 25 arrive in one report. Reaching the bound ends the gathering inside this call, without a
  // grace or a final report.
  ASSERT_TRUE(t.handle_kademlia_event(progressed(id, kad::ProvidersFound{bytes("k"), many})).has_value());
  EXPECT_TRUE(t.gathering_providers.empty());
  EXPECT_EQ(t.provider_fetches.size(), kQueryAllProviderLimit);
  ASSERT_EQ(t.fetching_from_providers.size(), 1u);
  // The first providers are kept in the order reported, and those beyond the bound are left out.
  EXPECT_EQ(t.fetching_from_providers.begin()->second.providers,
            std::vector<libp2p::PeerId>(many.begin(), many.begin() + kQueryAllProviderLimit));
  EXPECT_FALSE(t.behaviour->kad_behaviour->query(id).has_value()) << "the lookup still runs";
}

// Peers that reach the lookup first (enough to fill the bound, or before the grace ends) cannot keep
// a bootnode out: every bootnode named is asked as well, once, beyond the bound, and its answer is
// there for the description to be checked against.
TEST(DiscoverExchange, AQueryAllAlsoAsksEveryBootnodeHoweverManyPeersWereFoundFirst) {
  // Names what ends the gathering in a case: the provider bound being reached, the grace running
  // out, or the lookup's own final report.
  enum class Ends { Bound, Grace, Lookup };
  struct Case {
    const char* name;
    std::size_t found;  // peers reported before the bootnode
    bool bootnode_reported;
    Ends ends;
  };
  // With 25 peers found, the bound of 20 plus the bootnode gives 21 fetches. With 3 found it is 4,
  // whether or not the bootnode was reported, and with nobody found it is the bootnode alone.
  for (const Case c : {Case{"more peers than the bound", 25, false, Ends::Bound},
                       Case{"the bound filled, the bootnode reported after", 25, true, Ends::Bound},
                       Case{"the grace ends first", 3, false, Ends::Grace},
                       Case{"the bootnode among the peers found", 3, true, Ends::Grace},
                       Case{"nobody found", 0, false, Ends::Lookup}}) {
    SCOPED_TRACE(c.name);
    Harness h;
    auto fed = FedTransport::make(h, "all-bootnode");
    ASSERT_TRUE(fed);
    auto& t = **fed;
    const auto boot = libp2p::PeerId::random();
    // Named twice, over TCP and WebSocket: still asked once.
    t.bootnodes = {*libp2p::Multiaddr::from_string("/ip4/127.0.0.1/tcp/1/p2p/" + boot.to_base58()),
                   *libp2p::Multiaddr::from_string("/ip4/127.0.0.1/tcp/2/ws/p2p/" + boot.to_base58())};
    AllAnswer answer;
    const auto id = start_query_all(*fed, answer);
    std::vector<libp2p::PeerId> sybils;
    for (std::size_t i = 0; i < c.found; ++i) sybils.push_back(libp2p::PeerId::random());
    if (!sybils.empty()) {
      ASSERT_TRUE(t.handle_kademlia_event(progressed(id, kad::ProvidersFound{bytes("k"), sybils})).has_value());
    }
    // In the bound case the gathering is already over, so this late report must change nothing. In
    // the grace case the bootnode is found as a provider and must not be added a second time.
    if (c.bootnode_reported) {
      ASSERT_TRUE(t.handle_kademlia_event(progressed(id, kad::ProvidersFound{bytes("k"), {boot}})).has_value());
    }
    // The bound case needs no step here, since the first report has already ended its gathering.
    if (c.ends == Ends::Grace) {
      std::optional<actask::BoxedEnvelope<P2PTransport>> due;
      ASSERT_TRUE(eventually([&] {
        if ((due = fed->queued())) return true;
        h.clock->advance(100ms);
        return false;
      }));
      ASSERT_TRUE(fed->dispatch(std::move(*due)).has_value());
    } else if (c.ends == Ends::Lookup) {
      ASSERT_TRUE(t.handle_kademlia_event(progressed(id, kad::NoMoreProviders{{}})).has_value());
    }
    EXPECT_TRUE(t.gathering_providers.empty());
    ASSERT_EQ(t.fetching_from_providers.size(), 1u);
    const std::size_t asked = std::min(c.found, kQueryAllProviderLimit);
    auto expected = std::vector<libp2p::PeerId>(sybils.begin(), sybils.begin() + asked);
    // The bootnode comes last in every case: it is either appended after the peers found or was
    // itself the last one reported.
    expected.push_back(boot);
    EXPECT_EQ(t.fetching_from_providers.begin()->second.providers, expected);
    ASSERT_EQ(t.provider_fetches.size(), asked + 1);

    // Every other peer answers first, so the answer now hangs on the bootnode alone.
    for (std::size_t i = 0; i < asked; ++i) {
      const auto fetch = fetch_of(t, i);
      ASSERT_TRUE(fetch);
      ASSERT_TRUE(t.handle_request_response_discover_event(rr::Response<DiscoverValueResponse>{sybils[i], *fetch, {bytes("forged")}})
                      .has_value());
    }
    EXPECT_FALSE(answer.try_recv().has_value()) << "answered before the bootnode";
    // Slots count from 0, so after the other peers the bootnode sits in slot number asked, for
    // example 20 when 20 peers precede it.
    const auto fetch = fetch_of(t, asked);
    ASSERT_TRUE(fetch);
    ASSERT_TRUE(t.handle_request_response_discover_event(rr::Response<DiscoverValueResponse>{boot, *fetch, {bytes("real")}})
                    .has_value());
    auto got = answer.try_recv();
    ASSERT_TRUE(got.has_value());
    ASSERT_TRUE(got->has_value()) << got->error().to_string();
    ASSERT_EQ((*got)->size(), asked + 1);
    EXPECT_EQ((*got)->back(), (discovery::msg::ProviderAnswer{boot.to_base58(), true, bytes("real")}));
    // Only the bootnode's entry carries the mark, which lets the caller tell its value from the
    // forged ones.
    for (std::size_t i = 0; i < asked; ++i) EXPECT_FALSE((**got)[i].bootnode);
  }
}

// No provider, or no provider that gave a value, uses up an attempt: the query comes back with a
// raised count, and at the last attempt it is answered "key not found".
TEST(DiscoverExchange, AQueryAllThatGetsNoValueUsesUpAnAttempt) {
  struct Case {
    const char* name;
    bool provider_found;
    std::uint64_t retries;
  };
  // Two ways of getting no value are crossed with the first and the last attempt, counts 0 and 19.
  for (const Case c : {Case{"nobody provides", false, 0}, Case{"every fetch fails", true, 0},
                       Case{"nobody provides at the last attempt", false, 19},
                       Case{"every fetch fails at the last attempt", true, 19}}) {
    SCOPED_TRACE(c.name);
    Harness h;
    auto fed = FedTransport::make(h, "all-none");
    ASSERT_TRUE(fed);
    auto& t = **fed;
    AllAnswer answer;
    const auto id = start_query_all(*fed, answer, c.retries);
    const auto provider = libp2p::PeerId::random();
    if (c.provider_found) {
      ASSERT_TRUE(t.handle_kademlia_event(progressed(id, kad::ProvidersFound{bytes("k"), {provider}})).has_value());
    }
    // With no provider found, the attempt is used up right here. Otherwise this only starts the
    // fetch, and the failure below uses it up.
    ASSERT_TRUE(t.handle_kademlia_event(progressed(id, kad::NoMoreProviders{{}})).has_value());
    if (c.provider_found) {
      const auto fetch = fetch_of(t, 0);
      ASSERT_TRUE(fetch);
      ASSERT_TRUE(t.handle_request_response_discover_event(rr::OutboundFailure{provider, *fetch, rr::OutboundError::Timeout, ""})
                      .has_value());
    }
    EXPECT_TRUE(t.fetching_from_providers.empty());
    if (c.retries == 19) {
      auto got = answer.try_recv();
      ASSERT_TRUE(got.has_value());
      ASSERT_FALSE(got->has_value());
      EXPECT_EQ(got->error(), QueryFailure::key_not_found());
      // The query has been answered for good, so no envelope will come back to wait for.
      continue;
    }
    std::optional<actask::BoxedEnvelope<P2PTransport>> back;
    // The clock is not moved: a query with a count of 0 returns without a delay.
    ASSERT_TRUE(eventually([&] { return (back = fed->queued()).has_value(); }));
    ASSERT_TRUE(fed->dispatch(std::move(*back)).has_value());
    // Handling the returned query starts a fresh lookup, since the providers of the failed attempt
    // are not carried over.
    ASSERT_EQ(t.gathering_providers.size(), 1u);
    EXPECT_EQ(t.gathering_providers.begin()->second.request.retries, c.retries + 1);
  }
}

}  // namespace discover_exchange_test
}  // namespace p2p_transport::test
