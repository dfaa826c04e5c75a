/*
 * Reads and writes the messages of the transport and discover protocols, each as one
 * length-prefixed frame. A read takes the frame under the protocol's size limit, passes a stream
 * failure on, refuses an empty body and only then decodes. A write hands its bytes to write_frame,
 * which also closes the sending side, so a stream carries one request one way and one response
 * back. The debug forms serve logging.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "basic_types/unimplemented_error.h"
#include "encoding/serialize.h"
#include "p2p_transport/discover_message_codec.h"
#include "p2p_transport/frame.h"
#include "p2p_transport/transport_message_codec.h"
#include "platform/tracing.h"

namespace p2p_transport {

namespace {

constexpr const char* kTarget = "p2p_transport::codec";

// read_frame gives an empty body both when the stream ends before any length byte and when the
// declared length is 0. The readers cannot tell these apart and report both with this error.
IoError empty_body() { return IoError(IoError::Kind::UnexpectedEof, "unexpected end of file"); }

}  // namespace

std::string debug_string(const TransportValueRequest&) { return "TransportValueRequest(<omit>)"; }

std::string debug_string(const TransportValueResponse& response) {
  return "TransportValueResponse(" + debug_string(response.ack) + ")";
}

std::string to_string(const TransportValueResponse& response) { return "TransportValueResponse: " + debug_string(response); }

std::string debug_string(const DiscoverValueRequest& request) {
  return "DiscoverValueRequest(" + basic_types::quoted(request.key) + ")";
}

std::string debug_string(const DiscoverValueResponse& response) {
  // The bytes are listed as decimal numbers: 0x01 0xFF gives "DiscoverValueResponse([1, 255])".
  return fmt::format("DiscoverValueResponse([{}])", fmt::join(response.value, ", "));
}

boost::asio::awaitable<platform::Result<TransportValueRequest, IoError>> TransportMessageCodec::read_request(
    const Protocol&, libp2p::Stream& stream) const {
  auto body = co_await read_frame(stream, kRequestLimit);
  if (!body) co_return platform::fail(std::move(body.error()));
  if (body->empty()) {
    TAVRIX_ERROR(kTarget, "Received empty request");
    co_return platform::fail(empty_body());
  }
  co_return TransportValueRequest{std::move(*body)};
}

boost::asio::awaitable<platform::Result<TransportValueResponse, IoError>> TransportMessageCodec::read_response(
    const Protocol&, libp2p::Stream& stream) const {
  auto body = co_await read_frame(stream, kResponseLimit);
  if (!body) co_return platform::fail(std::move(body.error()));
  if (body->empty()) {
    TAVRIX_ERROR(kTarget, "Received empty response");
    co_return platform::fail(empty_body());
  }
  auto ack = decode_message_ack(*body);
  // The decoder's own reason is dropped; the caller sees only this fixed text.
  if (!ack) co_return platform::fail(IoError(IoError::Kind::Other, "invalid acknowledgement"));
  co_return TransportValueResponse{std::move(*ack)};
}

boost::asio::awaitable<platform::Result<void, IoError>> TransportMessageCodec::write_request(
    const Protocol&, libp2p::Stream& stream, TransportValueRequest request) const {
  // An empty payload goes out as a frame of length 0, which read_request refuses, so a message
  // needs at least one byte.
  co_return co_await write_frame(stream, request.payload);
}

boost::asio::awaitable<platform::Result<void, IoError>> TransportMessageCodec::write_response(
    const Protocol&, libp2p::Stream& stream, TransportValueResponse response) const {
  // Encoded before anything is sent, so a failure here leaves the stream without a partial frame.
  auto bytes = encoding::serialize<encoding::ConfigC>(response.ack);
  if (!bytes) co_return platform::fail(IoError(IoError::Kind::Other, "could not encode acknowledgement"));
  co_return co_await write_frame(stream, *bytes);
}

boost::asio::awaitable<platform::Result<DiscoverValueRequest, IoError>> DiscoverMessageCodec::read_request(
    const Protocol&, libp2p::Stream& stream) const {
  auto body = co_await read_frame(stream, kRequestLimit);
  if (!body) co_return platform::fail(std::move(body.error()));
  if (body->empty()) co_return platform::fail(empty_body());
  // The key becomes a text string, so bytes that are not UTF-8 are refused with the checker's
  // reason.
  if (auto bad = encoding::detail::utf8_error(*body)) {
    co_return platform::fail(IoError(IoError::Kind::Other, "could not extract value: " + *bad));
  }
  co_return DiscoverValueRequest{std::string(body->begin(), body->end())};
}

boost::asio::awaitable<platform::Result<DiscoverValueResponse, IoError>> DiscoverMessageCodec::read_response(
    const Protocol&, libp2p::Stream& stream) const {
  auto body = co_await read_frame(stream, kResponseLimit);
  if (!body) co_return platform::fail(std::move(body.error()));
  if (body->empty()) co_return platform::fail(empty_body());
  // Unlike the key, the value is raw bytes and gets no UTF-8 check.
  co_return DiscoverValueResponse{std::move(*body)};
}

boost::asio::awaitable<platform::Result<void, IoError>> DiscoverMessageCodec::write_request(
    const Protocol&, libp2p::Stream& stream, DiscoverValueRequest request) const {
  // The span views the key without copying it. `request` is taken by value and lives in the
  // coroutine's frame, so the view holds until the write ends.
  co_return co_await write_frame(stream, std::span(reinterpret_cast<const std::uint8_t*>(request.key.data()), request.key.size()));
}

boost::asio::awaitable<platform::Result<void, IoError>> DiscoverMessageCodec::write_response(
    const Protocol&, libp2p::Stream& stream, DiscoverValueResponse response) const {
  // An empty value is sent as length 0 and read_response turns it into an error, not into an empty
  // value.
  co_return co_await write_frame(stream, response.value);
}

}  // namespace p2p_transport
