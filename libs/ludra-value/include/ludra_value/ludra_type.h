#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ludra_value/ludra_type_kind.h"
#include "encoding/serialize.h"
#include "ludra_value/type_error.h"
#include "platform/result.h"

namespace ludra_value {

namespace detail {
struct TypeAccess;
}

// The type of a typed value: fourteen primitive variants and the compounds `Array` (inner type and
// element count) and `Tuple` (left and right type).
//
// Types come from the checked constructors (nesting at most 100), from the wire readers (which refuse
// deeper input) or from the type of a value. Copy, equality, hashing, printing and destruction walk
// the tree with explicit stacks, so even an unusually deep type costs heap rather than call stack.
//
// A type is one word, since every array value holds one: a primitive is its kind inline (low bit
// set), a compound owns one heap node with its kind, size and parts.
class LudraType {
 public:
  struct ArrayView {
    const LudraType& inner_type;
    std::uint64_t size;
  };
  struct TupleView {
    const LudraType& left_type;
    const LudraType& right_type;
  };

  static LudraType new_integer() { return LudraType(LudraTypeKind::Integer); }
  static LudraType new_unsigned_integer() { return LudraType(LudraTypeKind::UnsignedInteger); }
  static LudraType new_boolean() { return LudraType(LudraTypeKind::Boolean); }
  static LudraType new_secret_integer() { return LudraType(LudraTypeKind::SecretInteger); }
  static LudraType new_secret_unsigned_integer() { return LudraType(LudraTypeKind::SecretUnsignedInteger); }
  static LudraType new_secret_non_zero_integer() { return LudraType(LudraTypeKind::SecretNonZeroInteger); }
  static LudraType new_secret_non_zero_unsigned_integer() {
    return LudraType(LudraTypeKind::SecretNonZeroUnsignedInteger);
  }
  static LudraType new_secret_boolean() { return LudraType(LudraTypeKind::SecretBoolean); }
  static LudraType new_secret_blob() { return LudraType(LudraTypeKind::SecretBlob); }
  static LudraType new_shamir_share_integer() { return LudraType(LudraTypeKind::ShamirShareInteger); }
  static LudraType new_shamir_share_unsigned_integer() {
    return LudraType(LudraTypeKind::ShamirShareUnsignedInteger);
  }
  static LudraType new_shamir_share_boolean() { return LudraType(LudraTypeKind::ShamirShareBoolean); }
  static LudraType new_shamir_particle_integer() { return LudraType(LudraTypeKind::ShamirParticleInteger); }
  static LudraType new_shamir_particle_unsigned_integer() {
    return LudraType(LudraTypeKind::ShamirParticleUnsignedInteger);
  }
  // The primitive type of the given kind; nothing for `Array` and `Tuple`.
  static std::optional<LudraType> new_primitive(LudraTypeKind kind);

  // Checked compound constructors: fail with `MaxRecursionDepthExceeded` above depth 100.
  static platform::Result<LudraType, TypeError> new_array(LudraType inner_type, std::uint64_t size);
  static platform::Result<LudraType, TypeError> new_tuple(LudraType left_type, LudraType right_type);

  // `Integer`; the readers decode into a default value.
  LudraType() : word_(inline_word(LudraTypeKind::Integer)) {}
  LudraType(const LudraType& other);
  LudraType(LudraType&& other) noexcept;
  LudraType& operator=(const LudraType& other);
  LudraType& operator=(LudraType&& other) noexcept;
  ~LudraType();

  [[nodiscard]] LudraTypeKind kind() const;
  [[nodiscard]] LudraTypeKind to_type_kind() const { return kind(); }
  [[nodiscard]] LudraTypeKind into_type_kind() && { return kind(); }
  [[nodiscard]] bool is_primitive() const { return (word_ & 1) != 0; }

  [[nodiscard]] std::optional<ArrayView> as_array() const;
  [[nodiscard]] std::optional<TupleView> as_tuple() const;
  // Direct parts: the inner type of an array, left then right of a tuple, nothing for a primitive.
  [[nodiscard]] std::vector<std::reference_wrapper<const LudraType>> compound_inner_types() const;

  // Nesting depth; a primitive has depth 1.
  [[nodiscard]] std::uint64_t recursion_depth() const;
  // Every node of the expanded tree in pre-order, each compound before its parts, the right side of a
  // tuple before its left side, an array's inner type repeated `size` times.
  [[nodiscard]] std::vector<LudraType> flatten_inner_types() &&;

  [[nodiscard]] bool is_public() const;
  [[nodiscard]] bool is_secret() const { return !is_public(); }
  [[nodiscard]] bool is_boolean() const { return word_ == inline_word(LudraTypeKind::Boolean); }
  [[nodiscard]] bool is_secret_boolean() const { return word_ == inline_word(LudraTypeKind::SecretBoolean); }
  [[nodiscard]] bool is_unsigned_integer() const { return word_ == inline_word(LudraTypeKind::UnsignedInteger); }
  // Primitive kinds agree whatever their shapes; two compounds always agree; a primitive never agrees
  // with a compound.
  [[nodiscard]] bool has_same_underlying_type(const LudraType& other) const;

  // User secret variants to the variants the nodes hold, and back; other leaves stay unchanged.
  [[nodiscard]] LudraType to_internal_type() const;
  [[nodiscard]] LudraType to_user_type() const;

