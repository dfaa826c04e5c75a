#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "libp2p/stream.h"
#include "p2p_transport/swarm_stack.h"
#include "testing/recording_metrics.h"
#include "discovery_test_support.h"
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
  platform::Runtime* rt;
  std::shared_ptr<RawPeer> raw;
  std::shared_ptr<Held> held = std::make_shared<Held>();

  explicit SilentKademliaPeer(Harness& h) : rt(&h.rt), raw(RawPeer::make(h.rt, false)) {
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
    // Joined, not only shut down: a connection task still ending would outlive the runtime.
    end_peer(*rt, std::move(raw));
  }
};

// Forwards the first connection it accepts to a node; every later one is closed at once, like a
// peer whose first connection stands while every further dial to it fails.
class FirstConnectionOnly {
 public:
  FirstConnectionOnly(boost::asio::any_io_executor ex, const libp2p::Multiaddr& target)
      : state_(std::make_shared<State>(std::move(ex))) {
    using boost::asio::ip::tcp;
    std::uint16_t port = 0;
    for (const auto& p : target.protocols()) port = p.port().value_or(port);
    state_->target = tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port);
    const tcp::endpoint here(boost::asio::ip::make_address("127.0.0.1"), 0);
    state_->acceptor.open(here.protocol());
    state_->acceptor.bind(here);
    state_->acceptor.listen();
    boost::asio::co_spawn(state_->strand, accept(state_), boost::asio::detached);
  }
  FirstConnectionOnly(const FirstConnectionOnly&) = delete;
  FirstConnectionOnly& operator=(const FirstConnectionOnly&) = delete;
  ~FirstConnectionOnly() {
    std::promise<void> closed;
    boost::asio::post(state_->strand, [s = state_, &closed] {
      boost::system::error_code ignored;
      s->acceptor.close(ignored);
      for (auto& socket : s->sockets) socket->close(ignored);
      closed.set_value();
    });
    closed.get_future().wait();
  }

  [[nodiscard]] std::string dial_text(const libp2p::PeerId& peer) const {
    return fmt::format("/ip4/127.0.0.1/tcp/{}/p2p/{}", state_->acceptor.local_endpoint().port(), peer.to_base58());
  }
  [[nodiscard]] std::size_t accepted() const { return state_->accepted.load(); }

 private:
  using Socket = boost::asio::ip::tcp::socket;
  struct State {
    explicit State(boost::asio::any_io_executor ex) : strand(boost::asio::make_strand(ex)), acceptor(strand) {}
    boost::asio::strand<boost::asio::any_io_executor> strand;
    boost::asio::ip::tcp::acceptor acceptor;
    boost::asio::ip::tcp::endpoint target;
    std::vector<std::shared_ptr<Socket>> sockets;
    std::atomic<std::size_t> accepted{0};
  };

  static boost::asio::awaitable<void> pipe(std::shared_ptr<Socket> from, std::shared_ptr<Socket> to) {
    std::array<char, 16384> buffer;
    for (;;) {
      auto [read_error, n] = co_await from->async_read_some(boost::asio::buffer(buffer),
                                                            boost::asio::as_tuple(boost::asio::use_awaitable));
      if (read_error) break;
      auto [write_error, written] = co_await boost::asio::async_write(
          *to, boost::asio::buffer(buffer.data(), n), boost::asio::as_tuple(boost::asio::use_awaitable));
      if (write_error) break;
    }
    boost::system::error_code ignored;
    from->close(ignored);
    to->close(ignored);
  }

  static boost::asio::awaitable<void> accept(std::shared_ptr<State> s) {
    for (;;) {
      auto [error, socket] = co_await s->acceptor.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
      if (error) co_return;
      if (s->accepted++ > 0) {
        boost::system::error_code ignored;
        socket.close(ignored);
        continue;
      }
      auto down = std::make_shared<Socket>(std::move(socket));
      auto up = std::make_shared<Socket>(s->strand);
      auto [connect_error] = co_await up->async_connect(s->target, boost::asio::as_tuple(boost::asio::use_awaitable));
      if (connect_error) continue;
      s->sockets = {down, up};
      boost::asio::co_spawn(s->strand, pipe(down, up), boost::asio::detached);
      boost::asio::co_spawn(s->strand, pipe(up, down), boost::asio::detached);
    }
  }

  std::shared_ptr<State> state_;
};

platform::Awaitable<platform::Result<QueryAllAnswer, actask::RequestError>> query_all(actask::TaskSender<P2PTransport> sender,
                                                                                       std::string key) {
  DiscoveryQueryAll query{std::move(key)};
  co_return co_await std::move(sender).send_and_receive_retry(std::move(query));
}

// The client's dial to its bootnode is still under way when Kademlia's bootstrap and the lookup
// want the bootnode: they wait for that dial instead of dialling again, so the one connection the
// bootnode takes carries everything, and the bootnode stays in the routing table.
TEST(DiscoveryLoopback, ABootnodeThatFailsEveryLaterConnectionStillLeadsToTheProvider) {
  Harness h;
  Nodes nodes;
  ASSERT_TRUE(nodes.start(h));
  FirstConnectionOnly proxy(h.rt.executor(), *nodes.a_address);
  auto client_transport = spawn_transport("discovery-client-first-only", client({proxy.dial_text(nodes.a->peer)}));
  ASSERT_TRUE(client_transport.has_value()) << client_transport.error().to_string();
  auto answer = run_on(h.rt, query_all(client_transport->handle.sender.clone(), kKey), "query every provider");
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(answer->has_value()) << answer->error().to_string();
  ASSERT_TRUE((*answer)->has_value()) << to_string((*answer)->error());
  // The bootnode is asked as well; it does not hold the key, so it gives nothing.
  EXPECT_EQ(***answer, (std::vector<discovery::msg::ProviderAnswer>{{nodes.b->peer.to_base58(), false, nodes.value},
                                                                    {nodes.a->peer.to_base58(), true, std::nullopt}}));
  EXPECT_EQ(proxy.accepted(), 1u) << "the bootnode was dialled again";
}

