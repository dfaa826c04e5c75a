/*
 * Tests the identify message codec on its own, then the behaviour between two real swarms on
 * loopback. In the swarm tests one node dials the other, both are pumped until the expected
 * identify events have piled up, and the contents are compared with what the peer's swarm reports
 * about itself. Timing of repeated requests follows a virtual clock that the test advances by
 * hand, while the waits themselves use real time. Event lists only grow, so counts and indexes
 * refer to everything since the node was made.
 */
#include "libp2p/identify.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "behaviour_test_support.h"
#include "libp2p/varint.h"

namespace libp2p {
namespace identify_test {

namespace asio = boost::asio;
using asio::awaitable;
using IdNode = test::Node<identify::Behaviour>;

Multiaddr addr(const char *text) { return *Multiaddr::from_string(text); }

// Every field gets a value of its own, so one that is dropped or swapped in encoding or decoding
// makes a comparison fail.
TEST(IdentifyMessage, RoundTripsEveryField) {
  identify::Message m;
  m.public_key = Keypair::generate().public_key().encode_protobuf();
  m.listen_addrs = {addr("/ip4/127.0.0.1/tcp/4001"), addr("/ip6/::1/tcp/4002")};
  m.protocols = {"/ipfs/id/1.0.0", "/transport-message/1"};
  m.observed_addr = addr("/ip4/10.0.0.1/tcp/55555");
  m.protocol_version = "/vzk/identify/0.1.0";
  m.agent_version = "agent/1";
  auto back = identify::decode_message(identify::encode_message(m));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->public_key, m.public_key);
  EXPECT_EQ(back->listen_addrs, m.listen_addrs);
  EXPECT_EQ(back->protocols, m.protocols);
  EXPECT_EQ(back->observed_addr, m.observed_addr);
  EXPECT_EQ(back->protocol_version, m.protocol_version);
  EXPECT_EQ(back->agent_version, m.agent_version);
}

TEST(IdentifyMessage, ReadsWhatOthersMayWriteAndRefusesBrokenBytes) {
  // Field 2 with bytes that are no multiaddr, then field 6, then an unknown
  // varint field 9: the address is skipped and the unknown field ignored.
  const std::vector<std::uint8_t> tolerated{0x12, 0x02, 0xff, 0xff, 0x32, 0x01, 'a', 0x48, 0x05};
  auto m = identify::decode_message(tolerated);
  ASSERT_TRUE(m.has_value());
  EXPECT_TRUE(m->listen_addrs.empty());
  EXPECT_EQ(m->agent_version, "a");
  // A message without a key still decodes; the absence shows as an empty optional.
  EXPECT_FALSE(m->public_key.has_value());

  const std::vector<std::vector<std::uint8_t>> broken{
      {0x0a, 0x05, 0x01},  // a length beyond the input
      {0x0a},              // a tag without its value
      {0x32, 0x80},        // a length varint cut short
  };
  for (const auto &bytes : broken) EXPECT_FALSE(identify::decode_message(bytes).has_value());
}

identify::Config config_named(std::string agent) {
  identify::Config c;
  c.protocol_version = "/vzk/identify/0.1.0";
  c.agent_version = std::move(agent);
  return c;
}

// The swarm has to exist first, because the behaviour is built on it. Nodes given the same clock
// move through virtual time together.
std::unique_ptr<IdNode> make_node(asio::io_context &io, std::shared_ptr<platform::Clock> clock, std::string agent) {
  auto n = std::make_unique<IdNode>();
  n->swarm = Swarm::create(io.get_executor(), Keypair::generate(), test::swarm_config(std::move(clock)));
  n->behaviour = std::make_unique<identify::Behaviour>(n->swarm, config_named(std::move(agent)));
  return n;
}

awaitable<Multiaddr> listening(IdNode &n) {
  auto l = n.swarm->listen(test::loopback_any_port());
  if (!l) throw std::runtime_error(l.error().to_string());
  if (!co_await test::eventually([&] { n.pump(); }, [&] { return !n.listen_addresses.empty(); })) {
    throw std::runtime_error("no listen address");
  }
  co_return n.listen_addresses.front();
}

TEST(Identify, BothSidesLearnEachOtherAndTheCacheServesALaterDialByPeerId) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  auto a = make_node(io, clock, "agent-a");
  auto b = make_node(io, clock, "agent-b");
  // Registered before the dial so that b already lists this protocol when it answers. No stream is
  // opened on it here, so the handler has nothing to serve.
  b->swarm->set_inbound_handler("/extra/1", [](InboundStream s) { s.stream->reset(); });
  // The coroutine reaches its captures through the lambda, a temporary that lives until the end of
  // this statement, so the coroutine must finish inside run().
  test::run(io, [&]() -> awaitable<void> {
    auto b_addr = co_await listening(*b);
    const PeerId pb = b->swarm->local_peer_id();
    CO_ASSERT(a->swarm->dial(DialOpts{pb, {b_addr}}).has_value());
    auto pump = [&] {
      a->pump();
      b->pump();
    };
    CO_ASSERT(co_await test::eventually(pump, [&] {
      return a->all<identify::Received>().size() == 1 && b->all<identify::Received>().size() == 1;
    }));
    // This refers to an element of a->events. A later pump may grow that vector and move its
    // elements, so all reads through it come before the next pump.
    const auto &at_a = a->all<identify::Received>()[0]->info;
    EXPECT_EQ(a->all<identify::Received>()[0]->peer, pb);
    EXPECT_EQ(at_a.public_key, b->swarm->identity().public_key());
    EXPECT_EQ(at_a.protocol_version, "/vzk/identify/0.1.0");
    EXPECT_EQ(at_a.agent_version, "agent-b");
    EXPECT_EQ(at_a.listen_addrs, std::vector{b_addr});
    EXPECT_EQ(at_a.protocols, b->swarm->inbound_protocols());
    EXPECT_NE(std::ranges::find(at_a.protocols, "/extra/1"), at_a.protocols.end());
    // b saw a at the address a's connection came from.
    const auto &at_b = b->all<identify::Received>()[0]->info;
    EXPECT_EQ(at_b.agent_version, "agent-a");
    CO_ASSERT(at_a.observed_addr.has_value());
    auto b_view = b->swarm->connections_to(a->swarm->local_peer_id());
    CO_ASSERT(b_view.size() == 1);
    // Compared with b's own record of the connection, as a's outgoing port is not known
    // beforehand.
    EXPECT_EQ(*at_a.observed_addr, b_view[0].remote_address);
    EXPECT_EQ(a->behaviour->cached_addresses(pb), std::vector{b_addr});
    EXPECT_EQ(b->all<identify::Sent>().size(), 1u);

    // A second dial by peer id alone finds b through the cache.
    CO_ASSERT(a->swarm->close_connections(pb));
    // The old connection must be gone first, so that the dial below has to make a new one.
    CO_ASSERT(co_await test::eventually(pump, [&] { return !a->swarm->is_connected(pb); }));
    // With no addresses given, the cache filled by the first exchange is what supplies one. The
    // count then goes from 1 to 2, as it includes the first connection.
    CO_ASSERT(a->swarm->dial(DialOpts{pb, {}}).has_value());
    CO_ASSERT(co_await test::eventually(pump, [&] { return a->count_swarm<ConnectionEstablished>() == 2; }));
    a->swarm->shutdown();
    b->swarm->shutdown();
  }());
}

