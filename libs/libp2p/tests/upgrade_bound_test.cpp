#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "libp2p/upgrader.h"
#include "platform/clock.h"

namespace libp2p {
namespace upgrade_bound_test {

namespace asio = boost::asio;
using asio::awaitable;
using Gate = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// Records a reset, so a test can tell a closed connection from a leaked one.
class RecordingStream final : public Stream {
 public:
  RecordingStream(asio::any_io_executor ex, std::shared_ptr<std::atomic<bool>> was_reset)
      : ex_(std::move(ex)), was_reset_(std::move(was_reset)) {}
  awaitable<StreamResult<std::size_t>> read_some(std::span<std::uint8_t>) override {
    co_return platform::fail(StreamError::Closed);
  }
  awaitable<StreamResult<void>> write(std::span<const std::uint8_t>) override {
    co_return platform::fail(StreamError::Closed);
  }
  awaitable<StreamResult<void>> close_write() override { co_return platform::fail(StreamError::Closed); }
  void reset() override { *was_reset_ = true; }
  asio::any_io_executor get_executor() const override { return ex_; }

 private:
  asio::any_io_executor ex_;
  std::shared_ptr<std::atomic<bool>> was_reset_;
};

// A dial that drops every cancellation (as one lost between two steps of a layered handshake
// would) and completes only when the test opens its gate.
class DeafTransport final : public Transport {
 public:
  explicit DeafTransport(asio::any_io_executor ex) : gate_(std::make_shared<Gate>(ex, 1)) {}
  bool can_dial(const Multiaddr&) const override { return true; }
  bool can_listen(const Multiaddr&) const override { return false; }
  awaitable<TransportResult<RawConnection>> dial(asio::any_io_executor executor, Multiaddr address) override {
    auto gate = gate_;
    auto reset = was_reset;
    boost::system::error_code ec;
    co_await gate->async_receive(
        asio::bind_cancellation_slot(asio::cancellation_slot(), asio::redirect_error(asio::use_awaitable, ec)));
    co_return RawConnection{std::make_unique<RecordingStream>(executor, reset), address, address};
  }
  TransportResult<std::unique_ptr<Listener>> listen(asio::any_io_executor, const Multiaddr& address) override {
    return platform::fail(TransportError{TransportError::Kind::UnsupportedAddress, address.to_string()});
  }
  void open() { gate_->try_send(boost::system::error_code{}); }

  std::shared_ptr<std::atomic<bool>> was_reset = std::make_shared<std::atomic<bool>>(false);

 private:
  std::shared_ptr<Gate> gate_;
};

// A stream whose writes are taken and whose reads drop every cancellation, waiting for the gate.
class DeafStream final : public Stream {
 public:
  explicit DeafStream(asio::any_io_executor ex) : ex_(ex), gate_(std::make_shared<Gate>(ex, 1)) {}
  awaitable<StreamResult<std::size_t>> read_some(std::span<std::uint8_t>) override {
    auto gate = gate_;
    boost::system::error_code ec;
    co_await gate->async_receive(
        asio::bind_cancellation_slot(asio::cancellation_slot(), asio::redirect_error(asio::use_awaitable, ec)));
    co_return platform::fail(StreamError::Closed);
  }
  awaitable<StreamResult<void>> write(std::span<const std::uint8_t>) override { co_return StreamResult<void>{}; }
  awaitable<StreamResult<void>> close_write() override { co_return StreamResult<void>{}; }
  void reset() override {}
  asio::any_io_executor get_executor() const override { return ex_; }
  std::shared_ptr<Gate> gate() const { return gate_; }

