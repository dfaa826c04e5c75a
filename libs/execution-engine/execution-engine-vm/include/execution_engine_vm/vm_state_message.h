#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "execution_engine_vm/protocol_message.h"
#include "protocols/closed_set.h"

namespace execution_engine_vm {

// What the execution machines of the nodes send one another: a start signal or a batch of protocol
// messages.
struct VmStateMessage
    : protocols::ClosedSet<VmStateMessage, std::monostate, std::vector<StateMachineProtocolMessage>> {
  enum Case : std::uint32_t { Bootstrap, ProtocolMessages };
};

TAVRIX_PROTOCOLS_DECLARE_WIRE(VmStateMessage)

}  // namespace execution_engine_vm
