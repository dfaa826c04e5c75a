// Inbound streams of one connection are negotiated side by side, each within its own time limit.

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "echo_support.h"
#include "io_test_support.h"
#include "libp2p/multistream.h"
#include "libp2p/upgrader.h"
#include "platform/clock.h"

namespace libp2p {
namespace inbound_negotiation_test {

using test::echo_through;
using test::EchoServer;
using test::pattern;

namespace asio = boost::asio;
using asio::awaitable;
using namespace std::chrono_literals;

awaitable<void> settle(int rounds = 200) {
  auto ex = co_await asio::this_coro::executor;
  for (int i = 0; i < rounds; ++i) co_await asio::post(ex, asio::use_awaitable);
}

// A stream that never sends its multistream header holds up no other stream, and is reset by the
// listener once the negotiation time-out has passed on the listener's clock.
TEST(InboundNegotiation, SilentStreamBlocksNoOtherAndIsResetAtTheTimeOut) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  EchoServer server;
  UpgraderConfig config;
  config.yamux.clock = clock;
  server.start(io, config);
  test::run(io, [&]() -> awaitable<void> {
    auto c = co_await dial(co_await asio::this_coro::executor, server.address(), Keypair::generate());
    CO_ASSERT(c.has_value());
    auto silent = co_await (*c)->open_stream();
    CO_ASSERT(silent.has_value());
    for (int i = 0; i < 100; ++i) {
      auto data = pattern(100 + static_cast<std::size_t>(i), static_cast<std::uint32_t>(i));
      auto back = co_await echo_through(**c, data);
      CO_ASSERT(back == data);
    }

    // The listener's header reaches the silent stream; then nothing until the time-out.
    std::vector<std::uint8_t> header(multistream::encode_message(multistream::kProtocolId).size());
    EXPECT_TRUE(co_await read_exact(**silent, header));
    auto outcome = std::make_shared<std::optional<StreamResult<std::size_t>>>();
    auto reader = [](Stream* s, std::shared_ptr<std::optional<StreamResult<std::size_t>>> out) -> awaitable<void> {
      std::array<std::uint8_t, 8> buf{};
      out->emplace(co_await s->read_some(buf));
    };
    asio::co_spawn(co_await asio::this_coro::executor, reader(silent->get(), outcome), asio::detached);
    clock->advance(config.timeout - 1ms);
    co_await settle();
    EXPECT_FALSE(outcome->has_value());
    clock->advance(1ms);
    for (int i = 0; i < 10000 && !outcome->has_value(); ++i) co_await settle(1);
    CO_ASSERT(outcome->has_value());
    CO_ASSERT(!(*outcome)->has_value());
    EXPECT_EQ((*outcome)->error(), StreamError::Reset);

    // The connection itself stays up.
    auto data = pattern(1000, 7);
    EXPECT_TRUE(co_await echo_through(**c, data) == data);
    server.stop();
  }(), std::chrono::seconds(20));
}

// Once the connection is closed, accepting fails and the connection says it is closed, so a serve
// loop ends instead of spinning.
TEST(InboundNegotiation, AcceptFailsOnlyOnceTheConnectionIsClosed) {
  asio::io_context io;
  EchoServer server;
  server.start(io);
  test::run(io, [&]() -> awaitable<void> {
    auto c = co_await dial(co_await asio::this_coro::executor, server.address(), Keypair::generate());
    CO_ASSERT(c.has_value());
    EXPECT_FALSE((*c)->is_closed());
    (*c)->close();
    EXPECT_TRUE((*c)->is_closed());
    auto accepted = co_await (*c)->accept_protocol_stream(test::echo_protocols());
    EXPECT_FALSE(accepted.has_value());
    server.stop();
  }(), std::chrono::seconds(20));
}

}  // namespace inbound_negotiation_test
}  // namespace libp2p
