/*
 * Maps type kinds to names and indices and iterates over them from either end. All of it relies on
 * the enumerators running from 0 to kLudraTypeKindCount - 1 without gaps.
 */
#include "ludra_value/ludra_type_kind.h"

namespace ludra_value {

namespace {

// Indexed by enumerator value, so the order must follow the enum. A missing entry would leave an
// empty name at the end instead of failing to compile.
constexpr std::array<std::string_view, kLudraTypeKindCount> kNames = {
    "Integer",
    "UnsignedInteger",
    "Boolean",
    "SecretInteger",
    "SecretUnsignedInteger",
    "SecretNonZeroInteger",
    "SecretNonZeroUnsignedInteger",
    "SecretBoolean",
    "SecretBlob",
    "ShamirShareInteger",
    "ShamirShareUnsignedInteger",
    "ShamirShareBoolean",
    "ShamirParticleInteger",
    "ShamirParticleUnsignedInteger",
    "Array",
    "Tuple",
};

constexpr std::array<LudraTypeKind, kLudraTypeKindCount> make_all() {
  std::array<LudraTypeKind, kLudraTypeKindCount> out{};
  for (std::size_t i = 0; i < kLudraTypeKindCount; ++i) out[i] = static_cast<LudraTypeKind>(i);
  return out;
}

constexpr std::array<LudraTypeKind, kLudraTypeKindCount> kAll = make_all();

}  // namespace

std::string_view to_string(LudraTypeKind kind) {
  auto index = static_cast<std::size_t>(kind);
  // A value outside the enumeration gets a fixed name instead of reading past the table.
  return index < kNames.size() ? kNames[index] : std::string_view("Unknown");
}

std::optional<LudraTypeKind> kind_from_index(std::uint32_t index) {
  if (index >= kLudraTypeKindCount) return std::nullopt;
  return static_cast<LudraTypeKind>(index);
}

const std::array<LudraTypeKind, kLudraTypeKindCount>& all_type_kinds() { return kAll; }

std::optional<LudraTypeKind> LudraTypeKindIter::next() {
  // The kinds still to come are those from front_ up to but not including back_, so both ends stop
  // when the two meet.
  if (front_ >= back_) return std::nullopt;
  return kAll[front_++];
}

std::optional<LudraTypeKind> LudraTypeKindIter::next_back() {
  if (front_ >= back_) return std::nullopt;
  // back_ is one past the last remaining kind, so it is lowered before the read.
  return kAll[--back_];
}

std::optional<LudraTypeKind> LudraTypeKindIter::nth(std::size_t n) {
  // Skipping too far uses up the iterator. Otherwise n kinds are dropped and the next is returned:
  // with front_ at 0, nth(2) gives Boolean and leaves front_ at 3.
  if (n >= len()) {
    front_ = back_;
    return std::nullopt;
  }
  front_ += n;
  return next();
}

std::string LudraTypeKindIter::debug_string() const {
  return fmt::format("LudraTypeKindIter {{ len: {} }}", len());
}

}  // namespace ludra_value
