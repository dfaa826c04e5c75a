#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace ludra_value {

// The bare variant tag of a type or value, in wire order.
enum class LudraTypeKind : std::uint8_t {
  Integer = 0,
  UnsignedInteger = 1,
  Boolean = 2,
  SecretInteger = 3,
  SecretUnsignedInteger = 4,
  SecretNonZeroInteger = 5,
  SecretNonZeroUnsignedInteger = 6,
  SecretBoolean = 7,
  SecretBlob = 8,
  ShamirShareInteger = 9,
  ShamirShareUnsignedInteger = 10,
  ShamirShareBoolean = 11,
  ShamirParticleInteger = 12,
  ShamirParticleUnsignedInteger = 13,
  Array = 14,
  Tuple = 15,
};

inline constexpr std::size_t kLudraTypeKindCount = 16;

// The variant name exactly ("SecretNonZeroUnsignedInteger", "Array").
std::string_view to_string(LudraTypeKind kind);

inline constexpr bool is_primitive_kind(LudraTypeKind kind) {
  return kind != LudraTypeKind::Array && kind != LudraTypeKind::Tuple;
}

// Kind with the given position, if below 16.
std::optional<LudraTypeKind> kind_from_index(std::uint32_t index);

// Walks the sixteen kinds in order, from either end.
class LudraTypeKindIter {
 public:
  LudraTypeKindIter() = default;

  std::optional<LudraTypeKind> next();
  std::optional<LudraTypeKind> next_back();
  // Skips n kinds from the front and yields the next one.
  std::optional<LudraTypeKind> nth(std::size_t n);
  [[nodiscard]] std::size_t len() const { return back_ - front_; }
  // "LudraTypeKindIter { len: N }"
  [[nodiscard]] std::string debug_string() const;

 private:
  std::size_t front_ = 0;
  std::size_t back_ = kLudraTypeKindCount;
};

// All kinds in order.
const std::array<LudraTypeKind, kLudraTypeKindCount>& all_type_kinds();

}  // namespace ludra_value

template <>
struct fmt::formatter<ludra_value::LudraTypeKind> : fmt::formatter<std::string_view> {
  auto format(ludra_value::LudraTypeKind k, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(ludra_value::to_string(k), ctx);
  }
};
