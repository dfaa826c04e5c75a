#pragma once

// The dealer side of storing and of updating values: one state template, told apart by the
// operation tag, since both deal their values the same way and differ only in their messages.

#include <string>
#include <unordered_map>
#include <vector>

#include "basic_types/party_id.h"
#include "basic_types/party_jar.h"
#include "basic_types/party_message.h"
#include "ludra_value/clear.h"
#include "math/modulus.h"
#include "math/ring_tuple.h"
#include "platform/result.h"
#include "state_machine/state_machine.h"
#include "state_machine/state_machine_state.h"
#include "vzk_sm/secret_sharer_handle.h"
#include "vzk_sm/store_value_messages.h"
#include "vzk_sm/update_value_messages.h"
#include "vzk_sm/value_dealer_state_machine_dyn.h"

namespace vzk_sm::sm {

// Waits for every node's blinding-factor shares, then deals the clear values: one `SetValues`
// message per party, ending the machine.
template <class Op, math::SafePrime T>
class ValueDealerState {
 public:
  using RecipientId = basic_types::PartyId;
  using InputMessage = typename Op::DealerMessage;
  using OutputMessage = typename Op::ComputeMessage;
  using FinalResult = std::vector<state_machine::RecipientMessage<basic_types::PartyId, OutputMessage>>;
  using Shares = std::unordered_map<std::string, std::vector<math::RingTuple<typename T::SophiePrime>>>;
  using Values = std::unordered_map<std::string, ludra_value::ClearValue>;
  using Step = state_machine::StepResult<ValueDealerState>;

  // The state's one case.
  struct WaitingBlindingFactorShares {
    basic_types::PartyJar<Shares> blinding_factor_shares;
    Values values;
    SecretSharerHandle<T> secret_sharer;
  };

  ValueDealerState(Values values, SecretSharerHandle<T> secret_sharer);

  [[nodiscard]] bool is_completed() const;
  [[nodiscard]] const WaitingBlindingFactorShares& waiting() const { return waiting_; }

  // Drops a message from outside the sharer's parties, decodes the shares of any other on arrival.
  static Step handle_message(ValueDealerState state, basic_types::PartyMessage<InputMessage> message);
  static Step try_next(ValueDealerState state);
  static Step transition_waiting_blinding_factor_shares(ValueDealerState state);
  static platform::Result<FinalResult, state_machine::StateMachineError> create_set_values_messages(
      Values values, const shamir::ShamirSecretSharer<T>& sharer, basic_types::PartyJar<Shares> shares);

 private:
  WaitingBlindingFactorShares waiting_;
  std::vector<basic_types::PartyId> parties_;  // ascending
};

template <class Op, math::SafePrime T>
class DefaultValueDealerStateMachine final : public ValueDealerStateMachineDyn<Op> {
 public:
  using Base = ValueDealerStateMachineDyn<Op>;

  explicit DefaultValueDealerStateMachine(ValueDealerState<Op, T> initial);
  platform::Result<typename Base::Output, state_machine::StateMachineError> handle_message(
      typename Base::Input message) override;

 private:
  state_machine::StateMachine<ValueDealerState<Op, T>> machine_;
};

#define TAVRIX_VZK_SM_VALUE_DEALER(Op, T)             \
  extern template class ValueDealerState<Op, T>;      \
  extern template class DefaultValueDealerStateMachine<Op, T>;
TAVRIX_VZK_SM_VALUE_DEALER(StoreValueOperation, math::U64SafePrime)
TAVRIX_VZK_SM_VALUE_DEALER(StoreValueOperation, math::U128SafePrime)
TAVRIX_VZK_SM_VALUE_DEALER(StoreValueOperation, math::U256SafePrime)
TAVRIX_VZK_SM_VALUE_DEALER(UpdateValueOperation, math::U64SafePrime)
TAVRIX_VZK_SM_VALUE_DEALER(UpdateValueOperation, math::U128SafePrime)
TAVRIX_VZK_SM_VALUE_DEALER(UpdateValueOperation, math::U256SafePrime)
#undef TAVRIX_VZK_SM_VALUE_DEALER

namespace store_value::dealer {
template <math::SafePrime T>
using StoreDealerState = ValueDealerState<StoreValueOperation, T>;
template <math::SafePrime T>
using DefaultStoreDealerStateMachine = DefaultValueDealerStateMachine<StoreValueOperation, T>;
}  // namespace store_value::dealer

namespace update_value::dealer {
template <math::SafePrime T>
using UpdateDealerState = ValueDealerState<UpdateValueOperation, T>;
template <math::SafePrime T>
using DefaultUpdateDealerStateMachine = DefaultValueDealerStateMachine<UpdateValueOperation, T>;
}  // namespace update_value::dealer

}  // namespace vzk_sm::sm