// The peer's own listener keeps the first connection it takes and drops every later one, so that
// a further dial fails on every address the dialler may know for the peer: the one it dialled and
// the listen address identify learns meanwhile, which a proxy in front of the peer cannot cover.
class FirstConnectionOnlyTransport final : public libp2p::Transport {
 public:
  [[nodiscard]] bool can_dial(const libp2p::Multiaddr& address) const override { return tcp_->can_dial(address); }
  [[nodiscard]] bool can_listen(const libp2p::Multiaddr& address) const override { return tcp_->can_listen(address); }
  boost::asio::awaitable<libp2p::TransportResult<libp2p::RawConnection>> dial(boost::asio::any_io_executor executor,
                                                                              libp2p::Multiaddr address) override {
    co_return co_await tcp_->dial(std::move(executor), std::move(address));
  }
  libp2p::TransportResult<std::unique_ptr<libp2p::Listener>> listen(boost::asio::any_io_executor executor,
                                                                    const libp2p::Multiaddr& address) override {
    auto inner = tcp_->listen(std::move(executor), address);
    if (!inner) return platform::fail(std::move(inner.error()));
    return std::unique_ptr<libp2p::Listener>(std::make_unique<Listener>(std::move(*inner), accepted_));
  }
  [[nodiscard]] std::size_t accepted() const { return accepted_->load(); }

 private:
  class Listener final : public libp2p::Listener {
   public:
    Listener(std::unique_ptr<libp2p::Listener> inner, std::shared_ptr<std::atomic<std::size_t>> accepted)
        : inner_(std::move(inner)), accepted_(std::move(accepted)) {}
    boost::asio::awaitable<libp2p::TransportResult<libp2p::PendingConnection>> accept() override {
      for (;;) {
        auto pending = co_await inner_->accept();
        if (!pending || accepted_->fetch_add(1) == 0) co_return pending;
        auto raw = co_await pending->finish();
        if (raw) raw->stream->reset();
      }
    }
    [[nodiscard]] libp2p::Multiaddr local_address() const override { return inner_->local_address(); }
    void close() override { inner_->close(); }

   private:
    std::unique_ptr<libp2p::Listener> inner_;
    std::shared_ptr<std::atomic<std::size_t>> accepted_;
  };

  std::shared_ptr<libp2p::Transport> tcp_ = libp2p::make_tcp_transport();
  std::shared_ptr<std::atomic<std::size_t>> accepted_ = std::make_shared<std::atomic<std::size_t>>(0);
};

// An extra connection that fails beside a live one leaves the peer in the routing table.
TEST(DiscoveryLoopback, AFailedExtraDialLeavesAConnectedPeerInTheRoutingTable) {
  Harness h;
  auto first_only = std::make_shared<FirstConnectionOnlyTransport>();
  auto peer = RawPeer::make(h.rt, true, nullptr, first_only);
  peer->listen();
  {
    auto fed = FedTransport::make(h, "extra-dial");
    ASSERT_TRUE(fed);
    auto& t = **fed;
    const auto address = peer->dialable();
    // Hands each swarm event to the transport, as its run loop would, until `kind` has been seen.
    auto handle_until = [&](std::size_t kind) {
      return eventually([&] {
        while (auto event = t.swarm->poll_event()) {
          const bool wanted = event->index() == kind;
          t.behaviour->on_swarm_event(*event);
          auto handled = run_on(h.rt, t.handle(TransportSwarmEvent(std::in_place_index<0>, std::move(*event))), "event");
          EXPECT_TRUE(handled && *handled);
          if (wanted) return true;
        }
        return false;
      });
    };
    constexpr std::size_t kEstablished = 0, kFailed = 2;
    static_assert(std::is_same_v<std::variant_alternative_t<kFailed, libp2p::SwarmEvent>, libp2p::OutgoingConnectionError>);
    ASSERT_TRUE(t.swarm->dial(libp2p::DialOpts{peer->peer_id, {address}}).has_value());
    ASSERT_TRUE(handle_until(kEstablished));
    ASSERT_TRUE(t.behaviour->kad_behaviour->routing_entry(peer->peer_id).has_value());

    ASSERT_TRUE(t.swarm->dial(libp2p::DialOpts{peer->peer_id, {address}, libp2p::DialCondition::Always}).has_value());
    ASSERT_TRUE(handle_until(kFailed));
    EXPECT_EQ(first_only->accepted(), 2u) << "the extra dial is one attempt at the peer";
    EXPECT_TRUE(t.swarm->is_connected(peer->peer_id));
    EXPECT_TRUE(t.behaviour->kad_behaviour->routing_entry(peer->peer_id).has_value())
        << "a failed extra dial removed a connected peer";
  }
  end_peer(h.rt, peer);
}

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
