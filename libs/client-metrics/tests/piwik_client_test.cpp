/*
 * Runs PiwikClient against loopback servers and checks the request that arrives and the result
 * that comes back. Most tests call the fixture's track(), which creates a client, runs one event
 * on the fixture's runtime and unwraps the outcome; the test then compares the server's records or
 * the error text. Wall time is fixed and the runtime has a virtual clock, so the time parameter
 * and the time-out can be checked exactly.
 */
#include "client_metrics/piwik_client.h"

#include <chrono>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/runtime.h"
#include "platform/task.h"
#include "platform/wall_clock.h"
#include "test_server.h"
#include "test_support.h"

namespace client_metrics {
namespace piwik_client_test {

using namespace std::chrono_literals;
using test::TestServer;

constexpr const char* kSite = "0c4e7a1b-2f3d-4e5f-8a9b-0c1d2e3f4a5b";

class PiwikClientTest : public ::testing::Test {
 protected:
  TrackingSettings settings_for(const std::string& endpoint) {
    TrackingSettings settings;
    settings.site_id = kSite;
    settings.endpoint_url = endpoint;
    return settings;
  }

  // Tracks one event and waits (bounded) for the outcome.
  platform::Result<void> track(const TrackingSettings& settings, TrackEvent event) {
    auto client = PiwikClient::create(settings);
    EXPECT_TRUE(client);
    if (!client) return platform::fail(client.error());
    // The lambda captures nothing: client and event are parameters, so they live in the
    // coroutine's frame. A captured value would live in the closure, which is gone once track()
    // returns, even if the coroutine is still suspended after a time-out.
    auto body = [](std::shared_ptr<const PiwikClient> c, TrackEvent e) -> platform::Awaitable<platform::Result<void>> {
      co_return co_await c->track(std::move(e));
    };
    // Three layers come back: an empty optional when the bound passed, a join error when the task
    // failed, and inside them the result of the tracking. The first two fail the test here; the
    // third goes to the caller, which may expect an error.
    auto outcome = test::run_bounded(rt_, body(*client, std::move(event)));
    EXPECT_TRUE(outcome) << "track did not end";
    if (!outcome) return platform::fail(platform::Error("track did not end"));
    EXPECT_TRUE(*outcome) << "track task failed";
    if (!*outcome) return platform::fail(platform::Error("join error"));
    return **outcome;
  }

