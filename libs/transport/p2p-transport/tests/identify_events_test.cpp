/*
 * Feeds hand-made Identify events straight into a transport that is built but not running, then
 * looks at what it learned. Three places show the outcome: the Kademlia routing table for a peer's
 * listen addresses, the list of observed addresses awaiting a second report, and the swarm's
 * external addresses. The log capture is opened before the transport is made and supplies the
 * counts that those states cannot show. What is learned depends on the transport's own peer type,
 * on the agent string of the sender and on whether the address is reachable.
 */
#include <gtest/gtest.h>

#include "discovery_test_support.h"

namespace p2p_transport::test {
namespace identify_events_test {

using testing::support::ScopedCapture;
namespace identify = libp2p::identify;

// The two agent strings differ only in their node or client part, so a difference in how their
// senders are treated comes from that part alone.
constexpr const char* kNodeAgent = "p2p-transport/node/0.1.0 (os: linux; arch: x86_64)";
constexpr const char* kClientAgent = "p2p-transport/client/0.1.0 (os: linux; arch: x86_64)";

// The parse result is dereferenced unchecked, so the text must be a valid multiaddress.
libp2p::Multiaddr addr(const std::string& text) { return *libp2p::Multiaddr::from_string(text); }

// Builds the event for an Identify message from `peer` on connection 1. The public key inside is
// freshly generated and does not belong to `peer`, so these tests rest on the peer id of the event
// and not on the key.
identify::Behaviour::Event received(const libp2p::PeerId& peer, std::string agent, std::vector<libp2p::Multiaddr> listen,
                                    std::optional<libp2p::Multiaddr> observed) {
  identify::Info info{libp2p::Keypair::generate().public_key(), "/vzk/identify/0.1.0", std::move(agent),
                      std::move(listen), {}, std::move(observed)};
  return identify::Received{peer, 1, std::move(info)};
}

bool is_external(P2PTransport& t, const libp2p::Multiaddr& address) {
  const auto externals = t.swarm->external_addresses();
  return std::ranges::find(externals, address) != externals.end();
}

// Only node transports hearing from node peers fill the routing table, and then only with
// addresses that can be dialled. The second half changes just the sender's agent and expects no
// entry.
TEST(IdentifyEvents, ANodeLearnsTheReachableListenAddressesOfOtherNodes) {
  Harness h;
  ScopedCapture capture(Level::Debug);
  auto fed = FedTransport::make(h, "identify-node", P2pPeerType::Node);
  ASSERT_TRUE(fed);
  auto& t = **fed;
  const auto peer = libp2p::PeerId::random();
  // The unspecified address means "all interfaces" to the listener and leads nowhere for a remote
  // peer, so it must be dropped while its neighbour in the same message is kept.
  const auto unspecified = addr("/ip4/0.0.0.0/tcp/14000");
  const auto routable = addr("/ip4/10.0.0.5/tcp/14000");
  ASSERT_TRUE(t.handle_identify_event(received(peer, kNodeAgent, {unspecified, routable}, std::nullopt)).has_value());
  auto entry = t.behaviour->kad_behaviour->routing_entry(peer);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->addresses, std::vector<libp2p::Multiaddr>{routable});
  std::size_t adding = 0;
  for (const auto& e : capture->events(Level::Info)) adding += e.message.starts_with("Adding address for peer ");
  // Two addresses were sent but one line is expected, so the dropped address is not announced as
  // added either.
  EXPECT_EQ(adding, 1u);
  EXPECT_TRUE(logged(capture.recorder(), Level::Info,
                     fmt::format("Adding address for peer {}: \"/ip4/10.0.0.5/tcp/14000\" to kademlia", peer)));

