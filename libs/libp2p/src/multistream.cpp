/*
 * Negotiates which protocol a stream will carry, using newline-terminated messages with a varint
 * length prefix. The dialer calls select_protocol(), which proposes its protocols in order of
 * preference; the listener calls accept_protocol(), which confirms the first proposal it supports
 * and answers "na" to others. Both exchange a header first and share read_message() and
 * encode_message(). On success the stream stands just after the last negotiation message read,
 * ready for the chosen protocol.
 */
#include "libp2p/multistream.h"

#include <algorithm>
#include <array>

#include "libp2p/varint.h"

namespace libp2p::multistream {
namespace {

using boost::asio::awaitable;

MultistreamError from_stream(StreamError e) {
  return e == StreamError::UnexpectedEof ? MultistreamError::UnexpectedEof : MultistreamError::StreamFailed;
}

// Reads one message byte by byte for the length prefix, then exactly its body, so that bytes the
// peer sent after it (pipelined protocol data) are left in the stream for the next reader.
awaitable<MultistreamResult<std::string>> read_message(Stream& stream) {
  // Three bytes cover every length up to the limit; the varint rules refuse non-minimal prefixes.
  varint::Decoder decoder(3);
  for (;;) {
    std::array<std::uint8_t, 1> byte{};
    auto r = co_await read_exact(stream, byte);
    if (!r) co_return platform::fail(from_stream(r.error()));
    auto done = decoder.push(byte[0]);
    if (!done) {
      co_return platform::fail(done.error() == varint::VarintError::NotMinimal ? MultistreamError::Malformed
                                                                                : MultistreamError::MessageTooLong);
    }
    if (*done) break;
    // The third byte still asked for another, so the prefix is longer than any permitted length
    // needs.
    if (decoder.length() == 3) co_return platform::fail(MultistreamError::MessageTooLong);
  }
  const std::uint64_t length = decoder.value();
  // Tested before the body is allocated, so the peer's number cannot cause a large allocation.
  if (length > kMaxMessageLength) co_return platform::fail(MultistreamError::MessageTooLong);
  // The length counts the newline, so even an empty text has length 1. Zero would also leave
  // text.back() below without a character to read.
  if (length == 0) co_return platform::fail(MultistreamError::Malformed);
  std::string text(length, '\0');
  auto r = co_await read_exact(stream, std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
  if (!r) co_return platform::fail(from_stream(r.error()));
  if (text.back() != '\n') co_return platform::fail(MultistreamError::Malformed);
  text.pop_back();
  co_return text;
}

// Joins up to two messages so that they go out in one write; an empty `b` adds no message.
std::vector<std::uint8_t> frames(std::string_view a, std::string_view b = {}) {
  auto out = encode_message(a);
  if (!b.empty()) {
    auto m = encode_message(b);
    out.insert(out.end(), m.begin(), m.end());
  }
  return out;
}

awaitable<MultistreamResult<void>> write_messages(Stream& stream, const std::vector<std::uint8_t>& out) {
  auto r = co_await stream.write(out);
  if (!r) co_return platform::fail(from_stream(r.error()));
  co_return MultistreamResult<void>{};
}

awaitable<MultistreamResult<void>> expect_header(Stream& stream) {
  auto header = co_await read_message(stream);
  if (!header) co_return platform::fail(header.error());
  if (*header != kProtocolId) co_return platform::fail(MultistreamError::UnknownHeader);
  co_return MultistreamResult<void>{};
}

}  // namespace

std::string_view to_string(MultistreamError e) {
  switch (e) {
    case MultistreamError::StreamFailed: return "stream failed during protocol negotiation";
    case MultistreamError::UnexpectedEof: return "peer closed the stream during protocol negotiation";
    case MultistreamError::MessageTooLong: return "protocol negotiation message too long";
    case MultistreamError::Malformed: return "malformed protocol negotiation message";
    case MultistreamError::UnknownHeader: return "peer does not speak multistream-select 1.0";
    case MultistreamError::NoCommonProtocol: return "no protocol in common with the peer";
    case MultistreamError::UnexpectedReply: return "peer confirmed a protocol that was not proposed";
  }
  return "unknown protocol negotiation error";
}

// The length includes the newline and is written seven bits at a time, lowest first, with the high
// bit set on all but the last byte. A text of 299 bytes has length 300, which gives 0xAC 0x02;
// "na" becomes 0x03, 'n', 'a', newline.
std::vector<std::uint8_t> encode_message(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::size_t length = text.size() + 1;
  while (length >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(length | 0x80));
    length >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(length));
  out.insert(out.end(), text.begin(), text.end());
  out.push_back('\n');
  return out;
}

awaitable<MultistreamResult<std::string>> select_protocol(Stream& stream, std::span<const std::string> protocols) {
  if (protocols.empty()) co_return platform::fail(MultistreamError::NoCommonProtocol);
  // The header and the first proposal travel together, which saves a round trip when the peer
  // accepts the first choice.
  auto out = frames(kProtocolId, protocols[0]);
  if (auto w = co_await write_messages(stream, out); !w) co_return platform::fail(w.error());
  if (auto h = co_await expect_header(stream); !h) co_return platform::fail(h.error());
  // Proposals after the first go out only once the previous one was refused. With {"/a", "/b"} and
  // a peer that knows only "/b", this reads "na", sends "/b", reads "/b" and returns it.
  for (std::size_t i = 0; i < protocols.size(); ++i) {
    if (i > 0) {
      auto proposal = frames(protocols[i]);
      if (auto w = co_await write_messages(stream, proposal); !w) co_return platform::fail(w.error());
    }
    auto reply = co_await read_message(stream);
    if (!reply) co_return platform::fail(reply.error());
    if (*reply == protocols[i]) co_return std::move(*reply);
    if (*reply != "na") co_return platform::fail(MultistreamError::UnexpectedReply);
  }
  co_return platform::fail(MultistreamError::NoCommonProtocol);
}

awaitable<MultistreamResult<std::string>> accept_protocol(Stream& stream, std::span<const std::string> supported) {
  // Our header goes out at once; the dialer may already have pipelined its header and proposal.
  auto header = frames(kProtocolId);
  if (auto w = co_await write_messages(stream, header); !w) co_return platform::fail(w.error());
  if (auto h = co_await expect_header(stream); !h) co_return platform::fail(h.error());
  // The round limit keeps a peer from proposing forever; the last refused proposal still gets its
  // "na" before the negotiation fails.
  for (std::size_t round = 0; round < kMaxProposals; ++round) {
    auto proposal = co_await read_message(stream);
    if (!proposal) co_return platform::fail(proposal.error());
    if (std::find(supported.begin(), supported.end(), *proposal) != supported.end()) {
      auto confirmation = frames(*proposal);
      if (auto w = co_await write_messages(stream, confirmation); !w) co_return platform::fail(w.error());
      co_return std::move(*proposal);
    }
    // Unsupported protocols and "ls" (listing is optional) both get "na".
    auto refusal = frames("na");
    if (auto w = co_await write_messages(stream, refusal); !w) co_return platform::fail(w.error());
  }
  co_return platform::fail(MultistreamError::NoCommonProtocol);
}

}  // namespace libp2p::multistream
