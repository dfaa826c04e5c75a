// A Yamux session in the listener's role, fed the frames of a dialing peer, or in the dialer's role
// (the client's side of every connection), fed the frames of a listening one. The first byte sets
// how many bytes each read hands out, the second our role, whether we open a stream of our own and
// whether we answer on the streams the peer opens. Whatever the peer sends, every frame we write must be well
// formed: version 0, a known type, a data frame's body as long as its header says.

#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "fuzz_support.h"
#include "libp2p/yamux.h"
#include "memory_stream.h"

namespace tavrix_fuzz {
namespace {

namespace asio = boost::asio;

// Lets the session own the connection while the target still reads what was written to it.
class SharedStream final : public libp2p::Stream {
 public:
  explicit SharedStream(std::shared_ptr<MemoryStream> inner) : inner_(std::move(inner)) {}
  asio::awaitable<libp2p::StreamResult<std::size_t>> read_some(std::span<std::uint8_t> buffer) override {
    return inner_->read_some(buffer);
  }
  asio::awaitable<libp2p::StreamResult<void>> write(std::span<const std::uint8_t> data) override {
    return inner_->write(data);
  }
  asio::awaitable<libp2p::StreamResult<void>> close_write() override { return inner_->close_write(); }
  void reset() override { inner_->reset(); }
  asio::any_io_executor get_executor() const override { return inner_->get_executor(); }

