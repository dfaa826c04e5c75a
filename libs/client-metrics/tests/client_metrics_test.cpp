/*
 * Tests the metrics client from its configuration file to the HTTP request it sends, against a
 * local test server and with controlled clocks. The fixture supplies a temporary home folder, a
 * runtime and the clocks. A typical test writes a configuration, builds the metrics object for the
 * server's address, sends an event and waits for its task, then checks request targets, connection
 * counts or captured log messages. The configuration has to be written before the object is built,
 * because that is when it decides between enabled and disabled. Parameterized suites cover the
 * disabled, failing and event-building cases.
 */
#include "client_metrics/client_metrics.h"

#include <chrono>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "build_info/build_info.h"
#include "client_metrics/form_encoding.h"
#include "platform/clock.h"
#include "platform/runtime.h"
#include "platform/wall_clock.h"
#include "test_server.h"
#include "test_support.h"
#include "testing/capturing_recorder.h"

namespace client_metrics {
namespace client_metrics_test {

using namespace std::chrono_literals;
using platform::tracing::Level;
using test::TempHome;
using test::TestServer;

constexpr const char* kSite = "0c4e7a1b-2f3d-4e5f-8a9b-0c1d2e3f4a5b";
constexpr const char* kEnabledFile = "enabled = true\ntracking_id = '1234567890123456'\n";

// Narrows the capture to one level and the "client_metrics" name, so that a test can compare the
// whole list without messages from elsewhere.
std::vector<std::string> messages(testing::support::ScopedCapture& capture, Level level) {
  std::vector<std::string> out;
  for (const auto& e : capture->events(level, "client_metrics")) out.push_back(e.message);
  return out;
}

class ClientMetricsTest : public ::testing::Test {
 protected:
  TrackingSettings settings_for(const std::string& endpoint) {
    TrackingSettings settings;
    settings.site_id = kSite;
    settings.endpoint_url = endpoint;
    return settings;
  }

  // A failed build marks the test as failed but does not stop it, because ASSERT cannot be used in
  // a function that returns a value. The default object then only gives the function something to
  // return.
  ClientMetrics metrics_for(const std::string& endpoint) {
    auto metrics = ClientMetrics::create(settings_for(endpoint), "python-client", build_.commit);
    EXPECT_TRUE(metrics);
    return metrics ? std::move(*metrics) : ClientMetrics::create_default("unused");
  }

  // Sends one event and waits (bounded) for its task; true when the task ended normally.
  bool send_and_join(const ClientMetrics& metrics, std::string name) {
    // The pointer and the name are parameters and not captures, because a coroutine frame keeps
    // its own copies of parameters, while captures live in the lambda object and end with it.
    auto body = [](const ClientMetrics* m, std::string n) -> platform::Awaitable<bool> {
      auto joined = co_await m->send_event(n).join();
      co_return joined.has_value();
    };
    auto outcome = test::run_bounded(rt_, body(&metrics, std::move(name)));
    // The first two tests reject a run that gave no result, such as one that hit its bound; the
    // last reads the flag the body returned.
    return outcome && *outcome && **outcome;
  }

