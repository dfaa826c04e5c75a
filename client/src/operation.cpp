#include "client/operation.h"

#include <utility>

#include "program_auditor/program_auditor_request.h"

namespace client {

platform::Result<Operation> Operation::new_store_program(std::span<const std::uint8_t> program) {
  auto audited = program_auditor::ProgramAuditorRequest::from_raw_mir(program);
  if (!audited) return platform::fail(platform::Error::from(audited.error()));
  return Operation{StoreProgram{vzk_runtime::QuotedStoreProgram(std::move(*audited), program.size())}};
}

}  // namespace client
