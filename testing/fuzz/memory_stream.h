#pragma once

// A peer played from a fuzz input: reads hand out the input in chunks of at most `chunk` bytes
// (so readers meet every split point), then end of stream; writes are kept for inspection. The
// awaitables complete at once; drive them with `run_to_end` on one io_context.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "libp2p/stream.h"

namespace tavrix_fuzz {

class MemoryStream final : public libp2p::Stream {
 public:
  MemoryStream(boost::asio::any_io_executor executor, std::span<const std::uint8_t> input, std::size_t chunk)
      : executor_(std::move(executor)), input_(input), chunk_(std::max<std::size_t>(chunk, 1)) {}

  boost::asio::awaitable<libp2p::StreamResult<std::size_t>> read_some(std::span<std::uint8_t> buffer) override {
    if (reset_) co_return platform::fail(libp2p::StreamError::Closed);
    const std::size_t n = std::min({buffer.size(), chunk_, input_.size()});
    std::copy_n(input_.begin(), n, buffer.begin());
    input_ = input_.subspan(n);
    co_return n;
  }
  boost::asio::awaitable<libp2p::StreamResult<void>> write(std::span<const std::uint8_t> data) override {
    if (reset_ || write_closed_) co_return platform::fail(libp2p::StreamError::Closed);
    written_.insert(written_.end(), data.begin(), data.end());
    co_return libp2p::StreamResult<void>{};
  }
  boost::asio::awaitable<libp2p::StreamResult<void>> close_write() override {
    write_closed_ = true;
    co_return libp2p::StreamResult<void>{};
  }
  void reset() override { reset_ = true; }
  boost::asio::any_io_executor get_executor() const override { return executor_; }

  [[nodiscard]] const std::vector<std::uint8_t>& written() const { return written_; }

 private:
  boost::asio::any_io_executor executor_;
  std::span<const std::uint8_t> input_;
  std::size_t chunk_;
  std::vector<std::uint8_t> written_;
  bool write_closed_ = false;
  bool reset_ = false;
};

// Runs `make(executor)` to completion on a fresh io_context and returns its result.
template <class Make>
auto run_to_end(Make make) {
  boost::asio::io_context io;
  using T = typename decltype(make(io.get_executor()))::value_type;
  std::optional<T> out;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await make(io.get_executor())); },
      boost::asio::detached);
  io.run();
  return std::move(*out);
}

}  // namespace tavrix_fuzz
