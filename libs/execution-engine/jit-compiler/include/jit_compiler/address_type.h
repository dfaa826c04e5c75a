#pragma once

#include <cstdint>
#include <string_view>

#include "encoding/serialize.h"
#include "platform/result.h"

namespace jit_compiler {

// The four address spaces of program memory. Declaration order is the sort order and the wire index.
enum class AddressType : std::uint8_t {
  Input,
  Output,
  Heap,
  Literals,
};

inline constexpr std::uint32_t kAddressTypeCount = 4;

// "iaddr", "oaddr", "addr", "laddr".
std::string_view to_string(AddressType type);
// "Input", "Output", "Heap", "Literals".
std::string_view debug_string(AddressType type);

template <encoding::WireWriter W>
void encode(W& w, AddressType type) {
  w.put_variant(static_cast<std::uint32_t>(type));
}
template <encoding::WireReader R>
platform::Result<void, encoding::DecodeError> decode(R& r, AddressType& out) {
  auto index = r.variant(kAddressTypeCount);
  if (!index) return platform::fail(std::move(index.error()));
  out = static_cast<AddressType>(*index);
  return {};
}

}  // namespace jit_compiler
