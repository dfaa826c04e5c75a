#pragma once

#include <cstdint>

#include "protocols/closed_set.h"
#include "protocols/closed_set_members.h"
#include "vzk_sm/message_payloads.h"

namespace vzk_sm::sm::store_value {

namespace dealer {

// What each node sends the client before the values being stored are dealt: its shares of their blinding
// factors.
struct StoreDealerStateMachineMessage : protocols::ClosedSet<StoreDealerStateMachineMessage, EncodedBlindingFactorShares> {
  enum Case : std::uint32_t { SetBlindingFactors };

  TAVRIX_PROTOCOLS_DECLARE_MEMBERS(StoreDealerStateMachineMessage)
  static StoreDealerStateMachineMessage set_blinding_factors(EncodedBlindingFactorShares shares);
  [[nodiscard]] const EncodedBlindingFactorShares& blinding_factors() const { return *get_if<SetBlindingFactors>(); }
};

TAVRIX_PROTOCOLS_DECLARE_WIRE(StoreDealerStateMachineMessage)

}  // namespace dealer

namespace compute {

// One node's own part of every value the client deals it; signed whole before it is sent.
struct StoreComputeStateMachineMessage : protocols::ClosedSet<StoreComputeStateMachineMessage, EncodedValues> {
  enum Case : std::uint32_t { SetValues };

  TAVRIX_PROTOCOLS_DECLARE_MEMBERS(StoreComputeStateMachineMessage)
  static StoreComputeStateMachineMessage set_values(EncodedValues values);
  [[nodiscard]] const EncodedValues& values() const { return *get_if<SetValues>(); }
};

TAVRIX_PROTOCOLS_DECLARE_WIRE(StoreComputeStateMachineMessage)

}  // namespace compute

}  // namespace vzk_sm::sm::store_value
