#pragma once

#include <cstdint>
#include <string>

namespace compiler_backend {

// One source position: a span of `length` characters starting at character `offset` of `file`.
struct SourceRef {
  std::string file;
  std::uint32_t lineno = 0;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;

  friend bool operator==(const SourceRef&, const SourceRef&) = default;
};

}  // namespace compiler_backend
