#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "encoding/serialize.h"
#include "ludra_value/ludra_type.h"
#include "ludra_value/ludra_type_kind.h"
#include "ludra_value/type_error.h"
#include "platform/result.h"

namespace ludra_value {

// Fills the variants a value kind cannot hold: no value of this type can be made, so no value of
// such a variant can be built.
struct NeverPrimitiveType {
  NeverPrimitiveType() = delete;
  friend bool operator==(const NeverPrimitiveType&, const NeverPrimitiveType&) { return true; }
};

inline constexpr std::string_view kCannotSerializeNever = "cannot serialize a never type";
inline constexpr std::string_view kCannotDeserializeNever = "cannot deserialize a never type";

// Writing is unreachable: there is no value to write.
template <encoding::WireWriter W>
void encode(W&, const NeverPrimitiveType&) {}

template <encoding::WireReader R>
platform::Result<void, encoding::DecodeError> decode(R&, NeverPrimitiveType&) {
  return platform::fail(encoding::DecodeError::custom(std::string(kCannotDeserializeNever)));
}

namespace detail {

// An owned, separately allocated value with deep copy and value equality.
template <class T>
class Box {
 public:
  explicit Box(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
  // A moved-from box is empty: it can still be copied, assigned, compared and destroyed.
  Box(const Box& other) : ptr_(other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) ptr_ = other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;

  const T& operator*() const { return *ptr_; }
  T& operator*() { return *ptr_; }
  const T* operator->() const { return ptr_.get(); }
  T* operator->() { return ptr_.get(); }

  friend bool operator==(const Box& a, const Box& b) { return a.ptr_ && b.ptr_ ? *a.ptr_ == *b.ptr_ : a.ptr_ == b.ptr_; }

 private:
  std::unique_ptr<T> ptr_;
};

struct ValueAccess;

// Opens the in-place leaf constructor to `ValueAccess` alone: a container can then build a leaf
// straight in its storage, without a temporary value to move from and destroy.
class LeafKey {
  friend struct ValueAccess;
  LeafKey() = default;
};

// How a payload sits in a value of kind K: inline up to the width of the kind's number, boxed
// above it. A node is then its number and the variant index, so an array of shares costs little
// more than the residues themselves; blobs, particle pairs, arrays and tuples take one allocation
// of their own instead of widening every element of every array.
template <class K, class T>
using Stored = std::conditional_t<(sizeof(T) > sizeof(typename K::Integer)), Box<T>, T>;

template <class T>
const T& unboxed(const T& payload) {
  return payload;
}
template <class T>
const T& unboxed(const Box<T>& payload) {
  return *payload;
}

}  // namespace detail

// A typed value tree of one kind K. The kind names the leaf of every primitive variant
// (`K::Integer` ... `K::ShamirParticleUnsignedInteger`), `NeverPrimitiveType` where the kind cannot
// hold the variant. Compounds are built only through the checked constructors (homogeneous arrays,
// nesting at most 100) or by the depth-bounded readers, so every walk over a value stays shallow.
template <class K>
class LudraValue {
 public:
  using Kind = K;

  struct Array {
    LudraType inner_type;
    std::vector<LudraValue> values;
    friend bool operator==(const Array&, const Array&) = default;
  };
  struct Tuple {
    detail::Box<LudraValue> left;
    detail::Box<LudraValue> right;
    friend bool operator==(const Tuple&, const Tuple&) = default;
  };

  // The leaf of each primitive variant, in wire order.
  using Leaves = std::tuple<typename K::Integer, typename K::UnsignedInteger, typename K::Boolean,
                            typename K::SecretInteger, typename K::SecretUnsignedInteger,
                            typename K::SecretNonZeroInteger, typename K::SecretNonZeroUnsignedInteger,
                            typename K::SecretBoolean, typename K::SecretBlob, typename K::ShamirShareInteger,
                            typename K::ShamirShareUnsignedInteger, typename K::ShamirShareBoolean,
                            typename K::ShamirParticleInteger, typename K::ShamirParticleUnsignedInteger>;
  template <LudraTypeKind V>
  using Leaf = std::tuple_element_t<static_cast<std::size_t>(V), Leaves>;

