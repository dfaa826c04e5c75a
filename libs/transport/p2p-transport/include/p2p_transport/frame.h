#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "libp2p/stream.h"
#include "p2p_transport/io_error.h"
#include "platform/result.h"

// One request or response on a request-response stream: an unsigned varint length (at most 10
// bytes) and that many body bytes. The writer then closes its side of the stream.
namespace p2p_transport {

// Reads one frame. A stream that ends before the first length byte yields an empty body. A
// length above `limit` is refused before any body byte is read; below it, the body's buffer grows
// with the bytes received.
boost::asio::awaitable<platform::Result<std::vector<std::uint8_t>, IoError>> read_frame(libp2p::Stream& stream,
                                                                                       std::size_t limit);

// Writes `body` as one frame and closes the writing side.
boost::asio::awaitable<platform::Result<void, IoError>> write_frame(libp2p::Stream& stream,
                                                                   std::span<const std::uint8_t> body);

}  // namespace p2p_transport
