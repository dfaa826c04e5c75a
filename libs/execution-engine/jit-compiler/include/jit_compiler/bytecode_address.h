/*
 * Names one slot of bytecode memory by an index and an address space, as a small value that is
 * copied, compared and hashed on both parts. Moving forward yields a new address or an error,
 * never a change in place, so a caller has to check the result before using it.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "jit_compiler/address_type.h"
#include "jit_compiler/bytecode_memory_error.h"
#include "platform/result.h"

namespace jit_compiler {

// A slot index within one address space of bytecode memory.
class BytecodeAddress {
 public:
  constexpr BytecodeAddress() = default;
  constexpr BytecodeAddress(std::uint64_t index, AddressType address_type)
      : index_(index), address_type_(address_type) {}

  [[nodiscard]] constexpr std::uint64_t index() const { return index_; }
  [[nodiscard]] constexpr AddressType address_type() const { return address_type_; }

  // Same space, index + n; fails (and leaves this address as it is) past the 64-bit range.
  [[nodiscard]] platform::Result<BytecodeAddress, BytecodeMemoryError> advance(std::uint64_t n) const;
  [[nodiscard]] platform::Result<BytecodeAddress, BytecodeMemoryError> next() const { return advance(1); }
  // Only the space changes: index 3 in Input becomes index 3 in Heap, with no check that such a
  // heap slot exists.
  [[nodiscard]] constexpr BytecodeAddress as_heap() const { return {index_, AddressType::Heap}; }

  // Explicit, because the conversion drops the space and addresses of two spaces could then be
  // mixed up unnoticed.
  explicit constexpr operator std::uint64_t() const { return index_; }

  friend constexpr bool operator==(const BytecodeAddress&, const BytecodeAddress&) = default;

 private:
  std::uint64_t index_ = 0;
  // A default address equals heap slot 0, which the first operation really takes, so it can't
  // stand for "no address".
  AddressType address_type_ = AddressType::Heap;
};

// "addr(5)".
std::string to_string(const BytecodeAddress& address);
// "BytecodeAddress(5, Heap)".
std::string debug_string(const BytecodeAddress& address);

}  // namespace jit_compiler

template <>
struct std::hash<jit_compiler::BytecodeAddress> {
  std::size_t operator()(const jit_compiler::BytecodeAddress& a) const noexcept {
    std::size_t h = std::hash<std::uint64_t>{}(a.index());
    // The space is mixed in because equality compares it too; slot 5 of two spaces makes two
    // distinct keys.
    return h ^ (static_cast<std::size_t>(a.address_type()) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};
