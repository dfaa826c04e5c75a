#pragma once

#include <cstdint>

#include "ludra_value/encrypted.h"
#include "protocols/closed_set.h"
#include "protocols/closed_set_members.h"

namespace vzk_sm::sm::retrieve::dealer {

// What each node sends the client that retrieves a value: its own part of it, in wire form.
struct RetrieveDealerStateMachineMessage
    : protocols::ClosedSet<RetrieveDealerStateMachineMessage, ludra_value::EncodedValue> {
  enum Case : std::uint32_t { LudraValues };

  TAVRIX_PROTOCOLS_DECLARE_MEMBERS(RetrieveDealerStateMachineMessage)
  static RetrieveDealerStateMachineMessage ludra_values(ludra_value::EncodedValue value);
  [[nodiscard]] const ludra_value::EncodedValue& value() const { return *get_if<LudraValues>(); }
};

TAVRIX_PROTOCOLS_DECLARE_WIRE(RetrieveDealerStateMachineMessage)

}  // namespace vzk_sm::sm::retrieve::dealer