  // Declared before rt_ because members are initialized in declaration order and rt_ is built with
  // this clock.
  std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  platform::Runtime rt_{2, clock_};
  // 10'250 ms after the epoch is 10.25 s, the r=10.25 expected in the request targets.
  platform::ScopedWallClock wall_{std::make_shared<platform::FixedWallClock>(
      platform::WallClock::TimePoint(std::chrono::milliseconds(10'250)))};
};

TEST_F(PiwikClientTest, EmptyEventSendsSiteRecordFlagAndTime) {
  auto server = TestServer::answering(200);
  auto settings = settings_for(server->url());
  settings.user_agent = "probe/0.1";
  ASSERT_TRUE(track(settings, TrackEvent()));
  EXPECT_EQ(server->targets(), std::vector<std::string>{std::string("/ppms.php?idsite=") + kSite + "&rec=1&r=10.25"});
  EXPECT_EQ(server->user_agents(), std::vector<std::string>{"probe/0.1"});
}

TEST_F(PiwikClientTest, CallerValuesWinAndValuesAreFormEncoded) {
  auto server = TestServer::answering(200);
  // The setters run in another order than the pairs are sent in. The space becomes +, the slash
  // %2F and the colon %3A, while *-._ stay as they are; the empty cid is still sent, as cid=. The
  // caller left out r, so the client adds it.
  auto event = TrackEvent().rec(0).idsite("mine").url("a b/c:d*-._").revenue(2.0).h(-5).cid("");
  ASSERT_TRUE(track(settings_for(server->url()), std::move(event)));
  EXPECT_EQ(server->targets(),
            std::vector<std::string>{"/ppms.php?idsite=mine&rec=0&url=a+b%2Fc%3Ad*-._&r=10.25&h=-5&cid=&revenue=2.0"});
}

struct StatusCase {
  const char* name;
  unsigned status;
  const char* body;
  const char* error;  // null: success
};

// Test lists show the case by its name, not by its bytes, so that its name stays the same.
inline void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }
class PiwikStatus : public PiwikClientTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(PiwikStatus, JudgesTheAnswerByItsStatus) {
  const auto& c = GetParam();
  auto server = TestServer::answering(c.status, c.body);
  auto result = track(settings_for(server->url()), TrackEvent());
  // Exactly one request, for the 500 and the 302 too: a failing status is reported without a
  // retry.
  EXPECT_EQ(server->targets().size(), 1u);
  if (c.error == nullptr) {
    EXPECT_TRUE(result) << result.error().to_string();
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), c.error);
  }
}

// The error text ends in a newline, a space and the body, so an empty body leaves the space at the
// end. 599 has no standard reason phrase and gets a placeholder.
INSTANTIATE_TEST_SUITE_P(
    Cases, PiwikStatus,
    ::testing::Values(StatusCase{"Ok", 200, "ignored", nullptr}, StatusCase{"NoContent", 204, "", nullptr},
                      StatusCase{"Created", 201, "", nullptr},
                      StatusCase{"ServerError", 500, "x", "Failed to track: Status: 500 Internal Server Error Body: \n x"},
                      StatusCase{"EmptyBody", 500, "", "Failed to track: Status: 500 Internal Server Error Body: \n "},
                      StatusCase{"NotFound", 404, "gone", "Failed to track: Status: 404 Not Found Body: \n gone"},
                      StatusCase{"Unknown", 599, "", "Failed to track: Status: 599 <unknown status code> Body: \n "},
                      StatusCase{"Redirect", 302, "", "Failed to track: Status: 302 Found Body: \n "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PiwikClientTest, LargeErrorBodyIsCapped) {
  // 1 << 20 is 1,048,576 bytes, of which the message keeps the first 1024, followed by an
  // ellipsis.
  auto server = TestServer::answering(500, std::string(1 << 20, 'z'));
  auto result = track(settings_for(server->url()), TrackEvent());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(),
            "Failed to track: Status: 500 Internal Server Error Body: \n " + std::string(1024, 'z') + "…");
}

TEST_F(PiwikClientTest, SilentServerGivesTheTimeOutAfterTenSeconds) {
  auto server = TestServer::silent();
  auto client = PiwikClient::create(settings_for(server->url()));
  ASSERT_TRUE(client);
  auto done = std::make_shared<std::promise<platform::Result<void>>>();
  auto outcome = done->get_future();
  auto body = [](std::shared_ptr<const PiwikClient> c,
                 std::shared_ptr<std::promise<platform::Result<void>>> p) -> platform::Awaitable<void> {
    p->set_value(co_await c->track(TrackEvent()));
  };
  auto handle = platform::spawn_on(rt_, body(*client, done));
  ASSERT_TRUE(server->wait_for_targets(1));
  // The clock may move only once the client sleeps. If it advanced earlier, the ten seconds would
  // be counted from a later virtual time and the steps below would not reach the deadline.
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  clock_->advance(9s);
  // The 50 ms are real time, in which a too early end would show. After 9 s of virtual time the
  // request must still be open; one more second makes the 10000 ms of the message.
  EXPECT_EQ(outcome.wait_for(50ms), std::future_status::timeout) << "ended before its time-out";
  clock_->advance(1s);
  ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready);
  auto result = outcome.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "request timed out after 10000 ms");
}

TEST_F(PiwikClientTest, TransportFailuresGiveTheHttpClientsError) {
  auto refused = track(settings_for(fmt::format("http://127.0.0.1:{}/ppms.php", test::closed_port())), TrackEvent());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().to_string().starts_with("error sending request: connect: ")) << refused.error().to_string();

  auto server = TestServer::garbage();
  auto garbage = track(settings_for(server->url()), TrackEvent());
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(garbage.error().to_string().starts_with("error reading response: ")) << garbage.error().to_string();

  // The fixture's track() expects create() to succeed, so the scheme is refused when the event is
  // tracked, not when the client is made.
  auto bad_url = track(settings_for("ftp://127.0.0.1/ppms.php"), TrackEvent());
  ASSERT_FALSE(bad_url);
  EXPECT_EQ(bad_url.error().to_string(), "invalid URL: scheme must be http or https");
}

struct RawCase {
  const char* name;
  std::string answer;
  std::string error;  // empty: success
};

// Test lists show the case by its name, not by its bytes, so that its name stays the same.
inline void PrintTo(const RawCase& c, std::ostream* os) { *os << c.name; }
class PiwikRawAnswer : public PiwikClientTest, public ::testing::WithParamInterface<RawCase> {};

TEST_P(PiwikRawAnswer, ReadsEveryBodyFraming) {
  // The server writes the bytes and then shuts down its sending side, which is what ends the
  // UntilClose body and reveals the answers that stop too soon.
  auto server = TestServer::raw(GetParam().answer);
  auto result = track(settings_for(server->url()), TrackEvent());
  if (GetParam().error.empty()) {
    EXPECT_TRUE(result) << result.error().to_string();
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), GetParam().error);
  }
}