  // Alternatives in wire order: the position is the variant index. Payloads wider than a number are
  // boxed.
  using Storage = std::variant<
      detail::Stored<K, typename K::Integer>, detail::Stored<K, typename K::UnsignedInteger>,
      detail::Stored<K, typename K::Boolean>, detail::Stored<K, typename K::SecretInteger>,
      detail::Stored<K, typename K::SecretUnsignedInteger>, detail::Stored<K, typename K::SecretNonZeroInteger>,
      detail::Stored<K, typename K::SecretNonZeroUnsignedInteger>, detail::Stored<K, typename K::SecretBoolean>,
      detail::Stored<K, typename K::SecretBlob>, detail::Stored<K, typename K::ShamirShareInteger>,
      detail::Stored<K, typename K::ShamirShareUnsignedInteger>, detail::Stored<K, typename K::ShamirShareBoolean>,
      detail::Stored<K, typename K::ShamirParticleInteger>, detail::Stored<K, typename K::ShamirParticleUnsignedInteger>,
      detail::Stored<K, Array>, detail::Stored<K, Tuple>>;

  // A public integer holding a default leaf; readers decode into a default value.
  LudraValue();
  // Copying, moving, comparing and destroying walk the whole variant: they are defined below the
  // class, out of line, so that the kinds instantiated in the library are compiled there once.
  LudraValue(const LudraValue& other);
  LudraValue(LudraValue&& other) noexcept(std::is_nothrow_move_constructible_v<Storage>);
  LudraValue& operator=(const LudraValue& other);
  LudraValue& operator=(LudraValue&& other) noexcept(std::is_nothrow_move_assignable_v<Storage>);
  // A leaf that holds nothing to release (a field element, a boolean) ends here, without the
  // variant's walk: an array of shares is freed without a call per element. Any other alternative
  // is destroyed out of line.
  ~LudraValue() {
    const std::size_t index = storage_.index();
    if (index < std::variant_size_v<Storage> && ((kTrivialAlternatives >> index) & 1U) != 0) return;
    destroy();
  }

  // Unchecked primitive constructors: wrap the leaf. The non-zero secrets have checked constructors
  // of their own (clear kind).
  static LudraValue new_integer(Leaf<LudraTypeKind::Integer> v) { return make<LudraTypeKind::Integer>(std::move(v)); }
  static LudraValue new_unsigned_integer(Leaf<LudraTypeKind::UnsignedInteger> v) {
    return make<LudraTypeKind::UnsignedInteger>(std::move(v));
  }
  static LudraValue new_boolean(Leaf<LudraTypeKind::Boolean> v) { return make<LudraTypeKind::Boolean>(std::move(v)); }
  static LudraValue new_secret_integer(Leaf<LudraTypeKind::SecretInteger> v) {
    return make<LudraTypeKind::SecretInteger>(std::move(v));
  }
  static LudraValue new_secret_unsigned_integer(Leaf<LudraTypeKind::SecretUnsignedInteger> v) {
    return make<LudraTypeKind::SecretUnsignedInteger>(std::move(v));
  }
  static LudraValue new_secret_boolean(Leaf<LudraTypeKind::SecretBoolean> v) {
    return make<LudraTypeKind::SecretBoolean>(std::move(v));
  }
  static LudraValue new_secret_blob(Leaf<LudraTypeKind::SecretBlob> v) {
    return make<LudraTypeKind::SecretBlob>(std::move(v));
  }
  static LudraValue new_shamir_share_integer(Leaf<LudraTypeKind::ShamirShareInteger> v) {
    return make<LudraTypeKind::ShamirShareInteger>(std::move(v));
  }
  static LudraValue new_shamir_share_unsigned_integer(Leaf<LudraTypeKind::ShamirShareUnsignedInteger> v) {
    return make<LudraTypeKind::ShamirShareUnsignedInteger>(std::move(v));
  }
  static LudraValue new_shamir_share_boolean(Leaf<LudraTypeKind::ShamirShareBoolean> v) {
    return make<LudraTypeKind::ShamirShareBoolean>(std::move(v));
  }
  static LudraValue new_shamir_particle_integer(Leaf<LudraTypeKind::ShamirParticleInteger> v) {
    return make<LudraTypeKind::ShamirParticleInteger>(std::move(v));
  }
  static LudraValue new_shamir_particle_unsigned_integer(Leaf<LudraTypeKind::ShamirParticleUnsignedInteger> v) {
    return make<LudraTypeKind::ShamirParticleUnsignedInteger>(std::move(v));
  }

