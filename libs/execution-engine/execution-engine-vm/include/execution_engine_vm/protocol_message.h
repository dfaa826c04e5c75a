#pragma once

#include <cstdint>

#include "jit_compiler/protocol_address.h"
#include "protocols/closed_set.h"
#include "protocols/online_state_messages.h"

namespace execution_engine_vm {

using Element = protocols::Element;

// The state message of one online protocol, by the kind of operation the protocol executes.
struct ProtocolMessage
    : protocols::ClosedSet<ProtocolMessage, protocols::Reveal2qStateMessage,
                           protocols::DivisionIntegerPublicDivisorStateMessage,
                           protocols::DivisionIntegerSecretDivisorStateMessage, protocols::IfElseStateMessage,
                           protocols::CompareStateMessage, protocols::ModuloStateMessage,
                           protocols::ModuloIntegerSecretDivisorStateMessage, protocols::MultStateMessage,
                           protocols::PublicOutputEqualityStateMessage, protocols::RevealStateMessage<Element>,
                           protocols::Modulo2mStateMessage, protocols::ShareToParticleStateMessage,
                           protocols::TruncPrStateMessage, protocols::PrivateOutputEqualityStateMessage,
                           protocols::RanStateMessage<Element>> {
  enum Case : std::uint32_t {
    CompleteSumReveal,
    DivisionIntegerPublicDivisor,
    DivisionIntegerSecretDivisor,
    IfElse,
    LessThan,
    Modulo,
    ModuloIntegerSecretDivisor,
    Multiplication,
    PublicOutputEquality,
    Reveal,
    RightShift,
    ShareToParticle,
    TruncPr,
    EqualsIntegerSecret,
    Random,
  };
};

// A protocol state message for the protocol instance at `address` of the program's memory.
struct StateMachineProtocolMessage {
  jit_compiler::ProtocolAddress address;
  ProtocolMessage message;

  friend bool operator==(const StateMachineProtocolMessage&, const StateMachineProtocolMessage&) = default;
};

TAVRIX_PROTOCOLS_DECLARE_WIRE(ProtocolMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(StateMachineProtocolMessage)

}  // namespace execution_engine_vm

// An address, a case index and at least a list count behind it.
template <class Config>
struct encoding::MinEncodedSize<Config, execution_engine_vm::StateMachineProtocolMessage>
    : std::integral_constant<std::size_t, Config::variable_length ? 4 : 24> {};
