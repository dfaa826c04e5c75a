#pragma once

// An in-memory duplex byte stream with a bounded buffer in each direction, so a test can play a
// peer that stops reading (our writes then wait, as on a full socket) without a kernel buffer of
// unknown size in between. Both ends must run on one single-threaded io_context.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>
#include <memory>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "libp2p/stream.h"

namespace libp2p::test {

class PipeEnd;

struct PipeDirection {
  explicit PipeDirection(const boost::asio::any_io_executor& ex, std::size_t capacity)
      : capacity(capacity), readable(ex, boost::asio::steady_timer::time_point::max()),
        writable(ex, boost::asio::steady_timer::time_point::max()) {}
  std::vector<std::uint8_t> bytes;  // unread bytes start at `head`
  std::size_t head = 0;
  [[nodiscard]] std::size_t size() const { return bytes.size() - head; }
  std::size_t capacity;
  std::size_t total_written = 0;
  bool finished = false;  // the writer closed its side
  bool reset = false;
  boost::asio::steady_timer readable;
  boost::asio::steady_timer writable;
};

inline boost::asio::awaitable<void> park(boost::asio::steady_timer& t) {
  boost::system::error_code ec;
  co_await t.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
}

class PipeEnd final : public Stream {
 public:
  PipeEnd(boost::asio::any_io_executor ex, std::shared_ptr<PipeDirection> in, std::shared_ptr<PipeDirection> out)
      : ex_(std::move(ex)), in_(std::move(in)), out_(std::move(out)) {}
  ~PipeEnd() override { reset(); }

  boost::asio::awaitable<StreamResult<std::size_t>> read_some(std::span<std::uint8_t> buffer) override {
    // Like a closed socket, a reset pipe still delivers what was written before it.
    for (;;) {
      if (in_->size() > 0) break;
      if (in_->reset) co_return platform::fail(StreamError::Io);
      if (in_->finished) co_return std::size_t{0};
      co_await park(in_->readable);
    }
    const std::size_t n = std::min(buffer.size(), in_->size());
    std::memcpy(buffer.data(), in_->bytes.data() + in_->head, n);
    in_->head += n;
    // Drop what was read once it is most of the buffer, so the buffer stays near its capacity.
    if (in_->head * 2 >= in_->bytes.size()) {
      in_->bytes.erase(in_->bytes.begin(), in_->bytes.begin() + static_cast<std::ptrdiff_t>(in_->head));
      in_->head = 0;
    }
    in_->writable.cancel();
    co_return n;
  }

  boost::asio::awaitable<StreamResult<void>> write(std::span<const std::uint8_t> data) override {
    std::size_t done = 0;
    while (done < data.size()) {
      if (out_->reset) co_return platform::fail(StreamError::Io);
      if (out_->finished) co_return platform::fail(StreamError::Closed);
      const std::size_t room = out_->capacity - std::min(out_->capacity, out_->size());
      if (room == 0) {
        co_await park(out_->writable);
        continue;
      }
      const std::size_t n = std::min(room, data.size() - done);
      out_->bytes.insert(out_->bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(done),
                         data.begin() + static_cast<std::ptrdiff_t>(done + n));
      out_->total_written += n;
      done += n;
      out_->readable.cancel();
    }
    co_return StreamResult<void>{};
  }

  boost::asio::awaitable<StreamResult<void>> close_write() override {
    out_->finished = true;
    out_->readable.cancel();
    co_return StreamResult<void>{};
  }

  void reset() override {
    for (auto* d : {in_.get(), out_.get()}) {
      d->reset = true;
      d->readable.cancel();
      d->writable.cancel();
    }
  }

  boost::asio::any_io_executor get_executor() const override { return ex_; }

  // Bytes waiting in the buffer towards this end, and whether the pipe was reset.
  [[nodiscard]] std::size_t unread() const { return in_->size(); }
  [[nodiscard]] bool was_reset() const { return in_->reset; }

 private:
  boost::asio::any_io_executor ex_;
  std::shared_ptr<PipeDirection> in_;
  std::shared_ptr<PipeDirection> out_;
};

// Two connected ends; each direction buffers at most `capacity` bytes.
inline std::pair<std::unique_ptr<PipeEnd>, std::unique_ptr<PipeEnd>> pipe_pair(boost::asio::io_context& io,
                                                                               std::size_t capacity) {
  auto ex = io.get_executor();
  auto ab = std::make_shared<PipeDirection>(ex, capacity);
  auto ba = std::make_shared<PipeDirection>(ex, capacity);
  return {std::make_unique<PipeEnd>(ex, ba, ab), std::make_unique<PipeEnd>(ex, ab, ba)};
}

}  // namespace libp2p::test