  // A primitive leaf built in place, as unchecked as the constructors above; see `LeafKey`.
  template <std::size_t I, class T>
    requires(is_primitive_kind(static_cast<LudraTypeKind>(I)))
  LudraValue(detail::LeafKey, std::in_place_index_t<I> index, T&& leaf) : storage_(index, std::forward<T>(leaf)) {}

  // Checked: every element must have exactly `inner_type` (else `HomogeneousVecOnly`, before any
  // depth check), and the result may nest at most 100 deep (else `MaxRecursionDepthExceeded`).
  static platform::Result<LudraValue, TypeError> new_array(LudraType inner_type, std::vector<LudraValue> values);
  static platform::Result<LudraValue, TypeError> new_tuple(LudraValue left, LudraValue right);

  [[nodiscard]] LudraTypeKind to_type_kind() const { return static_cast<LudraTypeKind>(storage_.index()); }
  [[nodiscard]] const Storage& storage() const { return storage_; }

  template <LudraTypeKind V>
  [[nodiscard]] const Leaf<V>* get_if() const {
    return payload_if<static_cast<std::size_t>(V)>();
  }
  [[nodiscard]] const Array* as_array() const { return payload_if<14>(); }
  [[nodiscard]] const Tuple* as_tuple() const { return payload_if<15>(); }

  // The type of the value: an array's declared inner type and element count, a tuple's two sides.
  [[nodiscard]] LudraType to_type() const;

  // Nesting depth of the value (not of declared types); a primitive or an empty array has depth 1.
  [[nodiscard]] std::uint64_t recursion_depth() const;

  friend bool operator==(const LudraValue& a, const LudraValue& b) { return a.equals(b); }

 private:
  friend struct detail::ValueAccess;

  template <LudraTypeKind V>
    requires(is_primitive_kind(V))
  static LudraValue make(Leaf<V> leaf) {
    return LudraValue(Storage(std::in_place_index<static_cast<std::size_t>(V)>, std::move(leaf)));
  }

  explicit LudraValue(Storage storage);

  // Bit I is set when alternative I has a trivial destructor: ending such a value's lifetime
  // needs no destructor call.
  template <std::size_t... I>
  static constexpr std::uint32_t trivial_alternatives(std::index_sequence<I...>) {
    return ((std::is_trivially_destructible_v<std::variant_alternative_t<I, Storage>> ? std::uint32_t{1} << I : 0U) |
            ... | 0U);
  }
  static constexpr std::uint32_t kTrivialAlternatives =
      trivial_alternatives(std::make_index_sequence<std::variant_size_v<Storage>>{});
  static_assert(std::variant_size_v<Storage> <= 32);

  // Ends the alternative the value holds, in place: the variant's own destructor, which would only
  // look the alternative up once more through a table of calls, is not run.
  void destroy() noexcept;
  template <std::size_t... I>
  void destroy_alternative(std::size_t index, std::index_sequence<I...>) noexcept {
    (void)((index == I && (std::destroy_at(std::get_if<I>(&storage_)), true)) || ...);
  }