 private:
  std::shared_ptr<MemoryStream> inner_;
};

enum Flags : std::uint8_t { kOpenOwn = 1, kAnswer = 2, kDialer = 4 };

// Reads a stream to its end; answers once first when asked to.
asio::awaitable<void> serve(libp2p::StreamPtr stream, bool answer) {
  std::vector<std::uint8_t> buffer(4096);
  if (answer) {
    const std::vector<std::uint8_t> reply(3000, 0x5A);
    if (!co_await stream->write(reply)) co_return;
  }
  while (true) {
    auto n = co_await stream->read_some(buffer);
    if (!n || *n == 0) break;
  }
  if (answer) (void)co_await stream->close_write();
}

asio::awaitable<bool> run_session(std::shared_ptr<MemoryStream> connection, std::uint8_t flags) {
  libp2p::YamuxConfig config;
  config.keep_alive_interval = {};
  // Small limits so that the fuzzer reaches them.
  config.max_streams = 8;
  config.accept_backlog = 4;
  config.max_pending_control_frames = 64;
  const auto role = (flags & kDialer) != 0 ? libp2p::YamuxRole::Client : libp2p::YamuxRole::Server;
  auto session = libp2p::YamuxSession::start(std::make_unique<SharedStream>(connection), role, config);
  const auto ex = connection->get_executor();
  if (flags & kOpenOwn) {
    if (auto own = co_await session->open_stream()) asio::co_spawn(ex, serve(std::move(*own), true), asio::detached);
  }
  while (true) {
    auto inbound = co_await session->accept_stream();
    if (!inbound) break;
    asio::co_spawn(ex, serve(std::move(*inbound), (flags & kAnswer) != 0), asio::detached);
  }
  session->close();
  co_return true;
}

std::uint32_t be32(std::span<const std::uint8_t> b) {
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

void check_written(std::span<const std::uint8_t> out) {
  while (!out.empty()) {
    FUZZ_CHECK(out.size() >= 12);
    FUZZ_CHECK(out[0] == 0);
    FUZZ_CHECK(out[1] <= 3);
    const std::uint32_t length = be32(out.subspan(8));
    std::size_t body = 0;
    if (out[1] == 0) {
      FUZZ_CHECK(length <= out.size() - 12);
      body = length;
    }
    out = out.subspan(12 + body);
  }
}

struct Frame {
  std::uint8_t type;
  std::uint16_t flags;
  std::uint32_t id;
  std::uint32_t length;
  std::size_t body = 0;  // data frames: bytes of body that follow
};

enum : std::uint8_t { kData = 0, kUpdate = 1, kPing = 2, kGoAway = 3 };
enum : std::uint16_t { kSyn = 1, kAck = 2, kFin = 4, kRst = 8 };

Bytes frames(std::uint8_t chunk, std::uint8_t flags, std::initializer_list<Frame> list) {
  Bytes out{chunk, flags};
  for (const auto& f : list) {
    const std::uint8_t header[12] = {0,
                                     f.type,
                                     static_cast<std::uint8_t>(f.flags >> 8),
                                     static_cast<std::uint8_t>(f.flags),
                                     static_cast<std::uint8_t>(f.id >> 24),
                                     static_cast<std::uint8_t>(f.id >> 16),
                                     static_cast<std::uint8_t>(f.id >> 8),
                                     static_cast<std::uint8_t>(f.id),
                                     static_cast<std::uint8_t>(f.length >> 24),
                                     static_cast<std::uint8_t>(f.length >> 16),
                                     static_cast<std::uint8_t>(f.length >> 8),
                                     static_cast<std::uint8_t>(f.length)};
    out.insert(out.end(), std::begin(header), std::end(header));
    out.insert(out.end(), f.body, static_cast<std::uint8_t>('a' + f.id % 26));
  }
  return out;
}

}  // namespace

void fuzz_one(std::span<const std::uint8_t> input) {
  if (input.size() < 2) return;
  const std::size_t chunk = input[0] % 64 + 1;
  const std::uint8_t flags = input[1];
  asio::io_context io;
  auto connection = std::make_shared<MemoryStream>(io.get_executor(), input.subspan(2), chunk);
  bool done = false;
  asio::co_spawn(io, run_session(connection, flags), [&](std::exception_ptr e, bool) { done = !e; });
  io.run();
  FUZZ_CHECK(done);
  check_written(connection->written());
}

std::vector<Bytes> fuzz_seeds() {
  constexpr std::uint32_t kWindow = libp2p::kYamuxInitialWindow;
  return {
      // A stream opened with data, written to and closed; a ping; a go away.
      frames(11, kAnswer, {{kData, kSyn, 1, 5, 5}, {kUpdate, 0, 1, 4096}, {kPing, kSyn, 0, 77},
                           {kData, kFin, 1, 3, 3}, {kGoAway, 0, 0, 0}}),
      // Our own stream acknowledged, fed, granted more window and reset; a stream opened by a
      // window update.
      frames(64, kOpenOwn | kAnswer, {{kUpdate, kAck, 2, 0}, {kData, 0, 2, 10, 10}, {kUpdate, 0, 2, kWindow},
                                      {kData, kRst, 2, 0}, {kUpdate, kSyn, 3, 1000}, {kData, kFin, 3, 0}}),
      // Several streams at once, one filled to its window.
      frames(63, 0, {{kData, kSyn, 1, 1000, 1000}, {kData, kSyn, 3, 2, 2}, {kData, kSyn, 5, 0},
                     {kData, 0, 1, 4000, 4000}, {kData, kFin | kRst, 3, 0}, {kPing, kAck, 0, 1}}),
      // Protocol errors: a stream id of our parity, a frame of an unknown type.
      frames(7, kAnswer, {{kData, kSyn, 2, 1, 1}}),
      frames(7, 0, {{kData, kSyn, 1, 0}, {9, 0, 1, 0}}),
      // As the dialer: the listener opens even streams and acknowledges our odd one.
      frames(11, kDialer | kAnswer, {{kData, kSyn, 2, 5, 5}, {kUpdate, 0, 2, 4096}, {kPing, kSyn, 0, 9},
                                     {kData, kFin, 2, 3, 3}, {kGoAway, 0, 0, 0}}),
      frames(64, kDialer | kOpenOwn | kAnswer, {{kUpdate, kAck, 1, 0}, {kData, 0, 1, 10, 10},
                                                {kUpdate, 0, 1, kWindow}, {kData, kFin, 1, 0}}),
      frames(7, kDialer, {{kData, kSyn, 1, 1, 1}}),
  };
}

}  // namespace tavrix_fuzz
