#pragma once

#include <cstdint>
#include <string_view>

#include "ludra_value/ludra_type.h"
#include "platform/result.h"

namespace jit_compiler {

// Slot counting passed the unsigned 64-bit range.
struct AddressCountError {
  enum class Kind : std::uint8_t { MemoryOverflow };
  Kind kind = Kind::MemoryOverflow;
  friend bool operator==(const AddressCountError&, const AddressCountError&) = default;
};

// "memory overflow".
std::string_view to_string(const AddressCountError& e);
// "MemoryOverflow".
std::string_view debug_string(const AddressCountError& e);

// Slots a value of the type occupies: its own slot, then its parts depth-first.
platform::Result<std::uint64_t, AddressCountError> address_count(const ludra_value::LudraType& type);

// Slots a protocol result of the type reserves at its own address: the value and its direct parts
// only (1 for a scalar, 1 + size for an array, 3 for a tuple).
std::uint64_t result_element_address_count(const ludra_value::LudraType& type);

}  // namespace jit_compiler
