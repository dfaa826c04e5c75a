#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "encoding/serialize.h"
#include "platform/result.h"

namespace ludra_value {

// Nesting limit of types and values built through the checked constructors (a primitive has depth 1).
// Readers of the wire form refuse deeper input with the same limit.
inline constexpr std::uint64_t kMaxRecursionDepth = 100;

// Failure of a validating type or value constructor.
enum class TypeError : std::uint8_t {
  NonEmptyVecOnly = 0,
  HomogeneousVecOnly = 1,
  MaxRecursionDepthExceeded = 2,
  ZeroValue = 3,
};

inline constexpr std::uint32_t kTypeErrorCount = 4;

// Display text.
std::string to_string(TypeError e);
// Debug form: the case name.
std::string_view debug_name(TypeError e);

// Wire form: the case index alone.
template <encoding::WireWriter W>
void encode(W& w, TypeError e) {
  w.put_variant(static_cast<std::uint32_t>(e));
}
template <encoding::WireReader R>
platform::Result<void, encoding::DecodeError> decode(R& r, TypeError& out) {
  auto index = r.variant(kTypeErrorCount);
  if (!index) return platform::fail(std::move(index.error()));
  out = static_cast<TypeError>(*index);
  return {};
}

// What a reader reports for input nested deeper than the model allows.
inline encoding::DecodeError depth_exceeded_error() {
  return encoding::DecodeError::custom(to_string(TypeError::MaxRecursionDepthExceeded));
}

}  // namespace ludra_value

template <>
struct fmt::formatter<ludra_value::TypeError> : fmt::formatter<std::string_view> {
  auto format(ludra_value::TypeError e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(ludra_value::to_string(e), ctx);
  }
};
