/*
 * Builds the debug text by quoting and escaping the message, combining marks left visible.
 */
#include "basic_types/unimplemented_error.h"

#include "basic_types/debug_text.h"

#include <fmt/format.h>

namespace basic_types {

std::string debug_string(const UnimplementedError& e) { return "UnimplementedError(" + quoted(e.what) + ")"; }

}  // namespace basic_types