  // A client peer's addresses stay out of Kademlia.
  const auto client = libp2p::PeerId::random();
  // This is the same routable address that was accepted above, so the refusal can only come from
  // the client agent.
  ASSERT_TRUE(t.handle_identify_event(received(client, kClientAgent, {routable}, std::nullopt)).has_value());
  EXPECT_FALSE(t.behaviour->kad_behaviour->routing_entry(client).has_value());
  EXPECT_TRUE(logged(capture.recorder(), Level::Debug, "Not adding addresses to kademlia because not node"));
}

// An observed address is confirmed by its second report, from any peer, and each later report
// confirms it again; only the last 128 distinct addresses are remembered.
TEST(IdentifyEvents, AnObservedAddressIsConfirmedFromItsSecondReport) {
  Harness h;
  ScopedCapture capture(Level::Info);
  auto fed = FedTransport::make(h, "observed", P2pPeerType::Node);
  ASSERT_TRUE(fed);
  auto& t = **fed;
  const auto observed = addr("/ip4/203.0.113.9/tcp/14000");
  const std::string confirmed = "Adding external address: \"/ip4/203.0.113.9/tcp/14000\"";
  // Each report comes from a new random peer, so the count that leads to confirmation belongs to
  // the address and not to the peer that saw it.
  auto report = [&](const libp2p::Multiaddr& address, std::string agent = kClientAgent) {
    ASSERT_TRUE(t.handle_identify_event(received(libp2p::PeerId::random(), agent, {}, address)).has_value());
  };

  report(observed);
  EXPECT_FALSE(is_external(t, observed));
  EXPECT_EQ(count_messages(capture.recorder(), Level::Info, confirmed), 0u);
  // The first report came from a client and this one from a node; both count towards the same
  // address.
  report(observed, kNodeAgent);
  EXPECT_TRUE(is_external(t, observed));
  EXPECT_EQ(count_messages(capture.recorder(), Level::Info, confirmed), 1u);
  report(observed);
  // The swarm already holds the address, so a repeated confirmation is visible only as another log
  // line.
  EXPECT_EQ(count_messages(capture.recorder(), Level::Info, confirmed), 2u);

  // 128 other addresses push it out; its next report counts as a first one again.
  for (int i = 0; i < 128; ++i) report(addr(fmt::format("/ip4/198.51.100.{}/tcp/{}", i % 250, 20000 + i)));
  // The loop's ports run from 20000 to 20127, which makes its 128 addresses distinct and enough to
  // displace the first one. The count therefore stays at 2 here and reaches 3 only with the report
  // after it.
  report(observed);
  EXPECT_EQ(count_messages(capture.recorder(), Level::Info, confirmed), 2u);
  report(observed);
  EXPECT_EQ(count_messages(capture.recorder(), Level::Info, confirmed), 3u);
}

// Covers addresses that must be turned away before they are remembered: one that ends in a peer
// id, the unspecified address and a relayed one.
TEST(IdentifyEvents, ObservedAddressesThatCannotBeOursAreNeverRecorded) {
  struct Case {
    const char* address;
    Level level;
    const char* line;
  };
  // This id is random and not the transport's own, yet an address carrying it is still refused.
  const auto someone = libp2p::PeerId::random();
  const std::string with_peer = "/ip4/203.0.113.9/tcp/14000/p2p/" + someone.to_base58();
  // The first row points into with_peer, so that string must live as long as the table.
  const std::vector<Case> cases{
      {with_peer.c_str(), Level::Info, "Ignoring public address that includes our peer id: "},
      {"/ip4/0.0.0.0/tcp/14000", Level::Debug, "Observed address /ip4/0.0.0.0/tcp/14000 is not reachable"},
      {"/ip4/203.0.113.9/tcp/14000/p2p-circuit", Level::Debug,
       "Observed address /ip4/203.0.113.9/tcp/14000/p2p-circuit is not reachable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    // A fresh harness and transport for each row keeps the line counts and remembered addresses of
    // one case out of the next.
    Harness h;
    ScopedCapture capture(Level::Debug);
    auto fed = FedTransport::make(h, "not-ours", P2pPeerType::Node);
    ASSERT_TRUE(fed);
    auto& t = **fed;
    const auto address = addr(c.address);
    // A single report would not confirm even a good address, so two are needed before the absence
    // of an external address proves anything.
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(t.handle_identify_event(received(libp2p::PeerId::random(), kNodeAgent, {}, address)).has_value());
    }
    EXPECT_EQ(t.observed_addresses.size(), 0u);
    EXPECT_FALSE(is_external(t, address));
    std::size_t lines = 0;
    // Lines are matched by prefix because the first row's message goes on after the fixed text.
    // Each match adds 1, so two reports must give two lines.
    for (const auto& e : capture->events(c.level)) lines += e.message.starts_with(c.line);
    EXPECT_EQ(lines, 2u);
  }
}

// A client transport must ignore both halves of the message, even from a node peer with a routable
// listen address and an observed address reported twice, which is what a node would accept.
TEST(IdentifyEvents, AClientLearnsNothing) {
  Harness h;
  ScopedCapture capture(Level::Debug);
  auto fed = FedTransport::make(h, "identify-client", P2pPeerType::Client);
  ASSERT_TRUE(fed);
  auto& t = **fed;
  const auto peer = libp2p::PeerId::random();
  const auto observed = addr("/ip4/203.0.113.9/tcp/14000");
  // The starting addresses and Info line count are taken after the transport is built, so that
  // anything its construction adds is not mistaken for something learned.
  const auto externals = t.swarm->external_addresses();
  const auto info_lines = capture->events(Level::Info).size();
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(
        t.handle_identify_event(received(peer, kNodeAgent, {addr("/ip4/10.0.0.5/tcp/14000")}, observed)).has_value());
  }
  EXPECT_FALSE(t.behaviour->kad_behaviour->routing_entry(peer).has_value());
  EXPECT_EQ(t.observed_addresses.size(), 0u);
  EXPECT_EQ(t.swarm->external_addresses(), externals);
  // Each event is refused twice, once for Kademlia and once for external addresses, so two events
  // give two lines of each kind.
  EXPECT_EQ(count_messages(capture.recorder(), Level::Debug, "Not adding addresses to kademlia because not node"), 2u);
  EXPECT_EQ(count_messages(capture.recorder(), Level::Debug, "Not adding external addresses because not node"), 2u);
  EXPECT_EQ(capture->events(Level::Info).size(), info_lines);
}

