#pragma once

#include <cstdint>

#include "protocols/closed_set.h"
#include "protocols/closed_set_members.h"
#include "vzk_sm/message_payloads.h"

namespace vzk_sm::sm::update_value {

namespace dealer {

// What each node sends the client before the new values that replace stored ones are dealt: its shares of their blinding
// factors.
struct UpdateDealerStateMachineMessage : protocols::ClosedSet<UpdateDealerStateMachineMessage, EncodedBlindingFactorShares> {
  enum Case : std::uint32_t { SetBlindingFactors };

  TAVRIX_PROTOCOLS_DECLARE_MEMBERS(UpdateDealerStateMachineMessage)
  static UpdateDealerStateMachineMessage set_blinding_factors(EncodedBlindingFactorShares shares);
  [[nodiscard]] const EncodedBlindingFactorShares& blinding_factors() const { return *get_if<SetBlindingFactors>(); }
};

TAVRIX_PROTOCOLS_DECLARE_WIRE(UpdateDealerStateMachineMessage)

}  // namespace dealer

namespace compute {

// One node's own part of every value the client deals it; signed whole before it is sent.
struct UpdateComputeStateMachineMessage : protocols::ClosedSet<UpdateComputeStateMachineMessage, EncodedValues> {
  enum Case : std::uint32_t { SetValues };

  TAVRIX_PROTOCOLS_DECLARE_MEMBERS(UpdateComputeStateMachineMessage)
  static UpdateComputeStateMachineMessage set_values(EncodedValues values);
  [[nodiscard]] const EncodedValues& values() const { return *get_if<SetValues>(); }
};

TAVRIX_PROTOCOLS_DECLARE_WIRE(UpdateComputeStateMachineMessage)

}  // namespace compute

}  // namespace vzk_sm::sm::update_value
