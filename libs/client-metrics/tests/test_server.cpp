/*
 * Serves HTTP on loopback from one background thread that runs an io_context. The accept loop
 * starts a coroutine for each connection, which reads one request, records its target and user
 * agent under the mutex, wakes waiting tests and then answers as the mode says. Tests read the
 * records from their own thread through locked copies. Destruction stops the context and joins the
 * thread.
 */
#include "test_server.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

namespace client_metrics::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using asio::ip::tcp;

struct TestServer::Impl {
  // Port 0 lets the system choose, and the choice is read back from the acceptor. The acceptor
  // already listens when the constructor ends, so a client may connect before the thread runs.
  Impl(Mode m, unsigned s, std::string b)
      : mode(m),
        status(s),
        body(std::move(b)),
        acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        port(acceptor.local_endpoint().port()) {}

  asio::awaitable<void> serve(tcp::socket socket) {
    boost::system::error_code ec;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    co_await http::async_read(socket, buffer, request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    {
      // The lock covers just the records and is released before the wake-up and before the
      // coroutine suspends.
      std::lock_guard lock(mutex);
      targets.emplace_back(request.target());
      user_agents.emplace_back(request[http::field::user_agent]);
    }
    changed.notify_all();
    switch (mode) {
      case Mode::Never: {
        // Keeps the socket open without an answer. Returning instead would close it, and the
        // client would see the end of the connection rather than silence.
        asio::steady_timer forever(io, asio::steady_timer::time_point::max());
        co_await forever.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        co_return;
      }
      case Mode::Raw: {
        co_await asio::async_write(socket, asio::buffer(body), asio::redirect_error(asio::use_awaitable, ec));
        break;
      }
      case Mode::Answer: {
        http::response<http::string_body> response;
        response.version(11);
        response.result(status);
        response.set(http::field::connection, "close");
        response.body() = body;
        // Sets the length headers from the body, so it has to come after the body is assigned.
        response.prepare_payload();
        co_await http::async_write(socket, response, asio::redirect_error(asio::use_awaitable, ec));
        break;
      }
    }
    // Tells the client that no more bytes follow; a raw answer without a length ends here.
    socket.shutdown(tcp::socket::shutdown_send, ec);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      {
        std::lock_guard lock(mutex);
        // Counts connections, including those whose bytes never form a request and so add no
        // target.
        ++accepted;
      }
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

  Mode mode;
  unsigned status;
  std::string body;
  // The order of these members matters: the acceptor is built on io, and port is read from the
  // acceptor.
  asio::io_context io;
  tcp::acceptor acceptor;
  std::uint16_t port;
  std::thread thread;
  // Guards targets, user_agents and accepted, which the server thread writes and the tests read.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<std::string> targets;
  std::vector<std::string> user_agents;
  std::size_t accepted = 0;
};

TestServer::TestServer(Mode mode, unsigned status, std::string body)
    : impl_(std::make_shared<Impl>(mode, status, std::move(body))) {
  // Queued before the thread starts, because run() returns at once when there is no work.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

TestServer::~TestServer() {
  // The accept loop never finishes by itself, so without the stop the join would wait forever.
  impl_->io.stop();
  impl_->thread.join();
}

std::unique_ptr<TestServer> TestServer::answering(unsigned status, std::string body) {
  return std::unique_ptr<TestServer>(new TestServer(Mode::Answer, status, std::move(body)));
}
std::unique_ptr<TestServer> TestServer::silent() { return std::unique_ptr<TestServer>(new TestServer(Mode::Never, 0, {})); }
std::unique_ptr<TestServer> TestServer::raw(std::string bytes) {
  return std::unique_ptr<TestServer>(new TestServer(Mode::Raw, 0, std::move(bytes)));
}
std::unique_ptr<TestServer> TestServer::garbage() { return raw("\x01\x02 not a status line at all\r\n\r\n"); }

std::uint16_t TestServer::port() const { return impl_->port; }

std::string TestServer::url() const { return fmt::format("http://127.0.0.1:{}/ppms.php", port()); }

std::vector<std::string> TestServer::targets() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->targets;
}

std::vector<std::string> TestServer::user_agents() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->user_agents;
}

std::size_t TestServer::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

bool TestServer::wait_for_targets(std::size_t n, std::chrono::milliseconds bound) const {
  std::unique_lock lock(impl_->mutex);
  // The condition is tested before waiting, so requests that came earlier count; n is the total
  // since the start.
  return impl_->changed.wait_for(lock, bound, [&] { return impl_->targets.size() >= n; });
}

std::uint16_t closed_port() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  // Read before the close, since a closed acceptor has no local endpoint.
  auto port = acceptor.local_endpoint().port();
  acceptor.close();
  return port;
}

}  // namespace client_metrics::test
