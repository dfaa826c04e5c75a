/*
 * Carries one message per stream direction as a varint length followed by that many bytes.
 * write_frame sends both parts and closes its sending side; read_frame takes the length, checks it
 * against the caller's limit and collects the body. Stream failures on either path become IoError
 * through IoError::from.
 */
#include "p2p_transport/frame.h"

#include <algorithm>

#include <fmt/format.h>

#include "libp2p/varint.h"

namespace p2p_transport {

namespace {
constexpr std::size_t kFirstStep = 16 * 1024;
}  // namespace

IoError IoError::from(libp2p::StreamError e) {
  switch (e) {
    case libp2p::StreamError::UnexpectedEof: return IoError(Kind::UnexpectedEof, "unexpected end of file");
    case libp2p::StreamError::TooLarge: return IoError(Kind::InvalidData, std::string(libp2p::to_string(e)));
    default: return IoError(Kind::Other, std::string(libp2p::to_string(e)));
  }
}

boost::asio::awaitable<platform::Result<std::vector<std::uint8_t>, IoError>> read_frame(libp2p::Stream& stream,
                                                                                       std::size_t limit) {
  libp2p::varint::Decoder length(libp2p::varint::kMaxBytes);
  while (true) {
    std::uint8_t byte = 0;
    // One byte at a time, so that no body byte is consumed along with the length.
    auto n = co_await stream.read_some(std::span(&byte, 1));
    if (!n) co_return platform::fail(IoError::from(n.error()));
    if (*n == 0) {
      // An end before the first length byte is not an error here: it yields an empty body, the
      // same as a declared length of 0, and callers must judge it.
      if (length.length() == 0) co_return std::vector<std::uint8_t>{};
      co_return platform::fail(IoError(IoError::Kind::UnexpectedEof, "unexpected end of file inside frame length"));
    }
    auto done = length.push(byte);
    if (!done) {
      co_return platform::fail(
          IoError(IoError::Kind::InvalidData, fmt::format("invalid frame length: {}", libp2p::varint::to_string(done.error()))));
    }
    if (*done) break;
  }
  // Compared before the conversion to size_t below; a length equal to the limit still passes.
  if (length.value() > limit) {
    co_return platform::fail(IoError(IoError::Kind::InvalidData,
                                     fmt::format("frame length {} exceeds the limit of {} bytes", length.value(), limit)));
  }
  // The buffer grows with the bytes that arrive: a declared length alone costs nothing.
  const auto declared = static_cast<std::size_t>(length.value());
  std::vector<std::uint8_t> body;
  std::size_t filled = 0;
  while (filled < declared) {
    // For 40000 declared bytes the buffer goes 16384, 32768, 40000. It never exceeds the declared
    // length, so the finished body needs no trimming.
    if (filled == body.size()) body.resize(std::min(declared, std::max(kFirstStep, 2 * body.size())));
    auto n = co_await stream.read_some(std::span(body).subspan(filled));
    if (!n) co_return platform::fail(IoError::from(n.error()));
    if (*n == 0) co_return platform::fail(IoError::from(libp2p::StreamError::UnexpectedEof));
    filled += *n;
  }
  co_return body;
}

boost::asio::awaitable<platform::Result<void, IoError>> write_frame(libp2p::Stream& stream,
                                                                   std::span<const std::uint8_t> body) {
  const auto header = libp2p::varint::encode(body.size());
  if (auto ok = co_await stream.write(header); !ok) co_return platform::fail(IoError::from(ok.error()));
  if (!body.empty()) {
    if (auto ok = co_await stream.write(body); !ok) co_return platform::fail(IoError::from(ok.error()));
  }
  // Nothing can be sent on this side afterwards, so it must follow the body.
  if (auto ok = co_await stream.close_write(); !ok) co_return platform::fail(IoError::from(ok.error()));
  co_return platform::Result<void, IoError>{};
}

}  // namespace p2p_transport
