// Data a Yamux stream buffers until its reader comes: payloads stay in the read-ahead buffers they
// were read into, so a buffer must not be read into again while a stream still holds bytes of it,
// the buffers held stay within the receive budget (beyond the first megabyte) however the payloads
// are spread over them, and the credit given back follows the bytes read however the payloads were
// cut up.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "io_test_support.h"
#include "libp2p/yamux.h"
#include "memory_pipe.h"
#include "raw_yamux.h"

namespace libp2p {
namespace yamux_buffered_test {

namespace asio = boost::asio;
using asio::awaitable;
using namespace libp2p::test;

constexpr std::uint32_t kWindow = kYamuxInitialWindow;

// The connection beneath the session, recording the buffers the session reads into (the largest
// read into each), so a test sees how much read-ahead memory is in use.
class RecordingStream final : public Stream {
 public:
  explicit RecordingStream(StreamPtr inner) : inner_(std::move(inner)) {}
  awaitable<StreamResult<std::size_t>> read_some(std::span<std::uint8_t> buffer) override {
    auto& largest = (*buffers_)[buffer.data()];
    largest = std::max(largest, buffer.size());
    co_return co_await inner_->read_some(buffer);
  }
  awaitable<StreamResult<void>> write(std::span<const std::uint8_t> data) override {
    co_return co_await inner_->write(data);
  }
  awaitable<StreamResult<void>> close_write() override { co_return co_await inner_->close_write(); }
  void reset() override { inner_->reset(); }
  asio::any_io_executor get_executor() const override { return inner_->get_executor(); }
  std::shared_ptr<std::map<const std::uint8_t*, std::size_t>> buffers() const { return buffers_; }

