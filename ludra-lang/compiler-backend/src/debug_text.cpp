/*
 * Quotes text for debug output, with combining marks written as escapes.
 */
#include "compiler_backend/debug_text.h"

#include "basic_types/debug_text.h"

namespace compiler_backend {

std::string quoted_debug_text(std::string_view text) {
  return basic_types::quoted(text, basic_types::CombiningMarks::escaped);
}

}  // namespace compiler_backend
