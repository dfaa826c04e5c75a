/*
 * Runs Kademlia nodes and hand-driven peers over real swarms on one io_context, and checks what
 * they answer, store, report and give up on. Protocol time comes from a VirtualClock shared by the
 * nodes of a test, so hours pass in one call to advance, while waits for network progress use
 * short real timers. The two must be interleaved: a test first waits until the nodes have reached
 * a known state and then moves the clock. Test bodies are coroutines handed to test::run, which
 * rethrows their exceptions and bounds the real time they may take.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "kad_support.h"
#include "libp2p/varint.h"

namespace libp2p::kad {
namespace kad_behaviour_test {

namespace asio = boost::asio;
using asio::awaitable;
using namespace std::chrono_literals;
using test::bytes;
using test::KadNode;
using test::make_node;
using test::wait_last;
using test::wait_progress;

// A swarm without Kademlia that speaks the protocol by hand.
struct RawPeer {
  std::shared_ptr<Swarm> swarm;

  // Dials the server and polls the swarm until it reports an established connection. Other events
  // taken on the way are dropped, so nothing later can wait for them. The result is false when the
  // dial is refused at once or when ten real seconds pass.
  awaitable<bool> connect(const KadNode& server) {
    if (!swarm->dial(DialOpts{server.id(), {*server.address}})) co_return false;
    auto ex = co_await asio::this_coro::executor;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      // Empties the event queue before sleeping, so several queued events cost no more than one
      // pause.
      while (auto ev = swarm->poll_event())
        if (std::holds_alternative<ConnectionEstablished>(*ev)) co_return true;
      // The wait hands the thread back to the io_context, which also has to run the handshake. A
      // loop without it would spin until the deadline with no progress.
      asio::steady_timer t(ex, 1ms);
      co_await t.async_wait(asio::use_awaitable);
    }
    co_return false;
  }

  // A failed open becomes a null pointer, which callers check before they use the stream.
  awaitable<std::unique_ptr<Stream>> open(const KadNode& server) {
    std::vector<std::string> protocols{test::kProtocol};
    auto s = co_await swarm->open_stream(server.id(), std::move(protocols));
    if (!s) co_return nullptr;
    co_return std::move(s->stream);
  }
};

// Takes the test's own clock, so that advancing it moves time for the raw side and the Kademlia
// side alike.
RawPeer raw_peer(asio::io_context& io, std::shared_ptr<platform::Clock> clock) {
  return RawPeer{Swarm::create(io.get_executor(), Keypair::generate(), test::swarm_config(std::move(clock)))};
}

TEST(Kademlia, AClientQueriesServersButIsNeitherAdvertisedNorAnswered) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  auto server = make_node(io.get_executor(), clock, Mode::Server);
  auto client = make_node(io.get_executor(), clock, Mode::Client);
  test::run(io, [&]() -> awaitable<void> {
    const auto& served = server->swarm->inbound_protocols();
    EXPECT_NE(std::ranges::find(served, test::kProtocol), served.end());
    const auto client_served = client->swarm->inbound_protocols();
    EXPECT_EQ(std::ranges::find(client_served, test::kProtocol), client_served.end());

    // Only the client is given an address. An entry for the client in the server's table could
    // therefore come only from the traffic between them, which is what the end of the test rules
    // out.
    EXPECT_EQ(client->kad->add_address(server->id(), *server->address), RoutingOutcome::Inserted);
    // Any key will do here: with a single known server, that server is the closest peer to every
    // key, so the result must hold exactly one entry.
    const auto id = client->kad->get_closest_peers(bytes("anything"));
    auto done = co_await wait_last(*client, id);
    CO_ASSERT(!done.empty());
    const auto* ok = std::get_if<GetClosestPeersOk>(&done.back().result);
    CO_ASSERT(ok);
    EXPECT_EQ(ok->key, bytes("anything"));
    CO_ASSERT(ok->peers.size() == 1u);
    EXPECT_EQ(ok->peers[0].id, server->id());
    EXPECT_EQ(ok->peers[0].addresses, std::vector{*server->address});
    EXPECT_TRUE(client->kad->routing_entry(server->id())->connected);

    // The server cannot open the protocol towards the client, and never lists it.
    std::vector<std::string> protocols{test::kProtocol};
    // The query has already connected the two, so the failure expected here comes from the client
    // not serving the protocol, not from a missing connection.
    auto towards_client = co_await server->swarm->open_stream(client->id(), std::move(protocols));
    EXPECT_FALSE(towards_client.has_value());
    EXPECT_FALSE(server->kad->routing_entry(client->id()).has_value());
    client->shutdown();
    server->shutdown();
  }());
}

TEST(Kademlia, BootstrapIsRefusedOnAnEmptyTableAndLearnsPeersWithTheirAddresses) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  auto a = make_node(io.get_executor(), clock, Mode::Server);
  auto b = make_node(io.get_executor(), clock, Mode::Server);
  auto c = make_node(io.get_executor(), clock, Mode::Server);
  auto client = make_node(io.get_executor(), clock, Mode::Client);
  test::run(io, [&]() -> awaitable<void> {
    auto refused = client->kad->bootstrap();
    CO_ASSERT(!refused.has_value());
    EXPECT_EQ(to_string(refused.error()), "No known peers.");

    // Only node a knows b and c, and the client is told about a alone. Whatever the client later
    // holds about b and c must have come through a's answers.
    a->kad->add_address(b->id(), *b->address);
    a->kad->add_address(c->id(), *c->address);
    client->kad->add_address(a->id(), *a->address);
    auto id = client->kad->bootstrap();
    CO_ASSERT(id.has_value());
    auto steps = co_await wait_last(*client, *id);
    CO_ASSERT(steps.size() == 2u);
    const auto* first = std::get_if<BootstrapOk>(&steps[0].result);
    CO_ASSERT(first);
    EXPECT_EQ(first->peer, client->id());
    // The counter agrees with the number of steps: after the first of the two, one remains. That
    // first step is the lookup of the client's own id.
    EXPECT_EQ(first->num_remaining, 1u);
    EXPECT_FALSE(steps[0].step.last);
    EXPECT_TRUE(std::holds_alternative<BootstrapOk>(steps[1].result));
    for (const auto* learnt : {b.get(), c.get()}) {
      auto entry = client->kad->routing_entry(learnt->id());
      CO_ASSERT(entry.has_value());
      EXPECT_EQ(entry->addresses, std::vector{*learnt->address});
    }
    // Each peer that entered was reported with its addresses.
    std::size_t updates = 0;
    for (const auto& e : client->seen) {
      if (const auto* r = std::get_if<RoutingUpdated>(&e); r && r->peer == b->id()) {
        EXPECT_EQ(r->addresses, std::vector{*b->address});
        ++updates;
      }
    }
    // A lower bound, because the test does not fix how often b may be reported, only that its
    // addresses are right whenever it is.
    EXPECT_GE(updates, 1u);
    for (auto* n : {a.get(), b.get(), c.get(), client.get()}) n->shutdown();
  }());
}

TEST(Kademlia, AServerAnswersSeveralRequestsOnOneStreamAndTrustsOnlyTheSender) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  auto server = make_node(io.get_executor(), clock, Mode::Server);
  auto raw = raw_peer(io, clock);
  // No node runs behind this random id. It only has to sit in the server's table so that the
  // answers below have something to list.
  const auto known = PeerId::random();
  const auto known_address = *Multiaddr::from_string("/ip4/10.1.2.3/tcp/4001");
  server->kad->add_address(known, known_address);
  test::run(io, [&]() -> awaitable<void> {
    CO_ASSERT(co_await raw.connect(*server));
    auto stream = co_await raw.open(*server);
    CO_ASSERT(stream);
    const auto key = bytes("ClusterDescriptor_5f0c3a52-7d4e-4b8a-9c1f-2e3d4c5b6a79");
    const auto me = raw.swarm->local_peer_id();
    const auto my_address = *Multiaddr::from_string("/ip4/10.9.9.9/tcp/9");

    // Naming another peer as provider stores nothing for it; the sender's own entry is kept.
    Message add;
    add.type = MessageType::AddProvider;
    add.key = key;
    add.provider_peers = {to_wire(KadPeer{known, {known_address}}), to_wire(KadPeer{me, {my_address}})};
    // No reply is read for this message, so the next one read from the stream must answer the
    // GetProviders request. Sending both on one stream also keeps them in order: the record is
    // stored before it is looked up.
    CO_ASSERT(co_await write_message(*stream, add));

    Message get;
    get.type = MessageType::GetProviders;
    get.key = key;
    CO_ASSERT(co_await write_message(*stream, get));
    auto providers = co_await read_message(*stream);
    CO_ASSERT(providers && *providers);
    auto found = from_wire((*providers)->provider_peers);
    CO_ASSERT(found.size() == 1u);
    EXPECT_EQ(found[0].id, me);
    EXPECT_EQ(found[0].addresses, std::vector{my_address});
    auto closer = from_wire((*providers)->closer_peers);
    // The sender is connected and is now a provider, yet it is not listed as a closer peer; the
    // table holds just the entry added at the start.
    CO_ASSERT(closer.size() == 1u);
    EXPECT_EQ(closer[0].id, known);
    EXPECT_EQ(server->kad->stored_providers(key).size(), 1u);

    Message find;
    find.type = MessageType::FindNode;
    // The key is the peer id in its binary form. The answer is expected to include the very peer
    // that was asked for, not only its neighbours.
    find.key = known.to_bytes();
    CO_ASSERT(co_await write_message(*stream, find));
    auto nodes = co_await read_message(*stream);
    CO_ASSERT(nodes && *nodes);
    EXPECT_EQ((*nodes)->type, MessageType::FindNode);
    EXPECT_EQ(from_wire((*nodes)->closer_peers), (std::vector{KadPeer{known, {known_address}}}));

    Message put;
    put.type = MessageType::PutValue;
    put.key = bytes("record");
    put.record = Record{bytes("record"), bytes("value"), {}};
    CO_ASSERT(co_await write_message(*stream, put));
    auto echo = co_await read_message(*stream);
    CO_ASSERT(echo && *echo);
    // A stored record is acknowledged by sending the whole message back, so the comparison covers
    // type, key and record together.
    EXPECT_EQ(**echo, put);
    Message get_value;
    get_value.type = MessageType::GetValue;
    get_value.key = bytes("record");
    CO_ASSERT(co_await write_message(*stream, get_value));
    auto value = co_await read_message(*stream);
    CO_ASSERT(value && *value && (*value)->record);
    EXPECT_EQ((*value)->record->value, bytes("value"));

    // A record whose key differs from the message's is refused: no echo, nothing stored.
    Message forged = put;
    forged.key = bytes("other");
    CO_ASSERT(co_await write_message(*stream, forged));
    auto refused = co_await read_message(*stream);
    // The result has two layers, a possible failure and an optional message inside. Either one
    // being empty counts as no echo, so the test does not depend on how the stream ends.
    EXPECT_FALSE(refused && *refused);
    EXPECT_FALSE(server->kad->stored_record(bytes("other")).has_value());
    EXPECT_TRUE(server->kad->stored_record(bytes("record")).has_value());
    raw.swarm->shutdown();
    server->shutdown();
  }());
}

TEST(Kademlia, ABrokenRequestEndsItsStreamOnly) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> sent;
  };
  // The length prefix announces one byte more than the limit while only 64 zero bytes follow it.
  // The server has to refuse on the length itself.
  auto oversize = varint::encode(kMaxMessageSize + 1);
  oversize.resize(oversize.size() + 64, 0);
  const std::vector<Case> cases = {
      {"oversize", oversize},
      {"malformed", {0x03, 0x08, 0x04, 0x12}},
      {"unknown type", {0x02, 0x08, 0x09}},
  };
  // Every case gets its own context, clock and nodes, so what one broken request leaves behind
  // cannot affect the next case.
  for (const auto& c : cases) {
    asio::io_context io;
    auto clock = std::make_shared<platform::VirtualClock>();
    auto server = make_node(io.get_executor(), clock, Mode::Server);
    auto raw = raw_peer(io, clock);
    test::run(io, [&]() -> awaitable<void> {
      CO_ASSERT(co_await raw.connect(*server));
      auto bad = co_await raw.open(*server);
      // Opened on the same connection before the broken bytes are sent. Its answer afterwards
      // shows that neither the connection nor a neighbouring stream went down with the bad one.
      auto good = co_await raw.open(*server);
      CO_ASSERT(bad && good);
      CO_ASSERT(co_await bad->write(c.sent));
      std::uint8_t byte;
      auto after = co_await bad->read_some(std::span(&byte, 1));
      // An error and a read of zero bytes both count as an ended stream; only received data fails
      // the check.
      EXPECT_FALSE(after.has_value() && *after > 0) << c.name;

      Message find;
      find.type = MessageType::FindNode;
      find.key = bytes("k");
      CO_ASSERT(co_await write_message(*good, find));
      auto answer = co_await read_message(*good);
      EXPECT_TRUE(answer && *answer) << c.name;
      EXPECT_TRUE(raw.swarm->is_connected(server->id())) << c.name;
      raw.swarm->shutdown();
      server->shutdown();
    }());
  }
}

TEST(Kademlia, AnInboundStreamWithoutRequestsClosesAfterItsIdleTime) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  auto server = make_node(io.get_executor(), clock, Mode::Server);
  auto raw = raw_peer(io, clock);
  test::run(io, [&]() -> awaitable<void> {
    CO_ASSERT(co_await raw.connect(*server));
    auto stream = co_await raw.open(*server);
    CO_ASSERT(stream);
    Message find;
    find.type = MessageType::FindNode;
    find.key = bytes("k");
    CO_ASSERT(co_await write_message(*stream, find));
    // One full exchange first, so the server is known to be serving this stream before its idle
    // time is measured.
    CO_ASSERT(co_await read_message(*stream));
    // Wait until the server's idle watch sleeps, then let time pass.
    const auto base = clock->sleepers();
    CO_ASSERT(base > 0);
    clock->advance(9s);
    CO_ASSERT(co_await write_message(*stream, find));
    auto still = co_await read_message(*stream);
    EXPECT_TRUE(still && *still);
    // The earlier advance of 9 s stopped short of the idle time, and the request was still
    // answered. This one lets a full 10 s pass without a request, after which the read finds no
    // further message.
    clock->advance(10s);
    auto closed = co_await read_message(*stream);
    EXPECT_FALSE(closed && *closed);
    raw.swarm->shutdown();
    server->shutdown();
  }());
}

TEST(Kademlia, ASilentPeerEndsTheQueryInATimeOutAtSixtySeconds) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  auto client = make_node(io.get_executor(), clock, Mode::Client);
  // Takes requests and never answers.
  auto silent = Swarm::create(io.get_executor(), Keypair::generate(), test::swarm_config(clock));
  // Keeps the inbound streams alive and unanswered. Its size also tells the test when both queries
  // have reached the silent peer.
  std::vector<StreamPtr> held;
  silent->set_inbound_handler(test::kProtocol, [&](InboundStream in) { held.push_back(std::move(in.stream)); });
  ASSERT_TRUE(silent->listen(libp2p::test::loopback_any_port()).has_value());
  // Keeps taking the silent swarm's events until next_event yields nothing. The completion handler
  // ignores any exception, so this helper cannot end the test by throwing.
  asio::co_spawn(io, [&]() -> awaitable<void> {
    while (co_await silent->next_event()) {
    }
  }, [](std::exception_ptr) {});
  test::run(io, [&]() -> awaitable<void> {
    client->kad->add_address(silent->local_peer_id(), silent->listen_addresses().at(0));
    const auto closest = client->kad->get_closest_peers(bytes("k"));
    const auto providers = client->kad->get_providers(bytes("k"));
    auto ex = co_await asio::this_coro::executor;
    // Waits up to 10000 rounds of about 1 ms for both requests to arrive. The virtual clock stands
    // still meanwhile, so the 59 s and 60 s below count from the start of both queries.
    for (int i = 0; i < 10000 && held.size() < 2; ++i) {
      asio::steady_timer t(ex, 1ms);
      co_await t.async_wait(asio::use_awaitable);
    }
    CO_ASSERT(held.size() == 2u);
    clock->advance(59s);
    // Nothing should arrive, so this waits 200 ms of real time for an event that would show a
    // query ending too early.
    auto early = co_await test::wait_event(*client, [](const KademliaEvent& e) {
      return std::holds_alternative<OutboundQueryProgressed>(e);
    }, 200ms);
    EXPECT_FALSE(early.has_value());
    // 59 s + 1 s = 60 s, the moment at which both queries must end.
    clock->advance(1s);
    auto first = co_await wait_progress(*client, closest);
    auto second = co_await wait_progress(*client, providers);
    CO_ASSERT(first && second);
    const auto* t1 = std::get_if<GetClosestPeersTimeout>(&first->result);
    CO_ASSERT(t1);
    EXPECT_EQ(t1->key, bytes("k"));
    EXPECT_TRUE(t1->peers.empty());
    EXPECT_TRUE(std::holds_alternative<GetProvidersTimeout>(second->result));
    EXPECT_TRUE(first->step.last && second->step.last);
    EXPECT_EQ(first->stats.requests, 1u);
    // The request was sent but had no outcome when the query ended, so it appears among the
    // requests and in neither of the other two counts.
    EXPECT_EQ(first->stats.successes + first->stats.failures, 0u);
    client->shutdown();
    silent->shutdown();
  }());
}

TEST(Kademlia, StartProvidingStoresFirstAndRepublishesEveryTwelveHours) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  KademliaConfig small;
  // Room for one key: the first start_providing fills the store and the second is refused.
  small.store.max_provided_keys = 1;
  auto provider = make_node(io.get_executor(), clock, Mode::Server, small);
  auto holder = make_node(io.get_executor(), clock, Mode::Server);
  test::run(io, [&]() -> awaitable<void> {
    provider->kad->add_address(holder->id(), *holder->address);
    const auto key = bytes("ClusterDescriptor_1b9d6bcd-bbfd-4b2d-9b5d-ab8dfbbd4bed");
    auto id = provider->kad->start_providing(key);
    CO_ASSERT(id.has_value());
    // The local store's refusal comes back at once, with its text.
    auto refused = provider->kad->start_providing(bytes("second"));
    CO_ASSERT(!refused.has_value());
    EXPECT_EQ(to_string(refused.error()), "the store cannot contain any more provider records");

    auto done = co_await wait_last(*provider, *id);
    CO_ASSERT(!done.empty());
    EXPECT_TRUE(std::holds_alternative<StartProvidingOk>(done.back().result));
    auto held = holder->kad->stored_providers(key);
    CO_ASSERT(held.size() == 1u);
    EXPECT_EQ(held[0].provider, provider->id());
    EXPECT_EQ(held[0].addresses, std::vector{*provider->address});

    // The republication at 12 h renews the record, which would otherwise expire at 24 h.
    clock->advance(12h);
    // The renewal has to finish before the clock moves again; otherwise the holder would still
    // have only the first record when that one expires.
    auto republished = co_await test::wait_event(*provider, [](const KademliaEvent& e) {
      const auto* p = std::get_if<OutboundQueryProgressed>(&e);
      return p && p->step.last && std::holds_alternative<RepublishProviderOk>(p->result);
    });
    CO_ASSERT(republished);
    // The clock now reads 24 h 1 s. The record stored at 0 h would be gone, so the one still found
    // is the renewal made at 12 h.
    clock->advance(12h + 1s);
    EXPECT_EQ(holder->kad->stored_providers(key).size(), 1u);

    // Once we stop providing, nothing renews it.
    provider->kad->stop_providing(key);
    EXPECT_TRUE(provider->kad->stored_providers(key).empty());
    // This brings the clock to 48 h 1 s. Even a renewal dated 24 h would have expired at 48 h, so
    // the holder's list must be empty.
    clock->advance(24h);
    EXPECT_TRUE(holder->kad->stored_providers(key).empty());
    provider->shutdown();
    holder->shutdown();
  }());
}

// Sleeps in real time and lets the io_context run other work; the virtual clock does not move.
awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

TEST(Kademlia, StartsItsTimerOnlyWhenNeededAndJoinEndsIt) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  test::run(io, [&]() -> awaitable<void> {
    {
      // Made and dropped unused: nothing was spawned, so nothing is left behind.
      auto swarm = Swarm::create(io.get_executor(), Keypair::generate(), test::swarm_config(clock));
      auto unused = Kademlia::create(swarm, KademliaConfig{});
      // Gives a loop that had been spawned by mistake the time to reach its sleep, so that the
      // zero below means something.
      co_await pause(10ms);
      EXPECT_EQ(clock->sleepers(), 0u);
    }
    auto swarm = Swarm::create(io.get_executor(), Keypair::generate(), test::swarm_config(clock));
    auto kad = Kademlia::create(swarm, KademliaConfig{});
    kad->get_closest_peers(bytes("k"));  // its time-out needs the timer
    // The timer shows up as a sleeper only after the context has run it, hence the polling with a
    // real deadline.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (clock->sleepers() == 0 && std::chrono::steady_clock::now() < deadline) co_await pause(1ms);
    EXPECT_EQ(clock->sleepers(), 1u);
    // Shutdown comes before join: join waits for the timer loop to end, and the count afterwards
    // shows that no sleeper is left on the clock.
    swarm->shutdown();
    co_await kad->join();
    EXPECT_EQ(clock->sleepers(), 0u);
  }());
}

}  // namespace kad_behaviour_test
}  // namespace libp2p::kad