  // Members are built in this order and destroyed in reverse. clock_ has to stand before rt_,
  // whose initializer uses it, and home_ outlives the runtime.
  build_info::BuildInfo build_;
  TempHome home_;
  std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  platform::Runtime rt_{2, clock_};
  // 10250 ms after the epoch gives the r field the predictable text 10.25.
  platform::ScopedWallClock wall_{std::make_shared<platform::FixedWallClock>(
      platform::WallClock::TimePoint(std::chrono::milliseconds(10'250)))};
};

TEST_F(ClientMetricsTest, EnabledEventSendsTheFullRequest) {
  home_.write_config(kEnabledFile);
  auto server = TestServer::answering(200);
  auto metrics = metrics_for(server->url());
  ASSERT_TRUE(metrics.enabled());
  ASSERT_TRUE(send_and_join(metrics, "compute"));

  // Doubled braces come out as single ones, so this is the JSON object with variables 1 to 6.
  // Variables 7 and 8 are absent because the configuration has no wallet and the event no error.
  std::string cvar = fmt::format(
      R"({{"1":["os_family","unix"],"2":["arch","{}"],"3":["os","{}"],"4":["bin_name","python-client"],)"
      R"("5":["commit_version","{}"],"6":["command","compute"]}})",
      build_.arch, build_.os, build_.commit);
  std::string expected = fmt::format(
      "/ppms.php?idsite={}&rec=1&url=tavsdk%3A%2F%2Fpython-client%2F{}%2Fcompute&action_name=python-client%2Fcompute"
      "&_id=1234567890123456&r=10.25&cvar={}&ua=Tavrix+Client+Metrics+%28{}+{}%29",
      kSite, build_.commit, form_urlencode(cvar), build_.os, build_.arch);
  EXPECT_EQ(server->targets(), std::vector<std::string>{expected});
  EXPECT_EQ(server->connections(), 1u);
}

struct DisabledCase {
  const char* name;
  const char* file;  // null: no file
};

// Test lists show the case by its name, not by its bytes, so that its name stays the same.
inline void PrintTo(const DisabledCase& c, std::ostream* os) { *os << c.name; }
class DisabledMetrics : public ClientMetricsTest, public ::testing::WithParamInterface<DisabledCase> {};

TEST_P(DisabledMetrics, HandleCompletesWithoutAnyConnection) {
  if (GetParam().file != nullptr) home_.write_config(GetParam().file);
  auto server = TestServer::answering(200);
  // Opened before the object is built, so that messages logged during the build are captured too.
  testing::support::ScopedCapture capture;
  auto metrics = metrics_for(server->url());
  EXPECT_FALSE(metrics.enabled());
  // A disabled object still hands out a handle that joins normally, so a caller needs no separate
  // path for it.
  ASSERT_TRUE(send_and_join(metrics, "compute"));
  EXPECT_EQ(server->connections(), 0u);
  auto debug = messages(capture, Level::Debug);
  EXPECT_NE(std::find(debug.begin(), debug.end(), "Client metrics disabled"), debug.end());
  EXPECT_NE(std::find(debug.begin(), debug.end(), "Not sending event because client metrics are disabled"), debug.end());
  EXPECT_TRUE(messages(capture, Level::Warn).empty());
}

// EnabledAsText holds the word true as a string, which does not count as true: the configuration
// is refused and metrics stay off. A broken file is treated as quietly as a missing one, with
// debug messages and no warning.
INSTANTIATE_TEST_SUITE_P(Cases, DisabledMetrics,
                         ::testing::Values(DisabledCase{"NoFile", nullptr},
                                           DisabledCase{"TurnedOff", "enabled = false\ntracking_id = '1'\n"},
                                           DisabledCase{"BadToml", "enabled = [\n"},
                                           DisabledCase{"EnabledAsText", "enabled = 'true'\ntracking_id = '1'\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClientMetricsTest, DroppedHandleSendsNothing) {
  // One worker thread: the body holds it until its first suspension, so the dropped event's task
  // cannot take a step before its handle is gone. With more workers the task may start on another
  // one at once, and a task already running is stopped only at its next suspension, which can
  // come after its request went out.
  platform::Runtime one_worker{1, clock_};
  home_.write_config(kEnabledFile);
  auto server = TestServer::answering(200);
  auto metrics = metrics_for(server->url());
  ASSERT_TRUE(metrics.enabled());
  auto body = [](const ClientMetrics* m) -> platform::Awaitable<bool> {
    { auto dropped = m->send_event("dropped"); }
    // This is the body's first suspension and frees the only worker. Had the drop not cancelled
    // the first task, it could run from here on and its request would reach the server.
    auto kept = co_await m->send_event("kept").join();
    co_return kept.has_value();
  };
  auto outcome = test::run_bounded(one_worker, body(&metrics));
  ASSERT_TRUE(outcome && *outcome && **outcome);
  ASSERT_EQ(server->targets().size(), 1u);
  EXPECT_NE(server->targets()[0].find("action_name=python-client%2Fkept"), std::string::npos);
  // Waits 200 ms for a second request that must not come, which catches a dropped event that goes
  // out late.
  EXPECT_FALSE(server->wait_for_targets(2, 200ms));
  EXPECT_EQ(server->connections(), 1u);
}

struct FailureCase {
  const char* name;
  std::function<std::unique_ptr<TestServer>()> server;  // null: nobody listens
  std::string warning;                                  // exact, or a prefix when it ends in "*"
};

// Test lists show the case by its name, not by its bytes, so that its name stays the same.
inline void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
class FailingEvent : public ClientMetricsTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailingEvent, IsLoggedAndTheTaskEndsNormally) {
  const auto& c = GetParam();
  home_.write_config(kEnabledFile);
  // Without a factory there is no server, and the endpoint becomes a local port with no listener,
  // so the connection itself fails.
  auto server = c.server ? c.server() : nullptr;
  auto endpoint = server ? server->url() : fmt::format("http://127.0.0.1:{}/ppms.php", test::closed_port());
  auto metrics = metrics_for(endpoint);
  // Opened after the object is built, so the one warning counted below comes from sending and not
  // from setup.
  testing::support::ScopedCapture capture;
  ASSERT_TRUE(send_and_join(metrics, "compute"));
  auto warnings = messages(capture, Level::Warn);
  // Has to stop the test when the count is wrong, because warnings[0] is read next.
  ASSERT_EQ(warnings.size(), 1u);
  // For a pattern ending in "connect: *" the text up to and including "connect: " must match, and
  // the rest of the message is left open.
  if (c.warning.ends_with('*')) {
    EXPECT_TRUE(warnings[0].starts_with(c.warning.substr(0, c.warning.size() - 1))) << warnings[0];
  } else {
    EXPECT_EQ(warnings[0], c.warning);
  }
}

// Start of the warning for a reply with an error status. The status and its reason follow, then
// "Body: ", a line break, a space and the body, so a 404 without a body ends in a bare space.
const std::string kFailed = "Error sending client metric: Failed to track: Status: ";

// HugeBody sends 1 << 20 bytes (1 MiB) and expects 1024 of them followed by an ellipsis, so a
// large reply does not flood the log. 599 has no standard reason phrase and gets a placeholder.
// Garbage and Refused yield no usable status, so their messages name the step that failed instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailingEvent,
    ::testing::Values(
        FailureCase{"ServerError", [] { return TestServer::answering(500, "x"); },
                    kFailed + "500 Internal Server Error Body: \n x"},
        FailureCase{"NotFound", [] { return TestServer::answering(404); }, kFailed + "404 Not Found Body: \n "},
        FailureCase{"UnknownStatus", [] { return TestServer::answering(599, "no"); },
                    kFailed + "599 <unknown status code> Body: \n no"},
        FailureCase{"HugeBody", [] { return TestServer::answering(503, std::string(1 << 20, 'q')); },
                    kFailed + "503 Service Unavailable Body: \n " + std::string(1024, 'q') + "…"},
        FailureCase{"Garbage", [] { return TestServer::garbage(); },
                    "Error sending client metric: error reading response: *"},
        FailureCase{"Refused", nullptr, "Error sending client metric: error sending request: connect: *"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClientMetricsTest, StalledServerEndsTheTaskAtTheTimeOut) {
  home_.write_config(kEnabledFile);
  auto server = TestServer::silent();
  auto metrics = metrics_for(server->url());
  testing::support::ScopedCapture capture;
  // The test and the coroutine own the promise together, so it lives as long as either needs it,
  // even when an assertion leaves the test early.
  auto done = std::make_shared<std::promise<bool>>();
  auto ended = done->get_future();
  auto body = [](const ClientMetrics* m, std::shared_ptr<std::promise<bool>> p) -> platform::Awaitable<void> {
    auto joined = co_await m->send_event("compute").join();
    p->set_value(joined.has_value());
  };
  // Spawned rather than run to its end, because the test thread has to stay free to move the clock
  // while the task waits.
  auto handle = platform::spawn_on(rt_, body(&metrics, done));
  // Both waits must come before the advance: the request has arrived, and the time-out is asleep
  // on the virtual clock. If the clock moved first, a sleeper that started later would count its
  // 10 s from the new time, and nothing would advance it again.
  ASSERT_TRUE(server->wait_for_targets(1));
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  clock_->advance(10s);
  // These 10 s are real time and only keep the test from hanging; the 10 s above are virtual and
  // pass at once.
  ASSERT_EQ(ended.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(ended.get());
  EXPECT_EQ(messages(capture, Level::Warn),
            std::vector<std::string>{"Error sending client metric: request timed out after 10000 ms"});
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Gives the first match. The marker keeps a missing key apart from an empty value, which matters
// for EmptyTrackingId, where _id is present but empty.
std::string value_of(const Pairs& pairs, const std::string& key) {
  for (const auto& [k, v] : pairs) {
    if (k == key) return v;
  }
  return "<absent>";
}

// The two expected texts hold only what the options add to the basic result: extras and the error
// text go into the url's query, while the wallet and an error flag go into cvar.
struct EventCase {
  const char* name;
  std::string tracking_id;
  std::optional<std::string> wallet;
  std::optional<std::string> error;
  std::optional<ExtraValues> extra;
  std::string url_suffix;  // after "tavsdk://bin/c0ffee/run"
  std::string cvar_tail;   // after variable 6
};

// Test lists show the case by its name, not by its bytes, so that its name stays the same.
inline void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }
class CreateTrackEvent : public ::testing::TestWithParam<EventCase> {};

TEST_P(CreateTrackEvent, FillsTheFiveFields) {
  const auto& c = GetParam();
  build_info::BuildInfo build;
  // The last member is null because the test only builds an event and does not send it.
  Client client{c.tracking_id, c.wallet, "bin", "c0ffee", nullptr};
  auto event = client.create_track_event("run", c.error, c.extra);
  ASSERT_TRUE(event);
  auto pairs = event->query_pairs();
  std::vector<std::string> keys;
  for (const auto& p : pairs) keys.push_back(p.first);
  // The exact list also shows that idsite, rec and r are still unset at this stage, although the
  // full request sent to the server carries them.
  EXPECT_EQ(keys, (std::vector<std::string>{"url", "action_name", "_id", "cvar", "ua"}));
  EXPECT_EQ(value_of(pairs, "url"), "tavsdk://bin/c0ffee/run" + c.url_suffix);
  EXPECT_EQ(value_of(pairs, "action_name"), "bin/run");
  EXPECT_EQ(value_of(pairs, "_id"), c.tracking_id);
  EXPECT_EQ(value_of(pairs, "ua"), fmt::format("Tavrix Client Metrics ({} {})", build.os, build.arch));
  EXPECT_EQ(value_of(pairs, "cvar"),
            fmt::format(R"({{"1":["os_family","unix"],"2":["arch","{}"],"3":["os","{}"],"4":["bin_name","bin"],)"
                        R"("5":["commit_version","c0ffee"],"6":["command","run"]{}}})",
                        build.arch, build.os, c.cvar_tail));
}

// Extras come out sorted by key, so "b key" given before "a" ends up after it, and an empty set
// adds no "?". In ErrorReplacesExtra both sources supply the key error, and the real error wins
// over "mine". cvar records "true" for an error and not its text. Numbers are fixed: an error
// without a wallet keeps 8, and 7 is left out.
INSTANTIATE_TEST_SUITE_P(
    Cases, CreateTrackEvent,
    ::testing::Values(
        EventCase{"Plain", "42", std::nullopt, std::nullopt, std::nullopt, "", ""},
        EventCase{"EmptyTrackingId", "", std::nullopt, std::nullopt, std::nullopt, "", ""},
        EventCase{"EmptyExtras", "42", std::nullopt, std::nullopt, ExtraValues{}, "", ""},
        EventCase{"Wallet", "42", "0xw", std::nullopt, std::nullopt, "", R"(,"7":["wallet_addr","0xw"])"},
        EventCase{"Error", "42", std::nullopt, "bad thing/1", std::nullopt, "?error=bad+thing%2F1",
                  R"(,"8":["error","true"])"},
        EventCase{"WalletAndError", "42", "w", "e", std::nullopt, "?error=e",
                  R"(,"7":["wallet_addr","w"],"8":["error","true"])"},
        EventCase{"ExtrasWithBlanks", "42", std::nullopt, std::nullopt, ExtraValues{{"b key", "x y"}, {"a", "1"}},
                  "?a=1&b+key=x+y", ""},
        EventCase{"ErrorReplacesExtra", "42", std::nullopt, "real", ExtraValues{{"error", "mine"}, {"z", "2"}},
                  "?error=real&z=2", R"(,"8":["error","true"])"},
        EventCase{"QuotesEscaped", "42", "a\"b", std::nullopt, std::nullopt, "", R"(,"7":["wallet_addr","a\"b"])"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClientMetricsTest, DefaultSettingsNameTheAnalyticsSite) {
  // The temporary home holds no configuration yet, so this object is disabled. The same call after
  // write_config gives an enabled one.
  auto disabled = ClientMetrics::create_default("python-client");
  EXPECT_FALSE(disabled.enabled());

  home_.write_config("enabled = true\ntracking_id = '7'\nwallet_address = 'w'\n");
  auto enabled = ClientMetrics::create_default("python-client");
  ASSERT_TRUE(enabled.enabled());
  // Depends on the ASSERT above, since client() is dereferenced here.
  const auto& client = *enabled.client();
  EXPECT_EQ(client.tracking_id, "7");
  EXPECT_EQ(client.wallet_address, "w");
  EXPECT_EQ(client.bin_name, "python-client");
  EXPECT_EQ(client.commit_version, build_.commit);
  EXPECT_EQ(client.piwik_client->endpoint_url(), "https://tavrix.piwik.pro/ppms.php");
  EXPECT_EQ(client.piwik_client->site_id(), TrackingSettings{}.site_id);
}

}  // namespace client_metrics_test
}  // namespace client_metrics

namespace client_metrics {
namespace client_metrics_test {

// The line break in the user agent keeps the request client from being built. Without a
// configuration file create still succeeds, with metrics disabled; once the file turns tracking
// on, the same settings give an error.
TEST_F(ClientMetricsTest, RequestClientThatCannotBeBuiltIsAnErrorOnlyWhenEnabled) {
  auto settings = settings_for("http://127.0.0.1:1/ppms.php");
  settings.user_agent = "bad\nagent";
  auto disabled = ClientMetrics::create(settings, "python-client", build_.commit);
  ASSERT_TRUE(disabled);
  EXPECT_FALSE(disabled->enabled());

  home_.write_config(kEnabledFile);
  auto failed = ClientMetrics::create(settings, "python-client", build_.commit);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "invalid User-Agent: control character");
}

}  // namespace client_metrics_test
}  // namespace client_metrics