  // The payload of alternative I, boxed or not; null when the value holds another alternative.
  template <std::size_t I>
  [[nodiscard]] const auto* payload_if() const {
    const auto* stored = std::get_if<I>(&storage_);
    return stored == nullptr ? nullptr : &detail::unboxed(*stored);
  }

  [[nodiscard]] bool equals(const LudraValue& other) const;
  static platform::Result<LudraValue, TypeError> checked(LudraValue value);

  // In a union so that the destructor above decides whether the variant's own runs; every
  // constructor starts its lifetime.
  union {
    Storage storage_;
  };
};

// The two compound steps of `to_type`; neither checks depth nor looks at the elements' own types.
template <class K>
LudraType array_to_type(const LudraType& inner_type, const std::vector<LudraValue<K>>& values) {
  return detail::TypeAccess::array(inner_type, values.size());
}
template <class K>
LudraType tuple_to_type(const LudraValue<K>& left, const LudraValue<K>& right) {
  return detail::TypeAccess::tuple(left.to_type(), right.to_type());
}

template <class K>
LudraValue<K>::LudraValue() : storage_() {}
template <class K>
LudraValue<K>::LudraValue(const LudraValue& other) : storage_(other.storage_) {}
template <class K>
LudraValue<K>::LudraValue(LudraValue&& other) noexcept(std::is_nothrow_move_constructible_v<Storage>)
    : storage_(std::move(other.storage_)) {}
template <class K>
LudraValue<K>& LudraValue<K>::operator=(const LudraValue& other) {
  storage_ = other.storage_;
  return *this;
}
template <class K>
LudraValue<K>& LudraValue<K>::operator=(LudraValue&& other) noexcept(std::is_nothrow_move_assignable_v<Storage>) {
  storage_ = std::move(other.storage_);
  return *this;
}
template <class K>
void LudraValue<K>::destroy() noexcept {
  destroy_alternative(storage_.index(), std::make_index_sequence<std::variant_size_v<Storage>>{});
}

template <class K>
LudraValue<K>::LudraValue(Storage storage) : storage_(std::move(storage)) {}

template <class K>
bool LudraValue<K>::equals(const LudraValue& other) const {
  return storage_ == other.storage_;
}

template <class K>
platform::Result<LudraValue<K>, TypeError> LudraValue<K>::new_array(LudraType inner_type,
                                                                   std::vector<LudraValue> values) {
  for (const auto& v : values) {
    if (v.to_type() != inner_type) return platform::fail(TypeError::HomogeneousVecOnly);
  }
  return checked(LudraValue(Storage(std::in_place_index<14>, Array{std::move(inner_type), std::move(values)})));
}

template <class K>
platform::Result<LudraValue<K>, TypeError> LudraValue<K>::new_tuple(LudraValue left, LudraValue right) {
  return checked(LudraValue(Storage(std::in_place_index<15>, Tuple{detail::Box<LudraValue>(std::move(left)),
                                                                     detail::Box<LudraValue>(std::move(right))})));
}

template <class K>
platform::Result<LudraValue<K>, TypeError> LudraValue<K>::checked(LudraValue value) {
  if (value.recursion_depth() > kMaxRecursionDepth) return platform::fail(TypeError::MaxRecursionDepthExceeded);
  return value;
}

template <class K>
std::uint64_t LudraValue<K>::recursion_depth() const {
  std::uint64_t max_depth = 0;
  std::vector<std::pair<const LudraValue*, std::uint64_t>> stack{{this, 1}};
  while (!stack.empty()) {
    auto [v, d] = stack.back();
    stack.pop_back();
    if (d > max_depth) max_depth = d;
    if (const auto* a = v->as_array()) {
      for (const auto& e : a->values) stack.emplace_back(&e, d + 1);
    } else if (const auto* t = v->as_tuple()) {
      stack.emplace_back(&*t->left, d + 1);
      stack.emplace_back(&*t->right, d + 1);
    }
  }
  return max_depth;
}

template <class K>
LudraType LudraValue<K>::to_type() const {
  if (const auto* a = as_array()) return array_to_type(a->inner_type, a->values);
  if (const auto* t = as_tuple()) return tuple_to_type(*t->left, *t->right);
  return *LudraType::new_primitive(to_type_kind());
}

namespace detail {
// Builds compounds without checks, for the depth-bounded readers.
struct ValueAccess {
  template <class K, LudraTypeKind V>
  static LudraValue<K> leaf(typename LudraValue<K>::template Leaf<V> leaf) {
    return LudraValue<K>::template make<V>(std::move(leaf));
  }
  // Appends a primitive leaf to `out`, built in place.
  template <class K, LudraTypeKind V, class T>
    requires(is_primitive_kind(V))
  static void emplace_leaf(std::vector<LudraValue<K>>& out, T&& leaf) {
    out.emplace_back(LeafKey{}, std::in_place_index<static_cast<std::size_t>(V)>, std::forward<T>(leaf));
  }
  template <class K>
  static LudraValue<K> array(LudraType inner_type, std::vector<LudraValue<K>> values) {
    using V = LudraValue<K>;
    return V(typename V::Storage(std::in_place_index<14>, typename V::Array{std::move(inner_type), std::move(values)}));
  }
  template <class K>
  static LudraValue<K> tuple(LudraValue<K> left, LudraValue<K> right) {
    using V = LudraValue<K>;
    return V(typename V::Storage(std::in_place_index<15>,
                                 typename V::Tuple{Box<V>(std::move(left)), Box<V>(std::move(right))}));
  }
};
}  // namespace detail

// Wire form: the variant index, then the leaf; `Array` its inner type, the element count and each
// element; `Tuple` its left then its right side.
template <encoding::WireWriter W, class K>
void encode(W& w, const LudraValue<K>& value) {
  const auto index = value.storage().index();
  w.put_variant(static_cast<std::uint32_t>(index));
  std::visit(
      [&w](const auto& stored) {
        const auto& payload = detail::unboxed(stored);
        using P = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<P, typename LudraValue<K>::Array>) {
          encode(w, payload.inner_type);
          w.put_len(payload.values.size());
          for (const auto& e : payload.values) encode(w, e);
        } else if constexpr (std::is_same_v<P, typename LudraValue<K>::Tuple>) {
          encode(w, *payload.left);
          encode(w, *payload.right);
        } else {
          encode(w, payload);
        }
      },
      value.storage());
}

namespace detail {

template <class K, std::size_t I, class R>
platform::Result<LudraValue<K>, encoding::DecodeError> decode_leaf(R& r) {
  using Leaf = std::tuple_element_t<I, typename LudraValue<K>::Leaves>;
  if constexpr (std::is_same_v<Leaf, NeverPrimitiveType>) {
    // Fails before reading anything further.
    return platform::fail(encoding::DecodeError::custom(std::string(kCannotDeserializeNever)));
  } else {
    Leaf leaf{};
    if (auto ok = decode(r, leaf); !ok) return platform::fail(std::move(ok.error()));
    return ValueAccess::leaf<K, static_cast<LudraTypeKind>(I)>(std::move(leaf));
  }
}

template <class K, class R, std::size_t... I>
platform::Result<LudraValue<K>, encoding::DecodeError> decode_primitive(R& r, std::size_t index,
                                                                         std::index_sequence<I...>) {
  platform::Result<LudraValue<K>, encoding::DecodeError> out = platform::fail(encoding::DecodeError::custom(""));
  static_cast<void>(((index == I ? (out = decode_leaf<K, I>(r), true) : false) || ...));
  return out;
}

// Arrays of at most this many elements take their room at once; longer ones are walked first.
inline constexpr std::size_t kArrayDirectReserve = 64;

// Walks over one value with every check of `decode_value`, in the same order and with the same
// failures, keeping nothing: leaves are read and dropped, and arrays are not collected.
template <class K, class R>
platform::Result<void, encoding::DecodeError> skip_value(R& r, std::uint64_t depth) {
  if (depth > kMaxRecursionDepth) return platform::fail(depth_exceeded_error());
  auto index = r.variant(static_cast<std::uint32_t>(kLudraTypeKindCount));
  if (!index) return platform::fail(std::move(index.error()));
  if (*index == 14) {
    LudraType inner;
    if (auto ok = decode(r, inner); !ok) return platform::fail(std::move(ok.error()));
    auto count = r.len(R::config::variable_length ? 1 : 4);
    if (!count) return platform::fail(std::move(count.error()));
    for (std::size_t i = 0; i < *count; ++i) {
      if (auto ok = skip_value<K>(r, depth + 1); !ok) return ok;
    }
    return {};
  }
  if (*index == 15) {
    if (auto ok = skip_value<K>(r, depth + 1); !ok) return ok;
    return skip_value<K>(r, depth + 1);
  }
  auto leaf = decode_primitive<K>(r, *index, std::make_index_sequence<14>{});
  if (!leaf) return platform::fail(std::move(leaf.error()));
  return {};
}

template <class K, class R>
platform::Result<LudraValue<K>, encoding::DecodeError> decode_value(R& r, std::uint64_t depth) {
  if (depth > kMaxRecursionDepth) return platform::fail(depth_exceeded_error());
  auto index = r.variant(static_cast<std::uint32_t>(kLudraTypeKindCount));
  if (!index) return platform::fail(std::move(index.error()));
  if (*index == 14) {
    LudraType inner;
    if (auto ok = decode(r, inner); !ok) return platform::fail(std::move(ok.error()));
    // Every element takes at least its variant index.
    auto count = r.len(R::config::variable_length ? 1 : 4);
    if (!count) return platform::fail(std::move(count.error()));
    // A value in memory is far larger than its shortest wire form, so room for a long array is taken
    // only once a copy of the reader has walked over all its elements: input that declares more
    // than it sends fails before anything is reserved, and a valid array is reserved exactly once,
    // without the old buffer of a growing one beside the new.
    if (*count > kArrayDirectReserve) {
      R ahead = r;
      for (std::size_t i = 0; i < *count; ++i) {
        if (auto ok = skip_value<K>(ahead, depth + 1); !ok) return platform::fail(std::move(ok.error()));
      }
    }
    std::vector<LudraValue<K>> values;
    if (auto ok = encoding::detail::charge(r, encoding::detail::heap_bytes(*count * sizeof(LudraValue<K>))); !ok) {
      return platform::fail(std::move(ok.error()));
    }
    values.reserve(*count);
    for (std::size_t i = 0; i < *count; ++i) {
      auto e = decode_value<K>(r, depth + 1);
      if (!e) return e;
      values.push_back(std::move(*e));
    }
    return ValueAccess::array<K>(std::move(inner), std::move(values));
  }
  if (*index == 15) {
    if (auto ok = encoding::detail::charge(r, 2 * encoding::detail::heap_bytes(sizeof(LudraValue<K>))); !ok) {
      return platform::fail(std::move(ok.error()));
    }
    auto left = decode_value<K>(r, depth + 1);
    if (!left) return left;
    auto right = decode_value<K>(r, depth + 1);
    if (!right) return right;
    return ValueAccess::tuple<K>(std::move(*left), std::move(*right));
  }
  return decode_primitive<K>(r, *index, std::make_index_sequence<14>{});
}

}  // namespace detail

// Values are read only in kinds that come from the nodes; nesting is bounded at 100 levels.
template <encoding::WireReader R, class K>
  requires K::kReadable
platform::Result<void, encoding::DecodeError> decode(R& r, LudraValue<K>& out) {
  auto v = detail::decode_value<K>(r, 1);
  if (!v) return platform::fail(std::move(v.error()));
  out = std::move(*v);
  return {};
}

}  // namespace ludra_value
