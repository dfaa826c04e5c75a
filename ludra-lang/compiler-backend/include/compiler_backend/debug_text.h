#pragma once

#include <string>
#include <string_view>

namespace compiler_backend {

// A text as the debug forms of records show it: between double quotes, with quote and backslash
// escaped, \t \r \n \0 for those controls, and \u{hex} for other unprintable characters and for
// combining marks. Bytes that are not valid UTF-8 show as \u{fffd}.
std::string quoted_debug_text(std::string_view text);

}  // namespace compiler_backend
