#pragma once

// The envelope of every application message between the client and the nodes: the case names the
// kind of manager the message is for and carries that manager's message.

#include <cstdint>
#include <string>
#include <utility>

#include "protocols/closed_set.h"
#include "protocols/closed_set_members.h"
#include "vzk_runtime/box.h"
#include "vzk_runtime/managers/compute/messages.h"
#include "vzk_runtime/managers/coordination/messages.h"
#include "vzk_runtime/managers/dealer/messages.h"
#include "vzk_runtime/managers/preprocessing/messages.h"
#include "vzk_runtime/managers/result/messages.h"

namespace vzk_runtime {

// Copies are deep: every destination of a message sent to several parties gets its own. The compute
// case is boxed, which the wire form does not show.
struct TransportMessage
    : protocols::ClosedSet<TransportMessage, PreprocessingManagerMessage, DealerManagerMessage, ResultManagerMessage,
                           Box<ComputeManagerMessage>, CoordinationManagerMessage> {
  enum Case : std::uint32_t { Preprocessing, Dealer, Result, Compute, Coordination };

  TAVRIX_PROTOCOLS_DECLARE_MEMBERS(TransportMessage)
  TransportMessage(PreprocessingManagerMessage message);  // NOLINT: conversion
  TransportMessage(DealerManagerMessage message);         // NOLINT: conversion
  TransportMessage(ResultManagerMessage message);         // NOLINT: conversion
  // Moves the message into a new allocation.
  TransportMessage(ComputeManagerMessage message);  // NOLINT: conversion
  // No conversion from a coordination message: code that addresses the leader says so.
  static TransportMessage coordination(CoordinationManagerMessage message);

  // The compute message of a `Compute` envelope, else null.
  [[nodiscard]] const ComputeManagerMessage* compute() const {
    const auto* box = get_if<Compute>();
    return box ? &**box : nullptr;
  }
};

// "Preprocessing(...)", "Dealer(...)", "Result(...)", "Compute(...)", "Coordination(...)", each
// around the carried message's own text.
std::string to_string(const TransportMessage& message);

TAVRIX_PROTOCOLS_DECLARE_WIRE(TransportMessage)

}  // namespace vzk_runtime