TEST(Identify, AsksAgainEveryIntervalAndTakesPushesAsPartialUpdates) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  auto a = make_node(io, clock, "agent-a");
  auto b = make_node(io, clock, "agent-b");
  test::run(io, [&]() -> awaitable<void> {
    auto b_addr = co_await listening(*b);
    const PeerId pb = b->swarm->local_peer_id();
    CO_ASSERT(a->swarm->dial(DialOpts{pb, {b_addr}}).has_value());
    auto pump = [&] {
      a->pump();
      b->pump();
    };
    CO_ASSERT(co_await test::eventually(pump, [&] { return a->all<identify::Received>().size() == 1; }));
    // config_named() leaves the interval at its default, and the test pins it to 300 seconds: at
    // 299 there is still one answer, and one more second brings the second.
    clock->advance(std::chrono::seconds(299));
    co_await test::settle(pump);
    EXPECT_EQ(a->all<identify::Received>().size(), 1u);
    clock->advance(std::chrono::seconds(1));
    CO_ASSERT(co_await test::eventually(pump, [&] { return a->all<identify::Received>().size() == 2; }));

    // b pushes a new agent version only; a keeps the rest.
    identify::Message push;
    push.agent_version = "agent-b2";
    std::vector<std::string> protocols{std::string(identify::kPushProtocol)};
    // Opened on the swarm directly, not through b's behaviour, so the test decides exactly which
    // fields the push carries.
    auto s = co_await b->swarm->open_stream(a->swarm->local_peer_id(), protocols);
    CO_ASSERT(s.has_value());
    auto body = identify::encode_message(push);
    std::vector<std::uint8_t> frame;
    // On the wire a varint length comes before the body. A body shorter than 128 bytes gets a
    // one-byte prefix, so 10 bytes would follow the byte 10.
    varint::encode(body.size(), frame);
    frame.insert(frame.end(), body.begin(), body.end());
    CO_ASSERT((co_await s->stream->write(frame)).has_value());
    CO_ASSERT((co_await s->stream->close_write()).has_value());
    CO_ASSERT(co_await test::eventually(pump, [&] { return a->all<identify::Received>().size() == 3; }));
    // The third event carries the merged state rather than the bare push, which is why fields the
    // push left out can be checked here.
    const auto &info = a->all<identify::Received>()[2]->info;
    EXPECT_EQ(info.agent_version, "agent-b2");
    EXPECT_EQ(info.protocol_version, "/vzk/identify/0.1.0");
    EXPECT_EQ(info.listen_addrs, std::vector{b_addr});
    EXPECT_EQ(info.protocols, b->swarm->inbound_protocols());
    a->swarm->shutdown();
    b->swarm->shutdown();
  }());
}

