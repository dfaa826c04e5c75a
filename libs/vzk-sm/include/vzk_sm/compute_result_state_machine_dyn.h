#pragma once

// The compute result machine seen without its prime: what the client's result actions hold.

#include <string>
#include <unordered_map>

#include "basic_types/party_id.h"
#include "basic_types/party_message.h"
#include "ludra_value/clear.h"
#include "platform/result.h"
#include "state_machine/state_machine.h"
#include "state_machine/state_machine_error.h"
#include "vzk_sm/compute_messages.h"

namespace vzk_sm::sm::compute::result {

using ComputeOutputs = std::unordered_map<std::string, ludra_value::ClearValue>;

// Holds a result machine without knowing its prime.
class ComputeResultStateMachineDyn {
 public:
  using Input = basic_types::PartyMessage<ComputeResultStateMachineMessage>;
  using Output =
      state_machine::StateMachineOutput<basic_types::PartyId, ComputeResultStateMachineMessage, ComputeOutputs>;

  virtual ~ComputeResultStateMachineDyn() = default;
  virtual platform::Result<Output, state_machine::StateMachineError> handle_message(Input message) = 0;
};

}  // namespace vzk_sm::sm::compute::result
