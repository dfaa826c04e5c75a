#pragma once

// The dealer machine of storing or updating values, seen without its prime: what the client's
// actions hold, so they need not see the states' arithmetic.

#include <vector>

#include "basic_types/party_id.h"
#include "basic_types/party_message.h"
#include "platform/result.h"
#include "state_machine/state_machine.h"
#include "state_machine/state_machine_error.h"
#include "vzk_sm/store_value_messages.h"
#include "vzk_sm/update_value_messages.h"

namespace vzk_sm::sm {

struct StoreValueOperation {
  using DealerMessage = store_value::dealer::StoreDealerStateMachineMessage;
  using ComputeMessage = store_value::compute::StoreComputeStateMachineMessage;
};

struct UpdateValueOperation {
  using DealerMessage = update_value::dealer::UpdateDealerStateMachineMessage;
  using ComputeMessage = update_value::compute::UpdateComputeStateMachineMessage;
};

// Holds a dealer machine without knowing its prime.
template <class Op>
class ValueDealerStateMachineDyn {
 public:
  using Input = basic_types::PartyMessage<typename Op::DealerMessage>;
  using Output = state_machine::StateMachineOutput<
      basic_types::PartyId, typename Op::ComputeMessage,
      std::vector<state_machine::RecipientMessage<basic_types::PartyId, typename Op::ComputeMessage>>>;

  virtual ~ValueDealerStateMachineDyn() = default;
  virtual platform::Result<Output, state_machine::StateMachineError> handle_message(Input message) = 0;
};

namespace store_value::dealer {
using StoreDealerStateMachineDyn = ValueDealerStateMachineDyn<StoreValueOperation>;
}  // namespace store_value::dealer

namespace update_value::dealer {
using UpdateDealerStateMachineDyn = ValueDealerStateMachineDyn<UpdateValueOperation>;
}  // namespace update_value::dealer

}  // namespace vzk_sm::sm
