/*
 * Checks who is told about the end of an operation and what each receiver gets. Small action types
 * supply the ids, parties and transport, and the reporting code in their base classes builds one
 * list of deliveries and hands it to the transport. A recording transport keeps these lists, and
 * helper functions reduce each message to a short name for comparison. The last test covers the
 * separate functions that report a failure to the dealer alone and log transport errors instead of
 * returning them.
 */
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/runtime.h"
#include "runtime_support.h"
#include "testing/capturing_recorder.h"
#include "vzk_runtime/actions/config.h"
#include "vzk_runtime/actions/report.h"
#include "vzk_runtime/errors/send_errors.h"
#include "vzk_runtime/messages.h"

namespace report_test {

using basic_types::PartyId;
using platform::Awaitable;
using platform::tracing::Level;
using vzk_runtime::ComputeError;
using vzk_runtime::ComputeManagerMessage;
using vzk_runtime::DealerManagerMessage;
using vzk_runtime::ResultManagerMessage;
using vzk_runtime::StoreValueError;
using vzk_runtime::TransportMessage;
using vzk_runtime::Uuid;
using vzk_runtime::services::transport::SendResult;
using vzk_runtime::services::transport::TransportError;
using vzk_runtime::services::transport::TransportService;

// Three different parties, so that a wrong receiver or a wrong order shows up in the comparisons.
const PartyId kD = PartyId::from_u64(0xd);
const PartyId kA = PartyId::from_u64(0xa);
const PartyId kB = PartyId::from_u64(0xb);

// Differs from the default Uuid, which the tests use as the success value, so mixing up the two
// ids would be noticed.
Uuid action_id() {
  Uuid id{};
  id.data[0] = 0x77;
  return id;
}

// Keeps every list; fails when told to.
struct RecordingTransport final : TransportService {
  std::vector<std::vector<Delivery>> many;
  std::vector<Delivery> one;
  // While this is set, each send fails with this text; when it is empty, sends succeed.
  std::optional<std::string> failure;

