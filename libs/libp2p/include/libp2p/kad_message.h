#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "libp2p/multiaddr.h"
#include "libp2p/peer_id.h"
#include "libp2p/stream.h"
#include "platform/result.h"

// The Kademlia wire messages: one protobuf `Message` per frame, each frame prefixed by its length
// as an unsigned varint.
namespace libp2p::kad {

inline constexpr std::size_t kMaxMessageSize = 16384;

enum class MessageType : std::int32_t {
  PutValue = 0,
  GetValue = 1,
  AddProvider = 2,
  GetProviders = 3,
  FindNode = 4,
  Ping = 5,
};

enum class ConnectionType : std::int32_t {
  NotConnected = 0,
  Connected = 1,
  CanConnect = 2,
  CannotConnect = 3,
};

// A peer as it travels: raw id and address bytes, checked only when turned into `KadPeer`.
struct WirePeer {
  std::vector<std::uint8_t> id;
  std::vector<std::vector<std::uint8_t>> addrs;
  ConnectionType connection = ConnectionType::NotConnected;
  friend bool operator==(const WirePeer&, const WirePeer&) = default;
};

struct Record {
  std::vector<std::uint8_t> key;
  std::vector<std::uint8_t> value;
  std::string time_received;
  friend bool operator==(const Record&, const Record&) = default;
};

struct Message {
  MessageType type = MessageType::Ping;
  std::vector<std::uint8_t> key;
  std::optional<Record> record;
  std::vector<WirePeer> closer_peers;
  std::vector<WirePeer> provider_peers;
  friend bool operator==(const Message&, const Message&) = default;
};

// A peer with a well-formed id and the well-formed subset of its addresses.
struct KadPeer {
  PeerId id;
  std::vector<Multiaddr> addresses;
  ConnectionType connection = ConnectionType::NotConnected;
  friend bool operator==(const KadPeer&, const KadPeer&) = default;
};

WirePeer to_wire(const KadPeer& peer);
// Skips peers whose id is malformed and addresses that do not parse.
std::vector<KadPeer> from_wire(const std::vector<WirePeer>& peers);

enum class MessageError {
  Malformed,    // not a well-formed protobuf message of the expected shape
  UnknownType,  // a message type this protocol does not know
  TooLarge,     // a frame longer than the largest message
  BadLength,    // a length prefix that is not a minimal varint
};
std::string_view to_string(MessageError e);

std::vector<std::uint8_t> encode(const Message& message);
platform::Result<Message, MessageError> decode(std::span<const std::uint8_t> bytes);

// The length prefix followed by the encoded message.
std::vector<std::uint8_t> encode_frame(const Message& message);

struct FrameError {
  enum class Kind { Stream, Message } kind;
  StreamError stream = StreamError::Io;
  MessageError message = MessageError::Malformed;
  [[nodiscard]] std::string to_string() const;
};

// Reads one frame. Nothing (no error) when the stream ends cleanly before the first byte of a
// frame. The length is checked against `max_size` before anything is allocated for the body.
boost::asio::awaitable<platform::Result<std::optional<Message>, FrameError>> read_message(
    Stream& stream, std::size_t max_size = kMaxMessageSize);
boost::asio::awaitable<StreamResult<void>> write_message(Stream& stream, const Message& message);

}  // namespace libp2p::kad
