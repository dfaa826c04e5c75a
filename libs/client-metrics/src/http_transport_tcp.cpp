/*
 * Carries a request over a plain TCP socket, and provides the resolve-and-connect step that the
 * TLS transport uses as well. Asio errors are redirected into error codes, so callers get them as
 * values and not as exceptions.
 */
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "http_tcp.h"
#include "http_transport.h"

namespace client_metrics {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

// The resolver and socket belong to the caller, which lets its close interrupt either step while
// this coroutine is suspended.
platform::Awaitable<platform::Result<void>> resolve_and_connect(tcp::resolver& resolver, tcp::socket& socket,
                                                                std::string host, std::string port) {
  error_code ec;
  auto endpoints = co_await resolver.async_resolve(host, port, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return platform::fail(platform::Error(fmt::format("error sending request: dns error: {}", ec.message())));
  // Tries the resolved addresses in turn; ec is set only if none of them accepts the connection.
  co_await asio::async_connect(socket, endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return platform::fail(platform::Error(fmt::format("error sending request: connect: {}", ec.message())));
  co_return platform::Result<void>{};
}

namespace {

class TcpTransport final : public Transport {
 public:
  explicit TcpTransport(const platform::Executor& ex) : resolver_(ex), socket_(ex) {}

  platform::Awaitable<platform::Result<void>> open(std::string host, std::string port) override {
    return resolve_and_connect(resolver_, socket_, std::move(host), std::move(port));
  }

  platform::Awaitable<std::pair<error_code, std::size_t>> read_some(std::span<char> buffer) override {
    error_code ec;
    // May return fewer bytes than the buffer holds. Asio reports the peer's orderly close as eof,
    // which the interface asks for.
    auto n = co_await socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                              asio::redirect_error(asio::use_awaitable, ec));
    co_return std::pair{ec, n};
  }

  platform::Awaitable<error_code> write_all(std::string_view data) override {
    error_code ec;
    // async_write repeats until all is sent or an error occurs. The data is not copied, so it must
    // stay valid until this completes.
    co_await asio::async_write(socket_, asio::buffer(data.data(), data.size()),
                               asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
  }

  void close() override {
    // Closing the socket does not touch a name lookup in progress, so the resolver is cancelled
    // separately.
    resolver_.cancel();
    error_code ec;
    // This overload reports into ec instead of throwing; the result does not matter, as the
    // request is being given up.
    socket_.close(ec);
  }

 private:
  tcp::resolver resolver_;
  tcp::socket socket_;
};

}  // namespace

std::unique_ptr<Transport> make_tcp_transport(const platform::Executor& ex) { return std::make_unique<TcpTransport>(ex); }

}  // namespace client_metrics
