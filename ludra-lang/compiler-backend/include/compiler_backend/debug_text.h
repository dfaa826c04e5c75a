#pragma once

#include <string>
#include <string_view>

namespace compiler_backend {

// A text as the debug forms of records show it: the rule of `basic_types::quoted`, with combining
// marks escaped too.
std::string quoted_debug_text(std::string_view text);

}  // namespace compiler_backend
