#pragma once

// How an operation actor reports its own outcome to the other parties of its operation: one
// ActionResult to the dealer manager of the dealer party and one to the compute manager of every
// configured party (and, for computations, to the result manager of each result party), all in
// one multi-destination send. Nothing is logged on failure; the caller decides.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "basic_types/party_id.h"
#include "platform/asio.h"
#include "platform/error.h"
#include "platform/result.h"
#include "vzk_runtime/actions/action_result.h"
#include "vzk_runtime/messages.h"
#include "vzk_runtime/services/transport.h"

namespace vzk_runtime::actions::report {

using Delivery = services::transport::TransportService::Delivery;

// The two INFO events, under the target of the contract that sends (its module path).
void log_sending_to_dealer(const char* target, const basic_types::PartyId& dealer);
void log_sending_to_computes(const char* target, const std::vector<basic_types::PartyId>& parties);

inline constexpr char kStoreValueTarget[] = "vzk_runtime::actions::store_value::store_value_action";
inline constexpr char kStoreEncryptedBlobTarget[] =
    "vzk_runtime::actions::store_encrypted_blob::store_encrypted_blob_action";
inline constexpr char kStoreProgramTarget[] = "vzk_runtime::actions::store_program::store_program_action";
inline constexpr char kUpdateValueTarget[] = "vzk_runtime::actions::update_value::update_value_action";
inline constexpr char kDeleteValuesTarget[] = "vzk_runtime::actions::delete_values::delete_values_action";
inline constexpr char kUpdatePermissionsTarget[] =
    "vzk_runtime::actions::update_permissions::update_permissions_action";

// Sends the list in one call; a transport failure becomes a free-form error with its text.
platform::Awaitable<platform::Result<void>> send_all(services::transport::TransportService& transport,
                                                     std::vector<Delivery> deliveries);

// The contract of the operations other than computing, over the operation's success type T, error
// E and its dealer and compute message families. `Derived` supplies action_id(), dealer_party()
// and config() (whose `parties` and `transport` are used). `kTarget`: the target of the two INFO
// events, none when the contract logs nothing; `kSendsErrors`: the contract has send_action_error.
template <class Derived, class T, class E, class DealerFamily, class ComputeFamily, const char* kTarget,
          bool kSendsErrors>
class OperationAction {
 public:
  platform::Awaitable<platform::Result<void>> send_action_result(platform::Result<T, E> outcome) {
    auto deliveries = action_result_deliveries(std::move(outcome));
    auto sending = send_all(*static_cast<Derived&>(*this).config().transport, std::move(deliveries));
    co_return co_await std::move(sending);
  }

  // What send_action_result sends, for a caller that sends the parts itself.
  std::vector<Delivery> action_result_deliveries(platform::Result<T, E> outcome) {
    Derived& self = static_cast<Derived&>(*this);
    const auto action_id = self.action_id();
    basic_types::PartyId dealer = self.dealer_party();
    const auto& config = self.config();
    if constexpr (kTarget != nullptr) log_sending_to_dealer(kTarget, dealer);
    ActionResult<T, E> result(outcome);
    TransportMessage to_dealer(DealerManagerMessage::action(action_id, DealerFamily(result)));
    if constexpr (kTarget != nullptr) log_sending_to_computes(kTarget, config.parties);
    TransportMessage to_compute(ComputeManagerMessage::action(action_id, ComputeFamily(std::move(result))));
    std::vector<Delivery> deliveries;
    deliveries.reserve(config.parties.size() + 1);
    deliveries.emplace_back(std::move(dealer), std::move(to_dealer));
    for (const auto& party : config.parties) deliveries.emplace_back(party, to_compute);
    return deliveries;
  }

  platform::Awaitable<platform::Result<void>> send_action_error(E error)
    requires kSendsErrors
  {
    return send_action_result(platform::fail(std::move(error)));
  }
};

// The contract of computations. `Derived` supplies action_id(), dealer_party() (optional),
// result_parties() and config().
template <class Derived>
class ComputeAction {
 public:
  platform::Awaitable<platform::Result<void>> send_action_result(platform::Result<Uuid, ComputeError> outcome) {
    auto deliveries = action_result_deliveries(std::move(outcome));
    auto sending = send_all(*static_cast<Derived&>(*this).config().transport, std::move(deliveries));
    co_return co_await std::move(sending);
  }

