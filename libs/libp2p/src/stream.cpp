#include "libp2p/stream.h"

#include <algorithm>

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
  // Reads straight into the result, which doubles as bytes arrive (so memory follows what was
  // received) up to the limit; a full result is probed for one byte more.
  constexpr std::size_t kFirstRead = 64 * 1024;
  std::vector<std::uint8_t> out;
  std::size_t filled = 0;
  for (;;) {
    if (filled == out.size() && filled < max_bytes) {
      out.resize(std::min(max_bytes, std::max(kFirstRead, 2 * out.size())));
    }
    std::uint8_t probe;
    auto room = filled < out.size() ? std::span(out).subspan(filled) : std::span(&probe, 1);
    auto n = co_await stream.read_some(room);
    if (!n) co_return platform::fail(n.error());
    if (*n == 0) break;
    if (room.data() == &probe) co_return platform::fail(StreamError::TooLarge);
    filled += *n;
  }
  out.resize(filled);
  if (filled <= kFirstRead / 2) out.shrink_to_fit();  // many small replies may be held at once
  co_return out;
}

}  // namespace libp2p
