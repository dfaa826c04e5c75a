#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "libp2p/stream.h"
#include "p2p_transport/io_error.h"
#include "p2p_transport/message_ack.h"
#include "platform/result.h"

namespace p2p_transport {

// "/transport-message/1": an application message to a peer, answered by an acknowledgement.
struct TransportMessageProtocol {
  static constexpr std::string_view kName = "/transport-message/1";
  [[nodiscard]] constexpr std::string_view as_str() const { return kName; }
  friend bool operator==(const TransportMessageProtocol&, const TransportMessageProtocol&) = default;
};

// The encoded application message, carried unchanged.
struct TransportValueRequest {
  std::vector<std::uint8_t> payload;
  friend bool operator==(const TransportValueRequest&, const TransportValueRequest&) = default;
};

struct TransportValueResponse {
  MessageAck ack;
  friend bool operator==(const TransportValueResponse&, const TransportValueResponse&) = default;
};

// "TransportValueRequest(<omit>)": payloads may hold secret shares and are never printed.
std::string debug_string(const TransportValueRequest& request);
// "TransportValueResponse(MessageAck { error: None })".
std::string debug_string(const TransportValueResponse& response);
// "TransportValueResponse: " followed by the debug form.
std::string to_string(const TransportValueResponse& response);

// Stateless; one codec serves every stream of the protocol. The protocol and stream passed by
// reference must outlive the returned awaitable (callers co_await it at once).
class TransportMessageCodec {
 public:
  using Protocol = TransportMessageProtocol;
  using Request = TransportValueRequest;
  using Response = TransportValueResponse;

  static constexpr std::size_t kRequestLimit = 16 * 1024 * 1024;
  static constexpr std::size_t kResponseLimit = 16 * 1024 * 1024;

  boost::asio::awaitable<platform::Result<Request, IoError>> read_request(const Protocol& protocol,
                                                                          libp2p::Stream& stream) const;
  boost::asio::awaitable<platform::Result<Response, IoError>> read_response(const Protocol& protocol,
                                                                            libp2p::Stream& stream) const;
  boost::asio::awaitable<platform::Result<void, IoError>> write_request(const Protocol& protocol, libp2p::Stream& stream,
                                                                        Request request) const;
  boost::asio::awaitable<platform::Result<void, IoError>> write_response(const Protocol& protocol,
                                                                         libp2p::Stream& stream,
                                                                         Response response) const;

  friend bool operator==(const TransportMessageCodec&, const TransportMessageCodec&) = default;
};

}  // namespace p2p_transport
