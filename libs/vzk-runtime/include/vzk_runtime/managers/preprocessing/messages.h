#pragma once

// Messages to a node's preprocessing manager. The client only decodes them, so that every envelope it
// may receive can be read; it never builds or handles one.

#include <cstdint>
#include <string>
#include <variant>

#include <boost/uuid/uuid.hpp>

#include "protocols/closed_set.h"
#include "protocols/closed_set_members.h"
#include "protocols/preprocessing_state_messages.h"
#include "vzk_runtime/preprocessing_element.h"

namespace vzk_runtime {

struct InitializeGenerationMessage {
  boost::uuids::uuid cluster_id{};
  boost::uuids::uuid action_id{};
  std::uint64_t batch_id = 0;
  std::uint64_t batch_size = 0;
  PreprocessingElement element = PreprocessingElement::Alpha;
};

struct DeletePreprocessingChunksMessage {
  // Start included, end excluded; the order of the two is not checked.
  struct Range {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
  };
  PreprocessingElement element = PreprocessingElement::Alpha;
  Range chunks;
};

// One protocol state message of a generation action; its only case on the wire is `Protocol` (0).
template <class M>
struct PreprocessingActionMessage {
  boost::uuids::uuid action_id{};
  M message;
};

// Lambda comes first here, unlike in PreprocessingElement where Alpha does; indices 2 to 9 agree.
struct PreprocessingProtocolMessage
    : protocols::ClosedSet<PreprocessingProtocolMessage, PreprocessingActionMessage<protocols::LambdaStateMessage>,
                           PreprocessingActionMessage<protocols::AlphaStateMessage>,
                           PreprocessingActionMessage<protocols::PrepCompareStateMessage>,
                           PreprocessingActionMessage<protocols::PrepDivisionIntegerSecretStateMessage>,
                           PreprocessingActionMessage<protocols::PrepModuloStateMessage>,
                           PreprocessingActionMessage<protocols::PrepShareToParticleStateMessage>,
                           PreprocessingActionMessage<protocols::PrepPublicOutputEqualityStateMessage>,
                           PreprocessingActionMessage<protocols::PrepPrivateOutputEqualityStateMessage>,
                           PreprocessingActionMessage<protocols::PrepTruncPrStateMessage>,
                           PreprocessingActionMessage<protocols::PrepModulo2mStateMessage>> {
  enum Case : std::uint32_t {
    Lambda,
    Alpha,
    PrepCompare,
    PrepDivisionIntegerSecret,
    PrepModulo,
    PrepShareToParticle,
    PrepPublicOutputEquality,
    PrepEqualsIntegerSecret,
    PrepTruncPr,
    PrepTrunc,
  };
  TAVRIX_PROTOCOLS_DECLARE_MEMBERS(PreprocessingProtocolMessage)
};

struct StopGenerationMessage {
  boost::uuids::uuid action_id{};
  PreprocessingElement element = PreprocessingElement::Alpha;
};

struct DeletePreprocessingChunksRequest {
  boost::uuids::uuid action_id{};
  DeletePreprocessingChunksMessage message;
};

struct PreprocessingManagerMessage
    : protocols::ClosedSet<PreprocessingManagerMessage, PreprocessingProtocolMessage, InitializeGenerationMessage,
                           StopGenerationMessage, DeletePreprocessingChunksRequest> {
  enum Case : std::uint32_t { Protocol, InitializeGeneration, StopGeneration, DeletePreprocessingChunks };
  TAVRIX_PROTOCOLS_DECLARE_MEMBERS(PreprocessingManagerMessage)

  static PreprocessingManagerMessage protocol(PreprocessingProtocolMessage message);
  static PreprocessingManagerMessage initialize_generation(InitializeGenerationMessage message);

  // Wraps an action message as `Protocol` of the protocol case that carries its state message type.
  template <class M>
  static PreprocessingManagerMessage from(PreprocessingActionMessage<M> message) {
    PreprocessingProtocolMessage inner;
    inner.cases().template emplace<PreprocessingActionMessage<M>>(std::move(message));
    return protocol(std::move(inner));
  }
};

// Log texts. A UUID shows hyphenated, an element by its text name, chunks as "start..end".
std::string to_string(const PreprocessingProtocolMessage& message);
std::string to_string(const PreprocessingManagerMessage& message);

TAVRIX_PROTOCOLS_DECLARE_WIRE(InitializeGenerationMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(DeletePreprocessingChunksMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(PreprocessingProtocolMessage)
TAVRIX_PROTOCOLS_DECLARE_WIRE(PreprocessingManagerMessage)

}  // namespace vzk_runtime
