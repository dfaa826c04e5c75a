/*
 * Pins down the exact text of the agent version label and the rewriting of listen addresses to
 * their WebSocket form. Label tests pass in fixed build facts so that the expected strings do not
 * depend on the machine, except for one that compares the default label with the facts of the
 * running build. Address tests go through a table with TLS on and off.
 */
#include <gtest/gtest.h>

#include "build_info/build_info.h"
#include "p2p_transport/utils.h"

namespace p2p_transport::utils {
namespace stack_labels_test {

constexpr const char* kCommit = "0123456789abcdef0123456789abcdef01234567";

// Only the timestamp varies between the label tests; it is in seconds since the Unix epoch, so 0
// must print as 1970-01-01T00:00:00+00:00.
build_info::BuildInfo facts(std::uint64_t ts) { return {kCommit, "aarch64", "macos", "g++ 12", ts}; }

TEST(AgentVersionLabel, ClientAndNodeWords) {
  auto client = build_agent_version_label(P2pPeerType::Client, facts(1724848253));
  ASSERT_TRUE(client.has_value()) << client.error().to_string();
  EXPECT_EQ(*client, fmt::format("p2p-transport/client/0.1.0 (os: macos; arch: aarch64; commit: {}; ts: 1724848253; "
                                 "date: 2024-08-28T12:30:53+00:00)",
                                 kCommit));
  auto node = build_agent_version_label(P2pPeerType::Node, facts(0));
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ(*node, fmt::format("p2p-transport/node/0.1.0 (os: macos; arch: aarch64; commit: {}; ts: 0; "
                               "date: 1970-01-01T00:00:00+00:00)",
                               kCommit));
}

// 253402300799 is the last second of the year 9999, the last with a four-digit year. One second
// more must fail, and so must the largest 64-bit value, which shows that it is not wrapped into a
// valid date.
TEST(AgentVersionLabel, TimestampRange) {
  auto last = build_agent_version_label(P2pPeerType::Client, facts(253402300799));
  ASSERT_TRUE(last.has_value());
  EXPECT_TRUE(last->ends_with("ts: 253402300799; date: 9999-12-31T23:59:59+00:00)")) << *last;
  for (std::uint64_t ts : {std::uint64_t{253402300800}, std::numeric_limits<std::uint64_t>::max()}) {
    auto label = build_agent_version_label(P2pPeerType::Node, facts(ts));
    ASSERT_FALSE(label.has_value()) << ts;
    EXPECT_EQ(label.error().to_string(), "Invalid build timestamp");
  }
}

TEST(AgentVersionLabel, ThisBuildNamesItsOwnFacts) {
  const build_info::BuildInfo own;
  auto label = build_agent_version_label(P2pPeerType::Client);
  ASSERT_TRUE(label.has_value()) << label.error().to_string();
  // Leaving out the facts must give the same label as passing a default-constructed BuildInfo.
  EXPECT_EQ(*label, *build_agent_version_label(P2pPeerType::Client, own));
  EXPECT_NE(label->find(fmt::format("commit: {};", own.commit)), std::string::npos) << *label;
}

TEST(DetermineWsMultiaddr, Table) {
  // The test creates neither of these files; the configuration serves here only to select the TLS
  // rows.
  const auto tls = WSSConfig::enabled(TLSCertificateFiles{{"cert.der"}, "key.der"});
  const std::string peer = "/p2p/12D3KooWD3eckifWpRn9wQpMG9R9hX3sD158z7EqHWmweQAJU5SA";
  struct Case {
    std::string input;
    bool with_tls;
    std::string expected;
  };
  // The wanted component is ws without TLS and wss with it. It is appended if the address has
  // neither, left alone if already right and swapped in place if it is the other one. A trailing
  // peer id stays last, so /tcp/14000/p2p/X becomes /tcp/14000/ws/p2p/X.
  const Case cases[] = {
      {"/ip4/0.0.0.0/tcp/14000", false, "/ip4/0.0.0.0/tcp/14000/ws"},
      {"/ip4/0.0.0.0/tcp/14000/wss", false, "/ip4/0.0.0.0/tcp/14000/ws"},
      {"/ip4/0.0.0.0/tcp/14000/ws", false, "/ip4/0.0.0.0/tcp/14000/ws"},
      {"/ip4/0.0.0.0/tcp/14000", true, "/ip4/0.0.0.0/tcp/14000/wss"},
      {"/ip4/0.0.0.0/tcp/14000/wss", true, "/ip4/0.0.0.0/tcp/14000/wss"},
      {"/ip4/0.0.0.0/tcp/14000/ws", true, "/ip4/0.0.0.0/tcp/14000/wss"},
      {"/ip4/0.0.0.0/tcp/14000" + peer, false, "/ip4/0.0.0.0/tcp/14000/ws" + peer},
      {"/ip4/0.0.0.0/tcp/14000/ws" + peer, true, "/ip4/0.0.0.0/tcp/14000/wss" + peer},
      {"/dns/example.com/tcp/443/wss" + peer, true, "/dns/example.com/tcp/443/wss" + peer},
      // Only the first unwanted component is replaced.
      {"/ip4/1.2.3.4/tcp/1/wss/wss", false, "/ip4/1.2.3.4/tcp/1/ws/wss"},
      // A peer id that is not last is an ordinary component.
      {"/ip4/1.2.3.4/tcp/1" + peer + "/tcp/2", false, "/ip4/1.2.3.4/tcp/1" + peer + "/tcp/2/ws"},
      {"", true, "/wss"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input + (c.with_tls ? " with TLS" : " without TLS"));
    // The empty address is built directly instead of being parsed. Every other input is
    // dereferenced at once and so has to be a valid multiaddr.
    auto input = c.input.empty() ? libp2p::Multiaddr() : *libp2p::Multiaddr::from_string(c.input);
    EXPECT_EQ(determine_ws_multiaddr(input, c.with_tls ? tls : WSSConfig::disabled()).to_string(), c.expected);
  }
}

}  // namespace stack_labels_test
}  // namespace p2p_transport::utils
