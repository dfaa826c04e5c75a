/*
 * Checks how a transport starts, runs its loop, handles network events and stops. Some tests use
 * build_plain, which gives a transport without a running actor, so they can fill its fields and
 * call stop() or handle() on it directly. The others spawn the actor and watch it through its
 * handle, its status and the log. Time is virtual and moves when a test advances it, so ticks can
 * be checked to the millisecond and the number of sleepers shows whether tasks are still waiting.
 */
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include "testing/recording_metrics.h"
#include "transport_actor_support.h"

namespace p2p_transport::test {
namespace transport_life_test {

using testing::support::ScopedCapture;
using testing::support::ScopedRecordingMetrics;

// The name selects the key. The receiving ends of both channels are dropped at once, so this suits
// only tests that call the transport's methods themselves.
platform::Result<P2PTransport> build_plain(const std::string& name) {
  return P2PTransport::builder()
      .private_key(key_for(name))
      .bootnodes({})
      .handler(actask::task_channel<P2PTransport>(10).first)
      .transport_sender(platform::queue::channel<ReceiveTransportMessage>(10).first)
      .build();
}

// Builds the reply that a parked request would hold and puts the matching receiver in the caller's
// variable, so the test can later read what was answered.
template <class R>
actask::Reply<R> make_reply(platform::oneshot::Receiver<R>& receiver) {
  auto [tx, rx] = platform::oneshot::channel<R>();
  receiver = std::move(rx);
  return actask::Reply<R>(std::move(tx), "test", actask::CallerLocation::current());
}

// The coroutine holds a bare pointer, so the transport must outlive the run_on call that executes
// it.
platform::Awaitable<P2PTransport::HandleResult> stop_of(P2PTransport* t) { co_return co_await t->stop(); }
// The event is taken by value and lives in the coroutine's frame until handle() is done with it.
platform::Awaitable<P2PTransport::HandleResult> dispatch(P2PTransport* t, TransportSwarmEvent e) {
  co_return co_await t->handle(std::move(e));
}

// Parks one request in each of four maps and then stops the transport. A caller waiting on a reply
// would otherwise get no proper answer, so stop() has to send each of them an error of its own
// kind.
TEST(TransportStop, AnswersEveryParkedRequest) {
  Harness h;
  auto built = build_plain("stop");
  ASSERT_TRUE(built.has_value()) << built.error().to_string();
  platform::oneshot::Receiver<SendAnswer> send_rx;
  platform::oneshot::Receiver<QueryAnswer> kad_rx;
  platform::oneshot::Receiver<QueryAnswer> discover_rx;
  platform::oneshot::Receiver<RegisterAnswer> register_rx;
  built->pending_request_transport.try_emplace(
      1, PendingRequest<SendTransportMessage, SendAnswer>{SendTransportMessage{}, make_reply(send_rx), 3});
  built->pending_request_value_kad.try_emplace(
      2, PendingRequest<DiscoveryQuery, QueryAnswer>{DiscoveryQuery{"k"}, make_reply(kad_rx), 0});
  built->pending_request_value_discover.try_emplace(
      3, PendingRequest<DiscoveryQuery, QueryAnswer>{DiscoveryQuery{"k"}, make_reply(discover_rx), 0});
  built->pending_register_kad.try_emplace(4, make_reply(register_rx));

  auto stopped = run_on(h.rt, stop_of(&*built), "stop hook");
  ASSERT_TRUE(stopped && *stopped);
  // There are two levels here: the outer value says that an answer was delivered, the inner one is
  // the answer and must be an error. try_recv does not wait, so the answers must have been sent by
  // the time stop() finished.
  auto send = send_rx.try_recv();
  ASSERT_TRUE(send && !*send);
  EXPECT_EQ(send->error().to_string(), "transport stopped");
  for (auto* rx : {&kad_rx, &discover_rx}) {
    auto q = rx->try_recv();
    ASSERT_TRUE(q && !*q);
    EXPECT_EQ(to_string(q->error()), "query interrupted");
  }
  auto reg = register_rx.try_recv();
  ASSERT_TRUE(reg && !*reg);
  EXPECT_EQ(to_string(reg->error()), "registration failed: transport stopped");
  // The entries are taken out of the maps as well as answered.
  EXPECT_TRUE(built->pending_request_transport.empty());
  EXPECT_TRUE(built->pending_register_kad.empty());
}

TEST(TransportStop, EndsEveryNetworkTaskBeforeReportingStopped) {
  Harness h;
  auto node = spawn_transport("ends", [](P2PTransportBuilder b) {
    return std::move(b).connection_mode(ConnectionMode::direct("127.0.0.1:0"));
  });
  ASSERT_TRUE(node.has_value()) << node.error().to_string();
  auto address = wait_listening(h.rt, *node);
  ASSERT_TRUE(address.has_value());
  // On a clock of its own, so that only the transport's tasks sleep on the runtime's clock.
  auto peer = RawPeer::make(h.rt, true, std::make_shared<platform::VirtualClock>());
  // A live connection is needed here, because its tasks are the ones that could be left behind by
  // a stop.
  ASSERT_TRUE(peer->swarm->dial(libp2p::DialOpts{node->peer, {*address}}).has_value());
  ASSERT_TRUE(eventually([&] { return peer->swarm->is_connected(node->peer); }));
  // The connection's idle watch, at least, sleeps while the transport runs.
  ASSERT_TRUE(eventually([&] { return h.clock->sleepers() > 0; }));

  // This only asks for the stop; wait_stopped below tells when it has been carried out.
  ASSERT_TRUE(node->handle.stop().has_value());
  // The status handler is a parameter and not a capture, so it lives in the coroutine's frame and
  // does not depend on the lambda object.
  auto stopped = [](actask::TaskStatusHandler status) -> platform::Awaitable<bool> {
    co_return (co_await status.wait_stopped()).has_value();
  };
  auto reported = run_on(h.rt, stopped(node->handle.status_handler.clone()), "transport stops");
  ASSERT_TRUE(reported.has_value() && *reported);
  // Without time moving on, nothing of the transport is left waiting on the clock: the session
  // loops of the closed connection wake on their own close.
  EXPECT_TRUE(eventually([&] { return h.clock->sleepers() == 0; }, 2000ms)) << h.clock->sleepers();
  // The remote side must see the connection close too, and it is still being polled at this point.
  // The peer is ended only afterwards.
  EXPECT_TRUE(eventually([&] { return !peer->swarm->is_connected(node->peer); }));
  end_peer(h.rt, peer);
}

TEST(TransportStart, ATakenPortFailsTheStart) {
  Harness h;
  ScopedCapture capture(Level::Error);
  // Binding to port 0 takes a free port, and keeping the acceptor open holds it for the rest of
  // the test.
  boost::asio::ip::tcp::acceptor taken(h.rt.executor(), {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto port = taken.local_endpoint().port();
  auto spawned = spawn_transport("taken", [&](P2PTransportBuilder b) {
    return std::move(b).connection_mode(ConnectionMode::direct(fmt::format("127.0.0.1:{}", port)));
  });
  // Spawning succeeds even so, because the address is bound when the actor starts. The failure
  // appears as the Error status.
  ASSERT_TRUE(spawned.has_value()) << spawned.error().to_string();
  ASSERT_TRUE(eventually([&] { return spawned->handle.status_handler.status() == actask::TaskStatus::Error; }));
  const auto errors = capture->events(Level::Error);
  ASSERT_GE(errors.size(), 2u);
  const std::string listen_prefix = fmt::format("Failed to listen on address /ip4/127.0.0.1/tcp/{}: ", port);
  EXPECT_TRUE(errors[0].message.starts_with(listen_prefix)) << errors[0].message;
  // Both lines must end in the same cause. The prefix is cut off the first line and the remainder
  // is expected in the second, so the system's own wording need not be known.
  EXPECT_EQ(errors[1].message,
            "Failed to start P2P transport: " + errors[0].message.substr(listen_prefix.size()));
  auto refused = run_on(h.rt, listen_addresses(spawned->handle.sender.clone()), "send to a dead transport");
  ASSERT_TRUE(refused.has_value());
  // run_on completed, so the outer value is present; the inner one is the failed send to an actor
  // that is no longer there.
  EXPECT_FALSE(refused->has_value());
}

TEST(TransportRunLoop, TellsOnceThatNodeDiscoveryIsDisabled) {
  Harness h;
  ScopedCapture capture(Level::Debug);
  auto spawned = spawn_transport("tick");
  ASSERT_TRUE(spawned.has_value()) << spawned.error().to_string();
  // The loop is running once its queue is served; its tick is armed before that.
  ASSERT_TRUE(run_on(h.rt, listen_addresses(spawned->handle.sender.clone()), "listen addresses").has_value());
  ASSERT_TRUE(eventually([&] { return h.clock->sleepers() > 0; }));
  // The tick is due after 2000 ms: at 1999 ms nothing may be logged, and the next millisecond
  // brings the line.
  h.clock->advance(1999ms);
  EXPECT_FALSE(logged(capture.recorder(), Level::Debug, "Node discovery is disabled"));
  h.clock->advance(1ms);
  ASSERT_TRUE(eventually([&] { return logged(capture.recorder(), Level::Debug, "Node discovery is disabled"); }));
  // Ten more intervals of two seconds pass, which would show up as further lines if the message
  // were repeated.
  h.clock->advance(20s);
  // An answered query shows that the loop is still running before the lines are counted.
  ASSERT_TRUE(run_on(h.rt, listen_addresses(spawned->handle.sender.clone()), "listen addresses").has_value());
  EXPECT_EQ(count_messages(capture.recorder(), Level::Debug, "Node discovery is disabled"), 1u);
}

// Feeds made-up swarm events to the handler and checks three records after them: the set of peers
// being dialled, the Kademlia routing entries and the gauge of connected peers. No socket is
// opened, so the order of events is exact.
TEST(SwarmEventDispatch, KeepsDialsRoutingAndTheGaugeInStep) {
  Harness h;
  ScopedRecordingMetrics metrics;
  ScopedCapture capture(Level::Debug);
  auto built = build_plain("dispatch");
  ASSERT_TRUE(built.has_value()) << built.error().to_string();
  const auto p = libp2p::PeerId::random();
  const auto q = libp2p::PeerId::random();
  const auto address = *libp2p::Multiaddr::from_string("/ip4/10.1.2.3/tcp/4000");
  // Port 0 cannot be dialled, which makes this address useless as a routing entry.
  const auto unreachable = *libp2p::Multiaddr::from_string("/ip4/10.1.2.4/tcp/0");
  // Both peers start as being dialled, so it shows whether an event removes one or leaves it.
  built->dialing_peers = {p, q};
  auto& kad = *built->behaviour->kad_behaviour;
  // Alternative 0 carries swarm events. The result is true only if the handler ran to its end and
  // returned no error.
  auto run = [&](libp2p::SwarmEvent e) {
    auto r = run_on(h.rt, dispatch(&*built, TransportSwarmEvent(std::in_place_index<0>, std::move(e))), "dispatch");
    return r && *r;
  };

  // An outbound connection completes the dial: p leaves the dialling set, and the address that
  // worked becomes its routing entry.
  ASSERT_TRUE(run(libp2p::ConnectionEstablished{p, 1, {libp2p::Direction::Outbound, address}}));
  EXPECT_FALSE(built->dialing_peers.contains(p));
  ASSERT_TRUE(kad.routing_entry(p).has_value());
  EXPECT_EQ(kad.routing_entry(p)->addresses, std::vector<libp2p::Multiaddr>{address});
  EXPECT_EQ(metrics->gauge("p2p_connected_peers"), 1);
  EXPECT_TRUE(logged(capture.recorder(), Level::Info, "Connected to: " + p.to_base58()));

  // Accepted connections, and unreachable remote addresses, leave dials and routing alone.
  ASSERT_TRUE(run(libp2p::ConnectionEstablished{q, 2, {libp2p::Direction::Inbound, address}}));
  EXPECT_TRUE(built->dialing_peers.contains(q));
  EXPECT_FALSE(kad.routing_entry(q).has_value());
  EXPECT_FALSE(logged(capture.recorder(), Level::Info, "Connected to: " + q.to_base58()));
  EXPECT_EQ(metrics->gauge("p2p_connected_peers"), 2);
  ASSERT_TRUE(run(libp2p::ConnectionEstablished{q, 3, {libp2p::Direction::Outbound, unreachable}}));
  EXPECT_FALSE(kad.routing_entry(q).has_value());

  ASSERT_TRUE(run(libp2p::ConnectionClosed{p, 1, {libp2p::Direction::Outbound, address}}));
  EXPECT_TRUE(!kad.routing_entry(p) || kad.routing_entry(p)->addresses.empty());
  // With p gone only q is left, yet the gauge reads 2, because connections 2 and 3 both belong to
  // q. It follows connections, not distinct peers.
  EXPECT_EQ(metrics->gauge("p2p_connected_peers"), 2);

  // Puts p back into the dialling set and the routing table, so that the failed dial below has
  // something to remove from both.
  built->dialing_peers.insert(p);
  kad.add_address(p, address);
  // A failed dial forgets the peer entirely and counts one error of type connection. A closed
  // connection, by contrast, only has to take the address away.
  ASSERT_TRUE(run(libp2p::OutgoingConnectionError{p, {libp2p::DialError::Kind::Transport, "refused"}}));
  EXPECT_FALSE(built->dialing_peers.contains(p));
  EXPECT_FALSE(kad.routing_entry(p).has_value());
  EXPECT_EQ(metrics->counter("p2p_errors_total", {{"type", "connection"}}), 1u);
  EXPECT_TRUE(logged(capture.recorder(), Level::Warn, "Outgoing connection to peer " + p.to_base58() + " failed: " +
                                                          libp2p::DialError{libp2p::DialError::Kind::Transport, "refused"}.to_string()));
}

TEST(SwarmEventDispatch, ProtocolEventsCloseTimedOutPeersAndReportUnknownRequests) {
  Harness h;
  ScopedCapture capture(Level::Debug);
  auto built = build_plain("protocols");
  ASSERT_TRUE(built.has_value()) << built.error().to_string();
  const auto p = libp2p::PeerId::random();
  // Alternative 1 carries the behaviour's events. Unlike the helper in the test above, this one
  // returns the whole result, because the last case reads the error in it.
  auto run = [&](ComposedEvent e) {
    return run_on(h.rt, dispatch(&*built, TransportSwarmEvent(std::in_place_index<1>, std::move(e))), "dispatch");
  };
  // The peer has no connection here, so this also shows that closing the connections of an
  // unconnected peer is not treated as an error.
  auto timed_out = run(ComposedEvent{ComposedEvent::Ping{
      libp2p::ping::Event{p, 1, platform::fail(libp2p::ping::Failure{libp2p::ping::Failure::Kind::Timeout, ""})}}});
  ASSERT_TRUE(timed_out && *timed_out);
  EXPECT_TRUE(logged(capture.recorder(), Level::Warn, "Peer " + p.to_base58() + " timed out responding to ping, closing connections"));
  auto answered = run(ComposedEvent{ComposedEvent::Ping{libp2p::ping::Event{p, 1, std::chrono::milliseconds(3)}}});
  ASSERT_TRUE(answered && *answered);
  EXPECT_TRUE(logged(capture.recorder(), Level::Debug, "Received ping event from " + p.to_base58()));

  // Nothing was parked under id 77, so the response has no caller to go to. The handler both logs
  // this and returns it as its error.
  auto unknown = run(ComposedEvent{ComposedEvent::RequestResponseTransport{
      libp2p::request_response::Response<TransportValueResponse>{p, 77, TransportValueResponse{}}}});
  ASSERT_TRUE(unknown.has_value());
  ASSERT_FALSE(unknown->has_value());
  EXPECT_EQ(unknown->error().to_string(), "unknown pending_request_value key 77");
  EXPECT_TRUE(logged(capture.recorder(), Level::Error, "Failed to handle message: unknown pending_request_value key 77"));
}

// Schedules a, b and c, and expects searches for c, b and a, followed by one for a peer that is
// none of them.
TEST(NodeDiscovery, TicksSearchTheScheduledPeersFromTheLast) {
  Harness h;
  ScopedCapture capture(Level::Info);
  auto node = spawn_transport("discovery-node", [](P2PTransportBuilder b) {
    return std::move(b).connection_mode(ConnectionMode::direct("127.0.0.1:0")).peer_type(P2pPeerType::Node);
  });
  ASSERT_TRUE(node.has_value()) << node.error().to_string();
  auto address = wait_listening(h.rt, *node);
  ASSERT_TRUE(address.has_value());
  // The client's bootnode is the address on which the node really listens, with the node's peer id
  // added, since a bootnode without one is rejected.
  auto client = spawn_transport("discovery-client", [&](P2PTransportBuilder b) {
    return std::move(b)
        .bootnodes({address->to_string() + "/p2p/" + node->peer.to_base58()})
        .node_discovery_mode(NodeDiscoveryMode::Enabled);
  });
  ASSERT_TRUE(client.has_value()) << client.error().to_string();
  ASSERT_TRUE(eventually([&] { return logged(capture.recorder(), Level::Info, "Connected to: " + node->peer.to_base58()); }));

  const auto a = libp2p::PeerId::random(), b = libp2p::PeerId::random(), c = libp2p::PeerId::random();
  // An invalid entry leaves the list as it was.
  auto schedule = [&](std::vector<std::string> ids) {
    auto sent = run_on(h.rt, client->handle.sender.clone().send(discovery::ScheduleNodeDiscovery{std::move(ids)}),
                       "schedule");
    return sent && *sent;
  };
  ASSERT_TRUE(schedule({a.to_base58(), b.to_base58(), c.to_base58()}));
  // The message itself is delivered, so sending succeeds, but "bad" is no peer id. Had the list
  // been replaced by the valid part, b and a would not turn up in the searches below.
  ASSERT_TRUE(schedule({c.to_base58(), "bad"}));
  // Waits for an answer from the same queue, so that both schedules have been dealt with before
  // the clock moves.
  ASSERT_TRUE(run_on(h.rt, listen_addresses(client->handle.sender.clone()), "listen addresses").has_value());

  // Reads the searched peers from the log in the order in which the queries began. The peer id is
  // the last word of the line, hence the cut after the last space.
  auto searched = [&] {
    std::vector<std::string> peers;
    const std::string prefix = "Started GetClosestPeers query with id: ";
    for (const auto& e : capture->events(Level::Info)) {
      if (!e.message.starts_with(prefix)) continue;
      peers.push_back(e.message.substr(e.message.rfind(' ') + 1));
    }
    return peers;
  };
  // The condition also drives the test: each failed look moves the clock by 100 ms, so time passes
  // in small steps and stops once four searches have begun.
  ASSERT_TRUE(eventually([&] {
    if (searched().size() >= 4) return true;
    h.clock->advance(100ms);
    return false;
  }));
  auto peers = searched();
  EXPECT_EQ(peers[0], c.to_base58());
  EXPECT_EQ(peers[1], b.to_base58());
  EXPECT_EQ(peers[2], a.to_base58());
  // The three scheduled peers are used up by now, so the fourth search must have another target.
  for (const auto& known : {a, b, c}) EXPECT_NE(peers[3], known.to_base58());
}

}  // namespace transport_life_test
}  // namespace p2p_transport::test
