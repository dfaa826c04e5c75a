#pragma once

// Helpers for running coroutine tests on a private io_context over loopback.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "libp2p/multiaddr.h"
#include "libp2p/tcp.h"

// ASSERT_* cannot be used inside coroutines: this records the failure and leaves the coroutine.
#define CO_ASSERT(cond)                              \
  do {                                               \
    if (!(cond)) {                                   \
      ADD_FAILURE() << "assertion failed: " #cond;   \
      co_return;                                     \
    }                                                \
  } while (0)

namespace libp2p::test {

// Runs `task` to completion on `io` and returns its value; fails the test if it does not finish
// within `limit` (a bound against hangs, not a delay).
template <class T>
T run(boost::asio::io_context& io, boost::asio::awaitable<T> task,
      std::chrono::seconds limit = std::chrono::seconds(30)) {
  std::optional<T> out;
  std::exception_ptr error;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    error = e;
    if (!e) out.emplace(std::move(value));
    io.stop();
  });
  io.restart();
  io.run_for(limit);
  io.restart();
  // Let pending cleanup (closing sockets, session loops) settle.
  io.poll();
  if (error) std::rethrow_exception(error);
  if (!out) throw std::runtime_error("test task did not finish in time");
  return std::move(*out);
}

inline void run(boost::asio::io_context& io, boost::asio::awaitable<void> task,
                std::chrono::seconds limit = std::chrono::seconds(30)) {
  bool done = false;
  std::exception_ptr error;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) {
    error = e;
    done = true;
    io.stop();
  });
  io.restart();
  io.run_for(limit);
  io.restart();
  io.poll();
  if (error) std::rethrow_exception(error);
  if (!done) throw std::runtime_error("test task did not finish in time");
}

inline Multiaddr loopback_any_port() { return *Multiaddr::from_string("/ip4/127.0.0.1/tcp/0"); }

// A connected pair of loopback TCP streams: first the dialled side, second the accepted side.
inline boost::asio::awaitable<std::pair<std::unique_ptr<TcpStream>, std::unique_ptr<TcpStream>>> tcp_pair() {
  auto ex = co_await boost::asio::this_coro::executor;
  auto listener = TcpListener::listen(ex, loopback_any_port());
  if (!listener) throw std::runtime_error(listener.error().to_string());
  auto dialled = co_await tcp_dial(ex, (*listener)->local_address());
  if (!dialled) throw std::runtime_error(dialled.error().to_string());
  auto accepted = co_await (*listener)->accept();
  if (!accepted) throw std::runtime_error(accepted.error().to_string());
  co_return std::make_pair(std::move(*dialled), std::move(*accepted));
}

// Bytes that never repeat with a short period, different for each seed, so bytes overwritten by a
// later read, a buffer handed out again while still holding data, or bytes delivered to the wrong
// stream show up as a mismatch.
inline std::vector<std::uint8_t> noise_bytes(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> v(n);
  std::uint32_t x = seed;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return v;
}

}  // namespace libp2p::test
