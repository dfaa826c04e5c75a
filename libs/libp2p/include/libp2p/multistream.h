#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "libp2p/stream.h"
#include "platform/result.h"

namespace libp2p::multistream {

// The protocol id of multistream-select 1.0 itself, sent first by both sides.
inline constexpr std::string_view kProtocolId = "/multistream/1.0.0";
// Longest message we accept; protocol ids are short, and a peer must not make us buffer more.
inline constexpr std::size_t kMaxMessageLength = 1024;
// How many proposals a listener answers with "na" before giving up on the peer.
inline constexpr std::size_t kMaxProposals = 64;

enum class MultistreamError {
  StreamFailed,      // the stream beneath failed
  UnexpectedEof,     // the peer closed the stream in the middle of negotiation
  MessageTooLong,    // a message's length prefix exceeds the limit
  Malformed,         // bad length prefix or a message without its trailing newline
  UnknownHeader,     // the peer does not speak multistream-select 1.0
  NoCommonProtocol,  // every protocol we proposed was refused, or the peer proposed too many
  UnexpectedReply,   // the peer confirmed a protocol we did not propose
};

std::string_view to_string(MultistreamError e);

template <class T>
using MultistreamResult = platform::Result<T, MultistreamError>;

// Dialer side: proposes `protocols` in order of preference and returns the one the listener accepts.
// The header and the first proposal go out in one write; nothing beyond the confirmation is read,
// so data the peer pipelines after it stays in the stream.
boost::asio::awaitable<MultistreamResult<std::string>> select_protocol(Stream& stream,
                                                                       std::span<const std::string> protocols);

// Listener side: answers "na" to every proposal not in `supported` and returns the accepted one.
boost::asio::awaitable<MultistreamResult<std::string>> accept_protocol(Stream& stream,
                                                                       std::span<const std::string> supported);

// Frames one multistream message: varint length, the text, a newline.
std::vector<std::uint8_t> encode_message(std::string_view text);

}  // namespace libp2p::multistream
