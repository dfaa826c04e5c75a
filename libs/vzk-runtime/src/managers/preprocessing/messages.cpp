/*
 * Builds, serializes and prints the messages that steer preprocessing: protocol traffic, and
 * requests to start generation, stop it or delete chunks. PreprocessingManagerMessage is the outer
 * set, and its Protocol case wraps a PreprocessingProtocolMessage that names the kind of element
 * being made. Field order is fixed by each encode/decode or write_record/read_record pair, and the
 * macros turn these into the concrete entry points. The log text shows ids, elements and ranges,
 * and leaves the protocol state out.
 */
#include "vzk_runtime/managers/preprocessing/messages.h"

#include <utility>

#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>

#include "managers/record_wire.h"
#include "protocols/closed_set_wire.h"

namespace vzk_runtime {

TAVRIX_PROTOCOLS_DEFINE_MEMBERS(PreprocessingProtocolMessage)
TAVRIX_PROTOCOLS_DEFINE_MEMBERS(PreprocessingManagerMessage)

PreprocessingManagerMessage PreprocessingManagerMessage::protocol(PreprocessingProtocolMessage message) {
  return make<Protocol>(std::move(message));
}
PreprocessingManagerMessage PreprocessingManagerMessage::initialize_generation(InitializeGenerationMessage message) {
  return make<InitializeGeneration>(std::move(message));
}

namespace {
using record_wire::DecodeResult;
using record_wire::read_fields;
}  // namespace

// Records and struct variants that only ever travel inside the four wire types declared in the header.
template <encoding::WireWriter W>
void encode(W& w, const DeletePreprocessingChunksMessage::Range& range) {
  // Chunk bounds are 32-bit here, unlike the 64-bit offsets of PreprocessingPoolStatus::Range, so
  // the encoders of the two range types are not interchangeable.
  w.put_u32(range.start);
  w.put_u32(range.end);
}
template <encoding::WireReader R>
DecodeResult decode(R& r, DeletePreprocessingChunksMessage::Range& out) {
  return read_fields(r, out.start, out.end);
}

template <encoding::WireWriter W>
void encode(W& w, const StopGenerationMessage& m) {
  w.put(m.action_id);
  w.put(m.element);
}
template <encoding::WireReader R>
DecodeResult decode(R& r, StopGenerationMessage& out) {
  return read_fields(r, out.action_id, out.element);
}

template <encoding::WireWriter W>
void encode(W& w, const DeletePreprocessingChunksRequest& m) {
  // The action id goes first, then the nested message through its own encoder, which the record
  // macro further down defines.
  w.put(m.action_id);
  w.put(m.message);
}
template <encoding::WireReader R>
DecodeResult decode(R& r, DeletePreprocessingChunksRequest& out) {
  return read_fields(r, out.action_id, out.message);
}

template <encoding::WireWriter W, class M>
void encode(W& w, const PreprocessingActionMessage<M>& m) {
  // The index is written even though there is nothing to choose between, and decode relies on
  // finding it ahead of the action id.
  w.put_variant(0);  // the one case, `Protocol`
  w.put(m.action_id);
  w.put(m.message);
}
template <encoding::WireReader R, class M>
DecodeResult decode(R& r, PreprocessingActionMessage<M>& out) {
  // The index has to be consumed although its value is not used afterwards; without this step the
  // action id would be read from the wrong position.
  auto index = r.variant(1);
  if (!index) return platform::fail(std::move(index.error()));
  return read_fields(r, out.action_id, out.message);
}

namespace {
template <class W>
void write_record(W& w, const InitializeGenerationMessage& m) {
  // batch_id and batch_size are both u64 and adjacent, so exchanging them in only one of the two
  // functions would decode without complaint and mix up the numbers.
  w.put(m.cluster_id);
  w.put(m.action_id);
  w.put_u64(m.batch_id);
  w.put_u64(m.batch_size);
  w.put(m.element);
}
template <class R>
DecodeResult read_record(R& r, InitializeGenerationMessage& out) {
  return read_fields(r, out.cluster_id, out.action_id, out.batch_id, out.batch_size, out.element);
}
template <class W>
void write_record(W& w, const DeletePreprocessingChunksMessage& m) {
  w.put(m.element);
  w.put(m.chunks);
}
template <class R>
DecodeResult read_record(R& r, DeletePreprocessingChunksMessage& out) {
  return read_fields(r, out.element, out.chunks);
}
}  // namespace

TAVRIX_DEFINE_RECORD_WIRE(InitializeGenerationMessage)
TAVRIX_DEFINE_RECORD_WIRE(DeletePreprocessingChunksMessage)

TAVRIX_PROTOCOLS_DEFINE_WIRE(PreprocessingProtocolMessage)
TAVRIX_PROTOCOLS_DEFINE_WIRE(PreprocessingManagerMessage)

namespace {
// Indexed by the tag of PreprocessingProtocolMessage, so a new case needs its name at the matching
// position. This order is not that of PreprocessingElement: "Lambda" comes first here, while
// "ALPHA" is first in the element name table, so an index from one must not be used with the
// other.
constexpr const char* kProtocolCaseNames[] = {
    "Lambda",     "Alpha",        "PrepCompare",          "PrepDivisionIntegerSecret", "PrepModulo",
    "PrepShareToParticle", "PrepPublicOutputEquality", "PrepEqualsIntegerSecret", "PrepTruncPr", "PrepTrunc",
};
}  // namespace

std::string to_string(const PreprocessingProtocolMessage& message) {
  // The state message itself is never shown.
  return std::visit(
      [&](const auto& action) {
        // Tag 0 prints as "Lambda(Protocol(<id>))". The tag is taken from the outer message
        // because the visited action does not know its own case name.
        return fmt::format("{}(Protocol({}))", kProtocolCaseNames[message.tag()],
                           boost::uuids::to_string(action.action_id));
      },
      message.cases());
}

std::string to_string(const PreprocessingManagerMessage& message) {
  using M = PreprocessingManagerMessage;
  // The default branch covers DeletePreprocessingChunks, whose pointer is dereferenced unchecked;
  // a further case must get its own label.
  switch (message.tag()) {
    case M::Protocol:
      return fmt::format("Protocol({})", to_string(*message.get_if<M::Protocol>()));
    case M::InitializeGeneration: {
      // The batch size and cluster are left out on purpose.
      const auto& m = *message.get_if<M::InitializeGeneration>();
      return fmt::format("InitializeGeneration({}, {}, {})", boost::uuids::to_string(m.action_id), name(m.element),
                         m.batch_id);
    }
    case M::StopGeneration: {
      const auto& m = *message.get_if<M::StopGeneration>();
      return fmt::format("StopGeneration({}, {})", boost::uuids::to_string(m.action_id), name(m.element));
    }
    default: {
      const auto& m = *message.get_if<M::DeletePreprocessingChunks>();
      // Both bounds are printed just as stored: a start of 0 and an end of 4 appear as "0..4".
      return fmt::format("DeletePreprocessingChunks({}, {}, {}..{})", boost::uuids::to_string(m.action_id),
                         name(m.message.element), m.message.chunks.start, m.message.chunks.end);
    }
  }
}

}  // namespace vzk_runtime
