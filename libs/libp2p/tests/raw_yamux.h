/*
 * Converts between RawFrame and the 12-byte Yamux header with its optional body, and moves whole
 * frames over a Stream. Tests build a frame with frame(), pass it to send(), and take replies from
 * read_frame(). Fields go out as given, without validation, so malformed frames can be sent too.
 */
#pragma once

// A hand-driven Yamux peer: encodes and reads single frames, so a test can send exactly the frames
// it needs over a raw stream.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <gtest/gtest.h>

#include "libp2p/stream.h"

namespace libp2p::test {

using boost::asio::awaitable;

// length is kept apart from data.size(), so a header can announce a different size from the body
// that follows.
struct RawFrame {
  std::uint8_t version = 0;
  std::uint8_t type = 0;
  std::uint16_t flags = 0;
  std::uint32_t id = 0;
  std::uint32_t length = 0;
  std::vector<std::uint8_t> data;
};

inline std::vector<std::uint8_t> encode(const RawFrame& f) {
  std::vector<std::uint8_t> out(12 + f.data.size());
  out[0] = f.version;
  out[1] = f.type;
  out[2] = static_cast<std::uint8_t>(f.flags >> 8);
  out[3] = static_cast<std::uint8_t>(f.flags);
  // Big-endian: the shifts run 24, 16, 8, 0, so id 0x01020304 is written as 01 02 03 04.
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(f.id >> (24 - 8 * i));
  for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<std::uint8_t>(f.length >> (24 - 8 * i));
  std::copy(f.data.begin(), f.data.end(), out.begin() + 12);
  return out;
}

inline awaitable<std::optional<RawFrame>> read_frame(Stream& s) {
  std::array<std::uint8_t, 12> h{};
  if (!co_await read_exact(s, h)) co_return std::nullopt;
  RawFrame f;
  f.version = h[0];
  f.type = h[1];
  f.flags = static_cast<std::uint16_t>((h[2] << 8) | h[3]);
  f.id = (std::uint32_t{h[4]} << 24) | (std::uint32_t{h[5]} << 16) | (std::uint32_t{h[6]} << 8) | h[7];
  f.length = (std::uint32_t{h[8]} << 24) | (std::uint32_t{h[9]} << 16) | (std::uint32_t{h[10]} << 8) | h[11];
  // Only data frames have a body. In other types length is a plain value, such as a window
  // increment, and reading that many bytes would swallow the following frames.
  if (f.type == 0 && f.length > 0) {
    f.data.resize(f.length);
    if (!co_await read_exact(s, f.data)) co_return std::nullopt;
  }
  co_return f;
}

// Built outside the coroutines: g++ 12 cannot lower brace-initialised arrays inside them.
inline RawFrame frame(std::uint8_t type, std::uint16_t flags, std::uint32_t id, std::uint32_t length,
               std::string_view data = {}) {
  return RawFrame{0, type, flags, id, length, std::vector<std::uint8_t>(data.begin(), data.end())};
}

// f is held by reference, so it must outlive the awaitable; a temporary works when send is awaited
// in the same expression.
inline awaitable<void> send(Stream& s, const RawFrame& f) {
  auto bytes = encode(f);
  auto r = co_await s.write(bytes);
  EXPECT_TRUE(r.has_value());
}

enum : std::uint8_t { kData = 0, kUpdate = 1, kPing = 2, kGoAway = 3 };
// Flags are single bits and can be combined: kSyn | kFin is 5.
enum : std::uint16_t { kSyn = 1, kAck = 2, kFin = 4, kRst = 8 };

}  // namespace libp2p::test
