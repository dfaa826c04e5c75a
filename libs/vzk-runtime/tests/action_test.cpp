/*
 * Drives Action through its bookkeeping of party results. process_action_result adds a successful
 * sender to the action's list and asks is_finished; the success that completes the list, or the
 * first error, replies with that outcome, counts it and requests a stop through the task handler.
 * Three tests call it directly on a channel with no runner and look at replies, counters, log
 * events and the stop request. The last one runs a real actor to show that the stop overtakes
 * queued messages.
 */
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/uuid/uuid.hpp>
#include <gtest/gtest.h>

#include "actask/spawn.h"
#include "actask/task_handler.h"
#include "platform/oneshot.h"
#include "platform/runtime.h"
#include "runtime_support.h"
#include "testing/capturing_recorder.h"
#include "testing/recording_metrics.h"
#include "vzk_runtime/actions/action.h"
#include "vzk_runtime/actions/config.h"
#include "vzk_runtime/actions/store_value/errors.h"

namespace action_test {

// Installed during static initialization, ahead of the tests. The counters last for the whole
// process, so the tests compare against a reading taken beforehand.
auto& recording = testing::support::install_recording_metrics();

using basic_types::PartyId;
using basic_types::PartyMessage;
using platform::tracing::Level;
using vzk_runtime::ActionResult;
using vzk_runtime::StoreValueError;
using vzk_runtime::actions::action::Action;
using vzk_runtime::actions::action::every_party_succeeded;
using vzk_runtime::actions::action::party_succeeded;

using Outcome = platform::Result<boost::uuids::uuid, StoreValueError>;
using Message = PartyMessage<ActionResult<boost::uuids::uuid, StoreValueError>>;

PartyId party(std::uint64_t n) { return PartyId::from_u64(n); }

boost::uuids::uuid value(std::uint8_t n) {
  boost::uuids::uuid id{};
  id.data[0] = n;
  return id;
}

Message success(std::uint64_t from, std::uint8_t v) { return Message(party(from), ActionResult<boost::uuids::uuid, StoreValueError>(value(v))); }
Message failure(std::uint64_t from) {
  return Message(party(from), ActionResult<boost::uuids::uuid, StoreValueError>(platform::fail(StoreValueError::TimedOut())));
}

// An every-party action that keeps the outcomes it was asked to answer with.
struct StoreValueDealer : Action<StoreValueDealer, boost::uuids::uuid, StoreValueError> {
  using Error = platform::Error;

  explicit StoreValueDealer(actask::TaskHandler<StoreValueDealer> h) : own(std::move(h)) {}

  actask::TaskHandler<StoreValueDealer> own;
  std::vector<PartyId> parties;
  std::vector<PartyId> successes;
  // Shared so that a test can keep hold of the list after the action itself has been moved into
  // the runner.
  std::shared_ptr<std::vector<Outcome>> replies = std::make_shared<std::vector<Outcome>>();

  [[nodiscard]] boost::uuids::uuid action_id() const { return value(0xee); }
  actask::TaskHandler<StoreValueDealer>& handler() { return own; }
  [[nodiscard]] bool is_finished() const { return every_party_succeeded(parties, successes); }
  std::vector<PartyId>& successful_nodes() { return successes; }
  void send_action_result_reply(Outcome outcome) { replies->push_back(std::move(outcome)); }
  [[nodiscard]] std::string debug_string() const { return "StoreValueDealer<id>"; }

