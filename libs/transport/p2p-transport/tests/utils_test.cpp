/*
 * Table tests for the address helpers: turning user input into a multiaddr, adding and removing
 * peer ids, judging reachability and checking domain names. Expected values are compared as
 * printed text, including full error messages, so they pin both the chosen branch and its wording.
 * The tests share only the two constants and the two small parsing helpers, and do not depend on
 * their order.
 */
#include "p2p_transport/utils.h"

#include <gtest/gtest.h>

#include "testing/capturing_recorder.h"

namespace p2p_transport::utils {
namespace utils_test {

using platform::tracing::Level;

// Two different valid ids, so that a test can tell which of them was kept or returned.
constexpr const char* kPeer = "12D3KooWD3eckifWpRn9wQpMG9R9hX3sD158z7EqHWmweQAJU5SA";
constexpr const char* kOtherPeer = "12D3KooWHFrmLWTTDD4NodngtRMEVYgxrsDMp4F9jY1xTkEoZk4P";

// Dereferences the result unchecked, as the helper below does, so both may be given only text that
// parses.
libp2p::PeerId peer(const char* text) { return *libp2p::PeerId::from_base58(text); }
libp2p::Multiaddr addr(const std::string& text) { return *libp2p::Multiaddr::from_string(text); }

TEST(ParseMultiaddr, AcceptedForms) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // IP socket addresses become ip4 or ip6 with tcp, and IPv6 is printed in its short form. Text
  // that is already a multiaddr passes through, and other names become dns. In the last case
  // everything after the second colon is ignored.
  const Case cases[] = {
      {"127.0.0.1:4000", "/ip4/127.0.0.1/tcp/4000"},
      {"[::1]:4000", "/ip6/::1/tcp/4000"},
      {"[2001:0db8::0001]:65535", "/ip6/2001:db8::1/tcp/65535"},
      {"/ip4/127.0.0.1/tcp/4000/ws", "/ip4/127.0.0.1/tcp/4000/ws"},
      {"localhost:4000", "/dns/localhost/tcp/4000"},
      {"node-1.example.com:443", "/dns/node-1.example.com/tcp/443"},
      {"example.com:80:extra", "/dns/example.com/tcp/80"},
  };
  for (const auto& c : cases) {
    // Names the failing row, since all rows share the same assertions.
    SCOPED_TRACE(c.input);
    auto parsed = parse_multiaddr(c.input);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().to_string();
    EXPECT_EQ(parsed->to_string(), c.expected);
  }
}

TEST(ParseMultiaddr, Failures) {
  using K = P2PError::Kind;
  struct Case {
    std::string input;
    K kind;
    std::string text;
  };
  // The kind shows which stage gave up. Input that is neither a socket address nor a name with a
  // port is an address error. A bad port such as 99999, above the limit of 65535, passes the name
  // check and fails only once the built multiaddr is parsed. The underscore in 'bad_host!' is
  // allowed, so the message names the exclamation mark.
  const Case cases[] = {
      {"example.com", K::AddressParsingError,
       "wrong address format example.com doesn't have the expected address format: [ip_address|domain_name]:port"},
      {"bad_host!", K::AddressParsingError,
       "wrong address format failed to parse 'bad_host!' as socket address or DNS domain name with error 'invalid "
       "socket address syntax', 'invalid character '!' in domain name'"},
      // The domain-name check runs before the missing port is noticed.
      {"bad host", K::AddressParsingError,
       "wrong address format failed to parse 'bad host' as socket address or DNS domain name with error 'invalid "
       "socket address syntax', 'invalid character ' ' in domain name'"},
      {"example.com:99999", K::MultiaddrParsingError,
       "wrong multiaddr format failed to parse given multiaddress string '/dns/example.com/tcp/99999' with error "
       "'invalid protocol value: /tcp/99999'"},
      {"example.com:port", K::MultiaddrParsingError,
       "wrong multiaddr format failed to parse given multiaddress string '/dns/example.com/tcp/port' with error "
       "'invalid protocol value: /tcp/port'"},
      {"/ip4/1.2.3.4/udp/1", K::MultiaddrParsingError,
       "wrong multiaddr format failed to parse given multiaddress string '/ip4/1.2.3.4/udp/1' with error 'unknown "
       "protocol string: udp'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto parsed = parse_multiaddr(c.input);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().kind(), c.kind);
    EXPECT_EQ(parsed.error().to_string(), c.text);
  }
}

TEST(ParseMultiaddr, WithPeerId) {
  testing::support::ScopedCapture capture(Level::Debug);
  auto added = parse_multiaddr("127.0.0.1:4000", peer(kPeer));
  ASSERT_TRUE(added.has_value());
  EXPECT_EQ(added->to_string(), std::string("/ip4/127.0.0.1/tcp/4000/p2p/") + kPeer);
  // Adding an id to an address that has none is the normal case and must not warn.
  EXPECT_TRUE(capture->events(Level::Warn).empty());

  // An address that already names a peer keeps it; the given one is neither added nor compared.
  const std::string own = std::string("/ip4/1.2.3.4/tcp/1/p2p/") + kOtherPeer;
  auto kept = parse_multiaddr(own, peer(kPeer));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->to_string(), own);
  // Narrowed to the utils target, so warnings logged elsewhere do not affect the count.
  auto warnings = capture->events(Level::Warn, "p2p_transport::utils");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message, "multiaddr " + own + " already contains peer id: " + kPeer);

