/*
 * Runs the protocol negotiation over connected stream pairs, with select_protocol as the dialer
 * and accept_protocol as the listener. First both sides run against each other. Then one side is
 * replaced by prepared bytes, so that the tests control exactly what the other one reads:
 * pipelined data, malformed messages or a confirmation that was not asked for. Most of these bytes
 * are built with encode_message, whose own output is checked first against literal values.
 */
#include "libp2p/multistream.h"

#include <array>
#include <string>
#include <ostream>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include "io_test_support.h"

namespace libp2p {
namespace multistream_test {

namespace asio = boost::asio;
using asio::awaitable;
using namespace asio::experimental::awaitable_operators;
using multistream::MultistreamError;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Multistream, EncodesLengthPrefixAndNewline) {
  // The length counts the newline as well, so the two letters of "na" give 3.
  EXPECT_EQ(multistream::encode_message("na"), (std::vector<std::uint8_t>{0x03, 'n', 'a', '\n'}));
  auto long_text = std::string(200, 'x');
  auto encoded = multistream::encode_message(long_text);
  // 201 = 0xc9 -> varint c9 01
  ASSERT_GE(encoded.size(), 3u);
  EXPECT_EQ(encoded[0], 0xc9);
  EXPECT_EQ(encoded[1], 0x01);
  // Two length bytes, then the 200 characters and the newline.
  EXPECT_EQ(encoded.size(), 2 + 201u);
}

// The name becomes part of the test's name, so it must be unique in its suite and hold only
// letters, digits and underscores. The dialer's proposals are listed in the order of preference.
struct NegotiationCase {
  const char* name;
  std::vector<std::string> proposed;
  std::vector<std::string> supported;
  std::optional<std::string> agreed;  // empty: no protocol in common
};
// Test names and failure messages show the case by its name, not by its bytes.
void PrintTo(const NegotiationCase& c, std::ostream* os) { *os << c.name; }

class NegotiationTest : public ::testing::TestWithParam<NegotiationCase> {};

TEST_P(NegotiationTest, DialerAndListenerAgree) {
  const auto& c = GetParam();
  asio::io_context io;
  // The lambda is a temporary that lives until test::run returns, and the coroutine reaches its
  // captures through it, so the coroutine must be finished by then.
  test::run(io, [&]() -> awaitable<void> {
    auto [a, b] = co_await test::tcp_pair();
    // A dialer that finds nothing in common closes its side, which ends the listener's wait.
    auto dial = [&]() -> awaitable<multistream::MultistreamResult<std::string>> {
      auto r = co_await multistream::select_protocol(*a, c.proposed);
      if (!r) co_await a->close_write();
      co_return r;
    };
    // Both sides must run at the same time, since each waits for the other's messages. A failed
    // negotiation is an ordinary result and not an exception, so && does not cancel the other
    // side; without the close in dial the listener would go on waiting.
    auto [dialer, listener] = co_await (dial() && multistream::accept_protocol(*b, c.supported));
    if (c.agreed) {
      EXPECT_EQ(dialer.value(), *c.agreed);
      EXPECT_EQ(listener.value(), *c.agreed);
    } else {
      // gtest's own ASSERT macros contain a plain return, which a coroutine may not have, hence
      // CO_ASSERT here.
      CO_ASSERT(!dialer.has_value());
      EXPECT_EQ(dialer.error(), MultistreamError::NoCommonProtocol);
      EXPECT_EQ(listener.error(), MultistreamError::UnexpectedEof);
    }
  }());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NegotiationTest,
    ::testing::Values(NegotiationCase{"first", {"/a/1"}, {"/a/1", "/b/1"}, "/a/1"},
                      NegotiationCase{"fallback_after_na", {"/new/2", "/old/1"}, {"/old/1"}, "/old/1"},
                      NegotiationCase{"none_in_common", {"/x/1", "/y/1"}, {"/z/1"}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The dialer may pipeline its header, its proposal and protocol data in one packet; the data must
// be left in the stream for the protocol that follows.
TEST(Multistream, ListenerLeavesPipelinedDataInTheStream) {
  asio::io_context io;
  test::run(io, [&]() -> awaitable<void> {
    auto [a, b] = co_await test::tcp_pair();
    std::vector<std::uint8_t> packet;
    for (auto m : {multistream::encode_message("/multistream/1.0.0"), multistream::encode_message("/echo/1"),
                   bytes("payload")}) {
      packet.insert(packet.end(), m.begin(), m.end());
    }
    // One write carries all three parts and completes before the listener starts, so a listener
    // that reads ahead could take the payload along with the proposal.
    EXPECT_TRUE(co_await a->write(packet));
    std::vector<std::string> supported{"/echo/1"};
    auto chosen = co_await multistream::accept_protocol(*b, supported);
    EXPECT_EQ(chosen.value(), "/echo/1");
    std::array<std::uint8_t, 7> rest{};
    EXPECT_TRUE(co_await read_exact(*b, rest));
    EXPECT_EQ(std::string(rest.begin(), rest.end()), "payload");
    // And the listener's confirmation reached the dialer.
    std::vector<std::string> proposed{"/echo/1"};
    auto header_and_ack = multistream::encode_message("/multistream/1.0.0");
    auto ack = multistream::encode_message("/echo/1");
    // The size is taken while header_and_ack still holds only the header: 20 + 9 = 29 bytes. If
    // the ack were appended first, it would count twice, and read_exact would wait for 9 bytes
    // that are not sent.
    std::vector<std::uint8_t> got(header_and_ack.size() + ack.size());
    EXPECT_TRUE(co_await read_exact(*a, got));
    header_and_ack.insert(header_and_ack.end(), ack.begin(), ack.end());
    EXPECT_EQ(got, header_and_ack);
  }());
}

// The input is everything the peer sends before it closes its side, written raw so that it can
// break the framing.
struct BadInputCase {
  const char* name;
  std::vector<std::uint8_t> input;
  MultistreamError expected;
};
// Test names and failure messages show the case by its name, not by its bytes.
void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.name; }

class BadInputTest : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(BadInputTest, ListenerRefuses) {
  const auto& c = GetParam();
  asio::io_context io;
  test::run(io, [&]() -> awaitable<void> {
    auto [a, b] = co_await test::tcp_pair();
    EXPECT_TRUE(co_await a->write(c.input));
    // The end of the stream lets a listener that still wants bytes fail with UnexpectedEof instead
    // of waiting for ever.
    EXPECT_TRUE(co_await a->close_write());
    std::vector<std::string> supported{"/echo/1"};
    auto chosen = co_await multistream::accept_protocol(*b, supported);
    CO_ASSERT(!chosen.has_value());
    EXPECT_EQ(chosen.error(), c.expected);
  }());
}

// Joins encoded messages and raw bytes into one input, in the order given.
std::vector<std::uint8_t> cat(std::vector<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The length ff 7f is 127 + 127 * 128 = 16383, which is over the limit. In endless_varint all four
// bytes announce another one, and the listener must give up on the length itself rather than
// report the end of the stream. closed_midway promises 0x10 = 16 bytes and sends 6. In the last
// case the header is good and only the proposal's length, 8 written as 88 00, is not minimal, so
// the check must hold after the first message too.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadInputTest,
    ::testing::Values(
        BadInputCase{"wrong_header", multistream::encode_message("/multistream/2.0.0"), MultistreamError::UnknownHeader},
        BadInputCase{"too_long", {0xff, 0x7f}, MultistreamError::MessageTooLong},
        BadInputCase{"endless_varint", {0xff, 0xff, 0xff, 0xff}, MultistreamError::MessageTooLong},
        BadInputCase{"missing_newline", cat({{0x03}, bytes("abc")}), MultistreamError::Malformed},
        BadInputCase{"empty_message", {0x00}, MultistreamError::Malformed},
        BadInputCase{"closed_midway", cat({{0x10}, bytes("/multi")}), MultistreamError::UnexpectedEof},
        // The header's length 19 written in two and three bytes instead of one.
        BadInputCase{"non_minimal_length", cat({{0x93, 0x00}, bytes("/multistream/1.0.0\n")}),
                     MultistreamError::Malformed},
        BadInputCase{"non_minimal_length_three_bytes", cat({{0x93, 0x80, 0x00}, bytes("/multistream/1.0.0\n")}),
                     MultistreamError::Malformed},
        BadInputCase{"non_minimal_proposal_length",
                     cat({multistream::encode_message("/multistream/1.0.0"), {0x88, 0x00}, bytes("/echo/1\n")}),
                     MultistreamError::Malformed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Multistream, DialerRejectsConfirmationOfAnotherProtocol) {
  asio::io_context io;
  test::run(io, [&]() -> awaitable<void> {
    auto [a, b] = co_await test::tcp_pair();
    auto reply = cat({multistream::encode_message("/multistream/1.0.0"), multistream::encode_message("/other/1")});
    // The whole reply is sent before the dialer starts, without looking at its proposal. The
    // header is the right one, so the refusal can only come from the protocol name that follows
    // it.
    EXPECT_TRUE(co_await b->write(reply));
    std::vector<std::string> proposed{"/echo/1"};
    auto chosen = co_await multistream::select_protocol(*a, proposed);
    CO_ASSERT(!chosen.has_value());
    EXPECT_EQ(chosen.error(), MultistreamError::UnexpectedReply);
  }());
}

}  // namespace multistream_test
}  // namespace libp2p