 private:
  asio::any_io_executor ex_;
  std::shared_ptr<Gate> gate_;
};

// The operation must end exactly at the 5 s bound of the virtual clock, with `TimedOut`.
template <class Future>
void expect_timed_out_at_the_bound(platform::VirtualClock& clock, Future& outcome) {
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(std::chrono::milliseconds(4999));
  EXPECT_NE(outcome.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
  clock.advance(std::chrono::milliseconds(1));
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto result = outcome.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, UpgradeError::Kind::TimedOut);
}

TEST(UpgradeBound, UpgradeOverAStreamThatIgnoresCancellationFailsAtTheBound) {
  asio::thread_pool pool(2);
  auto clock = std::make_shared<platform::VirtualClock>();
  auto strand = asio::make_strand(pool.get_executor());
  auto stream = std::make_unique<DeafStream>(strand);
  auto gate = stream->gate();
  struct OpenOnExit {
    std::shared_ptr<Gate> gate;
    ~OpenOnExit() { gate->try_send(boost::system::error_code{}); }
  } open_on_exit{gate};

  UpgraderConfig config;
  config.clock = clock;
  auto address = *Multiaddr::from_string("/ip4/127.0.0.1/tcp/4001");
  auto upgraded = asio::co_spawn(
      pool, upgrade_outbound(RawConnection{std::move(stream), address, address}, Keypair::generate(), {}, config),
      asio::use_future);
  expect_timed_out_at_the_bound(*clock, upgraded);
}

TEST(UpgradeBound, DialThatIgnoresCancellationFailsAtTheBoundAndItsLateConnectionIsClosed) {
  asio::thread_pool pool(2);
  auto clock = std::make_shared<platform::VirtualClock>();
  auto transport = std::make_shared<DeafTransport>(pool.get_executor());
  struct OpenOnExit {
    DeafTransport& t;
    ~OpenOnExit() { t.open(); }  // a failed check must not leave the pool waiting on the dial
  } open_on_exit{*transport};

  UpgraderConfig config;
  config.clock = clock;
  auto target = *Multiaddr::from_string("/ip4/127.0.0.1/tcp/4001");
  auto dialled =
      asio::co_spawn(pool, dial(transport, pool.get_executor(), target, Keypair::generate(), {}, config),
                     asio::use_future);
  expect_timed_out_at_the_bound(*clock, dialled);
  if (HasFatalFailure()) return;

  EXPECT_FALSE(*transport->was_reset);
  transport->open();
  pool.join();
  EXPECT_TRUE(*transport->was_reset);
}

// Accepted connections upgraded on a pool's bare executor, each finishing its transport handshake
// at the very moment its bound runs out: the result and the bound race on two threads, and either
// may win, but every upgrade ends with one of the two outcomes and nothing of the race is left.
TEST(UpgradeBound, AcceptedConnectionsFinishingAtTheBoundOnAPoolEachEndOnce) {
  asio::thread_pool pool(4);
  auto clock = std::make_shared<platform::VirtualClock>();
  UpgraderConfig config;
  config.clock = clock;
  const auto address = *Multiaddr::from_string("/ip4/127.0.0.1/tcp/4001");
  constexpr int kRounds = 20;
  constexpr int kPerRound = 32;
  int timed_out = 0;
  int failed = 0;
  for (int round = 0; round < kRounds; ++round) {
    const auto bound = clock->now() + config.timeout;
    std::vector<std::future<UpgradeResult<std::shared_ptr<Connection>>>> outcomes;
    for (int i = 0; i < kPerRound; ++i) {
      auto finish = [clock, bound, address]() -> awaitable<TransportResult<RawConnection>> {
        co_await clock->sleep_until(bound);
        co_return platform::fail(TransportError{TransportError::Kind::ConnectFailed, "handshake ended"});
      };
      PendingConnection pending{address, address, std::move(finish)};
      outcomes.push_back(
          asio::co_spawn(pool, upgrade_inbound(std::move(pending), Keypair::generate(), config), asio::use_future));
    }
    // Each upgrade sleeps twice until the bound: in its handshake and in the wait for it.
    ASSERT_TRUE(clock->wait_for_sleepers(2 * kPerRound));
    clock->advance(config.timeout);
    for (auto& outcome : outcomes) {
      ASSERT_EQ(outcome.wait_for(std::chrono::seconds(10)), std::future_status::ready);
      auto result = outcome.get();
      ASSERT_FALSE(result.has_value());
      if (result.error().kind == UpgradeError::Kind::TimedOut) {
        ++timed_out;
      } else {
        EXPECT_EQ(result.error().kind, UpgradeError::Kind::Transport) << result.error().to_string();
        ++failed;
      }
    }
  }
  EXPECT_EQ(timed_out + failed, kRounds * kPerRound);
  EXPECT_EQ(clock->sleepers(), 0u);
  pool.join();
}

}  // namespace upgrade_bound_test
}  // namespace libp2p
