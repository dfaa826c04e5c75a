// What the nodes receive when an operation reports its outcome: for each of the nine contracts and
// each of the eight dealer-only error senders, the envelope, manager case, action id, family case
// and action result, byte for byte as the codec writes them.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "encoding/codec.h"
#include "platform/runtime.h"
#include "runtime_support.h"
#include "testing/capturing_recorder.h"
#include "vzk_runtime/actions/report.h"
#include "vzk_runtime/errors/send_errors.h"
#include "vzk_runtime/messages.h"

namespace action_result_wire_test {

using basic_types::PartyId;
using platform::Awaitable;
using vzk_runtime::TransportMessage;
using vzk_runtime::Uuid;
using vzk_runtime::services::transport::SendResult;
using vzk_runtime::services::transport::TransportService;
using Bytes = std::vector<std::uint8_t>;
namespace actions = vzk_runtime::actions;

const PartyId kD = PartyId::from_u64(0xd);
const PartyId kA = PartyId::from_u64(0xa);

// Counts up from first, so every byte of the id differs and a shifted or reordered copy shows.
Uuid filled(std::uint8_t first) {
  Uuid id{};
  for (std::uint8_t i = 0; i < 16; ++i) id.data[i] = static_cast<std::uint8_t>(first + i);
  return id;
}
// The action id runs 10 to 1f and the success value 40 to 4f in hex; the ranges don't overlap, so
// one can't pass for the other.
const Uuid kAction = filled(0x10);
const Uuid kSuccess = filled(0x40);

// A UUID on the wire: its length, 16, then its bytes.
Bytes uuid(const Uuid& id) {
  Bytes out{0x10};
  out.insert(out.end(), id.begin(), id.end());
  return out;
}

// Joins the parts in the order given, adding no separators or lengths; a length prefix has to be
// part of its piece, as uuid makes it.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes codec(const TransportMessage& m) { return *encoding::MessageCodec().encode(m); }

// Serialized with ConfigA and without the codec's tag byte, because these bytes sit inside a
// larger message that layout has already given its tag.
template <class E>
Bytes error_bytes(const E& e) {
  return *encoding::serialize<encoding::ConfigA>(e);
}

// The codec's tag byte, the envelope case, the manager case, the action id, the family case, then
// the action result: 00 and the success value, or 01 and the error.
Bytes layout(std::uint8_t envelope, std::uint8_t manager, std::uint8_t family, const Bytes& result) {
  // For StoreValueAction's success to the dealer this gives 00 01 00, then 10 and the id 10 to 1f,
  // then 01, then 00 10 and the value 40 to 4f: 3 + 17 + 1 + 18 = 39 bytes.
  return cat({{0x00, envelope, manager}, uuid(kAction), {family}, result});
}
// Envelope cases, the second byte of layout, after the codec's tag. One party can be addressed
// under more than one, as D is for computations.
constexpr std::uint8_t kDealer = 1, kResult = 2, kCompute = 3;

// The transport pointer stays null in both stands, since the tests ask only for the list of
// deliveries and compare it without sending.
struct Config {
  std::vector<PartyId> parties;
  std::shared_ptr<TransportService> transport;
};

// Stand passes itself to Contract as the template argument, which lets the contract reach
// action_id, dealer_party and config without virtual calls. One stand thus serves the eight
// contracts that are tested with a dealer and configured parties but no result parties.
template <template <class> class Contract>
struct Stand : Contract<Stand<Contract>> {
  Config cfg{{kA}, nullptr};
  [[nodiscard]] Uuid action_id() const { return kAction; }
  [[nodiscard]] const PartyId& dealer_party() const { return kD; }
  [[nodiscard]] const Config& config() const { return cfg; }
};

// Computations need their own stand: the dealer party is optional here and there is a list of
// result parties. D fills both roles, so it is sent two messages that differ in their case bytes.
struct ComputeStand : actions::compute::compute_action::ComputeAction<ComputeStand> {
  Config cfg{{kA}, nullptr};
  [[nodiscard]] Uuid action_id() const { return kAction; }
  [[nodiscard]] std::optional<PartyId> dealer_party() const { return kD; }
  [[nodiscard]] std::vector<PartyId> result_parties() const { return {kD}; }
  [[nodiscard]] const Config& config() const { return cfg; }
};

struct Expected {
  const char* contract;
  std::vector<std::pair<PartyId, Bytes>> deliveries;
};

std::vector<std::pair<PartyId, Bytes>> sent(const std::vector<TransportService::Delivery>& deliveries) {
  std::vector<std::pair<PartyId, Bytes>> out;
  for (const auto& [party, message] : deliveries) out.emplace_back(party, codec(message));
  return out;
}

// Each contract's success (a UUID, or nothing for deletion) and its time-out error, to the dealer
// party D and the one configured party A: dealer case and family case, compute case and family case.
template <template <class> class Contract, class T, class E>
void expect_contract(const char* name, std::uint8_t dealer_case, std::uint8_t dealer_family,
                     std::uint8_t compute_case, std::uint8_t compute_family) {
  SCOPED_TRACE(name);
  // A void success has no value to write, so its result is the tag alone: 1 byte against 18 for a
  // UUID.
  const Bytes ok = std::is_void_v<T> ? Bytes{0x00} : cat({{0x00}, uuid(kSuccess)});
  const Bytes failed = cat({{0x01}, error_bytes(E::TimedOut())});
  // The two byte strings double as the choice of outcome. They can't be equal, because ok starts
  // with 00 and failed with 01.
  for (const auto& result : {ok, failed}) {
    Stand<Contract> stand;
    platform::Result<T, E> outcome = [&]() -> platform::Result<T, E> {
      if (result == failed) return platform::fail(E::TimedOut());
      // The choice has to be made at compile time: with T void, returning kSuccess would not
      // compile.
      if constexpr (std::is_void_v<T>) return {};
      else return kSuccess;
    }();
    // Dealer delivery first, then one for the configured party. Both carry the same result bytes
    // and the same action id; only the three case bytes may differ.
    EXPECT_EQ(sent(stand.action_result_deliveries(std::move(outcome))),
              (std::vector<std::pair<PartyId, Bytes>>{
                  {kD, layout(kDealer, dealer_case, dealer_family, result)},
                  {kA, layout(kCompute, compute_case, compute_family, result)}}));
  }
}

TEST(ActionResultWire, EveryContract) {
  using namespace vzk_runtime;
  expect_contract<actions::store_value::store_value_action::StoreValueAction, Uuid, StoreValueError>(
      "StoreValueAction", 0, 1, 0, 1);
  // The dealer and compute numbers are separate numberings: here the same operation is case 10 in
  // one and 17 in the other. It shares StoreValueError with StoreValueAction.
  expect_contract<actions::store_encrypted_blob::store_encrypted_blob_action::StoreEncryptedBlobAction, Uuid,
                  StoreValueError>("StoreEncryptedBlobAction", 10, 0, 17, 0);
  expect_contract<actions::store_program::store_program_action::StoreProgramAction, Uuid, StoreProgramError>(
      "StoreProgramAction", 4, 0, 1, 1);
  expect_contract<actions::update_value::update_value_action::UpdateValueAction, Uuid, UpdateValueError>(
      "UpdateValueAction", 5, 1, 5, 1);
  expect_contract<actions::delete_values::delete_values_action::DeleteValuesAction, void, DeleteValuesError>(
      "DeleteValuesAction", 6, 0, 6, 0);
  // The family case can differ between the two sides of one operation: 1 towards the dealer, 0
  // towards the compute party.
  expect_contract<actions::retrieve_value::retrieve_action::RetrieveAction, Uuid, RetrieveValueError>(
      "RetrieveAction", 2, 1, 4, 0);
  expect_contract<actions::retrieve_permissions::retrieve_permissions_action::RetrievePermissionsAction, Uuid,
                  RetrievePermissionsError>("RetrievePermissionsAction", 1, 1, 3, 0);
  expect_contract<actions::update_permissions::update_permissions_action::UpdatePermissionsAction, Uuid,
                  UpdatePermissionsError>("UpdatePermissionsAction", 7, 0, 7, 0);

  // Computations also report to their result parties: the result manager's Compute case (0) and
  // the result message's ActionResult case (1).
  const Bytes failed = cat({{0x01}, error_bytes(ComputeError::TimedOut())});
  for (const auto& result : {cat({{0x00}, uuid(kSuccess)}), failed}) {
    ComputeStand stand;
    auto deliveries = result == failed ? stand.action_result_deliveries(platform::fail(ComputeError::TimedOut()))
                                       : stand.action_result_deliveries(kSuccess);
    // Three deliveries for two parties: D appears first as dealer and last as result party, and
    // isn't merged into one message.
    EXPECT_EQ(sent(deliveries), (std::vector<std::pair<PartyId, Bytes>>{{kD, layout(kDealer, 3, 1, result)},
                                                                         {kA, layout(kCompute, 2, 1, result)},
                                                                         {kD, layout(kResult, 0, 1, result)}}));
  }
}

// Keeps what it is given to send.
struct RecordingTransport final : TransportService {
  // Filled by send_one alone. A sender that went through send_many would leave it empty and fail
  // the size check in the test.
  std::vector<std::pair<PartyId, TransportMessage>> one;
  Awaitable<SendResult> send_many(std::vector<Delivery>) override { co_return SendResult{}; }
  Awaitable<SendResult> send_one(PartyId party, const TransportMessage& message) override {
    // The message arrives by reference and is copied here, so the record stays valid after the
    // sender's own message is gone.
    one.emplace_back(std::move(party), message);
    co_return SendResult{};
  }
};

// An error reported to the dealer party alone: the operation's dealer case, its family's
// ActionResult case, then 01 and the error.
TEST(ActionResultWire, EveryErrorSender) {
  using namespace vzk_runtime;
  namespace e = vzk_runtime::errors;
  platform::Runtime rt(1);
  struct Case {
    const char* sender;
    std::uint8_t dealer_case;
    std::uint8_t family;
    Bytes error;
    // Wraps each sender in one common signature, which hides the differing error types and lets a
    // single loop run them all.
    std::function<Awaitable<void>(TransportService&)> send;
  };
  // Each pair of case numbers matches the dealer pair that EveryContract expects for the same
  // operation: delete values, for example, is 6, 0 in both.
  const std::vector<Case> cases{
      {"send_store_value_error", 0, 1, error_bytes(StoreValueError::TimedOut()),
       [](TransportService& t) { return e::send_store_value_error(t, platform::fail(StoreValueError::TimedOut()), kAction, kD); }},
      {"send_update_value_error", 5, 1, error_bytes(UpdateValueError::TimedOut()),
       [](TransportService& t) { return e::send_update_value_error(t, platform::fail(UpdateValueError::TimedOut()), kAction, kD); }},
      {"send_compute_error", 3, 1, error_bytes(ComputeError::TimedOut()),
       [](TransportService& t) { return e::send_compute_error(t, platform::fail(ComputeError::TimedOut()), kAction, kD); }},
      {"send_retrieve_value_error", 2, 1, error_bytes(RetrieveValueError::TimedOut()),
       [](TransportService& t) {
         return e::send_retrieve_value_error(t, platform::fail(RetrieveValueError::TimedOut()), kAction, kD);
       }},
      {"send_retrieve_permissions_error", 1, 1, error_bytes(RetrievePermissionsError::TimedOut()),
       [](TransportService& t) {
         return e::send_retrieve_permissions_error(t, platform::fail(RetrievePermissionsError::TimedOut()), kAction,
                                                   kD);
       }},
      {"send_store_program_error", 4, 0, error_bytes(StoreProgramError::TimedOut()),
       [](TransportService& t) {
         return e::send_store_program_error(t, platform::fail(StoreProgramError::TimedOut()), kAction, kD);
       }},
      {"send_delete_values_error", 6, 0, error_bytes(DeleteValuesError::TimedOut()),
       [](TransportService& t) {
         return e::send_delete_values_error(t, platform::fail(DeleteValuesError::TimedOut()), kAction, kD);
       }},
      {"send_update_permissions_error", 7, 0, error_bytes(UpdatePermissionsError::TimedOut()),
       [](TransportService& t) {
         return e::send_update_permissions_error(t, platform::fail(UpdatePermissionsError::TimedOut()), kAction, kD);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sender);
    RecordingTransport transport;
    // The coroutine reads c and transport through the closure, so body has to be a named object
    // that outlives the run; a temporary destroyed earlier would leave it reading captures that no
    // longer exist.
    auto body = [&]() -> Awaitable<int> {
      co_await c.send(transport);
      co_return 0;
    };
    ASSERT_TRUE(vzk_runtime_test::run_within(rt, body(), c.sender).has_value());
    // Checked before indexing, since one[0] on an empty vector would be undefined.
    ASSERT_EQ(transport.one.size(), 1u);
    EXPECT_EQ(transport.one[0].first, kD);
    EXPECT_EQ(codec(transport.one[0].second), layout(kDealer, c.dealer_case, c.family, cat({{0x01}, c.error})));
  }
}

// The two INFO events of a report are recorded under the module of the contract that sends it.
template <template <class> class Contract, class T, class E>
std::vector<std::string> report_targets() {
  // Has to be in place before the report is made, or the events would be missed.
  testing::support::ScopedCapture capture(platform::tracing::Level::Info);
  Stand<Contract> stand;
  platform::Result<T, E> outcome = platform::fail(E::TimedOut());
  (void)stand.action_result_deliveries(std::move(outcome));
  std::vector<std::string> targets;
  for (const auto& e : capture->events(platform::tracing::Level::Info)) targets.emplace_back(e.target);
  return targets;
}

TEST(ActionResultWire, EachContractLogsUnderItsModule) {
  using namespace vzk_runtime;
  using Two = std::vector<std::string>;
  auto two = [](const char* module) { return Two{module, module}; };
  EXPECT_EQ((report_targets<actions::store_value::store_value_action::StoreValueAction, Uuid, StoreValueError>()),
            two("vzk_runtime::actions::store_value::store_value_action"));
  EXPECT_EQ((report_targets<actions::store_encrypted_blob::store_encrypted_blob_action::StoreEncryptedBlobAction, Uuid,
                            StoreValueError>()),
            two("vzk_runtime::actions::store_encrypted_blob::store_encrypted_blob_action"));
  EXPECT_EQ(
      (report_targets<actions::store_program::store_program_action::StoreProgramAction, Uuid, StoreProgramError>()),
      two("vzk_runtime::actions::store_program::store_program_action"));
  EXPECT_EQ((report_targets<actions::update_value::update_value_action::UpdateValueAction, Uuid, UpdateValueError>()),
            two("vzk_runtime::actions::update_value::update_value_action"));
  EXPECT_EQ(
      (report_targets<actions::delete_values::delete_values_action::DeleteValuesAction, void, DeleteValuesError>()),
      two("vzk_runtime::actions::delete_values::delete_values_action"));
  EXPECT_EQ((report_targets<actions::update_permissions::update_permissions_action::UpdatePermissionsAction, Uuid,
                            UpdatePermissionsError>()),
            two("vzk_runtime::actions::update_permissions::update_permissions_action"));
  // The two retrieve contracts are expected to record nothing at Info, so their list is empty
  // rather than two entries long, though EveryContract shows that they do yield deliveries.
  EXPECT_EQ((report_targets<actions::retrieve_value::retrieve_action::RetrieveAction, Uuid, RetrieveValueError>()),
            Two{});
  EXPECT_EQ((report_targets<actions::retrieve_permissions::retrieve_permissions_action::RetrievePermissionsAction,
                            Uuid, RetrievePermissionsError>()),
            Two{});
}

}  // namespace action_result_wire_test
