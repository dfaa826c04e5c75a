/*
 * Pins the visible texts, defaults and metric names of the transport's small value types, with no
 * transport built or network opened. The error tests build values through their factories and
 * compare the rendered strings character by character, so rewording a message means changing its
 * expectation here too. The configuration test checks defaults and that copies are independent.
 * The metrics test drives a collector and reads the results back through a recorder that was put
 * in place before it. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "p2p_transport/connection_mode.h"
#include "p2p_transport/metrics.h"
#include "p2p_transport/node_discovery_mode.h"
#include "p2p_transport/p2p_error.h"
#include "p2p_transport/p2p_peer_type.h"
#include "p2p_transport/request_connect_error.h"
#include "p2p_transport/wss_config.h"
#include "platform/error.h"
#include "testing/recording_metrics.h"

namespace p2p_transport {
namespace errors_and_config_test {

// Each row gives one factory's error with its two renderings. The display form puts the payload in
// bare, while the debug form names the variant and quotes the payload: "7" ends as key 7 in one
// and as (\"7\") in the other. Variants without a payload have no parentheses.
TEST(P2PError, DisplayAndDebugForms) {
  struct Case {
    P2PError error;
    const char* display;
    const char* debug;
  };
  const Case cases[] = {
      {P2PError::pending_request_value_key_not_found("7"), "unknown pending_request_value key 7",
       "PendingRequestValueKeyNotFound(\"7\")"},
      {P2PError::multiaddr_parsing_error("x"), "wrong multiaddr format x", "MultiaddrParsingError(\"x\")"},
      {P2PError::address_parsing_error("y"), "wrong address format y", "AddressParsingError(\"y\")"},
      {P2PError::serialization_error(), "serialization problem", "SerializationError"},
      {P2PError::empty_kademlia_response(), "Empty kademlia response", "EmptyKademliaResponse"},
      {P2PError::empty_bootnodes(), "Bootnodes not defined", "EmptyBootnodes"},
      {P2PError::event_stream_closed(), "event stream closed", "EventStreamClosed"},
      {P2PError::sending_message(), "sending message", "SendingMessage"},
      {P2PError::missing_parameter("handler"), "P2P transport parameter handler is missing",
       "MissingParameter(\"handler\")"},
      {P2PError::invalid_peer_id("bad"), "Invalid peer id: bad", "InvalidPeerId(\"bad\")"},
      {P2PError::cannot_create_keypair("why"), "Cannot create keypair: why", "CannotCreateKeypair(\"why\")"},
      {P2PError::dial_not_whitelisted_peer("12D3"), "Tried to dial not whitelisted peer: 12D3",
       "DialNotWhitelistedPeer(\"12D3\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.debug);
    EXPECT_EQ(c.error.to_string(), c.display);
    EXPECT_EQ(c.error.debug_string(), c.debug);
    // Conversion to the general error type must keep the display text, not the debug one.
    EXPECT_EQ(platform::Error::from(c.error).to_string(), c.display);
    P2PError copy = c.error;
    EXPECT_EQ(copy, c.error);
  }
}

// A dial error carries its cause twice, inside its own text and as source(), where the cause
// appears without the "dial error: " prefix. An error with nothing beneath it has an empty source.
TEST(RequestConnectError, TextsAndCause) {
  auto dial = RequestConnectError::dial(platform::Error("connection refused"));
  EXPECT_EQ(dial.to_string(), "dial error: connection refused");
  ASSERT_TRUE(dial.source().has_value());
  EXPECT_EQ(dial.source()->to_string(), "connection refused");
  auto no_peer = RequestConnectError::no_peer_id();
  EXPECT_EQ(no_peer.to_string(), "no peer id in dial request");
  EXPECT_FALSE(no_peer.source().has_value());
  EXPECT_EQ(SwarmNotInitialized{}.to_string(), "swarm not initialized");
}

TEST(TransportConfig, DefaultsAndCopies) {
  EXPECT_EQ(kDefaultNodeDiscoveryMode, NodeDiscoveryMode::Disabled);
  EXPECT_EQ(kDefaultP2pPeerType, P2pPeerType::Client);
  EXPECT_FALSE(WSSConfig().is_enabled());
  EXPECT_EQ(to_string(P2pPeerType::Node), "node");
  EXPECT_EQ(to_string(P2pPeerType::Client), "client");

  // A dialer only connects outwards, so it has no address to listen on.
  EXPECT_FALSE(ConnectionMode::dialer().listen_address().has_value());
  auto direct = ConnectionMode::direct("127.0.0.1:4000");
  auto copy = direct;
  EXPECT_EQ(copy, direct);
  EXPECT_EQ(copy.listen_address(), "127.0.0.1:4000");
  // Assigning a new mode to the original must leave the earlier copy with its own address, which
  // would fail if the two shared the string.
  direct = ConnectionMode::direct("changed");
  EXPECT_EQ(copy.listen_address(), "127.0.0.1:4000");

  // The inner braces are the certificate list and the last string is the key file. The list keeps
  // its order, so front() is cert.der and not ca.der.
  auto wss = WSSConfig::enabled(TLSCertificateFiles{{"cert.der", "ca.der"}, "key.der"});
  ASSERT_TRUE(wss.is_enabled());
  EXPECT_EQ(wss.files()->certificate_files.front(), "cert.der");
  EXPECT_EQ(wss.files()->private_key_file, "key.der");
}

TEST(P2PMetricsCollector, UpdatesItsFourMetrics) {
  // The collector is not handed the recorder, so the recorder is set up first. The families are
  // looked up before any update, which shows that constructing the collector is enough to describe
  // them.
  testing::support::ScopedRecordingMetrics recording;
  P2PMetricsCollector collector;
  auto family = recording->family("p2p_errors_total");
  ASSERT_TRUE(family.has_value());
  EXPECT_EQ(family->help, "Number of errors");
  EXPECT_EQ(family->label_names, (metrics::LabelNames{"type"}));
  EXPECT_EQ(recording->family("p2p_connected_peers")->help, "Number of connected peers");
  EXPECT_EQ(recording->family("p2p_messages_sent_total")->help, "Number of messages sent");
  EXPECT_EQ(recording->family("p2p_messages_acked_total")->help, "Number of messages sent and acknowledged");

  // Two connections to one peer count twice: the gauge counts connections.
  collector.add_connected_peer();
  collector.add_connected_peer();
  collector.remove_connected_peer();
  // Two added and one removed leaves 1.
  EXPECT_EQ(recording->gauge("p2p_connected_peers"), 1);

  collector.add_message_sent();
  collector.add_message_sent();
  collector.add_message_sent_ok();
  // Sent and acknowledged messages are counted apart: an acknowledgement neither adds to nor takes
  // from the sent total, so 2 and 1 stand side by side.
  EXPECT_EQ(recording->counter("p2p_messages_sent_total"), 2u);
  EXPECT_EQ(recording->counter("p2p_messages_acked_total"), 1u);

  collector.add_error(P2PTransportError::NodeDiscovery);
  collector.add_error(P2PTransportError::Send);
  collector.add_error(P2PTransportError::Send);
  EXPECT_EQ(recording->counter("p2p_errors_total", {{"type", "node_discovery"}}), 1u);
  EXPECT_EQ(recording->counter("p2p_errors_total", {{"type", "send"}}), 2u);
  // Kinds that were not reported read 0, so an error is counted under its own label value and no
  // other.
  EXPECT_EQ(recording->counter("p2p_errors_total", {{"type", "connection"}}), 0u);
  EXPECT_EQ(recording->counter("p2p_errors_total", {{"type", "content_discovery"}}), 0u);
}

}  // namespace errors_and_config_test
}  // namespace p2p_transport