const std::string k500 = "HTTP/1.1 500 Internal Server Error\r\n";
const std::string kFailed500 = "Failed to track: Status: 500 Internal Server Error Body: \n ";

// Chunked joins pieces of 3 and 2 bytes into abcde. CutShort announces 10 bytes and delivers 3. In
// InvalidUtf8 the byte C3 opens a two-byte character that z cannot continue, so C3 becomes the
// replacement character EF BF BD and z stays. A 204 has no body, so the bytes after its header are
// not an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, PiwikRawAnswer,
    ::testing::Values(
        RawCase{"Chunked", k500 + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
                kFailed500 + "abcde"},
        RawCase{"UntilClose", k500 + "\r\nuntil close", kFailed500 + "until close"},
        RawCase{"InvalidUtf8", k500 + "Content-Length: 3\r\n\r\na\xC3z", kFailed500 + "a\xEF\xBF\xBDz"},
        RawCase{"CutShort", k500 + "Content-Length: 10\r\n\r\nabc", "error decoding response body: partial message"},
        RawCase{"HeaderCutShort", "HTTP/1.1 500 Internal", "error reading response: partial message"},
        RawCase{"NoContentWithTrailingBytes", "HTTP/1.1 204 No Content\r\n\r\nleftover", ""},
        RawCase{"HeaderTooLarge", "HTTP/1.1 200 OK\r\nX: " + std::string(64 * 1024, 'h') + "\r\n\r\n",
                "error reading response: header limit exceeded"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PiwikClientTest, HttpsSpeaksTlsFirst) {
  auto server = TestServer::answering(200);
  auto result = track(settings_for(fmt::format("https://127.0.0.1:{}/ppms.php", server->port())), TrackEvent());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().to_string().starts_with("error sending request: TLS: ")) << result.error().to_string();
  // The server speaks plain HTTP: a TLS greeting does not parse as a request, so serve() ends
  // before it records a target.
  EXPECT_TRUE(server->targets().empty());
}

TEST_F(PiwikClientTest, EndpointFromAccountAndDomain) {
  TrackingSettings settings;
  auto client = PiwikClient::create(settings);
  ASSERT_TRUE(client);
  EXPECT_EQ((*client)->endpoint_url(), "https://tavrix.piwik.pro/ppms.php");
  EXPECT_EQ((*client)->site_id(), settings.site_id);

  // A word that cannot form a host is noticed only when tracking, before any connection.
  settings.account = "not a host";
  auto result = track(settings, TrackEvent());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "invalid URL: blank or control character");

  // A header setting cannot smuggle further header lines.
  settings.user_agent = "agent/0.1\r\nX-Extra: 1";
  // The account still cannot form a host, yet the header error comes back: create() checks the
  // user agent, while the URL is checked when tracking.
  auto refused = PiwikClient::create(settings);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "invalid User-Agent: control character");
}

TEST_F(PiwikClientTest, ConcurrentTracksShareOneClient) {
  auto server = TestServer::answering(204);
  auto client = PiwikClient::create(settings_for(server->url()));
  ASSERT_TRUE(client);
  auto all = [](std::shared_ptr<const PiwikClient> c) -> platform::Awaitable<int> {
    std::vector<platform::JoinHandle<platform::Result<void>>> handles;
    // All eight are spawned before the first join, so they can overlap. The parameter c stays in
    // this coroutine's frame until the last join and keeps the shared client alive.
    for (int i = 0; i < 8; ++i) handles.push_back(platform::spawn(c->track(TrackEvent().e_c(std::to_string(i)))));
    int ok = 0;
    for (auto& h : handles) {
      auto r = co_await h.join();
      if (r && *r) ++ok;
    }
    co_return ok;
  };
  auto outcome = test::run_bounded(rt_, all(*client));
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_EQ(**outcome, 8);
  EXPECT_EQ(server->targets().size(), 8u);
}

}  // namespace piwik_client_test
}  // namespace client_metrics