  platform::Awaitable<actask::HandleResult<StoreValueDealer>> handle(Message m) {
    process_action_result(std::move(m));
    co_return actask::HandleResult<StoreValueDealer>{};
  }
  // Holds the actor inside a handler until the test sends on the other end, which lets messages
  // pile up in the queue behind it.
  struct Gate {
    platform::oneshot::Receiver<int> open;
  };
  platform::Awaitable<actask::HandleResult<StoreValueDealer>> handle(Gate g) {
    (void)co_await g.open.recv();
    co_return actask::HandleResult<StoreValueDealer>{};
  }
};

// Has no waiting caller: outcomes are discarded.
struct ComputeResult : Action<ComputeResult, boost::uuids::uuid, StoreValueError> {
  using Error = platform::Error;
  explicit ComputeResult(actask::TaskHandler<ComputeResult> h) : own(std::move(h)) {}
  actask::TaskHandler<ComputeResult> own;
  std::vector<PartyId> successes;
  [[nodiscard]] boost::uuids::uuid action_id() const { return value(1); }
  actask::TaskHandler<ComputeResult>& handler() { return own; }
  [[nodiscard]] bool is_finished() const { return party_succeeded(party(1), successes); }
  std::vector<PartyId>& successful_nodes() { return successes; }
  [[nodiscard]] std::string debug_string() const { return "ComputeResult<id>"; }
};

// Reads the running total for one action name and result label. The name is the class name without
// its namespace.
std::uint64_t finished(const std::string& action, const std::string& result) {
  return recording.counter("actions_finished_total", {{"action", action}, {"result", result}});
}

TEST(FinishingRules, Table) {
  struct Case {
    const char* name;
    std::vector<PartyId> parties;
    std::vector<PartyId> successes;
    bool every;
    bool own;  // the own party is party(1)
  };
  // The two rules look at membership, not at counts. With parties 1 and 2, two successes from 2
  // leave 1 missing; and an empty party list finishes at once, since nobody is missing, while the
  // own-party rule still needs party 1.
  const std::vector<Case> cases{
      {"empty parties finish at once", {}, {}, true, false},
      {"all reported", {party(1), party(2)}, {party(2), party(1)}, true, true},
      {"one missing", {party(1), party(2)}, {party(1)}, false, true},
      {"a repeat does not stand in", {party(1), party(2)}, {party(2), party(2)}, false, false},
      {"an unconfigured party does not count", {party(2)}, {party(3)}, false, false},
      {"own party among others", {party(2), party(3)}, {party(3), party(1)}, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(every_party_succeeded(c.parties, c.successes), c.every) << c.name;
    EXPECT_EQ(party_succeeded(party(1), c.successes), c.own) << c.name;
  }
}

TEST(ActionConfig, SortsPartiesByBytesKeepingRepeats) {
  struct Transport {};
  auto [handle, receiver] = actask::task_channel<StoreValueDealer>(4);
  const PartyId short_id(std::vector<std::uint8_t>{0x02});
  const PartyId longer(std::vector<std::uint8_t>{0x02, 0x00});
  const PartyId high(std::vector<std::uint8_t>{0xff});
  auto config = vzk_runtime::actions::config::ActionConfigOf<StoreValueDealer, Transport>::make(
      handle.clone(), std::make_shared<Transport>(), party(9), {high, longer, short_id, high});
  // Byte order puts a prefix first: 02, then 02 00, then ff. The repeated ff stays, so nothing
  // here removes duplicates.
  EXPECT_EQ(config.parties, (std::vector<PartyId>{short_id, longer, high, high}));
  EXPECT_EQ(config.party_id, party(9));
  // An empty party list stays empty, and a null transport doesn't keep the config from being
  // built.
  auto empty = vzk_runtime::actions::config::ActionConfigOf<StoreValueDealer, Transport>::make(
      handle.clone(), nullptr, party(9), {});
  EXPECT_TRUE(empty.parties.empty());
}

TEST(Action, TheLastConfiguredSuccessFinishesWithItsValue) {
  testing::support::ScopedCapture capture(Level::Info);
  auto [handle, receiver] = actask::task_channel<StoreValueDealer>(4);
  StoreValueDealer dealer(handle.clone());
  dealer.parties = {party(1), party(2)};
  const auto before = finished("StoreValueDealer", "success");

  dealer.process_action_result(success(2, 20));
  dealer.process_action_result(success(2, 21));  // a repeat does not finish
  EXPECT_TRUE(dealer.replies->empty());
  // Party 1 completes the list, so its value, 10, is the reply; the earlier 20 and 21 from party 2
  // are not.
  dealer.process_action_result(success(1, 10));

  ASSERT_EQ(dealer.replies->size(), 1u);
  ASSERT_TRUE((*dealer.replies)[0].has_value());
  EXPECT_EQ(*(*dealer.replies)[0], value(10));
  // Repeats are kept in the list, which is why the log below counts 2 successful responses after
  // only one party has answered.
  EXPECT_EQ(dealer.successes, (std::vector<PartyId>{party(2), party(2), party(1)}));
  EXPECT_EQ(finished("StoreValueDealer", "success"), before + 1);
  // There is no runner on this channel, so the stop request stays in the receiver, where the test
  // can pick it up.
  EXPECT_TRUE(receiver.stop_receiver.try_recv().has_value()) << "no stop requested";

  std::vector<std::string> infos;
  for (const auto& e : capture->events(Level::Info, "vzk_runtime::actions::action")) infos.push_back(e.message);
  const std::string from2 = "Result has been received from " + party(2).to_base58();
  EXPECT_EQ(infos, (std::vector<std::string>{from2, "Task is not yet finished, 1 successful responses so far", from2,
                                             "Task is not yet finished, 2 successful responses so far",
                                             "Result has been received from " + party(1).to_base58(),
                                             "Stopping StoreValueDealer<id>"}));
  // Each event carries the span of process_action_result; the span is checked for null before its
  // name is read.
  for (const auto& e : capture->events(Level::Info, "vzk_runtime::actions::action")) {
    ASSERT_TRUE(e.span);
    EXPECT_EQ(e.span->name, "actions.preprocessing.process_action_result");
  }
}

TEST(Action, TheFirstErrorFinishesAtOnce) {
  testing::support::ScopedCapture capture(Level::Warn);
  auto [handle, receiver] = actask::task_channel<StoreValueDealer>(4);
  StoreValueDealer dealer(handle.clone());
  dealer.parties = {party(1), party(2)};
  const auto before = finished("StoreValueDealer", "failure");
  // Party 3 isn't among the configured parties, yet its error finishes the action: errors aren't
  // matched against the list.
  dealer.process_action_result(failure(3));
  ASSERT_EQ(dealer.replies->size(), 1u);
  ASSERT_FALSE((*dealer.replies)[0].has_value());
  EXPECT_EQ((*dealer.replies)[0].error().to_string(), "timed out");
  // A failing sender isn't added to the successes, hence the 0 in the warning.
  EXPECT_TRUE(dealer.successes.empty());
  EXPECT_EQ(finished("StoreValueDealer", "failure"), before + 1);
  EXPECT_TRUE(receiver.stop_receiver.try_recv().has_value());
  const auto warnings = capture->events(Level::Warn, "vzk_runtime::actions::action");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message, "Stopping StoreValueDealer<id>, because error has been received from " +
                                     party(3).to_base58() + " after 0 successful responses: " +
                                     StoreValueError::TimedOut().debug_string());
}

TEST(Action, AnActionWithoutACallerIsCountedAndStoppedAndAFailedStopIsLogged) {
  testing::support::ScopedCapture capture(Level::Info);
  auto [handle, receiver] = actask::task_channel<ComputeResult>(4);
  { auto gone = std::move(receiver); }  // the actor has ended: the stop request fails
  ComputeResult result(handle.clone());
  const auto before = finished("ComputeResult", "success");
  result.process_action_result(Message(party(1), ActionResult<boost::uuids::uuid, StoreValueError>(value(1))));
  // The finish is counted even though the stop request fails; that failure shows up as a log
  // event.
  EXPECT_EQ(finished("ComputeResult", "success"), before + 1);
  bool logged = false;
  for (const auto& e : capture->events(Level::Info, "vzk_runtime::actions::action")) {
    logged = logged || e.message == "Action stopping with error: empty";
  }
  EXPECT_TRUE(logged);
}

// The runner takes the stop request before the next queued message: a result queued behind the
// finishing error is never processed.
TEST(Action, AResultQueuedBehindTheFinishingOneIsNeverProcessed) {
  platform::Runtime rt(2);
  auto enter = rt.enter();
  testing::support::ScopedCapture capture(Level::Info);
  auto replies = std::make_shared<std::vector<Outcome>>();
  // The action is built inside the callback because it needs the handler that create_spawn makes.
  // The replies list is swapped for the test's own, which stays readable once the actor owns the
  // action.
  auto handle = actask::rt::create_spawn<StoreValueDealer>(16, [&](const actask::TaskHandler<StoreValueDealer>& h) {
    StoreValueDealer d(h.clone());
    // Party 1 alone is configured, so the success queued later would finish the action if it were
    // ever processed.
    d.parties = {party(1)};
    d.replies = replies;
    return d;
  });
  const auto failures = finished("StoreValueDealer", "failure");
  const auto successes = finished("StoreValueDealer", "success");
  auto [open, gate] = platform::oneshot::channel<int>();
  auto sender = handle.sender.clone();
  // The order of the three sends is the point: the gate occupies the actor first, so the error and
  // the success are both waiting in the queue before either is handled. Without it the actor might
  // stop before the success had been sent.
  ASSERT_TRUE(sender.envelope_sender().send(StoreValueDealer::Gate{std::move(gate)}, actask::CallerLocation::current()));
  ASSERT_TRUE(sender.envelope_sender().send(failure(2), actask::CallerLocation::current()));
  ASSERT_TRUE(sender.envelope_sender().send(success(1, 5), actask::CallerLocation::current()));
  ASSERT_TRUE(std::move(open).send(1).has_value());
  // The assertions below read what the actor wrote, so they have to wait until it has stopped.
  ASSERT_TRUE(vzk_runtime_test::run_within(rt, handle.status_handler.clone().wait_stopped(), "stopped").has_value());
  EXPECT_EQ(finished("StoreValueDealer", "failure"), failures + 1);
  EXPECT_EQ(finished("StoreValueDealer", "success"), successes);
  EXPECT_EQ(replies->size(), 1u);
  // Only a success writes this text at Info, so its absence shows that the queued one never
  // reached process_action_result.
  for (const auto& e : capture->events(Level::Info, "vzk_runtime::actions::action")) {
    EXPECT_EQ(e.message.find("Result has been received"), std::string::npos);
  }
}

}  // namespace action_test