  // "Array [Integer:3]", "Tuple (A, B)".
  [[nodiscard]] std::string to_string() const;
  // "Array { inner_type: Boolean, size: 2 }".
  [[nodiscard]] std::string debug_string() const;
  [[nodiscard]] std::size_t hash() const;

  friend bool operator==(const LudraType& a, const LudraType& b);

 private:
  friend struct detail::TypeAccess;

  struct Node;

  static constexpr std::uintptr_t inline_word(LudraTypeKind kind) {
    return (static_cast<std::uintptr_t>(kind) << 1) | 1;
  }
  explicit LudraType(LudraTypeKind kind) : word_(inline_word(kind)) {}
  static LudraType make_array(LudraType inner_type, std::uint64_t size);
  static LudraType make_tuple(LudraType left_type, LudraType right_type);
  [[nodiscard]] LudraType map_kinds(LudraTypeKind (*map)(LudraTypeKind)) const;

  // The node of a compound; null for a primitive.
  [[nodiscard]] Node* node() const { return is_primitive() ? nullptr : reinterpret_cast<Node*>(word_); }

  std::uintptr_t word_;
};

// A compound's parts: `Array` has `first` (inner type) and `size`, `Tuple` has `first` and `second`
// (left and right type); the unused part is a primitive.
struct LudraType::Node {
  LudraTypeKind kind;
  std::uint64_t size = 0;
  LudraType first;
  LudraType second;
};

inline LudraTypeKind LudraType::kind() const {
  return is_primitive() ? static_cast<LudraTypeKind>(word_ >> 1) : node()->kind;
}

inline std::string to_string(const LudraType& t) { return t.to_string(); }

namespace detail {
// Builds compounds without the depth check, for the type of a value and for the wire readers, whose
// callers bound the depth themselves.
struct TypeAccess {
  static LudraType array(LudraType inner_type, std::uint64_t size) {
    return LudraType::make_array(std::move(inner_type), size);
  }
  static LudraType tuple(LudraType left_type, LudraType right_type) {
    return LudraType::make_tuple(std::move(left_type), std::move(right_type));
  }
};
}  // namespace detail

// Wire form: the variant index; `Array` then its inner type and size, `Tuple` its left and right
// type. Written without recursion; read with the nesting bounded at 100 levels.
template <encoding::WireWriter W>
void encode(W& w, const LudraType& type) {
  // Pending work: a type to write, or (null, size) for an array's size after its inner type.
  std::vector<std::pair<const LudraType*, std::uint64_t>> stack{{&type, 0}};
  while (!stack.empty()) {
    auto [t, size] = stack.back();
    stack.pop_back();
    if (t == nullptr) {
      w.put_u64(size);
      continue;
    }
    w.put_variant(static_cast<std::uint32_t>(t->kind()));
    if (auto array = t->as_array()) {
      stack.emplace_back(nullptr, array->size);
      stack.emplace_back(&array->inner_type, 0);
    } else if (auto tuple = t->as_tuple()) {
      stack.emplace_back(&tuple->right_type, 0);
      stack.emplace_back(&tuple->left_type, 0);
    }
  }
}

namespace detail {
// The size of a compound type's node: its kind, its size and its two parts.
inline constexpr std::size_t kCompoundNodeBytes = 32;

template <class R>
platform::Result<LudraType, encoding::DecodeError> decode_type(R& r, std::uint64_t depth) {
  if (depth > kMaxRecursionDepth) return platform::fail(depth_exceeded_error());
  auto index = r.variant(static_cast<std::uint32_t>(kLudraTypeKindCount));
  if (!index) return platform::fail(std::move(index.error()));
  const auto kind = static_cast<LudraTypeKind>(*index);
  // A compound type is a node on the heap, taken from a byte or two of input: charged first, so
  // that a wide tree of types stays within the reader's memory bound.
  if (kind == LudraTypeKind::Array || kind == LudraTypeKind::Tuple) {
    if (auto ok = encoding::detail::charge(r, encoding::detail::heap_bytes(kCompoundNodeBytes)); !ok) {
      return platform::fail(std::move(ok.error()));
    }
  }
  if (kind == LudraTypeKind::Array) {
    auto inner = decode_type(r, depth + 1);
    if (!inner) return inner;
    auto size = r.u64();
    if (!size) return platform::fail(std::move(size.error()));
    return TypeAccess::array(std::move(*inner), *size);
  }
  if (kind == LudraTypeKind::Tuple) {
    auto left = decode_type(r, depth + 1);
    if (!left) return left;
    auto right = decode_type(r, depth + 1);
    if (!right) return right;
    return TypeAccess::tuple(std::move(*left), std::move(*right));
  }
  return *LudraType::new_primitive(kind);
}
}  // namespace detail

template <encoding::WireReader R>
platform::Result<void, encoding::DecodeError> decode(R& r, LudraType& out) {
  auto t = detail::decode_type(r, 1);
  if (!t) return platform::fail(std::move(t.error()));
  out = std::move(*t);
  return {};
}

}  // namespace ludra_value

template <>
struct std::hash<ludra_value::LudraType> {
  std::size_t operator()(const ludra_value::LudraType& t) const noexcept { return t.hash(); }
};

template <>
struct fmt::formatter<ludra_value::LudraType> : fmt::formatter<std::string_view> {
  auto format(const ludra_value::LudraType& t, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(t.to_string(), ctx);
  }
};