// A peer whose answer names a key other than the one it authenticated with,
// or sends a message larger than allowed.
TEST(Identify, AForeignKeyOrAnOversizedMessageIsAnErrorAndNothingIsCached) {
  struct Case {
    const char *name;
    bool oversized;
  };
  for (const Case c : {Case{"foreign key", false}, Case{"oversized", true}}) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    auto clock = std::make_shared<platform::VirtualClock>();
    auto a = make_node(io, clock, "agent-a");
    auto b = make_node(io, clock, "agent-b");
    // The handler is set before b has an address, so it shares this vector and reads it when a
    // stream arrives, after the test has filled it.
    const auto b_addr_holder = std::make_shared<std::vector<Multiaddr>>();
    b->swarm->set_inbound_handler(
        std::string(identify::kProtocol),
        [&, oversized = c.oversized](InboundStream in) {
          // The lambda captures nothing and takes its data as parameters, which are copied or
          // moved into the coroutine frame. Captures would die with the lambda object when the
          // handler returns, while the coroutine may still be writing.
          auto task = [](std::shared_ptr<Stream> s, bool oversized, std::vector<Multiaddr> addrs) -> awaitable<void> {
            identify::Message m;
            // A freshly generated key cannot match the one b proved in the handshake.
            m.public_key = Keypair::generate().public_key().encode_protobuf();
            m.listen_addrs = addrs;
            // The agent string alone is as long as the limit, so its tag and length already push
            // the body over it.
            m.agent_version = oversized ? std::string(identify::kMaxMessageSize, 'x') : "liar";
            auto body = identify::encode_message(m);
            std::vector<std::uint8_t> frame;
            varint::encode(body.size(), frame);
            frame.insert(frame.end(), body.begin(), body.end());
            (void)co_await s->write(frame);
            (void)co_await s->close_write();
          };
          asio::co_spawn(io, task(std::shared_ptr<Stream>(std::move(in.stream)), oversized, *b_addr_holder),
                         asio::detached);
        },
        false);
    test::run(io, [&]() -> awaitable<void> {
      auto b_addr = co_await listening(*b);
      b_addr_holder->push_back(b_addr);
      const PeerId pb = b->swarm->local_peer_id();
      CO_ASSERT(a->swarm->dial(DialOpts{pb, {b_addr}}).has_value());
      auto pump = [&] {
        a->pump();
        b->pump();
      };
      CO_ASSERT(co_await test::eventually(pump, [&] { return !a->all<identify::Error>().empty(); }));
      EXPECT_TRUE(a->all<identify::Received>().empty());
      EXPECT_TRUE(a->behaviour->cached_addresses(pb).empty());
      // A bad identify answer costs the peer its cache entry but not its connection.
      EXPECT_TRUE(a->swarm->is_connected(pb));
      a->swarm->shutdown();
      b->swarm->shutdown();
    }());
  }
}

}  // namespace identify_test
}  // namespace libp2p
