#include "libp2p/stream.h"

#include <algorithm>
#include <memory>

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

boost::asio::awaitable<StreamResult<void>> Stream::write_pieces(std::span<const std::span<const std::uint8_t>> pieces,
                                                                PiecesReleased* /*released*/) {
  for (auto piece : pieces) {
    if (piece.empty()) continue;
    if (auto r = co_await write(piece); !r) co_return r;
  }
  co_return StreamResult<void>{};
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
  // Bytes are read straight into the result, so none is copied after it arrived. Its capacity runs
  // ahead of the bytes: one step at first, then, once that is full, the whole limit when the limit
  // is moderate (reserving takes only address space until bytes land in it), else eight times as
  // much at each growth, so what growth moves stays a small part of the result. Only the step about
  // to be read into is zeroed by `resize`, while it is small enough to stay in cache for the read
  // that overwrites it.
  constexpr std::size_t kStep = 64 * 1024;
  constexpr std::size_t kReserveWholeLimit = 64 * 1024 * 1024;
  std::vector<std::uint8_t> out;
  std::size_t filled = 0;
  for (;;) {
    if (filled < max_bytes && filled == out.size()) {  // every zeroed byte is filled
      if (out.size() == out.capacity()) {
        std::size_t want = kStep;
        if (out.capacity() > 0) want = max_bytes <= kReserveWholeLimit ? max_bytes : out.capacity() * 8;
        out.reserve(std::min(want, max_bytes));
      }
      out.resize(std::min({out.size() + kStep, out.capacity(), max_bytes}));
    }
    std::uint8_t probe;
    std::span<std::uint8_t> room(&probe, 1);
    if (filled < max_bytes) room = std::span(out).subspan(filled);
    auto n = co_await stream.read_some(room);
    if (!n) co_return platform::fail(n.error());
    if (*n == 0) break;
    if (room.data() == &probe) co_return platform::fail(StreamError::TooLarge);
    filled += *n;
  }
  out.resize(filled);
  co_return out;
}

}  // namespace libp2p
