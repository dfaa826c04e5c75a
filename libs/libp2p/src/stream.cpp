#include "libp2p/stream.h"

#include <array>

namespace libp2p {

std::string_view to_string(StreamError e) {
  switch (e) {
    case StreamError::Closed: return "stream closed";
    case StreamError::Reset: return "stream reset by the remote peer";
    case StreamError::ConnectionClosed: return "connection closed";
    case StreamError::UnexpectedEof: return "unexpected end of stream";
    case StreamError::Io: return "I/O error";
    case StreamError::Protocol: return "protocol violation by the remote peer";
    case StreamError::TimedOut: return "timed out";
    case StreamError::TooLarge: return "stream data exceeds the allowed size";
  }
  return "unknown stream error";
}

boost::asio::awaitable<StreamResult<void>> read_exact(Stream& stream, std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    auto n = co_await stream.read_some(buffer.subspan(done));
    if (!n) co_return platform::fail(n.error());
    if (*n == 0) co_return platform::fail(StreamError::UnexpectedEof);
    done += *n;
  }
  co_return StreamResult<void>{};
}

boost::asio::awaitable<StreamResult<std::vector<std::uint8_t>>> read_to_end(Stream& stream, std::size_t max_bytes) {
  std::vector<std::uint8_t> out;
  std::array<std::uint8_t, 16384> chunk;
  for (;;) {
    auto n = co_await stream.read_some(chunk);
    if (!n) co_return platform::fail(n.error());
    if (*n == 0) co_return out;
    if (out.size() + *n > max_bytes) co_return platform::fail(StreamError::TooLarge);
    out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

}  // namespace libp2p
