// The usage-tracking client's reading of an HTTP answer, fed what a server sends. The first byte
// sets how many bytes each read hands out. An answer that reads has a status of three digits, and a
// body only for a status outside 2xx, never longer than what was sent nor than the read bound.

#include <algorithm>
#include <string>
#include <vector>

#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>

#include "fuzz_support.h"
#include "http_client.h"
#include "http_transport.h"

namespace tavrix_fuzz {
namespace {

class MemoryTransport final : public client_metrics::Transport {
 public:
  MemoryTransport(std::span<const std::uint8_t> input, std::size_t chunk) : input_(input), chunk_(chunk) {}
  platform::Awaitable<platform::Result<void>> open(std::string, std::string) override {
    co_return platform::Result<void>{};
  }
  platform::Awaitable<std::pair<boost::system::error_code, std::size_t>> read_some(std::span<char> buffer) override {
    if (input_.empty()) co_return std::pair{boost::system::error_code(boost::asio::error::eof), std::size_t{0}};
    const std::size_t n = std::min({buffer.size(), chunk_, input_.size()});
    std::copy_n(input_.begin(), n, reinterpret_cast<std::uint8_t*>(buffer.data()));
    input_ = input_.subspan(n);
    co_return std::pair{boost::system::error_code{}, n};
  }
  platform::Awaitable<boost::system::error_code> write_all(std::string_view) override {
    co_return boost::system::error_code{};
  }
  void close() override {}

 private:
  std::span<const std::uint8_t> input_;
  std::size_t chunk_;
};

Bytes answer(std::uint8_t chunk, std::string_view text) { return prefixed(chunk, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())); }

}  // namespace

void fuzz_one(std::span<const std::uint8_t> input) {
  const auto [selector, rest] = select(input);
  const std::size_t chunk = selector % 64 + 1;
  boost::asio::io_context io;
  std::optional<platform::Result<client_metrics::HttpAnswer>> out;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        MemoryTransport transport(rest, chunk);
        out.emplace(co_await client_metrics::detail::read_answer(transport));
      },
      boost::asio::detached);
  io.run();
  // Every read completes at once: the answer is read to its end.
  FUZZ_CHECK(out.has_value());
  const auto& result = *out;
  if (!result) return;
  FUZZ_CHECK(result->status <= 999);
  FUZZ_CHECK(result->body.size() <= rest.size());
  FUZZ_CHECK(result->body.size() <= client_metrics::HttpClient::kMaxBodyRead);
  if (result->status >= 200 && result->status <= 299) FUZZ_CHECK(result->body.empty());
}

std::vector<Bytes> fuzz_seeds() {
  return {
      answer(63, "HTTP/1.1 204 No Content\r\nServer: x\r\n\r\n"),
      answer(5, "HTTP/1.1 400 Bad Request\r\nContent-Length: 11\r\n\r\nbad request"),
      answer(17, "HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n"),
      answer(63, "HTTP/1.0 403 Forbidden\r\n\r\nuntil the end"),
  };
}

}  // namespace tavrix_fuzz
