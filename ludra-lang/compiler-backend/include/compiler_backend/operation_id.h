#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <fmt/format.h>

namespace compiler_backend {

// Names an operation, and also a function of a program. -1 is the invalid identifier; every other
// value, negative ones included, is valid.
class OperationId {
 public:
  static constexpr std::int64_t kInvalid = -1;

  constexpr OperationId() = default;
  constexpr explicit OperationId(std::int64_t value) : value_(value) {}

  static constexpr OperationId invalid() { return OperationId(kInvalid); }

  [[nodiscard]] constexpr std::int64_t value() const { return value_; }
  [[nodiscard]] constexpr bool is_valid() const { return value_ != kInvalid; }

  friend constexpr auto operator<=>(OperationId, OperationId) = default;

 private:
  std::int64_t value_ = kInvalid;
};

// "OperationId(7)".
std::string debug_string(OperationId id);
// "invalid operation ID" for -1, otherwise the debug text.
std::string to_string(OperationId id);

// Position of a source reference in a program's list of source references.
class SourceRefIndex {
 public:
  constexpr SourceRefIndex() = default;
  constexpr explicit SourceRefIndex(std::uint64_t value) : value_(value) {}

  [[nodiscard]] constexpr std::uint64_t value() const { return value_; }

  friend constexpr auto operator<=>(SourceRefIndex, SourceRefIndex) = default;

 private:
  std::uint64_t value_ = 0;
};

// "SourceRefIndex(3)".
std::string debug_string(SourceRefIndex index);

}  // namespace compiler_backend

template <>
struct std::hash<compiler_backend::OperationId> {
  std::size_t operator()(compiler_backend::OperationId id) const noexcept {
    return std::hash<std::int64_t>{}(id.value());
  }
};

template <>
struct std::hash<compiler_backend::SourceRefIndex> {
  std::size_t operator()(compiler_backend::SourceRefIndex index) const noexcept {
    return std::hash<std::uint64_t>{}(index.value());
  }
};

// Formats with the display text.
template <>
struct fmt::formatter<compiler_backend::OperationId> : fmt::formatter<std::string_view> {
  auto format(compiler_backend::OperationId id, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(compiler_backend::to_string(id), ctx);
  }
};
