#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "io_test_support.h"
#include "libp2p/stream.h"
#include "memory_pipe.h"

namespace libp2p {
namespace read_to_end_test {

namespace asio = boost::asio;

std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((i * 31 + i / 251) % 253);
  return out;
}

struct Case {
  std::string name;
  std::size_t sent;
  std::size_t max_bytes;
  bool too_large;
};
// Test names and failure messages show the case by its name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ReadToEnd : public ::testing::TestWithParam<Case> {};

// The pipe hands out at most 7001 bytes per read, so the result grows over many reads of uneven
// size and across its own growth steps: the first step, the whole of a moderate limit, and
// repeated growth under a limit too large to reserve.
TEST_P(ReadToEnd, ReturnsEveryByteUpToTheLimitAndRefusesOneMore) {
  const Case& c = GetParam();
  asio::io_context io;
  auto [a, b] = test::pipe_pair(io, 7001);
  const auto data = pattern(c.sent);
  asio::co_spawn(io, [](Stream* s, const std::vector<std::uint8_t>* d) -> asio::awaitable<void> {
    co_await s->write(*d);
    co_await s->close_write();
  }(a.get(), &data), asio::detached);
  auto got = test::run(io, read_to_end(*b, c.max_bytes));
  if (c.too_large) {
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), StreamError::TooLarge);
  } else {
    ASSERT_TRUE(got.has_value()) << to_string(got.error());
    EXPECT_EQ(*got, data);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ReadToEnd,
    ::testing::Values(Case{"Empty", 0, 0, false}, Case{"OneByteOverAZeroLimit", 1, 0, true},
                      Case{"ExactlyTheLimit", 65536, 65536, false}, Case{"OneByteOverTheLimit", 65537, 65536, true},
                      Case{"ManyGrowthSteps", 600001, 1 << 20, false},
                      Case{"OverflowAfterGrowth", 300000, 299999, true},
                      Case{"UnboundedLimit", 200000, SIZE_MAX, false},
                      Case{"ExactlyALargeLimit", 1000003, 1000003, false},
                      Case{"GrowsPastItsReserveUnderAnUnboundedLimit", 5000011, SIZE_MAX, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(ReadToEndFailure, AStreamResetBeforeItsEndIsAnError) {
  asio::io_context io;
  auto [a, b] = test::pipe_pair(io, 1024);
  asio::co_spawn(io, [](Stream* s) -> asio::awaitable<void> {
    const auto d = pattern(100);
    co_await s->write(d);
    s->reset();
  }(a.get()), asio::detached);
  auto got = test::run(io, read_to_end(*b, 4096));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), StreamError::Io);
}

}  // namespace read_to_end_test
}  // namespace libp2p
