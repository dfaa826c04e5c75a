/*
 * Checks how Kademlia messages become bytes and come back, at three levels. Whole messages go
 * through encode and decode, with hand-written hex pinning the exact wire form and the error for
 * each kind of damage. Peer entries are converted separately by from_wire, which drops bad entries
 * where decode would refuse a whole message. Length-prefixed frames travel through an in-memory
 * pipe, one end writing and the other calling read_message, so that framing errors and stream
 * errors can be told apart.
 */
#include "libp2p/kad_message.h"

#include <gtest/gtest.h>

#include "hex.h"
#include "libp2p/keys.h"
#include "libp2p/varint.h"
#include "io_test_support.h"
#include "memory_pipe.h"

namespace libp2p::kad {
namespace kad_message_test {

namespace asio = boost::asio;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Each call generates a new key pair, so two peers made from the same address still differ in id.
// The parsed address is dereferenced unchecked: pass only literals that parse.
WirePeer wire_peer(const char* address) {
  KadPeer p{PeerId::from_public_key(Keypair::generate().public_key()), {*Multiaddr::from_string(address)},
            ConnectionType::Connected};
  return to_wire(p);
}

TEST(KadMessage, EveryShapeSurvivesEncodingAndDecoding) {
  struct Case {
    const char* name;
    Message message;
  };
  Message with_record;
  with_record.type = MessageType::PutValue;
  with_record.key = bytes("k");
  with_record.record = Record{bytes("k"), bytes("value"), "2026-01-01T00:00:00Z"};
  Message closer;
  closer.type = MessageType::FindNode;
  closer.key = bytes("target");
  closer.closer_peers = {wire_peer("/ip4/10.0.0.1/tcp/1"), wire_peer("/ip6/::1/tcp/2")};
  Message providers;
  providers.type = MessageType::GetProviders;
  providers.key = bytes("ClusterDescriptor_0e8a4f1c-2d3b-4a5c-9e6f-7a8b9c0d1e2f");
  providers.provider_peers = {wire_peer("/ip4/127.0.0.1/tcp/3")};
  providers.closer_peers = {wire_peer("/dns4/example.org/tcp/4")};
  // The last row holds a record whose value is empty. It must come back as a present record, not
  // as the nullopt of the ping row.
  const std::vector<Case> cases = {
      {"record", with_record},
      {"closer peers", closer},
      {"providers", providers},
      {"empty ping", Message{MessageType::Ping, {}, std::nullopt, {}, {}}},
      {"empty value", Message{MessageType::GetValue, {}, Record{bytes("k"), {}, {}}, {}, {}}},
  };
  for (const auto& c : cases) {
    auto decoded = decode(encode(c.message));
    ASSERT_TRUE(decoded.has_value()) << c.name;
    EXPECT_EQ(*decoded, c.message) << c.name;
  }
}

TEST(KadMessage, WireBytesFollowTheProtobufLayout) {
  Message m;
  m.type = MessageType::FindNode;
  m.key = bytes("abc");
  // 08 is field 1 as a varint and 04 its value, FindNode; 12 is field 2 as bytes, 03 its length,
  // then "abc".
  EXPECT_EQ(test::to_hex(encode(m)), "08041203616263");
  // Type 0 may be left out by other encoders, and field 10 (cluster level) is ignored.
  auto absent = decode(test::from_hex("12016b5001"));
  ASSERT_TRUE(absent.has_value());
  EXPECT_EQ(absent->type, MessageType::PutValue);
  EXPECT_EQ(absent->key, bytes("k"));
}

TEST(KadMessage, MalformedInputIsRefused) {
  struct Case {
    const char* name;
    const char* hex;
    MessageError error;
  };
  // The lengths lie on purpose: 12 05 61 promises five key bytes and brings one, and 42 03 opens a
  // three-byte peer with nothing after it. In the last row the peer's two bytes are there, but ff
  // inside it announces a further varint byte that never comes.
  const std::vector<Case> cases = {
      {"truncated key", "0804120561", MessageError::Malformed},
      {"key as varint", "08041005", MessageError::Malformed},
      {"type as bytes", "0a0100", MessageError::Malformed},
      {"unknown type", "0809", MessageError::UnknownType},
      {"broken peer", "08044203", MessageError::Malformed},
      {"peer with bad nested field", "0804420208ff", MessageError::Malformed},
  };
  for (const auto& c : cases) {
    auto r = decode(test::from_hex(c.hex));
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

TEST(KadMessage, MalformedPeerIdsAndAddressesAreSkipped) {
  const auto good = wire_peer("/ip4/10.0.0.1/tcp/1");
  WirePeer bad_id{{0x12, 0x20, 0x01}, {Multiaddr::from_string("/ip4/10.0.0.2/tcp/2")->to_bytes()}, {}};
  WirePeer bad_address = good;
  // The bad address goes in front, so the good one is found only if reading carries on after a
  // failure.
  bad_address.addrs.insert(bad_address.addrs.begin(), std::vector<std::uint8_t>{0xff, 0xff, 0x01});
  auto peers = from_wire({bad_id, bad_address});
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0].id.to_bytes(), good.id);
  ASSERT_EQ(peers[0].addresses.size(), 1u);
  EXPECT_EQ(peers[0].addresses[0].to_string(), "/ip4/10.0.0.1/tcp/1");
}

TEST(KadMessage, FramesAreReadOneByOneAndTheirLengthIsCheckedFirst) {
  asio::io_context io;
  // The coroutine uses the lambda's captures, and the lambda object dies at the end of this
  // statement, so the coroutine must have finished when run returns.
  test::run(io, [&]() -> asio::awaitable<void> {
    auto [a, b] = test::pipe_pair(io, 1 << 16);
    Message first{MessageType::FindNode, bytes("one"), std::nullopt, {}, {}};
    Message second{MessageType::GetProviders, bytes("two"), std::nullopt, {}, {}};
    CO_ASSERT(co_await write_message(*a, first));
    CO_ASSERT(co_await write_message(*a, second));
    CO_ASSERT(co_await a->close_write());
    auto r1 = co_await read_message(*b);
    auto r2 = co_await read_message(*b);
    // An end of stream between two frames is no error: the read succeeds and holds no message. An
    // end inside a frame gives UnexpectedEof, as the cases below show.
    auto end = co_await read_message(*b);
    CO_ASSERT(r1 && *r1 && r2 && *r2 && end);
    EXPECT_EQ(**r1, first);
    EXPECT_EQ(**r2, second);
    EXPECT_FALSE(end->has_value());
  }());

  struct Case {
    const char* name;
    std::vector<std::uint8_t> sent;
    FrameError::Kind kind;
    MessageError message;
    StreamError stream;
  };
  auto prefix = [](std::uint64_t n) { return varint::encode(n); };
  // Announces ten body bytes, of which only one follows.
  std::vector<std::uint8_t> truncated = prefix(10);
  truncated.push_back(0x08);
  const std::vector<Case> cases = {
      // No body follows: a reader that allocated or waited for it would not fail at once.
      {"one byte over", prefix(kMaxMessageSize + 1), FrameError::Kind::Message, MessageError::TooLarge, {}},
      {"huge", prefix(std::uint64_t{1} << 40), FrameError::Kind::Message, MessageError::TooLarge, {}},
      {"non-minimal length", {0x80, 0x00}, FrameError::Kind::Message, MessageError::BadLength, {}},
      {"body cut short", truncated, FrameError::Kind::Stream, {}, StreamError::UnexpectedEof},
      {"length cut short", {0x80}, FrameError::Kind::Stream, {}, StreamError::UnexpectedEof},
  };
  for (const auto& c : cases) {
    test::run(io, [&]() -> asio::awaitable<void> {
      auto [a, b] = test::pipe_pair(io, 1 << 16);
      CO_ASSERT(co_await a->write(c.sent));
      // Only the cut-short cases close the stream. In the others it stays open, so their error has
      // to come from the length prefix alone.
      if (c.kind == FrameError::Kind::Stream) CO_ASSERT(co_await a->close_write());
      auto r = co_await read_message(*b);
      CO_ASSERT(!r.has_value());
      EXPECT_EQ(r.error().kind, c.kind) << c.name;
      // Only the member that belongs to the kind is compared; the other one in the table is a
      // filler.
      if (c.kind == FrameError::Kind::Message) {
        EXPECT_EQ(r.error().message, c.message) << c.name;
      } else {
        EXPECT_EQ(r.error().stream, c.stream) << c.name;
      }
    }());
  }
}

}  // namespace kad_message_test
}  // namespace libp2p::kad