  Awaitable<SendResult> send_many(std::vector<Delivery> messages) override {
    // Recorded before the failure check, so a test can look at what was handed over even when the
    // send fails.
    many.push_back(std::move(messages));
    if (failure) co_return platform::fail(TransportError(*failure));
    co_return SendResult{};
  }
  Awaitable<SendResult> send_one(PartyId party, const TransportMessage& message) override {
    // A single send is kept apart from the lists, which lets a test tell which of the two calls
    // was used.
    one.emplace_back(std::move(party), message);
    if (failure) co_return platform::fail(TransportError(*failure));
    co_return SendResult{};
  }
};

// Has just the two fields that the reporting code needs. The transport is shared, so the test can
// still read the record after the action has used it.
struct Config {
  std::vector<PartyId> parties;
  std::shared_ptr<TransportService> transport;
};

// The base class takes this type as its template argument and calls the accessors on it directly,
// without virtual functions. Their names and return types must therefore fit what the base
// expects.
struct StoreValueDealer
    : vzk_runtime::actions::store_value::store_value_action::StoreValueAction<StoreValueDealer> {
  Config cfg;
  // The namespace must be written out: inside the member, the plain name would find the member
  // itself and recurse without end.
  [[nodiscard]] Uuid action_id() const { return report_test::action_id(); }
  [[nodiscard]] const PartyId& dealer_party() const { return kD; }
  [[nodiscard]] const Config& config() const { return cfg; }
};

// Has the same accessors as the store action; the base class alone decides the message case and
// whether anything is logged.
struct RetrieveDealer : vzk_runtime::actions::retrieve_value::retrieve_action::RetrieveAction<RetrieveDealer> {
  Config cfg;
  [[nodiscard]] Uuid action_id() const { return report_test::action_id(); }
  [[nodiscard]] const PartyId& dealer_party() const { return kD; }
  [[nodiscard]] const Config& config() const { return cfg; }
};

// Here the dealer is optional and there can be result parties, so one type can stand for both a
// compute dealer and a computation that reports a result.
struct Computing : vzk_runtime::actions::compute::compute_action::ComputeAction<Computing> {
  Config cfg;
  std::optional<PartyId> dealer;
  std::vector<PartyId> results;
  [[nodiscard]] Uuid action_id() const { return report_test::action_id(); }
  // Returns no value when the action has no dealer to report to, and the dealer entry is then left
  // out of the list.
  [[nodiscard]] std::optional<PartyId> dealer_party() const { return dealer; }
  [[nodiscard]] std::vector<PartyId> result_parties() const { return results; }
  [[nodiscard]] const Config& config() const { return cfg; }
};

// "Dealer/StoreValue", "Compute/StoreValue", "Result/Compute": the envelope case and the
// manager message case, after checking the action id.
std::string shape(const TransportMessage& m) {
  if (const auto* dealer = m.get_if<TransportMessage::Dealer>()) {
    EXPECT_EQ(dealer->action_id(), action_id());
    // Indexed by the message tag, so the order must match the dealer message's cases.
    static const char* names[] = {"StoreValue", "RetrievePermissions", "RetrieveValue", "Compute"};
    return std::string("Dealer/") + (dealer->tag() < 4 ? names[dealer->tag()] : "other");
  }
  if (const auto* compute = m.compute()) {
    // A separate table because the compute manager numbers its cases differently: Compute is 2
    // here and 3 for the dealer.
    static const char* names[] = {"StoreValue", "StoreProgram", "Compute", "RetrievePermissions", "RetrieveValue"};
    // The tag is compared with the table size first, so a later case gives \"other\" and does not
    // read past the end.
    return std::string("Compute/") + (compute->tag() < 5 ? names[compute->tag()] : "other");
  }
  if (const auto* result = m.get_if<TransportMessage::Result>()) {
    return result->tag() == ResultManagerMessage::Compute ? "Result/Compute" : "Result/other";
  }
  return "other";
}

// Keeps the order of the list, so comparing the result checks the order of deliveries as well as
// their receivers.
std::vector<std::pair<PartyId, std::string>> shapes(const std::vector<TransportService::Delivery>& list) {
  std::vector<std::pair<PartyId, std::string>> out;
  for (const auto& [party, message] : list) out.emplace_back(party, shape(message));
  return out;
}

// Messages are compared by their encoded bytes, which covers the whole content and not just the
// case that shape reports.
std::vector<std::uint8_t> bytes(const TransportMessage& m) { return *encoding::MessageCodec().encode(m); }

// Runs a coroutine to its end on the given runtime and returns its value.
template <class T>
T run(platform::Runtime& rt, Awaitable<T> body) {
  auto r = vzk_runtime_test::run_within(rt, std::move(body), "report");
  // Without a result there is no T to return, so this throws and the test fails at once.
  if (!r) throw std::runtime_error("report did not end");
  return std::move(*r);
}
// The template above moves a value out of the result, which can't be done for void. This overload
// wraps the body in a coroutine that gives 0 and drops that number.
void run(platform::Runtime& rt, Awaitable<void> body) {
  // The body is a parameter, not a capture, because parameters are moved into the coroutine frame.
  // A capture would live in the lambda object, which could be gone before the coroutine ends.
  auto wrapped = [](Awaitable<void> b) -> Awaitable<int> {
    co_await std::move(b);
    co_return 0;
  };
  (void)run(rt, wrapped(std::move(body)));
}

TEST(OperationReport, StoreValueGoesToTheDealerThenEachPartyWithBothEvents) {
  platform::Runtime rt(1);
  testing::support::ScopedCapture capture(Level::Info);
  auto transport = std::make_shared<RecordingTransport>();
  StoreValueDealer dealer;
  dealer.cfg = {{kA, kB}, transport};
  // A plain Uuid is a success value, so this reports a finished store.
  ASSERT_TRUE(run(rt, dealer.send_action_result(Uuid{})).has_value());
  // Dealer and compute parties go out in a single send, not one call for each receiver.
  ASSERT_EQ(transport->many.size(), 1u);
  EXPECT_EQ(shapes(transport->many[0]), (std::vector<std::pair<PartyId, std::string>>{
                                            {kD, "Dealer/StoreValue"}, {kA, "Compute/StoreValue"}, {kB, "Compute/StoreValue"}}));
  // Just the texts are compared. There is one event for the dealer and one for all compute parties
  // together, in that order.
  std::vector<std::string> infos;
  for (const auto& e : capture->events(Level::Info)) infos.push_back(e.message);
  EXPECT_EQ(infos, (std::vector<std::string>{
                       "Sending result to dealer (PartyId(" + kD.to_base58() + "))",
                       "Sending result to computes ([PartyId(" + kA.to_base58() + "), PartyId(" + kB.to_base58() + ")])"}));
}

TEST(OperationReport, AnErrorReportIsTheSameAsAResultCarryingTheError) {
  platform::Runtime rt(1);
  auto transport = std::make_shared<RecordingTransport>();
  StoreValueDealer dealer;
  dealer.cfg = {{kA}, transport};
  ASSERT_TRUE(run(rt, dealer.send_action_error(StoreValueError::TimedOut())).has_value());
  // The error is now wrapped as a failed result, which must take the same path as the direct error
  // report.
  ASSERT_TRUE(run(rt, dealer.send_action_result(platform::fail(StoreValueError::TimedOut()))).has_value());
  ASSERT_EQ(transport->many.size(), 2u);
  ASSERT_EQ(transport->many[0].size(), 2u);
  // Index 0 is the dealer's message and index 1 the one for the compute party; both must match
  // across the two reports.
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(bytes(transport->many[0][i].second), bytes(transport->many[1][i].second));
  }
  // And it differs from a success.
  ASSERT_TRUE(run(rt, dealer.send_action_result(Uuid{})).has_value());
  // This is the third report, hence index 2. Without this check, the comparison above would also
  // pass if the outcome were never written into the message.
  EXPECT_NE(bytes(transport->many[0][0].second), bytes(transport->many[2][0].second));
}