  // What send_action_result sends, for a caller that sends the parts itself.
  std::vector<Delivery> action_result_deliveries(platform::Result<Uuid, ComputeError> outcome) {
    Derived& self = static_cast<Derived&>(*this);
    const auto action_id = self.action_id();
    std::optional<basic_types::PartyId> dealer = self.dealer_party();
    std::vector<basic_types::PartyId> result_parties = self.result_parties();
    const auto& config = self.config();
    ActionResult<Uuid, ComputeError> result(std::move(outcome));
    TransportMessage to_dealer(DealerManagerMessage::action(action_id, ComputeDealerMessage(result)));
    TransportMessage to_compute(ComputeManagerMessage::action(action_id, ComputeComputeMessage(result)));
    TransportMessage to_result(ResultManagerMessage::compute(action_id, ComputeResultMessage(std::move(result))));
    std::vector<Delivery> deliveries;
    deliveries.reserve(config.parties.size() + result_parties.size() + 1);
    if (dealer) deliveries.emplace_back(std::move(*dealer), std::move(to_dealer));
    for (const auto& party : config.parties) deliveries.emplace_back(party, to_compute);
    for (auto& party : result_parties) deliveries.emplace_back(std::move(party), to_result);
    return deliveries;
  }

  platform::Awaitable<platform::Result<void>> send_action_error(ComputeError error) {
    return send_action_result(platform::fail(std::move(error)));
  }
};

}  // namespace vzk_runtime::actions::report

namespace vzk_runtime::actions::store_value::store_value_action {
template <class D>
using StoreValueAction = report::OperationAction<D, Uuid, StoreValueError, StoreValueDealerMessage,
                                                 StoreValueComputeMessage, report::kStoreValueTarget, true>;
}
namespace vzk_runtime::actions::store_encrypted_blob::store_encrypted_blob_action {
template <class D>
using StoreEncryptedBlobAction = report::OperationAction<D, Uuid, StoreValueError, StoreEncryptedBlobDealerMessage,
                                                         StoreEncryptedBlobComputeMessage, report::kStoreEncryptedBlobTarget, true>;
}
namespace vzk_runtime::actions::store_program::store_program_action {
template <class D>
using StoreProgramAction = report::OperationAction<D, Uuid, StoreProgramError, StoreProgramDealerMessage,
                                                   StoreProgramComputeMessage, report::kStoreProgramTarget, false>;
}
namespace vzk_runtime::actions::update_value::update_value_action {
template <class D>
using UpdateValueAction = report::OperationAction<D, Uuid, UpdateValueError, UpdateValueDealerMessage,
                                                  UpdateValueComputeMessage, report::kUpdateValueTarget, true>;
}
namespace vzk_runtime::actions::delete_values::delete_values_action {
template <class D>
using DeleteValuesAction = report::OperationAction<D, void, DeleteValuesError, DeleteValuesDealerMessage,
                                                   DeleteValuesComputeMessage, report::kDeleteValuesTarget, false>;
}
namespace vzk_runtime::actions::retrieve_value::retrieve_action {
template <class D>
using RetrieveAction = report::OperationAction<D, Uuid, RetrieveValueError, RetrieveValueDealerMessage,
                                               RetrieveValueComputeMessage, nullptr, true>;
}
namespace vzk_runtime::actions::retrieve_permissions::retrieve_permissions_action {
template <class D>
using RetrievePermissionsAction =
    report::OperationAction<D, Uuid, RetrievePermissionsError, RetrievePermissionsDealerMessage,
                            RetrievePermissionsComputeMessage, nullptr, false>;
}
namespace vzk_runtime::actions::update_permissions::update_permissions_action {
template <class D>
using UpdatePermissionsAction =
    report::OperationAction<D, Uuid, UpdatePermissionsError, UpdatePermissionsDealerMessage,
                            UpdatePermissionsComputeMessage, report::kUpdatePermissionsTarget, false>;
}
namespace vzk_runtime::actions::compute::compute_action {
template <class D>
using ComputeAction = report::ComputeAction<D>;
}
