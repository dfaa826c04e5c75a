#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "libp2p/stream.h"
#include "p2p_transport/io_error.h"
#include "platform/result.h"

namespace p2p_transport {

// "/discover-message/1": fetches the value a peer serves under a text key.
struct DiscoverMessageProtocol {
  static constexpr std::string_view kName = "/discover-message/1";
  [[nodiscard]] constexpr std::string_view as_str() const { return kName; }
  friend bool operator==(const DiscoverMessageProtocol&, const DiscoverMessageProtocol&) = default;
};

struct DiscoverValueRequest {
  std::string key;
  friend bool operator==(const DiscoverValueRequest&, const DiscoverValueRequest&) = default;
};

struct DiscoverValueResponse {
  std::vector<std::uint8_t> value;
  friend bool operator==(const DiscoverValueResponse&, const DiscoverValueResponse&) = default;
};

// "DiscoverValueRequest(\"key\")".
std::string debug_string(const DiscoverValueRequest& request);
// "DiscoverValueResponse([1, 2, 3])".
std::string debug_string(const DiscoverValueResponse& response);

// Stateless; one codec serves every stream of the protocol. The protocol and stream passed by
// reference must outlive the returned awaitable (callers co_await it at once).
class DiscoverMessageCodec {
 public:
  using Protocol = DiscoverMessageProtocol;
  using Request = DiscoverValueRequest;
  using Response = DiscoverValueResponse;

  static constexpr std::size_t kRequestLimit = 1'000'000;
  // The answer is a cluster descriptor, which its reader takes only up to 128 KiB: a little room
  // beyond that, and nothing larger is read.
  static constexpr std::size_t kResponseLimit = 128 * 1024 + 1024;

  boost::asio::awaitable<platform::Result<Request, IoError>> read_request(const Protocol& protocol,
                                                                          libp2p::Stream& stream) const;
  boost::asio::awaitable<platform::Result<Response, IoError>> read_response(const Protocol& protocol,
                                                                            libp2p::Stream& stream) const;
  boost::asio::awaitable<platform::Result<void, IoError>> write_request(const Protocol& protocol, libp2p::Stream& stream,
                                                                        Request request) const;
  boost::asio::awaitable<platform::Result<void, IoError>> write_response(const Protocol& protocol,
                                                                         libp2p::Stream& stream,
                                                                         Response response) const;

  friend bool operator==(const DiscoverMessageCodec&, const DiscoverMessageCodec&) = default;
};

}  // namespace p2p_transport
