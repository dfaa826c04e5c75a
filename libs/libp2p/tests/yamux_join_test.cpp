// A Yamux session's own tasks end with the session, and once they are joined nothing of the
// session holds its connection: a dropped stream or a sleeping keep-alive leaves no cycle behind.

#include <array>
#include <functional>
#include <memory>
#include <ostream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "io_test_support.h"
#include "libp2p/yamux.h"
#include "memory_pipe.h"
#include "platform/clock.h"

namespace libp2p {
namespace yamux_join_test {

namespace asio = boost::asio;
using asio::awaitable;
using namespace std::chrono_literals;
using namespace libp2p::test;

// Passes everything to the stream beneath and records when it is let go.
class WatchedStream final : public Stream {
 public:
  WatchedStream(StreamPtr inner, std::shared_ptr<bool> released)
      : inner_(std::move(inner)), released_(std::move(released)) {}
  ~WatchedStream() override { *released_ = true; }
  awaitable<StreamResult<std::size_t>> read_some(std::span<std::uint8_t> buffer) override {
    return inner_->read_some(buffer);
  }
  awaitable<StreamResult<void>> write(std::span<const std::uint8_t> data) override { return inner_->write(data); }
  awaitable<StreamResult<void>> close_write() override { return inner_->close_write(); }
  void reset() override { inner_->reset(); }
  asio::any_io_executor get_executor() const override { return inner_->get_executor(); }

 private:
  StreamPtr inner_;
  std::shared_ptr<bool> released_;
};

awaitable<bool> settle_until(const std::function<bool()>& done, int rounds = 10000) {
  auto ex = co_await asio::this_coro::executor;
  for (int i = 0; i < rounds; ++i) {
    if (done()) co_return true;
    co_await asio::post(ex, asio::use_awaitable);
  }
  co_return done();
}

struct Joined {
  bool done = false;
  bool closed = false;
  bool released = false;
};

// Takes the last handle of `session`, joins it and lets it go at once: at that moment no task of
// the session may still hold it.
awaitable<void> join_and_drop(std::shared_ptr<YamuxSession> session, std::shared_ptr<bool> connection_released,
                              std::shared_ptr<Joined> joined) {
  co_await session->join();
  joined->closed = session->is_closed();
  session.reset();
  joined->released = *connection_released;
  joined->done = true;
}

enum class Ending { LocalClose, PeerClose, PeerReset };

struct JoinCase {
  const char* name;
  Ending ending;
  friend void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }
};

class YamuxJoin : public ::testing::TestWithParam<JoinCase> {};

TEST_P(YamuxJoin, EndsWithTheSessionAndLeavesNothingHoldingTheConnection) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  test::run(io, [&]() -> awaitable<void> {
    auto [a, b] = test::pipe_pair(io, 64 * 1024);
    auto* peer_pipe = b.get();
    auto released = std::make_shared<bool>(false);
    YamuxConfig config;
    config.clock = clock;  // the keep-alive sleeps on it for the whole test
    auto session = YamuxSession::start(std::make_unique<WatchedStream>(std::move(a), released), YamuxRole::Client,
                                       config);
    YamuxConfig peer_config;
    peer_config.keep_alive_interval = {};  // only our session's tasks sleep on the clock
    auto peer = YamuxSession::start(std::move(b), YamuxRole::Server, peer_config);

    // A stream the peer takes, then one we open and drop with the peer's side still open.
    auto opened = co_await session->open_stream();
    CO_ASSERT(opened.has_value());
    auto accepted = co_await peer->accept_stream();
    CO_ASSERT(accepted.has_value());
    const std::array<std::uint8_t, 3> hello{1, 2, 3};
    auto written = co_await (*opened)->write(hello);
    CO_ASSERT(written.has_value());
    { [[maybe_unused]] auto dropped = std::move(*opened); }

    auto joined = std::make_shared<Joined>();
    auto* running = session.get();  // valid until the join completes
    asio::co_spawn(io, join_and_drop(std::move(session), released, joined), asio::detached);
    (void)co_await settle_until([] { return false; }, 200);
    EXPECT_FALSE(joined->done) << "join completed while the session still runs";
    EXPECT_FALSE(*released);
    EXPECT_GE(clock->sleepers(), 1u);  // the keep-alive

    switch (GetParam().ending) {
      case Ending::LocalClose: running->close(); break;
      case Ending::PeerClose: peer->close(); break;
      case Ending::PeerReset: peer_pipe->reset(); break;
    }
    CO_ASSERT(co_await settle_until([&] { return joined->done; }));
    EXPECT_TRUE(joined->closed);
    EXPECT_TRUE(joined->released) << "a task of the session still held it when the join completed";
    EXPECT_EQ(clock->sleepers(), 0u);
    { [[maybe_unused]] auto done = std::move(*accepted); }
    peer->close();
    co_await peer->join();
  }());
}

INSTANTIATE_TEST_SUITE_P(Endings, YamuxJoin,
                         ::testing::Values(JoinCase{"LocalClose", Ending::LocalClose},
                                           JoinCase{"PeerClose", Ending::PeerClose},
                                           JoinCase{"PeerReset", Ending::PeerReset}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace yamux_join_test
}  // namespace libp2p
