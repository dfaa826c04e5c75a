#pragma once

#include <string>
#include <string_view>

namespace jit_compiler {

// Asking a bytecode operation or a protocol for a record of another variant. Both names are static.
struct VariantConversionError {
  std::string_view carried;
  std::string_view requested;
  friend bool operator==(const VariantConversionError&, const VariantConversionError&) = default;
};

// "Tried to convert variant Addition to Not".
inline std::string to_string(const VariantConversionError& e) {
  std::string text = "Tried to convert variant ";
  text.append(e.carried).append(" to ").append(e.requested);
  return text;
}

}  // namespace jit_compiler
