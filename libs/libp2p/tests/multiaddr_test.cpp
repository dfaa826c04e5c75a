/*
 * Checks that an address converts between its text form, its binary form and a list of typed
 * components, and that both parsers name the reason when they refuse input. The good cases go from
 * text to an address, from there to both forms, and back from the bytes to an equal address. The
 * bad cases are tables of input and expected error kind, one for text and one for bytes.
 */
#include "libp2p/multiaddr.h"

#include <gtest/gtest.h>

#include "hex.h"

namespace libp2p {
namespace multiaddr_test {

using test::from_hex;
using test::to_hex;

constexpr const char* kPeer = "12D3KooWD3eckifWpRn9wQpMG9R9hX3sD158z7EqHWmweQAJU5SA";

// The result of from_base58 is dereferenced unchecked, so kPeer must stay a valid peer id. The p2p
// cases below put the length byte 26 before this hex, so the id must also stay 38 bytes long.
std::string peer_hex() { return to_hex(PeerId::from_base58(kPeer)->to_bytes()); }

TEST(Multiaddr, TextAndBinaryFormsRoundTrip) {
  struct Case {
    std::string text;
    std::string hex;
  };
  const Case cases[] = {
      {"", ""},
      {"/ip4/127.0.0.1/tcp/1234", "047f0000010604d2"},
      {"/ip4/0.0.0.0/tcp/0", "04000000000600 00"},
      {"/ip6/::1/tcp/80", "29000000000000000000000000000000010600 50"},
      {"/ip6/2001:db8::8:800:200c:417a/tcp/65535", "2920010db8000000000008080020 0c417a06ffff"},
      {"/dns/example.com/tcp/443/wss", "350b6578616d706c652e636f6d0601bbde03"},
      {"/dns4/a.io/tcp/80/ws", "3604612e696f060050dd03"},
      {"/dns6/a.io/tcp/80", "3704612e696f060050"},
      {std::string("/ip4/1.2.3.4/tcp/80/p2p/") + kPeer + "/p2p-circuit",
       "040102030406005 0a50326" + peer_hex() + "a202"},
      {std::string("/p2p/") + kPeer, "a50326" + peer_hex()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string hex;
    // Some hex literals contain a space; it has to go before the string is compared with to_hex's
    // output.
    for (char ch : c.hex) {
      if (ch != ' ') hex += ch;
    }
    auto parsed = Multiaddr::from_string(c.text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().to_string();
    EXPECT_EQ(parsed->to_string(), c.text);
    EXPECT_EQ(to_hex(parsed->to_bytes()), hex);
    auto decoded = Multiaddr::from_bytes(from_hex(hex));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
    EXPECT_EQ(*decoded, *parsed);
  }
}

TEST(Multiaddr, ToleratesOneTrailingSlash) {
  EXPECT_EQ(Multiaddr::from_string("/")->to_string(), "");
  EXPECT_EQ(Multiaddr::from_string("/ip4/1.2.3.4/")->to_string(), "/ip4/1.2.3.4");
  EXPECT_EQ(Multiaddr::from_string("/ws/")->to_string(), "/ws");
  // Only one slash is forgiven; a second one makes the whole address an error.
  EXPECT_FALSE(Multiaddr::from_string("/ip4/1.2.3.4//").has_value());
}

TEST(Multiaddr, ComponentsHaveTypedViews) {
  auto address = Multiaddr::from_string(std::string("/ip4/10.0.0.1/tcp/4001/p2p/") + kPeer);
  ASSERT_TRUE(address.has_value());
  const auto& parts = address->protocols();
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].code(), ProtocolCode::Ip4);
  EXPECT_EQ(parts[0].value_text(), "10.0.0.1");
  EXPECT_EQ(parts[1].port(), 4001);
  EXPECT_EQ(parts[2].peer_id()->to_base58(), kPeer);
  // A typed view that does not fit the component comes back empty: an ip4 part has no port.
  EXPECT_FALSE(parts[0].port().has_value());

  // pop hands back the component it removes, and push then appends where it was. The checks on
  // parts come before this, because pop changes the address they were taken from.
  auto last = address->pop();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->code(), ProtocolCode::P2p);
  EXPECT_EQ(address->to_string(), "/ip4/10.0.0.1/tcp/4001");
  address->push(Protocol::ws());
  EXPECT_EQ(address->to_string(), "/ip4/10.0.0.1/tcp/4001/ws");
  EXPECT_EQ(Multiaddr({Protocol::ip4({1, 2, 3, 4}), Protocol::tcp(80), Protocol::wss()}).to_string(),
            "/ip4/1.2.3.4/tcp/80/wss");
}

// The error message is compared too, and it quotes only the component that failed: "/dns//tcp/1"
// reports "/dns/", without the tcp part behind it.
TEST(Multiaddr, TextParserRefusesBadInput) {
  using Kind = MultiaddrError::Kind;
  struct Case {
    std::string text;
    Kind kind;
    std::string message;
  };
  const Case cases[] = {
      {"ip4/1.2.3.4", Kind::InvalidMultiaddr, "invalid multiaddr"},
      {"/ip4", Kind::InvalidMultiaddr, "invalid multiaddr"},
      {"/udp/53", Kind::UnknownProtocolName, "unknown protocol string: udp"},
      {"//ip4/1.2.3.4", Kind::UnknownProtocolName, "unknown protocol string: "},
      {"/ip4/1.2.3", Kind::InvalidValue, "invalid protocol value: /ip4/1.2.3"},
      {"/ip4/256.0.0.1", Kind::InvalidValue, "invalid protocol value: /ip4/256.0.0.1"},
      {"/ip6/1.2.3.4", Kind::InvalidValue, "invalid protocol value: /ip6/1.2.3.4"},
      {"/tcp/65536", Kind::InvalidValue, "invalid protocol value: /tcp/65536"},
      {"/tcp/-1", Kind::InvalidValue, "invalid protocol value: /tcp/-1"},
      {"/tcp/", Kind::InvalidValue, "invalid protocol value: /tcp/"},
      {"/dns//tcp/1", Kind::InvalidValue, "invalid protocol value: /dns/"},
      {"/p2p/notapeer", Kind::InvalidValue, "invalid protocol value: /p2p/notapeer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = Multiaddr::from_string(c.text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().kind, c.kind);
    EXPECT_EQ(parsed.error().to_string(), c.message);
  }
}

TEST(Multiaddr, BinaryParserRefusesBadInput) {
  using Kind = MultiaddrError::Kind;
  struct Case {
    std::string hex;
    Kind kind;
  };
  // Truncated means that the input ends too early: "0600" has one byte of a two-byte port,
  // "350b6578616d" announces 11 bytes and holds 4, and "80" is a varint whose next byte is absent.
  // "8000" does end, but it spends two bytes on the value 0, so it is an invalid varint instead.
  const Case cases[] = {
      {"0401020304111100", Kind::UnknownProtocolCode},  // udp (273) is not known here
      {"7f", Kind::UnknownProtocolCode},
      {"04010203", Kind::Truncated},
      {"0600", Kind::Truncated},
      {"350b6578616d", Kind::Truncated},
      {"35", Kind::Truncated},
      {"80", Kind::Truncated},
      {"8000", Kind::InvalidVarint},
      {"35022f61", Kind::InvalidValue},   // dns name holding "/"
      {"3502c328", Kind::InvalidValue},   // dns name that is not UTF-8
      {"3500", Kind::InvalidValue},       // empty dns name
      {"a50302aabb", Kind::InvalidValue}, // p2p value that is not a peer id
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    auto parsed = Multiaddr::from_bytes(from_hex(c.hex));
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().kind, c.kind);
  }
  EXPECT_EQ(Multiaddr::from_bytes(from_hex("7f")).error().to_string(), "unknown protocol id: 127");
}

}  // namespace multiaddr_test
}  // namespace libp2p
