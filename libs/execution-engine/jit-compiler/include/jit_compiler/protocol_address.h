#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "encoding/serialize.h"
#include "jit_compiler/address_type.h"
#include "jit_compiler/bytecode_address.h"
#include "platform/result.h"

namespace jit_compiler {

// Protocol address arithmetic passed the 64-bit range.
struct ProtocolMemoryError {
  enum class Kind : std::uint8_t { Overflow };
  Kind kind = Kind::Overflow;
  friend bool operator==(const ProtocolMemoryError&, const ProtocolMemoryError&) = default;
};

// "memory address overflow".
std::string_view to_string(const ProtocolMemoryError& e);
// "Overflow".
std::string_view debug_string(const ProtocolMemoryError& e);

// Where a protocol's result lives in the protocol model's memory. Part of the nodes' wire format.
class ProtocolAddress {
 public:
  constexpr ProtocolAddress() = default;
  constexpr ProtocolAddress(std::uint64_t index, AddressType address_type)
      : index_(index), address_type_(address_type) {}
  constexpr explicit ProtocolAddress(const BytecodeAddress& a) : index_(a.index()), address_type_(a.address_type()) {}

  [[nodiscard]] constexpr std::uint64_t index() const { return index_; }
  [[nodiscard]] constexpr AddressType address_type() const { return address_type_; }

  // Same space, index + n; fails (and leaves this address as it is) past the 64-bit range.
  [[nodiscard]] platform::Result<ProtocolAddress, ProtocolMemoryError> advance(std::uint64_t n) const;
  [[nodiscard]] platform::Result<ProtocolAddress, ProtocolMemoryError> next() const { return advance(1); }
  [[nodiscard]] constexpr ProtocolAddress as_heap() const { return {index_, AddressType::Heap}; }

  explicit constexpr operator std::uint64_t() const { return index_; }

  friend constexpr bool operator==(const ProtocolAddress&, const ProtocolAddress&) = default;
  // By index, then by address space.
  friend constexpr std::strong_ordering operator<=>(const ProtocolAddress& a, const ProtocolAddress& b) {
    if (auto c = a.index_ <=> b.index_; c != 0) return c;
    return a.address_type_ <=> b.address_type_;
  }

 private:
  std::uint64_t index_ = 0;
  AddressType address_type_ = AddressType::Heap;

  template <encoding::WireReader R>
  friend platform::Result<void, encoding::DecodeError> decode(R& r, ProtocolAddress& out) {
    if (auto ok = r.get(out.index_); !ok) return ok;
    return decode(r, out.address_type_);
  }
};

// "addr(5)".
std::string to_string(const ProtocolAddress& address);
// "ProtocolAddress(5, Heap)".
std::string debug_string(const ProtocolAddress& address);

// The index, then the address space.
template <encoding::WireWriter W>
void encode(W& w, const ProtocolAddress& a) {
  w.put_u64(a.index());
  encode(w, a.address_type());
}

}  // namespace jit_compiler

template <class Config>
struct encoding::MinEncodedSize<Config, jit_compiler::ProtocolAddress>
    : std::integral_constant<std::size_t, Config::variable_length ? 2 : 12> {};

template <>
struct std::hash<jit_compiler::ProtocolAddress> {
  std::size_t operator()(const jit_compiler::ProtocolAddress& a) const noexcept {
    std::size_t h = std::hash<std::uint64_t>{}(a.index());
    return h ^ (static_cast<std::size_t>(a.address_type()) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};
