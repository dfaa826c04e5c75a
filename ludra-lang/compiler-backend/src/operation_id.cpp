/*
 * Formats operation identifiers and source reference indexes for messages; to_string replaces an
 * invalid identifier with a fixed phrase, whereas debug_string prints its raw value.
 */
#include "compiler_backend/operation_id.h"

namespace compiler_backend {

std::string debug_string(OperationId id) { return fmt::format("OperationId({})", id.value()); }

std::string to_string(OperationId id) {
  if (!id.is_valid()) return "invalid operation ID";
  return debug_string(id);
}

std::string debug_string(SourceRefIndex index) { return fmt::format("SourceRefIndex({})", index.value()); }

}  // namespace compiler_backend
