/*
 * Exercises a typed transport service against a fake transport whose replies the tests script. The
 * fixture starts the fake on its own runtime and shares its mutex-guarded state with the test
 * thread; a callback in that state either answers a send at once or returns nothing, which leaves
 * the reply held. Tests of actual sends install the callback first, call `send_one` or
 * `send_many`, then look at the recorded sends, the held replies, the error text or the captured
 * log lines. Holding a reply is what makes early return, cancellation and list order visible.
 */
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_transport.h"
#include "platform/runtime.h"
#include "platform/task.h"
#include "runtime_support.h"
#include "testing/capturing_recorder.h"
#include "vzk_runtime/services/transport.h"

namespace note {

// A small application message; "unencodable" cannot be written.
struct Note {
  std::string text;
};
// Supplies the text the log test looks for after the receiver: `Note{"x"}` must show up as
// `Note(x)`.
inline std::string to_string(const Note& n) { return "Note(" + n.text + ")"; }
template <encoding::WireWriter W>
void encode(W& w, const Note& n) {
  // This function returns nothing, so a failure is left on the writer; the string is still put
  // afterwards.
  if (n.text == "unencodable") w.set_error(encoding::EncodeError::size_limit());
  w.put_str(n.text);
}
template <encoding::WireReader R>
platform::Result<void, encoding::DecodeError> decode(R& r, Note& out) {
  return r.get(out.text);
}

}  // namespace note

namespace transport_service_test {

using namespace std::chrono_literals;
using basic_types::PartyId;
using note::Note;
using platform::Runtime;
using platform::tracing::Level;
using vzk_runtime::services::transport::DefaultTransportServiceOf;
using vzk_runtime::services::transport::SendResult;
using vzk_runtime::services::transport::TransportServiceOf;
using vzk_runtime_test::FakeTransport;
using vzk_runtime_test::FakeTransportState;
using vzk_runtime_test::SendAnswer;
using vzk_runtime_test::run_within;

const PartyId kA = PartyId::from_u64(0xa);
const PartyId kB = PartyId::from_u64(0xb);

// Members initialise in declaration order: the runtime is entered before the fake is spawned, and
// the service needs the handle's sender. Destruction runs backwards, so the service goes first and
// the runtime last. Reordering the fields changes both.
struct Fixture {
  Runtime rt{3};
  Runtime::EnterGuard enter = rt.enter();
  std::shared_ptr<FakeTransportState> transport = std::make_shared<FakeTransportState>();
  actask::TaskHandler<FakeTransport> handle = vzk_runtime_test::spawn_fake_transport(transport);
  // Built on a clone, so `handle` keeps a usable sender of its own, which a later test clones
  // again as a probe.
  std::shared_ptr<TransportServiceOf<Note>> service =
      std::make_shared<DefaultTransportServiceOf<FakeTransport, Note>>(handle.sender.clone());

  // Sends to `failing` are refused at once; every other reply is held.
  void fail_at_once(const PartyId& failing) {
    std::lock_guard lock(transport->mutex);
    // `failing` is captured by value because the callback outlives this call and the reference
    // parameter with it.
    transport->answer_send = [failing](const transport_provider::SendTransportMessage& m) -> std::optional<SendAnswer> {
      if (m.receiver == failing) return SendAnswer(platform::fail(platform::Error("failed to send message")));
      return std::nullopt;
    };
  }
  void answer_all() {
    std::lock_guard lock(transport->mutex);
    transport->answer_send = [](const transport_provider::SendTransportMessage&) -> std::optional<SendAnswer> {
      return SendAnswer{};
    };
  }
};

// The order matters: A is first in the list, so the two failure tests can tell an earlier send
// from a later one.
std::vector<TransportServiceOf<Note>::Delivery> to_a_then_b() { return {{kA, Note{"to a"}}, {kB, Note{"to b"}}}; }

TEST(TransportService, SendManyOfNothingSucceedsWithoutSending) {
  Fixture f;
  // The result has two layers: the outer one says whether `run_within` produced anything, the
  // inner one is the outcome of the send itself.
  auto r = run_within(f.rt, f.service->send_many({}), "send_many");
  ASSERT_TRUE(r && r->has_value());
  EXPECT_TRUE(f.transport->send_list().empty());
}

// A fails at once while B is still sending: A's error comes at once and B's send is abandoned.
TEST(TransportService, AnEarlyFailureReturnsAtOnceAndCancelsLaterSends) {
  Fixture f;
  f.fail_at_once(kA);
  // Nothing in this test releases B's reply, so a `send_many` that waited for B would not finish
  // here.
  auto r = run_within(f.rt, f.service->send_many(to_a_then_b()), "send_many");
  ASSERT_TRUE(r.has_value());
  ASSERT_FALSE(r->has_value());
  EXPECT_EQ(r->error().to_string(), "transport: failed to send message");
  // Both sends must have reached the fake before B's held reply can be looked up, even though A
  // has already failed.
  ASSERT_TRUE(f.transport->wait_sends(2));
  auto b = f.transport->held_send_to(kB);
  ASSERT_TRUE(b.has_value());
  // Polled, since the abandoned wait may be dropped a little after `send_many` returns. The lock
  // is taken afresh on each attempt, leaving the fake free to use its state in between.
  EXPECT_TRUE(vzk_runtime_test::eventually([&] {
    std::lock_guard lock(f.transport->mutex);
    return f.transport->held_sends[*b]->is_closed();
  })) << "B's send still waits for its answer";
}

// B fails at once while A takes a while: the result is B's error, but only once A has finished.
TEST(TransportService, ALaterFailureWaitsForEarlierSendsInListOrder) {
  Fixture f;
  f.fail_at_once(kB);
  auto done = std::make_shared<std::promise<SendResult>>();
  auto finished = done->get_future();
  // Service and promise come in as by-value parameters, which the coroutine frame keeps alive
  // across the suspension; captures would live in the lambda object instead.
  auto waiter = [](std::shared_ptr<TransportServiceOf<Note>> service,
                   std::shared_ptr<std::promise<SendResult>> out) -> platform::Awaitable<void> {
    auto sending = service->send_many(to_a_then_b());
    out->set_value(co_await std::move(sending));
  };
  auto task = platform::spawn(waiter(f.service, done));
  ASSERT_TRUE(f.transport->wait_sends(2));
  // B has been refused but A is still held, so the future must not be ready yet. A result within
  // these 100 ms would mean B's error had overtaken A.
  EXPECT_EQ(finished.wait_for(100ms), std::future_status::timeout) << "finished before A's answer";
  auto a = f.transport->held_send_to(kA);
  ASSERT_TRUE(a.has_value());
  // A is answered with success, so the error checked below can only be B's.
  f.transport->release_send(*a, SendAnswer{});
  ASSERT_EQ(finished.wait_for(vzk_runtime_test::kWaitBound), std::future_status::ready);
  auto result = finished.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(), "transport: failed to send message");
}

