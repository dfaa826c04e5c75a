#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ludra_value/encoding_error.h"
#include "ludra_value/encrypted.h"
#include "platform/result.h"

namespace ludra_value {

// One frame of the encoding walk: the per-party value being encoded and the wire forms of its
// children encoded so far (array elements by index; a tuple's left, then right).
template <class P>
class EncodeVariableState {
 public:
  explicit EncodeVariableState(const EncryptedValue<P>& value) : value_(&value) {}

  // The next child still to encode, or nothing.
  const EncryptedValue<P>* next_child() {
    if (const auto* a = value_->as_array()) {
      return next_ < a->values.size() ? &a->values[next_++] : nullptr;
    }
    if (const auto* t = value_->as_tuple()) {
      if (next_ == 0) return ++next_, &*t->left;
      if (next_ == 1) return ++next_, &*t->right;
    }
    return nullptr;
  }

  // A scalar cannot hold children.
  platform::Result<void, EncodeVariableError> add(EncodedValue child) {
    if (value_->to_type_kind() != LudraTypeKind::Array && value_->to_type_kind() != LudraTypeKind::Tuple) {
      return platform::fail(EncodeVariableError::unsupported_containment(std::string(to_string(value_->to_type_kind()))));
    }
    children_.push_back(std::move(child));
    return {};
  }

  // The node step: the wire form of this node, built from its encoded children.
  platform::Result<EncodedValue, EncodingError> into_encoded() &&;

 private:
  const EncryptedValue<P>* value_;
  std::vector<EncodedValue> children_;
  std::size_t next_ = 0;
};

template <class P>
platform::Result<EncodedValue, EncodingError> EncodeVariableState<P>::into_encoded() && {
  using K = LudraTypeKind;
  const auto& v = *value_;
  auto number = [](const math::ModularNumber<P>& n) { return math::Codec<P>::encode(n); };
  auto particle = [](const typename Encrypted<P>::ParticlePair& pair) {
    return Encrypted<Encoded>::ParticlePair{pair.first.encode(), pair.second.encode()};
  };
  switch (v.to_type_kind()) {
    case K::Integer:
      return EncodedValue::new_integer(number(*v.template get_if<K::Integer>()));
    case K::UnsignedInteger:
      return EncodedValue::new_unsigned_integer(number(*v.template get_if<K::UnsignedInteger>()));
    case K::Boolean:
      return EncodedValue::new_boolean(number(*v.template get_if<K::Boolean>()));
    case K::ShamirShareInteger:
      return EncodedValue::new_shamir_share_integer(number(*v.template get_if<K::ShamirShareInteger>()));
    case K::ShamirShareUnsignedInteger:
      return EncodedValue::new_shamir_share_unsigned_integer(
          number(*v.template get_if<K::ShamirShareUnsignedInteger>()));
    case K::ShamirShareBoolean:
      return EncodedValue::new_shamir_share_boolean(number(*v.template get_if<K::ShamirShareBoolean>()));
    case K::SecretBlob: {
      const auto& blob = *v.template get_if<K::SecretBlob>();
      std::vector<math::EncodedModularNumber> chunks;
      chunks.reserve(blob.value.size());
      for (const auto& chunk : blob.value) chunks.push_back(number(chunk));
      return EncodedValue::new_secret_blob(
          BlobPrimitiveType<math::EncodedModularNumber>(std::move(chunks), blob.unencoded_size));
    }
    case K::ShamirParticleInteger:
      return EncodedValue::new_shamir_particle_integer(particle(*v.template get_if<K::ShamirParticleInteger>()));
    case K::ShamirParticleUnsignedInteger:
      return EncodedValue::new_shamir_particle_unsigned_integer(
          particle(*v.template get_if<K::ShamirParticleUnsignedInteger>()));
    case K::Array: {
      auto array = EncodedValue::new_array(v.as_array()->inner_type, std::move(children_));
      if (!array) return platform::fail(EncodingError(array.error()));
      return std::move(*array);
    }
    case K::Tuple: {
      if (children_.size() < 2) return platform::fail(EncodingError::out_of_bounds());
      auto tuple = EncodedValue::new_tuple(std::move(children_[0]), std::move(children_[1]));
      if (!tuple) return platform::fail(EncodingError(tuple.error()));
      return std::move(*tuple);
    }
    default:
      // Clear secrets hold a value that cannot exist in this kind.
      return platform::fail(EncodingError(EncodeVariableError::missing_data()));
  }
}

// Turns one party's values into their wire form.
template <class P>
struct Encoder {
  // Children before parents, with a stack of frames instead of recursion.
  static platform::Result<EncodedValue, EncodingError> encode(const EncryptedValue<P>& value);
};

template <class P>
platform::Result<EncodedValue, EncodingError> Encoder<P>::encode(const EncryptedValue<P>& value) {
  // A scalar, by far the most common value, needs no stack of frames.
  if (value.as_array() == nullptr && value.as_tuple() == nullptr) return EncodeVariableState<P>(value).into_encoded();
  std::vector<EncodeVariableState<P>> stack;
  stack.emplace_back(value);
  std::optional<EncodedValue> result;
  while (!stack.empty()) {
    if (const auto* child = stack.back().next_child()) {
      stack.emplace_back(*child);
      continue;
    }
    EncodeVariableState<P> frame = std::move(stack.back());
    stack.pop_back();
    auto encoded = std::move(frame).into_encoded();
    if (!encoded) return platform::fail(std::move(encoded.error()));
    if (stack.empty()) {
      result = std::move(*encoded);
    } else if (auto added = stack.back().add(std::move(*encoded)); !added) {
      return platform::fail(EncodingError(std::move(added.error())));
    }
  }
  if (!result) return platform::fail(EncodingError(EncodeVariableError::missing_data()));
  return std::move(*result);
}

// The walk is instantiated once for each safe prime, in the library.
extern template class EncodeVariableState<math::U64SafePrime>;
extern template class EncodeVariableState<math::U128SafePrime>;
extern template class EncodeVariableState<math::U256SafePrime>;
extern template struct Encoder<math::U64SafePrime>;
extern template struct Encoder<math::U128SafePrime>;
extern template struct Encoder<math::U256SafePrime>;

}  // namespace ludra_value
