/*
 * Serves stream tests from memory, with no socket behind them. Reads copy from a prepared byte
 * vector and move one cursor through it, while writes append to a second vector until the write
 * side is closed. No operation here ever suspends, so run can drive a coroutine that uses the
 * stream on the calling thread and hand back its result.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "libp2p/stream.h"

namespace p2p_transport::test {

// A stream whose remote side wrote `incoming` and then finished (or failed with `read_error`);
// what we write is collected. Counts the bytes handed to the reader.
class MemoryStream : public libp2p::Stream {
 public:
  explicit MemoryStream(boost::asio::io_context& io, std::vector<std::uint8_t> incoming = {})
      : io_(io), incoming_(std::move(incoming)) {}

  boost::asio::awaitable<libp2p::StreamResult<std::size_t>> read_some(std::span<std::uint8_t> buffer) override {
    // The error comes only after the last byte has been delivered. Without one, a read at that
    // point returns 0: with 5 bytes and a buffer of 4, reads give 4, 1 and then 0.
    if (position_ == incoming_.size() && read_error) co_return platform::fail(*read_error);
    const std::size_t n = std::min(buffer.size(), incoming_.size() - position_);
    std::copy_n(incoming_.begin() + static_cast<std::ptrdiff_t>(position_), n, buffer.begin());
    position_ += n;
    co_return n;
  }
  boost::asio::awaitable<libp2p::StreamResult<void>> write(std::span<const std::uint8_t> data) override {
    if (write_closed_) co_return platform::fail(libp2p::StreamError::Closed);
    written_.insert(written_.end(), data.begin(), data.end());
    co_return libp2p::StreamResult<void>{};
  }
  boost::asio::awaitable<libp2p::StreamResult<void>> close_write() override {
    write_closed_ = true;
    co_return libp2p::StreamResult<void>{};
  }
  void reset() override {}
  boost::asio::any_io_executor get_executor() const override { return io_.get_executor(); }

  std::optional<libp2p::StreamError> read_error;  // reported once `incoming` is used up
  [[nodiscard]] std::size_t bytes_read() const { return position_; }
  [[nodiscard]] const std::vector<std::uint8_t>& written() const { return written_; }
  [[nodiscard]] bool write_closed() const { return write_closed_; }

 private:
  boost::asio::io_context& io_;
  std::vector<std::uint8_t> incoming_;
  std::size_t position_ = 0;
  std::vector<std::uint8_t> written_;
  bool write_closed_ = false;
};

// Runs one awaitable to completion on `io` and returns its result.
template <class T>
T run(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
  std::optional<T> result;
  boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> { result.emplace(co_await std::move(task)); },
                        boost::asio::detached);
  // An io_context that has run out of work stays stopped, so a second call on the same one would
  // run nothing without this restart. The task must be able to finish on this context alone,
  // because the result is dereferenced as soon as the loop ends.
  io.restart();
  io.run();
  return std::move(*result);
}

}  // namespace p2p_transport::test
