// A frame's declared length costs nothing until its bytes arrive. This test binary counts every
// global allocation.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "libp2p/varint.h"
#include "memory_stream.h"
#include "p2p_transport/discover_message_codec.h"
#include "p2p_transport/frame.h"
#include "p2p_transport/transport_message_codec.h"
#include "testing/allocation_counter.h"

namespace p2p_transport {
namespace frame_memory_test {

using Bytes = std::vector<std::uint8_t>;
using test::MemoryStream;
using test::run;

// Builds a frame whose declared length and actual body are independent. header(500'000'000, 1) is
// a five-byte varint followed by one filler byte, six bytes in all.
Bytes header(std::uint64_t length, std::size_t body_bytes) {
  Bytes out = libp2p::varint::encode(length);
  out.resize(out.size() + body_bytes, 0x5a);
  return out;
}

// Memory use must follow the bytes received, not the length a peer declares. Each measurement
// takes the live byte count, resets the peak, reads, and then compares the peak with that starting
// count.
TEST(FrameMemory, ALengthWithoutItsBytesCostsLittle) {
  boost::asio::io_context io;
  struct Case {
    const char* name;
    Bytes input;
  };
  const Case cases[] = {
      {"500,000,000 declared, one byte sent", header(500'000'000, 1)},
      {"the request limit declared, nothing sent", header(TransportMessageCodec::kRequestLimit, 0)},
  };
  for (const auto& c : cases) {
    // The stream is created before the starting count is taken, so its own storage is not charged
    // to the read.
    MemoryStream in(io, c.input);
    const std::size_t before = testing::support::live_bytes();
    testing::support::reset_peak_live_bytes();
    // The limit of 1,073,741,824 lies above the 500,000,000 declared in the first case, so that
    // length is not refused for its size and the read has to fail on the missing bytes.
    auto body = run(io, read_frame(in, std::size_t{1} << 30));
    const std::size_t grown = testing::support::peak_live_bytes() - before;
    ASSERT_FALSE(body) << c.name;
    EXPECT_EQ(body.error().kind(), IoError::Kind::UnexpectedEof) << c.name;
    // 64 << 10 is 65,536 bytes, far below what reserving the declared 500,000,000 would take.
    EXPECT_LT(grown, std::size_t{64} << 10) << c.name << ": " << grown << " bytes";
  }
  // Through the codecs, as a peer's request and a discovery answer reach them.
  {
    MemoryStream in(io, header(TransportMessageCodec::kRequestLimit, 3));
    const std::size_t before = testing::support::live_bytes();
    testing::support::reset_peak_live_bytes();
    // The codec is built after the starting count, so whatever it allocates counts towards the
    // bound as well.
    TransportMessageCodec codec;
    EXPECT_FALSE(run(io, codec.read_request(TransportMessageProtocol{}, in)));
    EXPECT_LT(testing::support::peak_live_bytes() - before, std::size_t{64} << 10);
  }
  {
    MemoryStream in(io, header(500'000'000, 1));
    const std::size_t before = testing::support::live_bytes();
    testing::support::reset_peak_live_bytes();
    DiscoverMessageCodec codec;
    EXPECT_FALSE(run(io, codec.read_response(DiscoverMessageProtocol{}, in)));
    EXPECT_LT(testing::support::peak_live_bytes() - before, std::size_t{64} << 10);
  }
}

// The sizes sit around a 16 KiB step: 1, 16,384, 16,385 and 300,001 bytes, so bodies within it,
// exactly filling it, one byte over it and many times larger are all read.
TEST(FrameMemory, BodiesLargerThanTheFirstStepArriveWhole) {
  boost::asio::io_context io;
  for (std::size_t size : {std::size_t{1}, std::size_t{16} << 10, (std::size_t{16} << 10) + 1, std::size_t{300'001}}) {
    Bytes body(size);
    // Neighbouring bytes differ (7, 38, 69 and so on, modulo 256), so a shifted or zero-filled
    // stretch shows up in the comparison.
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<std::uint8_t>(i * 31 + 7);
    Bytes input = libp2p::varint::encode(size);
    input.insert(input.end(), body.begin(), body.end());
    MemoryStream in(io, input);
    // The limit passed equals the body size, so a frame exactly at the limit must be accepted.
    auto read = run(io, read_frame(in, size));
    ASSERT_TRUE(read) << size << ": " << read.error().to_string();
    EXPECT_EQ(*read, body) << size;
    // One byte short of the declared length is an error, not a short body.
    input.pop_back();
    // The prefix still declares the full size; for size 1 that leaves a header with no body at
    // all.
    MemoryStream cut(io, input);
    EXPECT_FALSE(run(io, read_frame(cut, size))) << size;
  }
}

}  // namespace frame_memory_test
}  // namespace p2p_transport