  // With a peer id, a bad built text is named as given to add_peer_id.
  auto bad_port = parse_multiaddr("example.com:99999", peer(kPeer));
  ASSERT_FALSE(bad_port.has_value());
  EXPECT_EQ(bad_port.error().to_string(),
            "wrong multiaddr format failed to add peer id to multiaddress string '/dns/example.com/tcp/99999' with "
            "error 'invalid protocol value: /tcp/99999'");
}

TEST(RemovePeerId, DropsOnlyATrailingPeerId) {
  const std::string p2p = std::string("/p2p/") + kPeer;
  struct Case {
    std::string input;
    std::string expected;
  };
  // In the third row the id is followed by a circuit part, so it is not the last component and
  // stays.
  const Case cases[] = {
      {"/ip4/1.2.3.4/tcp/80" + p2p, "/ip4/1.2.3.4/tcp/80"},
      {"/ip4/1.2.3.4/tcp/80", "/ip4/1.2.3.4/tcp/80"},
      {p2p + "/p2p-circuit", p2p + "/p2p-circuit"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(remove_peer_id(addr(c.input)).to_string(), c.expected);
  }
}

TEST(IsReachableAddress, Table) {
  struct Case {
    std::string address;
    bool reachable;
  };
  // Loopback and private addresses count as reachable. Unspecified hosts, port 0 and relay
  // circuits do not. Secure websockets need a domain name: wss is accepted after dns but not after
  // ip4 or ip6, while plain ws on an IP address is fine.
  const Case cases[] = {
      {"/ip4/127.0.0.1/tcp/80", true},
      {"/ip4/192.168.1.1/tcp/80", true},
      {"/ip4/1.2.3.4/tcp/80/ws", true},
      {"/dns/example.com/tcp/443/wss", true},
      {"", true},
      {"/ip6/::1/tcp/80", true},
      {"/ip4/0.0.0.0/tcp/80", false},
      {"/ip6/::/tcp/80", false},
      {"/ip4/1.2.3.4/tcp/0", false},
      {"/ip4/1.2.3.4/tcp/80/p2p-circuit", false},
      {std::string("/dns/relay.example/tcp/80/p2p/") + kPeer + "/p2p-circuit", false},
      {"/ip4/1.2.3.4/tcp/443/wss", false},
      {"/ip6/::2/tcp/443/wss", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(is_reachable_address(addr(c.address)), c.reachable);
  }
}

TEST(TryFromMultiaddr, FirstPeerIdOrError) {
  // Holds two ids, one before the circuit part and one after it; the first one is returned, not
  // the final destination.
  auto two = addr(std::string("/ip4/1.2.3.4/tcp/1/p2p/") + kPeer + "/p2p-circuit/p2p/" + kOtherPeer);
  auto found = try_from_multiaddr(two);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->to_base58(), kPeer);

  auto none = try_from_multiaddr(addr("/ip4/1.2.3.4/tcp/1"));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().to_string(), "no peer id in multiaddr /ip4/1.2.3.4/tcp/1");
}

TEST(CheckDomainName, Rules) {
  // The function returns an error if there is one, so an empty optional means a valid name. A
  // trailing dot, underscores and labels made of digits are allowed.
  for (const char* good : {"localhost", "a.b", "node-1.example.com", "x_y.example", "example.com.", "123.example"}) {
    EXPECT_FALSE(check_domain_name(good).has_value()) << good;
  }
  // Covers empty labels, a hyphen at either end of a label, and characters outside the permitted
  // set, including non-ASCII bytes and brackets.
  for (const char* bad : {"", ".", "a..b", "-a.com", "a-.com", "a b", "\xc3\xa9.com", "[::1]"}) {
    EXPECT_TRUE(check_domain_name(bad).has_value()) << bad;
  }
  // A label may have at most 63 characters, so these two lines sit on either side of the limit.
  EXPECT_TRUE(check_domain_name(std::string(64, 'a')).has_value());
  EXPECT_FALSE(check_domain_name(std::string(63, 'a')).has_value());
}

}  // namespace utils_test
}  // namespace p2p_transport::utils
