/*
 * Checks how a transport answers discovery queries, registrations and withdrawals by handing it
 * one request at a time and reading its maps, its queue and the reply in between. A query with no
 * cached entry is parked in `pending_request_value_kad`, one with a cached provider in
 * `pending_request_value_discover`, and one whose cached entry names no peer sleeps on the harness
 * clock and comes back through the queue with its count raised. Registrations and withdrawals go
 * straight to `handle`. Each test declares its `Harness` before the transport, so the runtime and
 * clock are destroyed after it.
 */
#include <gtest/gtest.h>

#include "discovery_test_support.h"
#include "testing/recording_metrics.h"

namespace p2p_transport::test {
namespace discovery_requests_test {

using discovery::error::QueryFailure;
using testing::support::ScopedCapture;

// Made once per run and only ever put into the providers cache: what these tests check is that a
// fetch was started and parked, not what it brings back.
const libp2p::PeerId kProvider = libp2p::PeerId::random();

// The request and reply are taken by value so that they live in the coroutine's frame until
// `handle` has finished. The transport is only pointed to, so it must outlive the run.
platform::Awaitable<P2PTransport::HandleResult> register_on(P2PTransport* t, DiscoveryRegister request,
                                                            actask::Reply<RegisterAnswer> reply) {
  co_return co_await t->handle(std::move(request), std::move(reply));
}
platform::Awaitable<P2PTransport::HandleResult> unregister_on(P2PTransport* t, DiscoveryUnRegister request,
                                                              actask::Reply<UnRegisterAnswer> reply) {
  co_return co_await t->handle(std::move(request), std::move(reply));
}

// Copies exactly the characters of the view, with no terminating zero, so keys and values compare
// byte for byte.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// What sleeps on the clock before a hand-back's retry timer does. Kademlia's ticker starts only
// with its first deadline, so a fed transport that has started no lookup has nothing asleep.
std::size_t idle_sleepers(Harness& h) { return h.clock->sleepers(); }

// The attempt count a re-queued query carries: dispatched against a cached provider, it is parked
// for the fetch with that count.
std::optional<std::uint64_t> count_of_requeued(FedTransport& fed, const std::string& key) {
  // An empty queue gives nullopt rather than a failure, so a caller can poll this until the retry
  // timer has put the query back.
  auto envelope = fed.queued();
  if (!envelope) return std::nullopt;
  // The attempt before this one consumed the cache entry. Without a new one the query would start
  // a lookup and be parked in the other map.
  fed->providers_cache.insert_or_assign(key, kProvider);
  EXPECT_TRUE(fed.dispatch(std::move(*envelope)).has_value());
  if (fed->pending_request_value_discover.size() != 1) return std::nullopt;
  return take_back(fed->pending_request_value_discover);
}

TEST(DiscoveryQuery, FirstQueryStartsOneLookupAndWaitsForIt) {
  Harness h;
  ScopedCapture capture(Level::Info);
  auto fed = FedTransport::make(h, "query-first");
  ASSERT_TRUE(fed);
  // A count other than zero shows that parking keeps it: 4 goes in and 4 is read back, since
  // starting a lookup does not use up an attempt.
  auto answer = fed->query("ClusterDescriptor_x", 4);
  ASSERT_EQ(fed->transport->pending_request_value_kad.size(), 1u);
  const auto& [id, parked] = *fed->transport->pending_request_value_kad.begin();
  EXPECT_EQ(parked.msg.key, "ClusterDescriptor_x");
  EXPECT_EQ(parked.retries, 4u);
  EXPECT_TRUE(logged(capture.recorder(), Level::Info,
                     fmt::format("Querying key ClusterDescriptor_x using query id QueryId({})", id)));
  // No answer and nothing in the queue: the parked entry is the only place where the query now
  // waits.
  EXPECT_FALSE(answer.try_recv().has_value());
  EXPECT_FALSE(fed->queued().has_value());
}

// The discover protocol carries keys as UTF-8 text: a key that is not is refused at once, before
// any lookup, by each request that takes a key to the network.
TEST(DiscoveryQuery, AKeyThatIsNotUtf8IsRefusedAtOnce) {
  Harness h;
  auto fed = FedTransport::make(h, "query-bytes");
  ASSERT_TRUE(fed);
  auto& t = **fed;
  // Three ways to break UTF-8: 0xff, a byte the encoding has no use for; a three-byte sequence cut
  // off after two; and c0 80, an overlong form of the zero character.
  for (const std::string key : {"k\xff", "\xe2\x82", "ClusterDescriptor_\xc0\x80"}) {
    auto answer = fed->query(key);
    auto got = answer.try_recv();
    ASSERT_TRUE(got.has_value());
    ASSERT_FALSE(got->has_value());
    EXPECT_EQ(got->error(), QueryFailure::internal("the key is not valid UTF-8"));

    platform::oneshot::Receiver<QueryAllAnswer> all;
    // Goes through the transport's own mailbox with attempt count 0, and is then taken out and
    // dispatched by hand, so the refusal can be read without a run loop.
    ASSERT_TRUE(t.self_sender().envelope_sender().send_with_response_reply_retry(0, DiscoveryQueryAll{key},
                                                                                 make_reply(all)).has_value());
    auto envelope = fed->queued();
    ASSERT_TRUE(envelope.has_value());
    ASSERT_TRUE(fed->dispatch(std::move(*envelope)).has_value());
    auto got_all = all.try_recv();
    ASSERT_TRUE(got_all.has_value());
    ASSERT_FALSE(got_all->has_value());
    EXPECT_EQ(got_all->error(), QueryFailure::internal("the key is not valid UTF-8"));

    platform::oneshot::Receiver<RegisterAnswer> registered;
    auto handled = run_on(h.rt, register_on(&t, DiscoveryRegister{key, bytes("v")}, make_reply(registered)), "register");
    // The handler itself succeeds: a refused key travels only in the reply and is no error of the
    // transport.
    ASSERT_TRUE(handled && *handled);
    auto refused = registered.try_recv();
    ASSERT_TRUE(refused.has_value());
    ASSERT_FALSE(refused->has_value());
    EXPECT_EQ(refused->error(), discovery::error::RegistrationFailure{"the key is not valid UTF-8"});
    EXPECT_FALSE(t.discovery_store.contains(key));
  }
  // Covers all three keys and all three requests: a refusal parks nothing and schedules no retry.
  EXPECT_TRUE(t.pending_request_value_kad.empty());
  EXPECT_TRUE(t.gathering_providers.empty());
  EXPECT_TRUE(t.pending_register_kad.empty());
  EXPECT_FALSE(fed->queued().has_value());
}

TEST(DiscoveryQuery, CachedProviderIsFetchedOnceAndTheEntryIsConsumed) {
  Harness h;
  auto fed = FedTransport::make(h, "query-fetch");
  ASSERT_TRUE(fed);
  (*fed)->providers_cache.insert_or_assign("k", kProvider);
  // Count 2 must still be 2 on the parked fetch, because only a failed attempt raises it.
  auto answer = fed->query("k", 2);
  EXPECT_FALSE((*fed)->providers_cache.contains("k"));
  EXPECT_TRUE((*fed)->pending_request_value_kad.empty());
  ASSERT_EQ((*fed)->pending_request_value_discover.size(), 1u);
  EXPECT_EQ((*fed)->pending_request_value_discover.begin()->second.retries, 2u);
  EXPECT_EQ((*fed)->pending_request_value_discover.begin()->second.msg.key, "k");
  EXPECT_FALSE(answer.try_recv().has_value());
}

// An entry without a peer answers retry: the query comes back after r x 600 ms with r + 1, and
// the last attempt answers "key not found".
TEST(DiscoveryQuery, EntryWithoutPeerRetriesWithRaisedCountUntilTheLast) {
  struct Case {
    std::uint64_t retries;
    std::chrono::milliseconds delay;
  };
  // The delay is the count times 600 ms: 0 gives 0, 3 gives 1800 and 18 gives 10800. 18 is the
  // highest count that is still retried, as 19 ends the query.
  for (const Case c : {Case{0, 0ms}, Case{3, 1800ms}, Case{18, 10800ms}}) {
    SCOPED_TRACE(c.retries);
    Harness h;
    auto fed = FedTransport::make(h, "query-retry");
    ASSERT_TRUE(fed);
    // Taken before the query is sent, so that one sleeper more can only be its retry timer.
    const auto baseline = idle_sleepers(h);
    (*fed)->providers_cache.insert_or_assign("k", std::nullopt);
    auto answer = fed->query("k", c.retries);
    EXPECT_FALSE((*fed)->providers_cache.contains("k"));
    // With count 0 there is no delay to step through, and the query is simply awaited in the queue
    // below.
    if (c.delay > 0ms) {
      // The timer must be asleep before the clock moves. If it were set after the advance, it
      // would count its delay from the later time and the checks below would fail.
      ASSERT_TRUE(h.clock->wait_for_sleepers(baseline + 1));
      // Stops 1 ms short, at 1799 of 1800 for count 3, to show the query is held for the whole
      // delay; the next advance supplies the last millisecond.
      h.clock->advance(c.delay - 1ms);
      EXPECT_EQ(h.clock->sleepers(), baseline + 1) << "re-queued before its delay";
      EXPECT_FALSE(fed->queued().has_value());
      h.clock->advance(1ms);
    }
    std::optional<std::uint64_t> count;
    // The query is put back asynchronously, hence the polling. The lambda stores the count as it
    // succeeds, because the envelope is gone from the queue after that.
    ASSERT_TRUE(eventually([&] { return (count = count_of_requeued(*fed, "k")).has_value(); }));
    EXPECT_EQ(*count, c.retries + 1);
    EXPECT_TRUE(answered_by_test(answer)) << "the query came back with another reply, or was answered";
  }
}

TEST(DiscoveryQuery, EntryWithoutPeerAtTheLastAttemptAnswersKeyNotFound) {
  Harness h;
  ScopedCapture capture(Level::Info);
  auto fed = FedTransport::make(h, "query-last");
  ASSERT_TRUE(fed);
  (*fed)->providers_cache.insert_or_assign("missing", std::nullopt);
  // Counts start at 0, so 19 is the twentieth attempt.
  auto answer = fed->query("missing", 19);
  // Read without moving the clock: the last attempt answers while it is dispatched and goes
  // through no further delay.
  auto got = answer.try_recv();
  ASSERT_TRUE(got.has_value());
  ASSERT_FALSE(got->has_value());
  EXPECT_EQ(got->error(), QueryFailure::key_not_found());
  EXPECT_TRUE(logged(capture.recorder(), Level::Warn, "All retries failed for queried key: missing"));
  EXPECT_FALSE(fed->queued().has_value());
}

TEST(DiscoveryRegister, WithoutPeersTheKeyWaitsAndSuccessComesWithTheAnnouncement) {
  Harness h;
  auto fed = FedTransport::make(h, "register");
  ASSERT_TRUE(fed);
  auto& t = **fed;
  platform::oneshot::Receiver<RegisterAnswer> first, second;
  ASSERT_TRUE(run_on(h.rt, register_on(&t, {"k", bytes("one")}, make_reply(first)), "register"));
  EXPECT_EQ(t.keys_to_provide, std::vector<std::string>{"k"});
  EXPECT_EQ(t.discovery_store.at("k"), bytes("one"));
  EXPECT_EQ(t.pending_register_kad.size(), 1u);
  EXPECT_FALSE(first.try_recv().has_value());
  // The provider record is in the local Kademlia store already, although the announcement has not
  // yet reported and the caller is still waiting.
  EXPECT_EQ(t.behaviour->kad_behaviour->stored_providers(bytes("k")).size(), 1u);

  // Registering the key again replaces the value but must not drop the first caller's reply, which
  // is checked at the end.
  ASSERT_TRUE(run_on(h.rt, register_on(&t, {"k", bytes("two")}, make_reply(second)), "register again"));
  EXPECT_EQ(t.discovery_store.at("k"), bytes("two"));

  // With no peer to tell, each announcement reports at once.
  ASSERT_TRUE(eventually([&] {
    // Announcement results reach the transport only when the test drains them, so this is repeated
    // until no registration is left pending.
    fed->drain_kademlia();
    return t.pending_register_kad.empty();
  }));
  // Both callers get success, including the one whose value "one" has since been replaced by
  // "two".
  for (auto* rx : {&first, &second}) {
    auto got = rx->try_recv();
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(got->has_value());
  }
}

TEST(DiscoveryRegister, ARefusalOfTheStoreLeavesTheStoreUnchanged) {
  Harness h;
  ScopedCapture capture(Level::Error);
  auto fed = FedTransport::make(h, "register-full");
  ASSERT_TRUE(fed);
  auto& t = **fed;
  // The store provides a bounded number of keys; the next one is refused.
  const std::size_t limit = libp2p::kad::StoreConfig{}.max_provided_keys;
  // The keys are distinct, k0 to k(limit - 1), so that each takes up a place of its own.
  for (std::size_t i = 0; i < limit; ++i) {
    platform::oneshot::Receiver<RegisterAnswer> ignored;
    ASSERT_TRUE(run_on(h.rt, register_on(&t, {fmt::format("k{}", i), bytes("v")}, make_reply(ignored)), "register"));
  }
  // A full copy, so the later comparison catches a changed value as well as an added key.
  const auto store_before = t.discovery_store;
  const auto pending_before = t.pending_register_kad.size();
  platform::oneshot::Receiver<RegisterAnswer> refused;
  ASSERT_TRUE(run_on(h.rt, register_on(&t, {"one-too-many", bytes("v")}, make_reply(refused)), "register"));
  auto got = refused.try_recv();
  ASSERT_TRUE(got.has_value());
  ASSERT_FALSE(got->has_value());
  // The expected text is built from the store's own wording, so the reply and the log line are
  // both held to the same reason.
  const std::string store_text(libp2p::kad::to_string(libp2p::kad::StoreError::MaxProvidedKeys));
  EXPECT_EQ(to_string(got->error()), "registration failed: " + store_text);
  EXPECT_EQ(t.discovery_store, store_before);
  EXPECT_EQ(t.pending_register_kad.size(), pending_before);
  EXPECT_TRUE(logged(capture.recorder(), Level::Error, "Could not start providing key one-too-many: " + store_text));
}

TEST(DiscoveryUnRegister, WithdrawsTheValueAndAnUnknownKeyIsNoError) {
  Harness h;
  auto fed = FedTransport::make(h, "unregister");
  ASSERT_TRUE(fed);
  auto& t = **fed;
  platform::oneshot::Receiver<RegisterAnswer> registered;
  ASSERT_TRUE(run_on(h.rt, register_on(&t, {"k", bytes("v")}, make_reply(registered)), "register"));
  // The registered key goes first, then one the transport has not seen; both must be answered with
  // success, which makes a withdrawal harmless to repeat.
  for (const std::string key : {"k", "never-registered"}) {
    platform::oneshot::Receiver<UnRegisterAnswer> answer;
    ASSERT_TRUE(run_on(h.rt, unregister_on(&t, {key}, make_reply(answer)), "unregister"));
    auto got = answer.try_recv();
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(got->has_value()) << key;
  }
  // The value and the provider record are kept in separate places, and a withdrawal has to clear
  // both. A record left behind would still name this node for a value it no longer has.
  EXPECT_FALSE(t.discovery_store.contains("k"));
  EXPECT_TRUE(t.behaviour->kad_behaviour->stored_providers(bytes("k")).empty());
  // Withdrawn before any connection: nothing is left to announce when one comes.
  EXPECT_TRUE(t.keys_to_provide.empty());
}

}  // namespace discovery_requests_test
}  // namespace p2p_transport::test