// The handler must report success for a failed exchange too: the error is the peer's and must not
// look like a failure of the transport.
TEST(IdentifyEvents, SentAndFailedExchangesAreOnlyLogged) {
  Harness h;
  ScopedCapture capture(Level::Debug);
  auto fed = FedTransport::make(h, "identify-other", P2pPeerType::Node);
  ASSERT_TRUE(fed);
  auto& t = **fed;
  const auto peer = libp2p::PeerId::random();
  ASSERT_TRUE(t.handle_identify_event(identify::Sent{peer, 4}).has_value());
  ASSERT_TRUE(t.handle_identify_event(identify::Error{peer, 5, "stream reset"}).has_value());
  // The doubled braces are format escapes for single ones. The numbers 4 and 5 differ so that each
  // line can be tied to its own event.
  EXPECT_TRUE(logged(capture.recorder(), Level::Debug,
                     fmt::format("Unmanaged Identify event: Sent {{ connection_id: ConnectionId(4), peer_id: {} }}", peer)));
  EXPECT_TRUE(logged(capture.recorder(), Level::Debug,
                     fmt::format("Unmanaged Identify event: Error {{ connection_id: ConnectionId(5), peer_id: {}, "
                                 "error: \"stream reset\" }}",
                                 peer)));
  EXPECT_EQ(t.observed_addresses.size(), 0u);
  EXPECT_FALSE(t.behaviour->kad_behaviour->routing_entry(peer).has_value());
}

}  // namespace identify_events_test
}  // namespace p2p_transport::test
