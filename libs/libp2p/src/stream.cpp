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
  // Bytes are read into blocks of one size, each taken when the one before is full (so memory
  // follows what was received, up to the limit), and copied once into a result of the exact size.
  // Growing one vector instead zeroes every byte, moves it again at each doubling and touches
  // twice the final size in fresh memory, which costs more than the reads themselves; the blocks
  // are freed at the end and the allocator hands them to the next call.
  constexpr std::size_t kBlock = 64 * 1024;
  std::vector<std::unique_ptr<std::uint8_t[]>> blocks;
  std::size_t filled = 0;
  for (;;) {
    if (filled < max_bytes && filled == kBlock * blocks.size()) {  // every block is full
      blocks.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kBlock));
    }
    std::uint8_t probe;
    std::span<std::uint8_t> room(&probe, 1);
    if (filled < max_bytes) {
      const std::size_t offset = filled % kBlock;
      room = std::span(blocks.back().get() + offset, std::min(kBlock - offset, max_bytes - filled));
    }
    auto n = co_await stream.read_some(room);
    if (!n) co_return platform::fail(n.error());
    if (*n == 0) break;
    if (room.data() == &probe) co_return platform::fail(StreamError::TooLarge);
    filled += *n;
  }
  std::vector<std::uint8_t> out;
  out.reserve(filled);
  for (const auto& block : blocks) {
    const std::size_t n = std::min(kBlock, filled - out.size());
    out.insert(out.end(), block.get(), block.get() + n);
  }
  co_return out;
}

}  // namespace libp2p
