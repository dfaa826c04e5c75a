#pragma once

#include <cstdint>

#include "execution_engine_vm/vm_state_message.h"
#include "protocols/closed_set.h"
#include "protocols/closed_set_members.h"
#include "vzk_sm/message_payloads.h"

namespace vzk_sm::sm::compute {

namespace dealer {

// What each compute node sends the dealer of a computation: its shares of the blinding factors of
// the input values.
struct ComputeDealerStateMachineMessage
    : protocols::ClosedSet<ComputeDealerStateMachineMessage, EncodedBlindingFactorShares> {
  enum Case : std::uint32_t { SetPartyShares };

  TAVRIX_PROTOCOLS_DECLARE_MEMBERS(ComputeDealerStateMachineMessage)
  static ComputeDealerStateMachineMessage set_party_shares(EncodedBlindingFactorShares shares);
  [[nodiscard]] const EncodedBlindingFactorShares& party_shares() const { return *get_if<SetPartyShares>(); }
};

TAVRIX_PROTOCOLS_DECLARE_WIRE(ComputeDealerStateMachineMessage)

}  // namespace dealer

namespace compute {

// What the dealer of a computation hands a compute node. It has no wire form of its own: the map of
// `SetValues` is signed and sent on its own, an execution message travels as it is.
struct ComputeComputeStateMachineMessage
    : protocols::ClosedSet<ComputeComputeStateMachineMessage, EncodedValues, execution_engine_vm::VmStateMessage> {
  enum Case : std::uint32_t { SetValues, ExecutionVm };

  TAVRIX_PROTOCOLS_DECLARE_MEMBERS(ComputeComputeStateMachineMessage)
  static ComputeComputeStateMachineMessage set_values(EncodedValues values);
};

}  // namespace compute

namespace result {

// What each compute node sends a result party: its shares of every output that belongs to it.
struct ComputeResultStateMachineMessage
    : protocols::ClosedSet<ComputeResultStateMachineMessage, EncodedValues> {
  enum Case : std::uint32_t { SetPartyOutputs };

  TAVRIX_PROTOCOLS_DECLARE_MEMBERS(ComputeResultStateMachineMessage)
  static ComputeResultStateMachineMessage set_party_outputs(EncodedValues outputs);
  [[nodiscard]] const EncodedValues& party_outputs() const { return *get_if<SetPartyOutputs>(); }
};

TAVRIX_PROTOCOLS_DECLARE_WIRE(ComputeResultStateMachineMessage)

}  // namespace result

}  // namespace vzk_sm::sm::compute
