/*
 * Feeds start, pause, resume, end and round events into a Metrics collector and compares the
 * MetricsResult it yields, and the warnings it logs on the way, with expected values. The fixture
 * holds a virtual clock and a log capture; a collector reads that clock, so a duration in the
 * result is exactly the sum of the advances made while a run was active. Events that do not fit
 * the current state are expected to produce a warning and leave the counters alone. A test sends
 * its events first and calls into_result last, because that call is made on a moved collector and
 * ends its use.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "encoding/serialize.h"
#include "execution_engine_vm/metrics.h"
#include "message_samples.h"
#include "platform/clock.h"
#include "testing/capturing_recorder.h"

namespace execution_engine_vm::metrics {
namespace metrics_collector_test {

using jit_compiler::AddressType;
using jit_compiler::ProtocolAddress;
using platform::tracing::Level;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Two addresses of the same type, so that only the number tells them apart. In warnings they
// appear as addr(5) and addr(6), while an Output address has the prefix oaddr.
const ProtocolAddress kAddr5{5, AddressType::Heap};
const ProtocolAddress kAddr6{6, AddressType::Heap};

// A batch with one multiplication message of `elements` elements for each address.
VmStateMessage batch(std::vector<ProtocolAddress> addresses, std::size_t elements = 0) {
  // The encoded size of a batch depends on how many addresses and elements it has. With the
  // default of zero elements the multiplication messages are empty, which keeps the one-address
  // batch down to six bytes.
  std::vector<StateMachineProtocolMessage> messages;
  for (const auto& address : addresses) {
    // Built anew for each address because the vector is moved into its message below; one shared
    // vector would be left empty after the first address.
    std::vector<Element> values(elements, protocols::samples::element(3));
    messages.push_back({address, ProtocolMessage::make<ProtocolMessage::Multiplication>(
                                     protocols::MultStateMessage(std::move(values)))});
  }
  return VmStateMessage::make<VmStateMessage::ProtocolMessages>(std::move(messages));
}

// Measures a message with the codec configuration ConfigA, to give the expected round data size. A
// failed measurement is recorded as a test failure and yields 0. EXPECT is used because the ASSERT
// macros return without a value and so do not compile in a function that returns one.
std::uint64_t body_size(const VmStateMessage& message) {
  auto size = encoding::encoded_size<encoding::ConfigA>(message);
  EXPECT_TRUE(size);
  return size ? *size : 0;
}

class MetricsCollectorTest : public ::testing::Test {
 protected:
  // Collectors made in one test share clock_, so a later one starts at whatever time the earlier
  // ones left. The count of 4 for RAN should come out in the result untouched by any event.
  Metrics make(MetricsOptions options) { return Metrics(clock_, options, {{"RAN", 4}}); }

  // Returns warnings in the order they were logged, limited to the collector's own target. The
  // capture keeps growing during a test, so a second call also returns the earlier warnings unless
  // capture_->clear() was called in between.
  std::vector<std::string> warnings() {
    std::vector<std::string> out;
    for (const auto& e : capture_->events(Level::Warn, "execution_engine_vm::metrics")) out.push_back(e.message);
    return out;
  }

  platform::VirtualClock clock_;
  // Captures from Debug upwards, so the check for an empty log in the disabled test covers more
  // than warnings.
  testing::support::ScopedCapture capture_{Level::Debug};
};

// Sends valid events mixed with ones that would warn if collection were enabled, such as ending
// kAddr6, which was never started. A disabled collector has to ignore both kinds alike.
TEST_F(MetricsCollectorTest, DisabledChangesNothing) {
  Metrics metrics = make(MetricsOptions::disabled());
  metrics.execution_started();
  metrics.local_protocol_started("Addition");
  metrics.online_protocol_started("Multiplication", kAddr5);
  clock_.advance(seconds(2));
  metrics.online_protocol_paused(kAddr5);
  VmStateMessage round = batch({kAddr5});
  // The round is passed as a pointer and a count of one, so the message has to be a named object
  // that lives through the call.
  metrics.online_protocol_round_ended({&round, 1});
  metrics.online_protocol_ended(kAddr6);
  metrics.local_protocol_ended("Nothing");
  metrics.execution_ended();

  // Comparing with a freshly created result covers the whole record: two seconds have passed, yet
  // the execution duration is still zero and no protocol name has been entered.
  EXPECT_EQ(std::move(metrics).into_result(), MetricsResult::create({{"RAN", 4}}, MetricsOptions::disabled()));
  EXPECT_TRUE(capture_->events().empty());
}

// An end does not clear the execution start, unlike a protocol end. A later end measures again
// from the same start and overwrites the duration.
TEST_F(MetricsCollectorTest, ExecutionDurationMeasuresFromTheOneStart) {
  Metrics metrics = make(MetricsOptions::enabled_with(false));
  metrics.execution_ended();
  EXPECT_EQ(warnings(), std::vector<std::string>{"Metrics: execution ended without having started"});

  metrics.execution_started();
  clock_.advance(seconds(3));
  metrics.execution_ended();
  clock_.advance(milliseconds(1500));
  metrics.execution_ended();
  MetricsResult result = std::move(metrics).into_result();
  // 3 s plus 1.5 s since the single start. Adding up the two ends would have given 3 + 4.5 = 7.5 s
  // instead.
  EXPECT_EQ(result.execution_duration, (Duration{4, 500'000'000}));
  EXPECT_FALSE(result.round_size_calculation_was_enabled);
  EXPECT_EQ(result.preprocessing_elements, (PreprocessingElementCounts{{"RAN", 4}}));
}

// Two finished runs of x last 1 s and 4 s, giving a total of 5 s, a minimum of 1 s and a maximum
// of 4 s. The 2 s before the restart belong to no run.
TEST_F(MetricsCollectorTest, LocalProtocolRunsAndASecondEndWarns) {
  Metrics metrics = make(MetricsOptions::enabled_with(false));
  metrics.local_protocol_started("x");
  clock_.advance(seconds(2));
  metrics.local_protocol_started("x");  // a restart replaces the start silently
  clock_.advance(seconds(1));
  metrics.local_protocol_ended("x");
  // The name x is still known here but has no start time, whereas y on the next line was never
  // started; the two situations have different warnings. Neither adds a call, and y gets no entry
  // in the result.
  metrics.local_protocol_ended("x");
  metrics.local_protocol_ended("y");
  metrics.local_protocol_started("x");
  clock_.advance(seconds(4));
  metrics.local_protocol_ended("x");

  EXPECT_EQ(warnings(), (std::vector<std::string>{"Metrics: local protocol x ended without having started",
                                                  "Metrics: no local protocol found with name y"}));
  MetricsResult result = std::move(metrics).into_result();
  ASSERT_EQ(result.local_protocols.size(), 1u);
  const LocalProtocol& x = result.local_protocols.begin()->second;
  EXPECT_EQ(x.calls, 2u);
  EXPECT_EQ(x.total_duration, (MinMaxDuration{Duration::from_secs(5), Duration::from_secs(1), Duration::from_secs(4)}));
  // Ending a run clears its start time, which is how a repeated end is recognised.
  EXPECT_FALSE(x.started_at);
}

// Time is added only when a run ends, so the nine seconds of both open runs are dropped. The names
// still appear in the result with zero calls.
TEST_F(MetricsCollectorTest, StartedNeverEndedHasNoCallsAndTheLargestMinimum) {
  Metrics metrics = make(MetricsOptions::enabled_with(true));
  metrics.local_protocol_started("Addition");
  metrics.online_protocol_started("Multiplication", kAddr5);
  clock_.advance(seconds(9));
  MetricsResult result = std::move(metrics).into_result();

  // The minimum starts at the largest duration so that the first finished run always replaces it;
  // starting at zero, it could never rise to a real value.
  const MinMaxDuration untouched{{}, Duration::max(), {}};
  ASSERT_NE(result.local_protocols.find("Addition"), nullptr);
  EXPECT_EQ(result.local_protocols.find("Addition")->calls, 0u);
  EXPECT_EQ(result.local_protocols.find("Addition")->total_duration, untouched);
  ASSERT_NE(result.online_protocols.find("Multiplication"), nullptr);
  // Fields not named in the initializer take their defaults, so this also requires zero calls,
  // rounds and round data.
  EXPECT_EQ(*result.online_protocols.find("Multiplication"), OnlineProtocol{.total_duration = untouched});
}

// The run is active for 1 s, paused for 10 s and active for 2 s. That makes 3 s and one call;
// minimum and maximum are 3 s too, since a pause does not split the run into separate samples.
TEST_F(MetricsCollectorTest, PausedTimeIsLeftOutAndARoundCountsOnlyWhilePaused) {
  Metrics metrics = make(MetricsOptions::enabled_with(false));
  VmStateMessage round = batch({kAddr5});
  metrics.online_protocol_started("Multiplication", kAddr5);
  clock_.advance(seconds(1));
  metrics.online_protocol_round_ended({&round, 1});  // still running: not counted
  metrics.online_protocol_paused(kAddr5);
  clock_.advance(seconds(10));
  metrics.online_protocol_round_ended({&round, 1});
  metrics.online_protocol_resumed(kAddr5);
  clock_.advance(seconds(2));
  metrics.online_protocol_ended(kAddr5);

  // Only the first round event warns. The second arrives during the pause and is the one round
  // counted below.
  EXPECT_EQ(warnings(),
            std::vector<std::string>{
                "Metrics: online protocol with address addr(5) round ended without the protocol being paused"});
  MetricsResult result = std::move(metrics).into_result();
  const OnlineProtocol* m = result.online_protocols.find("Multiplication");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->calls, 1u);
  EXPECT_EQ(m->rounds, 1u);
  EXPECT_EQ(m->total_round_data_size, 0u);  // round size calculation off
  EXPECT_EQ(m->total_duration,
            (MinMaxDuration{Duration::from_secs(3), Duration::from_secs(3), Duration::from_secs(3)}));
}

// The run keeps its original start, so it lasts 2 s; restarting the time at the second event would
// give 1 s. This differs from local protocols, where a restart drops the time before it.
TEST_F(MetricsCollectorTest, SecondStartWarnsAndKeepsTheFirstStart) {
  Metrics metrics = make(MetricsOptions::enabled_with(false));
  metrics.online_protocol_started("Multiplication", kAddr5);
  clock_.advance(seconds(1));
  metrics.online_protocol_started("Mult", kAddr5);  // the name is replaced even so
  clock_.advance(seconds(1));
  metrics.online_protocol_ended(kAddr5);

  EXPECT_EQ(warnings(), std::vector<std::string>{
                            "Metrics: online protocol with address addr(5) started without having been ended"});
  MetricsResult result = std::move(metrics).into_result();
  ASSERT_EQ(result.online_protocols.size(), 1u);
  // The result is grouped by the name the address holds at the end, so nothing remains under
  // "Multiplication".
  EXPECT_EQ(result.online_protocols.begin()->first, "Mult");
  EXPECT_EQ(result.online_protocols.begin()->second.total_duration.total, Duration::from_secs(2));
}

// Each case fires one misplaced event while kAddr5 is paused, then finishes the run normally. The
// final figures show whether the event disturbed the stored state.
TEST_F(MetricsCollectorTest, InconsistentOnlineEventsWarnAndChangeNothing) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; the addresses they
    // use are namespace-scope constants.
    void (*event)(Metrics&);
    const char* warning;
  };
  const Case cases[] = {
      {"pause unknown", [](Metrics& m) { m.online_protocol_paused(kAddr6); },
       "Metrics: no online protocol found with address addr(6)"},
      {"resume unknown", [](Metrics& m) { m.online_protocol_resumed(kAddr6); },
       "Metrics: no online protocol found with address addr(6)"},
      {"end unknown", [](Metrics& m) { m.online_protocol_ended(kAddr6); },
       "Metrics: no online protocol found with address addr(6)"},
      {"round unknown",
       [](Metrics& m) {
         VmStateMessage round = batch({kAddr6});
         m.online_protocol_round_ended({&round, 1});
       },
       "Metrics: no online protocol found with address addr(6)"},
      {"pause paused", [](Metrics& m) { m.online_protocol_paused(kAddr5); },
       "Metrics: online protocol with address addr(5) paused without having started or resumed"},
      {"end paused", [](Metrics& m) { m.online_protocol_ended(kAddr5); },
       "Metrics: online protocol with address addr(5) ended without having started or resumed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The capture belongs to the fixture and outlives an iteration, so without this the warnings
    // of earlier cases would be compared as well.
    capture_->clear();
    Metrics metrics = make(MetricsOptions::enabled_with(true));
    metrics.online_protocol_started("Multiplication", kAddr5);
    clock_.advance(seconds(1));
    metrics.online_protocol_paused(kAddr5);
    c.event(metrics);
    EXPECT_EQ(warnings(), std::vector<std::string>{c.warning});
    // The paused run goes on as if nothing had happened.
    metrics.online_protocol_resumed(kAddr5);
    clock_.advance(seconds(1));
    metrics.online_protocol_ended(kAddr5);
    MetricsResult result = std::move(metrics).into_result();
    ASSERT_EQ(result.online_protocols.size(), 1u);
    const OnlineProtocol& m = result.online_protocols.begin()->second;
    EXPECT_EQ(m.calls, 1u);
    EXPECT_EQ(m.rounds, 0u);
    // One second before the pause and one after the resume. Had the stray event ended or restarted
    // the run, the total or the single call would differ.
    EXPECT_EQ(m.total_duration.total, Duration::from_secs(2));
  }

  // Resuming a running protocol needs its own setup: in the loop the protocol is paused when the
  // event fires, and a resume is valid there.
  capture_->clear();
  Metrics metrics = make(MetricsOptions::enabled_with(true));
  metrics.online_protocol_started("Multiplication", kAddr5);
  metrics.online_protocol_resumed(kAddr5);
  EXPECT_EQ(warnings(), std::vector<std::string>{
                            "Metrics: online protocol with address addr(5) resumed without having been paused"});
}

// The messages of one round go to different recipients, yet an address counts the round once, with
// the size of the first message that mentions it. For kAddr5 that is round[1], for kAddr6 it is
// round[2]; the later, larger messages add nothing.
TEST_F(MetricsCollectorTest, ARoundToThreeRecipientsCountsOnceWithTheFirstMessageSize) {
  Metrics metrics = make(MetricsOptions::enabled_with(true));
  metrics.online_protocol_started("Multiplication", kAddr5);
  metrics.online_protocol_started("Reveal", kAddr6);
  metrics.online_protocol_paused(kAddr5);
  metrics.online_protocol_paused(kAddr6);
  // Each recipient gets its own, differently sized message; the Bootstrap one carries no protocol.
  const std::vector<VmStateMessage> round{VmStateMessage::make<VmStateMessage::Bootstrap>(), batch({kAddr5}),
                                          batch({kAddr5, kAddr6}, 2), batch({kAddr5, kAddr6}, 5)};
  metrics.online_protocol_round_ended(round);
  metrics.online_protocol_resumed(kAddr5);
  metrics.online_protocol_ended(kAddr5);

  EXPECT_TRUE(warnings().empty());
  MetricsResult result = std::move(metrics).into_result();
  const OnlineProtocol* mult = result.online_protocols.find("Multiplication");
  const OnlineProtocol* reveal = result.online_protocols.find("Reveal");
  ASSERT_NE(mult, nullptr);
  ASSERT_NE(reveal, nullptr);
  EXPECT_EQ(mult->rounds, 1u);
  // Written as a literal, not through body_size, so the measured size is also checked against
  // known bytes.
  EXPECT_EQ(mult->total_round_data_size, 6u);  // 01 01 05 02 07 00, without the codec's tag byte
  EXPECT_EQ(reveal->rounds, 1u);
  // The Reveal run is still paused at this point; its rounds and sizes are reported without the
  // run having ended.
  EXPECT_EQ(reveal->total_round_data_size, body_size(round[2]));
  // Guards the check above: if both messages had the same size, it could not tell the first from
  // the last.
  EXPECT_NE(body_size(round[2]), body_size(round[3]));
}

// The batch names an unknown address, a running one and a paused one, in that order. The two
// unsuitable addresses each cause a warning, in batch order, and processing carries on to the
// paused one.
TEST_F(MetricsCollectorTest, ARoundSkipsOnlyTheAddressesConcerned) {
  Metrics metrics = make(MetricsOptions::enabled_with(true));
  const ProtocolAddress unknown{9, AddressType::Output};
  metrics.online_protocol_started("Multiplication", kAddr5);
  metrics.online_protocol_started("Reveal", kAddr6);
  metrics.online_protocol_paused(kAddr5);
  const VmStateMessage round = batch({unknown, kAddr6, kAddr5});
  metrics.online_protocol_round_ended({&round, 1});

  EXPECT_EQ(warnings(),
            (std::vector<std::string>{
                "Metrics: no online protocol found with address oaddr(9)",
                "Metrics: online protocol with address addr(6) round ended without the protocol being paused"}));
  MetricsResult result = std::move(metrics).into_result();
  EXPECT_EQ(result.online_protocols.find("Multiplication")->rounds, 1u);
  // The address is charged with the size of the whole message, including the entries for the two
  // addresses that were skipped.
  EXPECT_EQ(result.online_protocols.find("Multiplication")->total_round_data_size, body_size(round));
  EXPECT_EQ(result.online_protocols.find("Reveal")->rounds, 0u);
  EXPECT_EQ(result.online_protocols.find("Reveal")->total_round_data_size, 0u);
}

// When the size cannot be determined, the round itself is not counted either, so rounds and round
// data stay consistent with each other.
TEST_F(MetricsCollectorTest, AMessageOverTheCodecLimitWarnsAndCountsNoRound) {
  Metrics metrics = make(MetricsOptions::enabled_with(true));
  metrics.online_protocol_started("Multiplication", kAddr5);
  metrics.online_protocol_paused(kAddr5);
  // The element's value alone takes 16 MiB plus one byte, 16,777,217 bytes, which is enough to
  // make the size calculation fail.
  std::vector<Element> huge{
      Element::new_unchecked(std::vector<std::uint8_t>(16 * 1024 * 1024 + 1, 0x11), math::EncodedModulo::U64SafePrime)};
  std::vector<StateMachineProtocolMessage> messages{
      {kAddr5, ProtocolMessage::make<ProtocolMessage::Multiplication>(protocols::MultStateMessage(std::move(huge)))}};
  const VmStateMessage round = VmStateMessage::make<VmStateMessage::ProtocolMessages>(std::move(messages));
  metrics.online_protocol_round_ended({&round, 1});

  EXPECT_EQ(warnings(),
            std::vector<std::string>{
                "Metrics: failed getting serialized message size for online protocol with address addr(5)"});
  MetricsResult result = std::move(metrics).into_result();
  ASSERT_NE(result.online_protocols.find("Multiplication"), nullptr);
  EXPECT_EQ(result.online_protocols.find("Multiplication")->rounds, 0u);
  EXPECT_EQ(result.online_protocols.find("Multiplication")->total_round_data_size, 0u);
}

// kAddr5 and kAddr6 run under the same name, so their figures merge into one entry. That entry
// keeps the place of its first start: Multiplication stays ahead of Reveal although kAddr6 starts
// after addr7.
TEST_F(MetricsCollectorTest, AddressesUnderOneNameAreSummedInFirstStartOrder) {
  Metrics metrics = make(MetricsOptions::enabled_with(true));
  const ProtocolAddress addr7{7, AddressType::Heap};
  metrics.online_protocol_started("Multiplication", kAddr5);
  metrics.online_protocol_started("Reveal", addr7);
  metrics.online_protocol_started("Multiplication", kAddr6);
  for (const auto& address : {kAddr5, kAddr6, addr7}) metrics.online_protocol_paused(address);
  VmStateMessage round = batch({kAddr5, kAddr6, addr7});
  metrics.online_protocol_round_ended({&round, 1});
  metrics.online_protocol_round_ended({&round, 1});
  // Resumed before the clock moves, so the pauses last no time. kAddr5 then runs for 1 s and
  // kAddr6 for 1 + 2 = 3 s.
  for (const auto& address : {kAddr5, kAddr6, addr7}) metrics.online_protocol_resumed(address);
  clock_.advance(seconds(1));
  metrics.online_protocol_ended(kAddr5);
  clock_.advance(seconds(2));
  metrics.online_protocol_ended(kAddr6);

  MetricsResult result = std::move(metrics).into_result();
  ASSERT_EQ(result.online_protocols.size(), 2u);
  auto it = result.online_protocols.begin();
  EXPECT_EQ(it->first, "Multiplication");
  const std::uint64_t size = body_size(round);
  // Two addresses times two rounds give 4 rounds, each charged with the full message size. The
  // runs of 1 s and 3 s make a total of 4 s and supply the minimum and the maximum.
  EXPECT_EQ(
      it->second,
      (OnlineProtocol{.calls = 2,
                      .rounds = 4,
                      .total_round_data_size = 4 * size,
                      .total_duration = {Duration::from_secs(4), Duration::from_secs(1), Duration::from_secs(3)}}));
  ++it;
  EXPECT_EQ(it->first, "Reveal");
  // Its run is still in progress: rounds are counted, the run is not.
  EXPECT_EQ(it->second.calls, 0u);
  EXPECT_EQ(it->second.rounds, 2u);
  EXPECT_EQ(it->second.total_round_data_size, 2 * size);
}

}  // namespace metrics_collector_test
}  // namespace execution_engine_vm::metrics
