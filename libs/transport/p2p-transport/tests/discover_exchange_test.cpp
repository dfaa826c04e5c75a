#include <gtest/gtest.h>

#include <any>

#include "discovery_test_support.h"
#include "testing/recording_metrics.h"

namespace p2p_transport::test {
namespace discover_exchange_test {

namespace rr = libp2p::request_response;
using discovery::error::QueryFailure;
using testing::support::ScopedCapture;
using testing::support::ScopedRecordingMetrics;
using DiscoverEvent = DiscoverRequestResponse::Event;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// An inbound request whose response lands in `response`.
DiscoverEvent inbound(const libp2p::PeerId& peer, std::string key,
                      platform::oneshot::Receiver<rr::detail::AnyValue>& response) {
  auto [tx, rx] = platform::oneshot::channel<rr::detail::AnyValue>();
  response = std::move(rx);
  return rr::Request<DiscoverValueRequest, DiscoverValueResponse>{
      peer, 1, 9, DiscoverValueRequest{std::move(key)}, rr::ResponseChannel<DiscoverValueResponse>(std::move(tx))};
}

void park_fetch(P2PTransport& t, rr::RequestId id, std::string key, std::uint64_t retries,
                platform::oneshot::Receiver<QueryAnswer>& answer) {
  t.pending_request_value_discover.try_emplace(
      id, PendingRequest<DiscoveryQuery, QueryAnswer>{DiscoveryQuery{std::move(key)}, make_reply(answer), retries});
}

TEST(DiscoverExchange, ServesRegisteredValuesAndDropsTheChannelForOthers) {
  Harness h;
  ScopedCapture capture(Level::Debug);
  auto fed = FedTransport::make(h, "serve");
  ASSERT_TRUE(fed);
  auto& t = **fed;
  const auto peer = libp2p::PeerId::random();
  t.discovery_store.insert_or_assign("held", std::vector<std::uint8_t>{0, 1, 255, 7});

  platform::oneshot::Receiver<rr::detail::AnyValue> served, dropped;
  ASSERT_TRUE(t.handle_request_response_discover_event(inbound(peer, "held", served)).has_value());
  ASSERT_TRUE(t.handle_request_response_discover_event(inbound(peer, "absent", dropped)).has_value());

  auto value = served.try_recv();
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(std::any_cast<DiscoverValueResponse>(value->value).value, (std::vector<std::uint8_t>{0, 1, 255, 7}));
  // The requester's exchange fails: its channel ends without any response.
  auto nothing = run_on(h.rt, dropped.recv(), "end of the dropped channel");
  ASSERT_TRUE(nothing.has_value());
  EXPECT_FALSE(nothing->has_value());
  EXPECT_TRUE(logged(capture.recorder(), Level::Warn, "Requested value absent not present in discovery store"));
  EXPECT_EQ(count_messages(capture.recorder(), Level::Debug, "About to send discovery response to " + peer.to_base58()),
            2u);
}

TEST(DiscoverExchange, AResponseCompletesItsParkedQueryOnly) {
  Harness h;
  auto fed = FedTransport::make(h, "response");
  ASSERT_TRUE(fed);
  auto& t = **fed;
  const auto peer = libp2p::PeerId::random();
  platform::oneshot::Receiver<QueryAnswer> waiting;
  park_fetch(t, 5, "k", 0, waiting);

  ASSERT_TRUE(t.handle_request_response_discover_event(rr::Response<DiscoverValueResponse>{peer, 6, {bytes("stray")}})
                  .has_value());
  EXPECT_FALSE(waiting.try_recv().has_value());
  EXPECT_EQ(t.pending_request_value_discover.size(), 1u);

  ASSERT_TRUE(
      t.handle_request_response_discover_event(rr::Response<DiscoverValueResponse>{peer, 5, {bytes("value")}}).has_value());
  auto got = waiting.try_recv();
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ(**got, bytes("value"));
  EXPECT_TRUE(t.pending_request_value_discover.empty());
}

// A failed fetch counts as an attempt: the query comes back with r + 1 after r x 600 ms, and the
// last one answers "key not found". Every failure counts one "content_discovery" error.
TEST(DiscoverExchange, AFailedFetchRetriesWithARaisedCount) {
  struct Case {
    std::uint64_t retries;
    std::chrono::milliseconds delay;
  };
  for (const Case c : {Case{0, 0ms}, Case{2, 1200ms}}) {
    SCOPED_TRACE(c.retries);
    Harness h;
    ScopedRecordingMetrics metrics;
    ScopedCapture capture(Level::Warn);
    auto fed = FedTransport::make(h, "fetch-failed");
    ASSERT_TRUE(fed);
    auto& t = **fed;
    const auto baseline = h.clock->sleepers();
    const auto peer = libp2p::PeerId::random();
    platform::oneshot::Receiver<QueryAnswer> waiting;
    park_fetch(t, 11, "k", c.retries, waiting);

    ASSERT_TRUE(
        t.handle_request_response_discover_event(rr::OutboundFailure{peer, 11, rr::OutboundError::Io, "reset"}).has_value());
    EXPECT_TRUE(t.pending_request_value_discover.empty());
    EXPECT_EQ(metrics->counter("p2p_errors_total", {{"type", "content_discovery"}}), 1u);
    EXPECT_TRUE(logged(capture.recorder(), Level::Warn,
                       fmt::format("Received OutboundFailure for RequestResponseDiscover with request_id 11 which was "
                                   "requested to peer: {}, error: {}: reset, retries: {}",
                                   peer, rr::to_string(rr::OutboundError::Io), c.retries)));
    if (c.delay > 0ms) {
      ASSERT_TRUE(h.clock->wait_for_sleepers(baseline + 1));
      h.clock->advance(c.delay - 1ms);
      EXPECT_EQ(h.clock->sleepers(), baseline + 1) << "re-queued before its delay";
      h.clock->advance(1ms);
    }
    std::optional<actask::BoxedEnvelope<P2PTransport>> back;
    ASSERT_TRUE(eventually([&] { return (back = fed->queued()).has_value(); }));
    // Handled again, it finds no cache entry and starts a new lookup with the raised count.
    ASSERT_TRUE(fed->dispatch(std::move(*back)).has_value());
    ASSERT_EQ(t.pending_request_value_kad.size(), 1u);
    EXPECT_EQ(take_back(t.pending_request_value_kad), c.retries + 1);
    EXPECT_TRUE(answered_by_test(waiting));
  }
}

TEST(DiscoverExchange, AFailedFetchAtTheLastAttemptAnswersKeyNotFound) {
  Harness h;
  ScopedRecordingMetrics metrics;
  ScopedCapture capture(Level::Warn);
  auto fed = FedTransport::make(h, "fetch-last");
  ASSERT_TRUE(fed);
  auto& t = **fed;
  platform::oneshot::Receiver<QueryAnswer> waiting;
  park_fetch(t, 3, "gone", 19, waiting);
  ASSERT_TRUE(t.handle_request_response_discover_event(
                   rr::OutboundFailure{libp2p::PeerId::random(), 3, rr::OutboundError::Timeout, ""})
                  .has_value());
  auto got = waiting.try_recv();
  ASSERT_TRUE(got.has_value());
  ASSERT_FALSE(got->has_value());
  EXPECT_EQ(got->error(), QueryFailure::key_not_found());
  EXPECT_TRUE(logged(capture.recorder(), Level::Warn, "All retries failed for queried key: gone"));
  EXPECT_EQ(metrics->counter("p2p_errors_total", {{"type", "content_discovery"}}), 1u);
  EXPECT_FALSE(fed->queued().has_value());
}

TEST(DiscoverExchange, AFailureForNoParkedQueryIsLoggedAndCounted) {
  Harness h;
  ScopedRecordingMetrics metrics;
  ScopedCapture capture(Level::Debug);
  auto fed = FedTransport::make(h, "fetch-unknown");
  ASSERT_TRUE(fed);
  auto& t = **fed;
  const auto peer = libp2p::PeerId::random();
  ASSERT_TRUE(t.handle_request_response_discover_event(rr::OutboundFailure{peer, 42, rr::OutboundError::DialFailure, ""})
                  .has_value());
  EXPECT_TRUE(logged(capture.recorder(), Level::Error,
                     fmt::format("Received OutboundFailure for RequestResponseDiscover with request_id 42 which was "
                                 "requested to peer: {}, error: {}, retries: not retrying because request_id not found "
                                 "in pending_request_value_discover",
                                 peer, rr::to_string(rr::OutboundError::DialFailure))));
  EXPECT_EQ(metrics->counter("p2p_errors_total", {{"type", "content_discovery"}}), 1u);
  EXPECT_FALSE(fed->queued().has_value());

  // Inbound failures and sent responses are only logged.
  ASSERT_TRUE(t.handle_request_response_discover_event(rr::InboundFailure{peer, 1, rr::InboundError::Timeout, ""})
                  .has_value());
  ASSERT_TRUE(t.handle_request_response_discover_event(rr::ResponseSent{peer, 2}).has_value());
  std::size_t unmanaged = 0;
  for (const auto& e : capture->events(Level::Debug)) {
    unmanaged += e.message.starts_with("Unmanaged request/response discover event: ");
  }
  EXPECT_EQ(unmanaged, 2u);
}

}  // namespace discover_exchange_test
}  // namespace p2p_transport::test