 private:
  StreamPtr inner_;
  std::shared_ptr<std::map<const std::uint8_t*, std::size_t>> buffers_ =
      std::make_shared<std::map<const std::uint8_t*, std::size_t>>();
};

std::size_t bytes_of(const std::map<const std::uint8_t*, std::size_t>& buffers) {
  std::size_t total = 0;
  for (const auto& [at, size] : buffers) total += size;
  return total;
}

// Lets every ready handler run until `done` holds; false when it never does.
awaitable<bool> settle_until(const std::function<bool()>& done) {
  auto ex = co_await asio::this_coro::executor;
  for (int i = 0; i < 100000; ++i) {
    if (done()) co_return true;
    co_await asio::post(ex, asio::use_awaitable);
  }
  co_return false;
}

// Our side's frames as the raw peer reads them.
awaitable<void> collect_frames(Stream* s, std::vector<RawFrame>* out) {
  while (auto f = co_await read_frame(*s)) out->push_back(std::move(*f));
}

bool answered_ping(const std::vector<RawFrame>& frames, std::uint32_t id) {
  for (const auto& f : frames) {
    if (f.type == kPing && (f.flags & kAck) && f.length == id) return true;
  }
  return false;
}

// Reads the stream to its end in pieces of `piece` bytes, which end inside payloads and span
// several of them.
awaitable<std::vector<std::uint8_t>> read_all(Stream& s, std::size_t piece) {
  std::vector<std::uint8_t> out, buf(piece);
  for (;;) {
    auto n = co_await s.read_some(buf);
    if (!n || *n == 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  co_return out;
}

// Frames of uneven sizes, from one byte to more than half a read-ahead buffer, that carry `data`
// to stream `id`; the last one finishes the stream.
std::vector<RawFrame> frames_for(std::uint32_t id, const std::vector<std::uint8_t>& data, std::size_t first) {
  static constexpr std::size_t kSizes[] = {65536, 100, 3000, 70000, 12345, 1, 40000, 9000};
  std::vector<RawFrame> out;
  std::size_t offset = 0;
  for (std::size_t i = first; offset < data.size(); ++i) {
    const std::size_t n = std::min(kSizes[i % std::size(kSizes)], data.size() - offset);
    RawFrame f{0, kData, 0, id, static_cast<std::uint32_t>(n),
               std::vector<std::uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(offset),
                                         data.begin() + static_cast<std::ptrdiff_t>(offset + n))};
    offset += n;
    if (offset == data.size()) f.flags = kFin;
    out.push_back(std::move(f));
  }
  return out;
}

// The frames of several streams taken in turn, one of each, so every read-ahead buffer holds
// payloads of several streams; each stream is opened first and a ping ends the wire.
std::vector<std::uint8_t> interleaved(const std::map<std::uint32_t, std::vector<std::uint8_t>>& streams,
                                      std::uint32_t ping) {
  std::vector<std::vector<RawFrame>> lists;
  std::vector<std::uint8_t> wire;
  auto put = [&wire](const RawFrame& f) {
    const auto bytes = encode(f);
    wire.insert(wire.end(), bytes.begin(), bytes.end());
  };
  for (const auto& [id, data] : streams) {
    put(frame(kUpdate, kSyn, id, 0));
    lists.push_back(frames_for(id, data, id));
  }
  for (std::size_t i = 0;; ++i) {
    bool any = false;
    for (const auto& l : lists) {
      if (i < l.size()) {
        put(l[i]);
        any = true;
      }
    }
    if (!any) break;
  }
  put(frame(kPing, kSyn, 0, ping));
  return wire;
}

// How the connection hands the session its bytes: in reads too short for any payload to be held
// where it lies, in reads that each fill a little of a read-ahead buffer, or in whole buffers.
struct ReadCase {
  const char* name;
  std::size_t connection_read;
};
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class YamuxBuffered : public ::testing::TestWithParam<ReadCase> {};

// Six streams get a full window each and none is read until all of it arrived. Where each read
// of the connection fills only part of a read-ahead buffer, holding every payload where it lies
// would take more memory than the streams' windows: then later payloads are copied. One stream is
// read in part and reset, two are read whole, and then a new stream brings another window while
// three streams still hold theirs: the buffers read into for it are the ones let go, not those
// still held.
TEST_P(YamuxBuffered, PayloadsAwaitingTheirReaderKeepTheirBytes) {
  const auto& c = GetParam();
  asio::io_context io;
  auto [ours, raw] = pipe_pair(io, c.connection_read);
  auto recording = std::make_unique<RecordingStream>(std::move(ours));
  const auto buffers = recording->buffers();
  auto server = YamuxSession::start(std::move(recording), YamuxRole::Server);
  std::map<std::uint32_t, std::vector<std::uint8_t>> first, second;
  for (std::uint32_t id : {1u, 3u, 5u, 7u, 9u, 11u}) first[id] = noise_bytes(kWindow, 0x9e3779b9u * id);
  second[13] = noise_bytes(kWindow, 0x85ebca6bu);
  const auto first_wire = interleaved(first, 1);
  const auto second_wire = interleaved(second, 2);
  std::vector<RawFrame> answers;
  asio::co_spawn(io, collect_frames(raw.get(), &answers), asio::detached);
  test::run(io, [&]() -> awaitable<void> {
    CO_ASSERT(co_await raw->write(first_wire));
    CO_ASSERT(co_await settle_until([&] { return answered_ping(answers, 1); }));
    // However the payloads came, the read-ahead memory in use stays within the windows of the
    // streams, beyond the first megabyte.
    EXPECT_LE(bytes_of(*buffers), first.size() * kWindow + 1024 * 1024);
    std::map<std::uint32_t, StreamPtr> in;
    for (std::size_t i = 0; i < first.size(); ++i) {
      auto s = co_await server->accept_stream();
      CO_ASSERT(s.has_value());
      in[static_cast<std::uint32_t>(2 * i + 1)] = std::move(*s);
    }
    // A reader that stops inside a payload and resets its stream.
    std::vector<std::uint8_t> part(10000);
    auto n = co_await in[3]->read_some(part);
    CO_ASSERT(n.has_value() && *n == part.size());
    EXPECT_TRUE(std::equal(part.begin(), part.end(), first[3].begin()));
    in[3]->reset();
    EXPECT_EQ(co_await read_all(*in[1], 7001), first[1]);
    EXPECT_EQ(co_await read_all(*in[5], 65536), first[5]);

    CO_ASSERT(co_await raw->write(second_wire));
    CO_ASSERT(co_await settle_until([&] { return answered_ping(answers, 2); }));
    auto thirteen = co_await server->accept_stream();
    CO_ASSERT(thirteen.has_value());
    for (std::uint32_t id : {7u, 9u, 11u}) {
      SCOPED_TRACE(id);
      EXPECT_EQ(co_await read_all(*in[id], 7001), first[id]);
    }
    EXPECT_EQ(co_await read_all(**thirteen, 4096), second[13]);
    server->close();
    raw->reset();
  }());
}

// One full window in a single frame, buffered in as many pieces as the connection's reads cut it
// into, then read in pieces that end inside them: credit falls due when half the window is read,
// for exactly the bytes read by then, and the peer may send that much at once.
TEST_P(YamuxBuffered, CreditFollowsTheBytesReadAcrossPieces) {
  const auto& c = GetParam();
  asio::io_context io;
  auto [ours, raw] = pipe_pair(io, c.connection_read);
  YamuxConfig config;
  config.max_stream_window = kWindow;  // no growth, so the credit is the bytes read
  auto server = YamuxSession::start(std::move(ours), YamuxRole::Server, config);
  const auto data = noise_bytes(2 * kWindow, 0x27d4eb2fu);
  constexpr std::size_t kPiece = 7001;
  // Credit falls due at the first read that takes the bytes read to half the window or more.
  const std::uint32_t due = static_cast<std::uint32_t>((kWindow / 2 + kPiece - 1) / kPiece * kPiece);
  auto wire_of = [&](std::uint16_t flags, std::size_t from, std::size_t n) {
    RawFrame f{0, kData, flags, 1, static_cast<std::uint32_t>(n),
               std::vector<std::uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(from),
                                         data.begin() + static_cast<std::ptrdiff_t>(from + n))};
    auto bytes = encode(f);
    const auto ping = encode(frame(kPing, kSyn, 0, static_cast<std::uint32_t>(from)));
    bytes.insert(bytes.end(), ping.begin(), ping.end());
    return bytes;
  };
  const auto full = wire_of(kSyn, 0, kWindow);
  const auto credited = wire_of(kFin, kWindow, due);
  std::vector<RawFrame> answers;
  asio::co_spawn(io, collect_frames(raw.get(), &answers), asio::detached);
  auto updates = [&answers] {
    std::vector<std::uint32_t> out;
    for (const auto& f : answers) {
      if (f.type == kUpdate && f.id == 1 && f.flags == 0) out.push_back(f.length);
    }
    return out;
  };
  test::run(io, [&]() -> awaitable<void> {
    CO_ASSERT(co_await raw->write(full));
    CO_ASSERT(co_await settle_until([&] { return answered_ping(answers, 0); }));
    auto in = co_await server->accept_stream();
    CO_ASSERT(in.has_value());
    std::vector<std::uint8_t> got, buf(kPiece);
    while (got.size() < kWindow) {
      auto n = co_await (*in)->read_some(std::span(buf).first(std::min(kPiece, kWindow - got.size())));
      CO_ASSERT(n.has_value() && *n > 0);
      got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
    }
    CO_ASSERT(co_await settle_until([&] { return !updates().empty(); }));
    EXPECT_EQ(updates(), std::vector<std::uint32_t>{due});
    // The peer spends exactly that credit in one frame, which the session must take.
    CO_ASSERT(co_await raw->write(credited));
    CO_ASSERT(co_await settle_until([&] { return answered_ping(answers, kWindow); }));
    auto rest = co_await read_all(**in, kPiece);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got.size(), kWindow + due);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
    EXPECT_FALSE(server->failure().has_value());
    server->close();
    raw->reset();
  }());
}

INSTANTIATE_TEST_SUITE_P(Reads, YamuxBuffered,
                         ::testing::Values(ReadCase{"ShortReads", 3000}, ReadCase{"PartialBuffers", 50000},
                                           ReadCase{"WholeBuffers", 1024 * 1024}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace yamux_buffered_test
}  // namespace libp2p
