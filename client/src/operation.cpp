/*
 * Turns raw program bytes into a store-program operation if the auditor's parser accepts them, and
 * fails the build when the message limits of client, encoding and transport differ.
 */
#include "client/operation.h"

#include <utility>

#include "encoding/serialize.h"
#include "p2p_transport/transport_message_codec.h"
#include "program_auditor/program_auditor_request.h"

namespace client {

static_assert(kMaxNodeMessageBytes == encoding::ConfigA::limit);
static_assert(kMaxNodeMessageBytes == p2p_transport::TransportMessageCodec::kRequestLimit);

platform::Result<Operation> Operation::new_store_program(std::span<const std::uint8_t> program) {
  auto audited = program_auditor::ProgramAuditorRequest::from_raw_mir(program);
  if (!audited) return platform::fail(platform::Error::from(audited.error()));
  // The quoted size is that of the raw input, not of the audited form.
  return Operation{StoreProgram{vzk_runtime::QuotedStoreProgram(std::move(*audited), program.size())}};
}

}  // namespace client