TEST(TransportService, EachDestinationGetsItsOwnEncodedDeliveryAndLogLine) {
  Fixture f;
  f.answer_all();
  // Set up before sending, so that the log lines written during the sends are captured.
  testing::support::ScopedCapture capture(Level::Info);
  std::vector<TransportServiceOf<Note>::Delivery> list{{kA, Note{"x"}}, {kA, Note{"y"}}, {kB, Note{"z"}}};
  auto r = run_within(f.rt, f.service->send_many(std::move(list)), "send_many");
  ASSERT_TRUE(r && r->has_value());
  auto sends = f.transport->send_list();
  ASSERT_EQ(sends.size(), 3u);
  // A multiset ignores arrival order but keeps counts: both deliveries to `kA` have to appear, and
  // a duplicated send would break the comparison.
  std::multiset<std::pair<std::string, std::vector<std::uint8_t>>> seen;
  for (const auto& s : sends) {
    EXPECT_FALSE(s.error.has_value());
    seen.emplace(s.receiver.to_base58(), s.payload);
  }
  encoding::MessageCodec codec;
  std::multiset<std::pair<std::string, std::vector<std::uint8_t>>> expected{
      {kA.to_base58(), *codec.encode(Note{"x"})}, {kA.to_base58(), *codec.encode(Note{"y"})},
      {kB.to_base58(), *codec.encode(Note{"z"})}};
  EXPECT_EQ(seen, expected);
  std::multiset<std::string> lines;
  for (const auto& e : capture->events(Level::Info, "vzk_runtime::services::transport")) lines.insert(e.message);
  EXPECT_EQ(lines, (std::multiset<std::string>{"Sending message to " + kA.to_base58() + ": Note(x)",
                                                "Sending message to " + kA.to_base58() + ": Note(y)",
                                                "Sending message to " + kB.to_base58() + ": Note(z)"}));
}

TEST(TransportService, SendOneReportsEncodingAndTransportFailures) {
  Fixture f;
  f.fail_at_once(kB);
  testing::support::ScopedCapture capture(Level::Info);
  const Note unencodable{"unencodable"};
  auto r = run_within(f.rt, f.service->send_one(kA, unencodable), "send_one");
  ASSERT_TRUE(r && !r->has_value());
  // `rfind` with position 0 can match only at the start, so this is a prefix check that leaves the
  // codec's own wording open.
  EXPECT_EQ(r->error().to_string().rfind("transport: encoding: ", 0), 0u) << r->error().to_string();
  // Logged before the encoding was tried.
  ASSERT_EQ(capture->events(Level::Info, "vzk_runtime::services::transport").size(), 1u);
  // The encoding error stopped the note before it reached the transport, so the error above is not
  // a refusal by the fake.
  EXPECT_TRUE(f.transport->send_list().empty());

  const Note note{"hello"};
  auto refused = run_within(f.rt, f.service->send_one(kB, note), "send_one");
  ASSERT_TRUE(refused && !refused->has_value());
  EXPECT_EQ(refused->error().to_string(), "transport: failed to send message");
}

TEST(TransportService, AGoneTransportIsAFailureNotAHang) {
  Fixture f;
  ASSERT_TRUE(f.handle.stop().has_value());
  auto probe = f.handle.sender.clone();
  // Stopping may not close the mailbox at once, so a probe message is sent repeatedly until it is
  // refused. Only then does the call below meet a transport that is really gone.
  ASSERT_TRUE(vzk_runtime_test::eventually([&] {
    return !probe.envelope_sender().send(discovery::ScheduleNodeDiscovery{}, actask::CallerLocation::current());
  }));
  auto r = run_within(f.rt, f.service->send_many(to_a_then_b()), "send_many");
  ASSERT_TRUE(r && !r->has_value());
  // Only the prefix is pinned; the rest of the message may vary.
  EXPECT_EQ(r->error().to_string().rfind("transport: ", 0), 0u);
}

}  // namespace transport_service_test