TEST(OperationReport, RetrieveLogsNothingAndNoPartiesLeaveOnlyTheDealer) {
  platform::Runtime rt(1);
  testing::support::ScopedCapture capture(Level::Info);
  auto transport = std::make_shared<RecordingTransport>();
  RetrieveDealer dealer;
  // With no compute parties the list is still sent, with the dealer as its single entry.
  dealer.cfg = {{}, transport};
  ASSERT_TRUE(run(rt, dealer.send_action_result(Uuid{})).has_value());
  ASSERT_EQ(transport->many.size(), 1u);
  EXPECT_EQ(shapes(transport->many[0]),
            (std::vector<std::pair<PartyId, std::string>>{{kD, "Dealer/RetrieveValue"}}));
  // Capturing at the same level as in the store test makes this a real difference: retrieving
  // writes no event at Info.
  EXPECT_TRUE(capture->events(Level::Info).empty());
}

TEST(OperationReport, ComputeReportsFollowDealerPartiesAndResultParties) {
  platform::Runtime rt(1);
  struct Case {
    const char* name;
    std::optional<PartyId> dealer;
    std::vector<PartyId> parties;
    std::vector<PartyId> results;
    std::vector<std::pair<PartyId, std::string>> expected;
  };
  // The order is dealer, compute parties, result parties, and empty groups add nothing. A party
  // with two roles gets two messages, as kA does in the third row, because duplicates are not
  // removed. With nobody to tell, the expected list is empty.
  const std::vector<Case> cases{
      {"compute dealer", kD, {kA, kB}, {}, {{kD, "Dealer/Compute"}, {kA, "Compute/Compute"}, {kB, "Compute/Compute"}}},
      {"computation result", std::nullopt, {kA, kB}, {kD}, {{kA, "Compute/Compute"}, {kB, "Compute/Compute"}, {kD, "Result/Compute"}}},
      {"dealer among the parties", kA, {kA}, {}, {{kA, "Dealer/Compute"}, {kA, "Compute/Compute"}}},
      {"nobody", std::nullopt, {}, {}, {}},
  };
  for (const auto& c : cases) {
    // A new transport for each row, so that the count of one list below is not affected by earlier
    // rows.
    auto transport = std::make_shared<RecordingTransport>();
    Computing action;
    action.cfg = {c.parties, transport};
    action.dealer = c.dealer;
    action.results = c.results;
    ASSERT_TRUE(run(rt, action.send_action_error(ComputeError::TimedOut())).has_value()) << c.name;
    // Also holds for the row without receivers: the transport is called once with an empty list.
    ASSERT_EQ(transport->many.size(), 1u) << c.name;
    EXPECT_EQ(shapes(transport->many[0]), c.expected) << c.name;
  }
}

TEST(OperationReport, ATransportFailureIsReturnedAsItsText) {
  platform::Runtime rt(1);
  auto transport = std::make_shared<RecordingTransport>();
  // From here on the transport records each list and then refuses it.
  transport->failure = "failed to send message";
  StoreValueDealer dealer;
  dealer.cfg = {{kA}, transport};
  auto r = run(rt, dealer.send_action_result(Uuid{}));
  ASSERT_FALSE(r.has_value());
  // The caller gets the transport's text behind a prefix that shows where the error came from.
  EXPECT_EQ(r.error().to_string(), "transport: failed to send message");
}

TEST(SendComputeError, ASuccessSendsNothingAnErrorGoesToTheDealerAlone) {
  platform::Runtime rt(1);
  testing::support::ScopedCapture capture(Level::Info);
  RecordingTransport transport;
  // A Uuid means success, and the function then returns without a send or a log event.
  run(rt, vzk_runtime::errors::send_compute_error(transport, Uuid{}, action_id(), kD));
  EXPECT_TRUE(transport.one.empty());
  EXPECT_TRUE(transport.many.empty());
  EXPECT_TRUE(capture->events().empty());

  run(rt, vzk_runtime::errors::send_compute_error(transport, platform::fail(ComputeError::TimedOut()), action_id(), kD));
  // The error goes out through the single send, and no list is built for other parties.
  ASSERT_EQ(transport.one.size(), 1u);
  EXPECT_EQ(transport.one[0].first, kD);
  EXPECT_EQ(shape(transport.one[0].second), "Dealer/Compute");
  // A delivery that worked leaves no warning, so the one found later must come from the failed
  // send.
  EXPECT_TRUE(capture->events(Level::Warn).empty());

  transport.failure = "failed to send message";
  run(rt, vzk_runtime::errors::send_store_value_error(transport, platform::fail(StoreValueError::TimedOut()),
                                                      action_id(), kD));
  // The message was recorded before the transport refused it, so it is the last entry although the
  // send failed.
  EXPECT_EQ(shape(transport.one.back().second), "Dealer/StoreValue");
  const auto warnings = capture->events(Level::Warn);
  // The function gives nothing back to its caller, so this warning is the one trace of the failed
  // send. The text uses the error's debug form, with the type name and quotes.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message, "Failed to send response: TransportError(\"failed to send message\")");
}

}  // namespace report_test
