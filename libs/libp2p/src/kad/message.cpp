/*
 * Converts Kademlia messages between structs and protobuf bytes, and moves them over a stream with
 * a varint length in front. Outgoing data runs from write_message through encode_frame to encode;
 * incoming data runs from read_message to decode, which hands nested fields to read_peer and
 * read_record. Peers stay raw bytes at this level, and to_wire and from_wire translate them to and
 * from parsed ids and addresses. Parse failures inside decode come back as MessageError, which
 * read_message wraps in a FrameError next to stream failures.
 */
#include "libp2p/kad_message.h"

#include <fmt/format.h>

#include <protozero/exception.hpp>
#include <protozero/pbf_reader.hpp>
#include <protozero/pbf_writer.hpp>

#include "libp2p/varint.h"

namespace libp2p::kad {

namespace {

constexpr protozero::pbf_tag_type kType = 1;
constexpr protozero::pbf_tag_type kKey = 2;
constexpr protozero::pbf_tag_type kRecord = 3;
constexpr protozero::pbf_tag_type kCloserPeers = 8;
constexpr protozero::pbf_tag_type kProviderPeers = 9;
constexpr protozero::pbf_tag_type kClusterLevel = 10;

constexpr protozero::pbf_tag_type kRecordKey = 1;
constexpr protozero::pbf_tag_type kRecordValue = 2;
constexpr protozero::pbf_tag_type kRecordTimeReceived = 5;

constexpr protozero::pbf_tag_type kPeerId = 1;
constexpr protozero::pbf_tag_type kPeerAddrs = 2;
constexpr protozero::pbf_tag_type kPeerConnection = 3;

// Copies, because a protozero view only points into the buffer being parsed, and the decoded
// structs must outlive it.
std::vector<std::uint8_t> bytes_of(protozero::data_view v) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(v.data());
  return {p, p + v.size()};
}

protozero::data_view view_of(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

void write_peer(protozero::pbf_writer& parent, protozero::pbf_tag_type tag, const WirePeer& peer) {
  // Opens a submessage inside the parent; its length is filled in when w is destroyed at return.
  // The parent must not be written to before then.
  protozero::pbf_writer w(parent, tag);
  w.add_bytes(kPeerId, view_of(peer.id));
  for (const auto& a : peer.addrs) w.add_bytes(kPeerAddrs, view_of(a));
  if (peer.connection != ConnectionType::NotConnected) w.add_enum(kPeerConnection, static_cast<std::int32_t>(peer.connection));
}

// Throws protozero's exceptions on malformed input; `decode` turns them into an error.
WirePeer read_peer(protozero::data_view bytes) {
  protozero::pbf_reader r(bytes);
  WirePeer peer;
  while (r.next()) {
    // The case labels combine field number and wire type, so a known field with the wrong wire
    // type lands in default and is skipped here, whereas decode rejects it at the top level. A
    // repeated id overwrites the earlier one, while addresses accumulate.
    switch (r.tag_and_type()) {
      case protozero::tag_and_type(kPeerId, protozero::pbf_wire_type::length_delimited):
        peer.id = bytes_of(r.get_view());
        break;
      case protozero::tag_and_type(kPeerAddrs, protozero::pbf_wire_type::length_delimited):
        peer.addrs.push_back(bytes_of(r.get_view()));
        break;
      case protozero::tag_and_type(kPeerConnection, protozero::pbf_wire_type::varint): {
        const auto c = r.get_enum();
        // An unknown connection type says nothing we act on.
        peer.connection = c >= 0 && c <= 3 ? static_cast<ConnectionType>(c) : ConnectionType::NotConnected;
        break;
      }
      default:
        r.skip();
    }
  }
  return peer;
}

Record read_record(protozero::data_view bytes) {
  protozero::pbf_reader r(bytes);
  Record rec;
  while (r.next()) {
    switch (r.tag_and_type()) {
      case protozero::tag_and_type(kRecordKey, protozero::pbf_wire_type::length_delimited):
        rec.key = bytes_of(r.get_view());
        break;
      case protozero::tag_and_type(kRecordValue, protozero::pbf_wire_type::length_delimited):
        rec.value = bytes_of(r.get_view());
        break;
      case protozero::tag_and_type(kRecordTimeReceived, protozero::pbf_wire_type::length_delimited):
        rec.time_received = r.get_string();
        break;
      default:
        r.skip();
    }
  }
  return rec;
}

}  // namespace

std::string_view to_string(MessageError e) {
  switch (e) {
    case MessageError::Malformed:
      return "malformed Kademlia message";
    case MessageError::UnknownType:
      return "unknown Kademlia message type";
    case MessageError::TooLarge:
      return "Kademlia message too large";
    case MessageError::BadLength:
      return "bad Kademlia message length";
  }
  return "Kademlia message error";
}

// Only the member selected by kind carries meaning; the other is just filler.
std::string FrameError::to_string() const {
  return kind == Kind::Stream ? std::string(libp2p::to_string(stream)) : std::string(kad::to_string(message));
}

WirePeer to_wire(const KadPeer& peer) {
  WirePeer w;
  w.id = peer.id.to_bytes();
  for (const auto& a : peer.addresses) w.addrs.push_back(a.to_bytes());
  w.connection = peer.connection;
  return w;
}

// Drops a peer whose id does not parse, but drops only the single address when an address does
// not. The result can therefore be shorter than the input, and a peer may come out with no
// addresses.
std::vector<KadPeer> from_wire(const std::vector<WirePeer>& peers) {
  std::vector<KadPeer> out;
  for (const auto& p : peers) {
    auto id = PeerId::from_bytes(p.id);
    if (!id) continue;
    KadPeer k{std::move(*id), {}, p.connection};
    for (const auto& a : p.addrs) {
      if (auto addr = Multiaddr::from_bytes(a)) k.addresses.push_back(std::move(*addr));
    }
    out.push_back(std::move(k));
  }
  return out;
}

std::vector<std::uint8_t> encode(const Message& m) {
  std::string buffer;
  {
    protozero::pbf_writer w(buffer);
    // Written even when its value is zero, unlike the key below, which is left out when empty; a
    // reader cannot tell an empty key from an absent one.
    w.add_enum(kType, static_cast<std::int32_t>(m.type));
    if (!m.key.empty()) w.add_bytes(kKey, view_of(m.key));
    if (m.record) {
      // This nested writer has to close at the end of the if block, before w takes the peer
      // fields.
      protozero::pbf_writer r(w, kRecord);
      r.add_bytes(kRecordKey, view_of(m.record->key));
      r.add_bytes(kRecordValue, view_of(m.record->value));
      if (!m.record->time_received.empty()) r.add_string(kRecordTimeReceived, m.record->time_received);
    }
    for (const auto& p : m.closer_peers) write_peer(w, kCloserPeers, p);
    for (const auto& p : m.provider_peers) write_peer(w, kProviderPeers, p);
  }
  return {buffer.begin(), buffer.end()};
}

platform::Result<Message, MessageError> decode(std::span<const std::uint8_t> bytes) {
  Message m;
  // Encoders may leave out a field at its default: an absent type is PUT_VALUE.
  m.type = MessageType::PutValue;
  // Remembered rather than returned at once, so the last type field wins and the remaining bytes
  // are still checked. Type 9 followed by type 4 decodes as 4; type 9 followed by truncated data
  // gives Malformed, not UnknownType.
  bool unknown_type = false;
  try {
    protozero::pbf_reader r(view_of(bytes));
    while (r.next()) {
      switch (r.tag_and_type()) {
        case protozero::tag_and_type(kType, protozero::pbf_wire_type::varint): {
          const auto t = r.get_enum();
          if (t < 0 || t > 5) {
            unknown_type = true;
          } else {
            unknown_type = false;
            m.type = static_cast<MessageType>(t);
          }
          break;
        }
        case protozero::tag_and_type(kKey, protozero::pbf_wire_type::length_delimited):
          m.key = bytes_of(r.get_view());
          break;
        case protozero::tag_and_type(kRecord, protozero::pbf_wire_type::length_delimited):
          // A second record replaces the first instead of being merged into it, while the peer
          // lists below grow with each occurrence.
          m.record = read_record(r.get_view());
          break;
        case protozero::tag_and_type(kCloserPeers, protozero::pbf_wire_type::length_delimited):
          m.closer_peers.push_back(read_peer(r.get_view()));
          break;
        case protozero::tag_and_type(kProviderPeers, protozero::pbf_wire_type::length_delimited):
          m.provider_peers.push_back(read_peer(r.get_view()));
          break;
        // The value is read only to move past it. With another wire type this field is skipped, as
        // it is not among those refused below.
        case protozero::tag_and_type(kClusterLevel, protozero::pbf_wire_type::varint):
          (void)r.get_int32();
          break;
        default:
          // A known field with the wrong wire type would be misread: refuse it.
          if (r.tag() == kType || r.tag() == kKey || r.tag() == kRecord || r.tag() == kCloserPeers ||
              r.tag() == kProviderPeers) {
            return platform::fail(MessageError::Malformed);
          }
          r.skip();
      }
    }
  } catch (const protozero::exception&) {
    // Also reached by exceptions thrown inside read_peer and read_record, so one broken nested
    // peer fails the whole message.
    return platform::fail(MessageError::Malformed);
  }
  if (unknown_type) return platform::fail(MessageError::UnknownType);
  return m;
}

std::vector<std::uint8_t> encode_frame(const Message& message) {
  auto body = encode(message);
  std::vector<std::uint8_t> out;
  out.reserve(body.size() + varint::kMaxBytes);
  varint::encode(body.size(), out);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Yields a message, an empty optional when the stream ends between frames, or an error. After a
// decode error the whole frame has been consumed; after BadLength or TooLarge the body is still
// unread, so the stream is no longer at a frame boundary.
boost::asio::awaitable<platform::Result<std::optional<Message>, FrameError>> read_message(Stream& stream,
                                                                                         std::size_t max_size) {
  varint::Decoder length;
  for (;;) {
    std::uint8_t byte = 0;
    // Reads one byte at a time because the prefix has no known size in advance, and a larger read
    // could swallow part of the body.
    auto n = co_await stream.read_some(std::span(&byte, 1));
    if (!n) co_return platform::fail(FrameError{FrameError::Kind::Stream, n.error()});
    if (*n == 0) {
      // End of stream before any length byte is a normal finish; after at least one, the frame was
      // cut short.
      if (length.length() == 0) co_return std::optional<Message>{};
      co_return platform::fail(FrameError{FrameError::Kind::Stream, StreamError::UnexpectedEof});
    }
    auto done = length.push(byte);
    if (!done) co_return platform::fail(FrameError{FrameError::Kind::Message, {}, MessageError::BadLength});
    if (*done) break;
  }
  // Must come before the allocation below, since the length is chosen by the remote side. The
  // limit covers the body without its prefix, and a body of exactly max_size passes.
  if (length.value() > max_size) {
    co_return platform::fail(FrameError{FrameError::Kind::Message, {}, MessageError::TooLarge});
  }
  std::vector<std::uint8_t> body(length.value());
  // A zero length skips the read, and decode then returns a PutValue message with no other fields
  // set.
  if (!body.empty()) {
    auto r = co_await read_exact(stream, body);
    if (!r) co_return platform::fail(FrameError{FrameError::Kind::Stream, r.error()});
  }
  auto m = decode(body);
  if (!m) co_return platform::fail(FrameError{FrameError::Kind::Message, {}, m.error()});
  co_return std::optional<Message>(std::move(*m));
}

boost::asio::awaitable<StreamResult<void>> write_message(Stream& stream, const Message& message) {
  // The frame lives in this coroutine until the awaited write finishes. The awaitable starts
  // lazily, so stream and message must still exist when the caller awaits it.
  const auto frame = encode_frame(message);
  co_return co_await stream.write(frame);
}

}  // namespace libp2p::kad
