#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "jit_compiler/address_count.h"
#include "jit_compiler/address_type.h"

namespace jit_compiler {

class BytecodeAddress;

// The error of every bytecode memory operation.
class BytecodeMemoryError {
 public:
  enum class Kind : std::uint8_t {
    IdentifierOverflow,
    Overflow,
    Underflow,
    OutOfMemory,
    IllegalMemoryAccess,
    AddressCount,
  };

  static BytecodeMemoryError identifier_overflow() { return BytecodeMemoryError(Kind::IdentifierOverflow); }
  static BytecodeMemoryError overflow() { return BytecodeMemoryError(Kind::Overflow); }
  static BytecodeMemoryError underflow() { return BytecodeMemoryError(Kind::Underflow); }
  // `what` is one of the fixed texts ("element not found", ...).
  static BytecodeMemoryError out_of_memory(std::string_view what, const BytecodeAddress& address);
  static BytecodeMemoryError illegal_memory_access() { return BytecodeMemoryError(Kind::IllegalMemoryAccess); }
  BytecodeMemoryError(AddressCountError e)  // NOLINT: a plain conversion on purpose
      : kind_(Kind::AddressCount), address_count_(e) {}

  [[nodiscard]] Kind kind() const { return kind_; }
  // The fixed text and address of an `OutOfMemory` error.
  [[nodiscard]] std::string_view what() const { return what_; }
  [[nodiscard]] std::uint64_t address_index() const { return index_; }
  [[nodiscard]] AddressType address_type() const { return address_type_; }
  [[nodiscard]] const AddressCountError& address_count_error() const { return address_count_; }

  friend bool operator==(const BytecodeMemoryError&, const BytecodeMemoryError&) = default;

 private:
  explicit BytecodeMemoryError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string_view what_;
  std::uint64_t index_ = 0;
  AddressType address_type_ = AddressType::Heap;
  AddressCountError address_count_{};
};

// "memory address overflow", "out of memory BytecodeAddress(7, Heap): element not found", ...
std::string to_string(const BytecodeMemoryError& e);
// The case name; `OutOfMemory` and `AddressCount` with their contents.
std::string debug_string(const BytecodeMemoryError& e);

}  // namespace jit_compiler
