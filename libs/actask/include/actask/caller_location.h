#pragma once

#include <source_location>
#include <string>

#include <fmt/format.h>

namespace actask {

// Where a send was made: taken implicitly by a defaulted argument, so it names the caller's
// expression, and kept by reference to the compiler's static record.
using CallerLocation = std::source_location;

// "file:line:column".
inline std::string location_text(const CallerLocation& loc) {
  return fmt::format("{}:{}:{}", loc.file_name(), loc.line(), loc.column());
}

}  // namespace actask
