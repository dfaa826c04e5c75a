#pragma once

// The compute dealer machine seen without its prime: what the client's actions hold.

#include <vector>

#include "basic_types/party_id.h"
#include "basic_types/party_message.h"
#include "platform/result.h"
#include "state_machine/recipient_message.h"
#include "state_machine/state_machine.h"
#include "state_machine/state_machine_error.h"
#include "vzk_sm/compute_messages.h"

namespace vzk_sm::sm::compute::dealer {

using ComputeDealerFinalResult =
    std::vector<state_machine::RecipientMessage<basic_types::PartyId, compute::ComputeComputeStateMachineMessage>>;

// Holds a compute dealer machine without knowing its prime.
class ComputeDealerStateMachineDyn {
 public:
  using Input = basic_types::PartyMessage<ComputeDealerStateMachineMessage>;
  using Output = state_machine::StateMachineOutput<basic_types::PartyId, compute::ComputeComputeStateMachineMessage,
                                                   ComputeDealerFinalResult>;

  virtual ~ComputeDealerStateMachineDyn() = default;
  virtual platform::Result<Output, state_machine::StateMachineError> handle_message(Input message) = 0;
};

}  // namespace vzk_sm::sm::compute::dealer
