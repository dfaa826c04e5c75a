#include <gtest/gtest.h>

#include <mutex>

#include "libp2p/stream.h"
#include "p2p_transport/swarm_stack.h"
#include "testing/recording_metrics.h"
#include "transport_actor_support.h"

namespace p2p_transport::test {
namespace discovery_loopback_test {

using discovery::error::QueryFailure;
using testing::support::ScopedCapture;
using testing::support::ScopedRecordingMetrics;
using QueryOutcome = platform::Result<QueryAnswer, actask::RequestError>;

const std::string kKey = "ClusterDescriptor_8f0c2f7e-2c55-4c1b-9d53-6f1f2f6d0a11";
const std::string kUnknownKey = "ClusterDescriptor_00000000-0000-4000-8000-000000000000";

std::string dial_text(const libp2p::Multiaddr& address, const libp2p::PeerId& peer) {
  return address.to_string() + "/p2p/" + peer.to_base58();
}

Configure node(std::vector<std::string> bootnodes) {
  return [bootnodes](P2PTransportBuilder b) {
    return std::move(b)
        .connection_mode(ConnectionMode::direct("127.0.0.1:0"))
        .peer_type(P2pPeerType::Node)
        .bootnodes(bootnodes);
  };
}

Configure client(std::vector<std::string> bootnodes) {
  return [bootnodes](P2PTransportBuilder b) { return std::move(b).bootnodes(bootnodes); };
}

platform::Awaitable<platform::Result<RegisterAnswer, actask::RequestError>> register_value(
    actask::TaskSender<P2PTransport> sender, std::string key, std::vector<std::uint8_t> value) {
  // Named first: GCC 12 mishandles aggregate temporaries inside a co_await expression.
  DiscoveryRegister request{std::move(key), std::move(value)};
  co_return co_await std::move(sender).send_and_receive(std::move(request));
}

platform::Awaitable<platform::Result<UnRegisterAnswer, actask::RequestError>> unregister_value(
    actask::TaskSender<P2PTransport> sender, std::string key) {
  DiscoveryUnRegister request{std::move(key)};
  co_return co_await std::move(sender).send_and_receive(std::move(request));
}

platform::Awaitable<QueryOutcome> query_key(actask::TaskSender<P2PTransport> sender, std::string key) {
  DiscoveryQuery query{std::move(key)};
  co_return co_await std::move(sender).send_and_receive_retry(std::move(query));
}

std::size_t count_prefixed(testing::support::CapturingRecorder& recorder, Level level, std::string_view prefix) {
  std::size_t n = 0;
  for (const auto& e : recorder.events(level)) n += e.message.starts_with(prefix);
  return n;
}

bool ready(const std::future<QueryOutcome>& f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

// Two nodes, the second bootstrapping from the first; the second has registered `kKey`.
struct Nodes {
  std::optional<Spawned> a, b;
  std::optional<libp2p::Multiaddr> a_address, b_address;
  std::vector<std::uint8_t> value;

  bool start(Harness& h) {
    auto first = spawn_transport("discovery-node-a", node({}));
    if (!first) return false;
    a.emplace(std::move(*first));
    a_address = wait_listening(h.rt, *a);
    if (!a_address) return false;
    auto second = spawn_transport("discovery-node-b", node({dial_text(*a_address, a->peer)}));
    if (!second) return false;
    b.emplace(std::move(*second));
    b_address = wait_listening(h.rt, *b);
    if (!b_address) return false;
    for (int i = 0; i < 3000; ++i) value.push_back(static_cast<std::uint8_t>(i * 31 + 7));
    auto registered = run_on(h.rt, register_value(b->handle.sender.clone(), kKey, value), "register");
    return registered && *registered && **registered;
  }

  std::vector<std::string> bootnodes() const { return {dial_text(*a_address, a->peer), dial_text(*b_address, b->peer)}; }
};

// After every retry point (a failed fetch, or a lookup that found nobody) moves the clock by that
// attempt's delay, and on in small steps should the timer not have been sleeping yet, until the
// client starts its next lookup: only retry delays pass.
void drive_retries(Harness& h, testing::support::CapturingRecorder& recorder, const std::future<QueryOutcome>& answer,
                   const std::string& key) {
  const std::string lookup = "Querying key " + key + " using query id ";
  auto retry_points = [&] {
    return count_prefixed(recorder, Level::Warn, "Received OutboundFailure for RequestResponseDiscover") +
           count_prefixed(recorder, Level::Debug, "closest_peers not found for key " + key) +
           count_prefixed(recorder, Level::Debug, "providers not found for key " + key);
  };
  std::size_t seen = 0;
  while (!ready(answer)) {
    ASSERT_TRUE(eventually([&] { return ready(answer) || retry_points() > seen; })) << "no progress after " << seen;
    if (ready(answer)) break;
    h.clock->advance(seen * kQueryRetryStep);
    ++seen;
    auto next = [&] { return ready(answer) || count_prefixed(recorder, Level::Info, lookup) > seen; };
    if (eventually(next, 500ms)) continue;
    ASSERT_TRUE(eventually([&] {
      if (next()) return true;
      h.clock->advance(100ms);
      return false;
    })) << "no new lookup after retry point " << seen;
  }
}

// Ends a request left waiting once its actors are gone: retry timers still holding it fire.
void settle(Harness& h, const std::future<QueryOutcome>& answer) {
  EXPECT_TRUE(eventually([&] {
    if (ready(answer)) return true;
    h.clock->advance_to_next();
    return false;
  }));
}

// A peer that takes Kademlia streams and never answers on them. Its swarm runs on the runtime's
// threads and may still hand over a stream while the test ends, so what the handler touches is
// shared with it rather than part of this object; once closed, a stream is refused.
struct SilentKademliaPeer {
  struct Held {
    std::mutex mutex;
    bool closed = false;
    std::vector<libp2p::StreamPtr> streams;
  };
  std::shared_ptr<RawPeer> raw;
  std::shared_ptr<Held> held = std::make_shared<Held>();

  explicit SilentKademliaPeer(Harness& h) : raw(RawPeer::make(h.rt, false)) {
    raw->swarm->set_inbound_handler(utils::kKademliaProtocol, [held = held](libp2p::InboundStream in) {
      std::lock_guard lock(held->mutex);
      if (held->closed) {
        in.stream->reset();
        return;
      }
      held->streams.push_back(std::move(in.stream));
    });
    raw->listen();
  }
  std::size_t received() {
    std::lock_guard lock(held->mutex);
    return held->streams.size();
  }
  ~SilentKademliaPeer() {
    std::vector<libp2p::StreamPtr> dropped;
    {
      std::lock_guard lock(held->mutex);
      held->closed = true;
      dropped.swap(held->streams);
    }
    dropped.clear();
    raw->shutdown();
  }
};

TEST(DiscoveryLoopback, AQueryReturnsExactlyTheRegisteredBytes) {
  Harness h;
  Nodes nodes;
  ASSERT_TRUE(nodes.start(h));
  auto client_transport = spawn_transport("discovery-client", client(nodes.bootnodes()));
  ASSERT_TRUE(client_transport.has_value()) << client_transport.error().to_string();
  auto answer = run_on(h.rt, query_key(client_transport->handle.sender.clone(), kKey), "query");
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(answer->has_value()) << answer->error().to_string();
  ASSERT_TRUE((*answer)->has_value()) << to_string((*answer)->error());
  EXPECT_EQ(***answer, nodes.value);
}

TEST(DiscoveryLoopback, AnUnknownKeyEndsWithKeyNotFoundAfterAtMostTwentyFetches) {
  Harness h;
  ScopedCapture capture(Level::Debug);
  Nodes nodes;
  ASSERT_TRUE(nodes.start(h));
  auto client_transport = spawn_transport("discovery-client-unknown", client(nodes.bootnodes()));
  ASSERT_TRUE(client_transport.has_value()) << client_transport.error().to_string();
  const auto started = h.clock->elapsed();
  auto answer = start_on(h.rt, query_key(client_transport->handle.sender.clone(), kUnknownKey));
  drive_retries(h, capture.recorder(), answer, kUnknownKey);
  ASSERT_TRUE(ready(answer));
  auto outcome = answer.get();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  ASSERT_FALSE(outcome->has_value());
  EXPECT_EQ(outcome->error(), QueryFailure::key_not_found());
  EXPECT_TRUE(logged(capture.recorder(), Level::Warn, "All retries failed for queried key: " + kUnknownKey));
  const auto fetches =
      count_messages(capture.recorder(), Level::Warn, "Requested value " + kUnknownKey + " not present in discovery store");
  EXPECT_GE(fetches, 1u);
  EXPECT_LE(fetches, 20u);
  EXPECT_LE(count_prefixed(capture.recorder(), Level::Info, "Querying key " + kUnknownKey), 20u);
  // The attempts were spaced by the retry delays 0, 0.6, ... 10.8 s.
  EXPECT_GE(h.clock->elapsed() - started, std::chrono::milliseconds(102600));
}

TEST(DiscoveryLoopback, AProviderThatNoLongerHoldsTheValueCostsAnAttempt) {
  Harness h;
  ScopedRecordingMetrics metrics;
  ScopedCapture capture(Level::Debug);
  Nodes nodes;
  ASSERT_TRUE(nodes.start(h));
  // The first node still names the second as provider, which now drops every request.
  auto withdrawn = run_on(h.rt, unregister_value(nodes.b->handle.sender.clone(), kKey), "unregister");
  ASSERT_TRUE(withdrawn && *withdrawn && **withdrawn);
  auto client_transport = spawn_transport("discovery-client-dropped", client({nodes.bootnodes()[0]}));
  ASSERT_TRUE(client_transport.has_value()) << client_transport.error().to_string();
  auto answer = start_on(h.rt, query_key(client_transport->handle.sender.clone(), kKey));

  const std::string failure = "Received OutboundFailure for RequestResponseDiscover with request_id ";
  ASSERT_TRUE(eventually([&] { return count_prefixed(capture.recorder(), Level::Warn, failure) >= 1; }));
  EXPECT_TRUE(logged(capture.recorder(), Level::Warn, "Requested value " + kKey + " not present in discovery store"));
  // Back after no delay, with its count raised: the next failure reports it.
  ASSERT_TRUE(eventually([&] { return count_prefixed(capture.recorder(), Level::Info, "Querying key " + kKey) >= 2; }));
  ASSERT_TRUE(eventually([&] { return count_prefixed(capture.recorder(), Level::Warn, failure) >= 2; }));
  std::vector<std::string> failures;
  for (const auto& e : capture->events(Level::Warn)) {
    if (e.message.starts_with(failure)) failures.push_back(e.message);
  }
  EXPECT_TRUE(failures[0].ends_with(", retries: 0")) << failures[0];
  EXPECT_TRUE(failures[1].ends_with(", retries: 1")) << failures[1];
  EXPECT_FALSE(ready(answer));

  client_transport->stop_on_exit.reset();
  settle(h, answer);
  // One "content_discovery" error for each failed fetch.
  EXPECT_EQ(metrics->counter("p2p_errors_total", {{"type", "content_discovery"}}),
            count_prefixed(capture.recorder(), Level::Warn, failure));
}

TEST(DiscoveryLoopback, StoppingWithAQueryParkedAnswersQueryInterrupted) {
  Harness h;
  ScopedCapture capture(Level::Info);
  SilentKademliaPeer silent(h);
  auto client_transport = spawn_transport("discovery-client-stop", client({silent.raw->dialable().to_string()}));
  ASSERT_TRUE(client_transport.has_value()) << client_transport.error().to_string();
  auto answer = start_on(h.rt, query_key(client_transport->handle.sender.clone(), kKey));
  ASSERT_TRUE(eventually([&] { return count_prefixed(capture.recorder(), Level::Info, "Querying key " + kKey) == 1; }));
  client_transport->stop_on_exit.reset();
  ASSERT_EQ(answer.wait_for(kRealBound), std::future_status::ready);
  auto outcome = answer.get();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  ASSERT_FALSE(outcome->has_value());
  EXPECT_EQ(outcome->error(), QueryFailure::query_interrupted());
}

TEST(DiscoveryLoopback, ALookupThatNeverGetsAnAnswerStillEnds) {
  Harness h;
  ScopedCapture capture(Level::Info);
  SilentKademliaPeer silent(h);
  auto client_transport = spawn_transport("discovery-client-silent", client({silent.raw->dialable().to_string()}));
  ASSERT_TRUE(client_transport.has_value()) << client_transport.error().to_string();
  auto answer = start_on(h.rt, query_key(client_transport->handle.sender.clone(), kKey));
  // The bootstrap's request and the lookup's have reached the peer, which will answer neither.
  ASSERT_TRUE(eventually([&] { return silent.received() >= 2; }));
  ASSERT_TRUE(eventually(
      [&] {
        if (ready(answer)) return true;
        h.clock->advance(1s);
        return false;
      },
      std::chrono::milliseconds(60000)));
  auto outcome = answer.get();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  ASSERT_FALSE(outcome->has_value());
  EXPECT_EQ(outcome->error(), QueryFailure::key_not_found());
  // Each lookup ends by its own time-out or by the end of the silent peer's connection, whichever
  // comes first on the clock; either way the query goes on to its retries and ends.
  EXPECT_LE(count_prefixed(capture.recorder(), Level::Info, "Querying key " + kKey), 20u);
}

}  // namespace discovery_loopback_test
}  // namespace p2p_transport::test
