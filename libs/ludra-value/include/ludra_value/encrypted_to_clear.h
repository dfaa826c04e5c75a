#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "basic_types/party_id.h"
#include "basic_types/party_jar.h"
#include "ludra_value/blob.h"
#include "ludra_value/clear.h"
#include "ludra_value/conversion_errors.h"
#include "ludra_value/encrypted.h"
#include "ludra_value/ludra_int.h"
#include "math/ring_tuple.h"
#include "shamir/shamir_secret_sharer.h"
#include "shamir/share_check.h"
#include "vzk/mask.h"
#include "vzk/particle.h"

namespace ludra_value {

// One party's form of one position. The forms handed to a recovery come from distinct parties.
struct PartyForm {
  const basic_types::PartyId* party;
  const EncodedValue* form;
};

// Whether shares are checked against the cluster's degree. Stored values come back as the client's
// own sharing, and the nodes share blinding factors and a computation's outputs at that degree too:
// with `dealt_degree`, every set of more than degree + 1 shares (scalars, blob chunks, factor
// shares) must lie on one polynomial of it. With degree + 1 shares or fewer nothing can be checked.
enum class ShareCheck { none, dealt_degree };

namespace detail {

// Recovery needs at least degree + 1 shares: with fewer, interpolation still yields a number, but
// not the secret.
template <class Sharer>
bool enough_shares(const Sharer& sharer, std::size_t count) {
  return static_cast<std::uint64_t>(count) > static_cast<std::uint64_t>(sharer.degree());
}

// More than degree + 1 shares must lie on one polynomial of the sharer's degree.
template <math::SafePrime P>
bool on_one_polynomial(const shamir::ShamirSecretSharer<P>& sharer,
                       const std::vector<std::pair<basic_types::PartyId, math::ModularNumber<P>>>& shares) {
  return shamir::on_one_polynomial(sharer.prime_sharer(), shares);
}

// The share kind a secret of kind `target` is held as; the parties' forms must all be of it.
// Only a secret kind is held as another: a share kind given as `target` has none.
inline std::optional<LudraTypeKind> share_kind_of(const LudraType& target) {
  using K = LudraTypeKind;
  const K held = target.to_internal_type().kind();
  const bool share =
      held == K::ShamirShareInteger || held == K::ShamirShareUnsignedInteger || held == K::ShamirShareBoolean;
  if (!share || held == target.kind()) return std::nullopt;
  return held;
}

template <math::SafePrime P>
platform::Result<math::ModularNumber<P>, EncryptedToClearError> decode_number(const math::EncodedModularNumber& n) {
  auto decoded = math::Codec<P>::decode(n);
  if (!decoded) return platform::fail(EncryptedToClearError(std::move(decoded.error())));
  return *decoded;
}

inline const math::EncodedModularNumber* scalar_of(const EncodedValue& v) {
  using K = LudraTypeKind;
  switch (v.to_type_kind()) {
    case K::Integer:
      return v.get_if<K::Integer>();
    case K::UnsignedInteger:
      return v.get_if<K::UnsignedInteger>();
    case K::Boolean:
      return v.get_if<K::Boolean>();
    case K::ShamirShareInteger:
      return v.get_if<K::ShamirShareInteger>();
    case K::ShamirShareUnsignedInteger:
      return v.get_if<K::ShamirShareUnsignedInteger>();
    case K::ShamirShareBoolean:
      return v.get_if<K::ShamirShareBoolean>();
    default:
      return nullptr;
  }
}

}  // namespace detail

// A public value: every party must have sent the same form.
template <math::SafePrime P>
platform::Result<ClearValue, EncryptedToClearError> encrypted_values_to_public_variable(
    std::span<const PartyForm> forms) {
  using K = LudraTypeKind;
  if (forms.empty()) return platform::fail(EncryptedToClearError::party_values_not_found());
  const EncodedValue& first = *forms.front().form;
  for (const auto& other : forms.subspan(1)) {
    if (!(*other.form == first)) {
      return platform::fail(EncryptedToClearError::encrypted_mismatch(first.to_type().to_string()));
    }
  }
  const auto kind = first.to_type_kind();
  if (kind != K::Integer && kind != K::UnsignedInteger && kind != K::Boolean) {
    return platform::fail(EncryptedToClearError::invalid_type(first.to_type()));
  }
  auto n = detail::decode_number<P>(*detail::scalar_of(first));
  if (!n) return platform::fail(std::move(n.error()));
  if (kind == K::Integer) return ClearValue::new_integer(LudraInt(*n));
  if (kind == K::UnsignedInteger) return ClearValue::new_unsigned_integer(LudraUint(*n));
  return ClearValue::new_boolean(!n->is_zero());
}

// A Shamir-shared integer, unsigned integer or boolean, rebuilt as `target` (`SecretInteger`,
// `SecretUnsignedInteger` or `SecretBoolean`). Every party's share must be of the kind `target` is
// held as: no one party decides how the secret reads.
template <math::SafePrime P>
platform::Result<ClearValue, EncryptedToClearError> encrypted_values_to_secret(
    std::span<const PartyForm> forms, const shamir::ShamirSecretSharer<P>& sharer, const LudraType& target,
    ShareCheck check = ShareCheck::none) {
  using K = LudraTypeKind;
  const auto share_kind = detail::share_kind_of(target);
  if (!share_kind) return platform::fail(EncryptedToClearError::invalid_type(target));
  std::vector<std::pair<basic_types::PartyId, math::ModularNumber<P>>> shares;
  shares.reserve(forms.size());
  for (const auto& [party, form] : forms) {
    const auto kind = form->to_type_kind();
    if (kind != K::ShamirShareInteger && kind != K::ShamirShareUnsignedInteger && kind != K::ShamirShareBoolean) {
      return platform::fail(EncryptedToClearError::invalid_type(form->to_type()));
    }
    // One party relabelling its share would otherwise change how the secret reads.
    if (kind != *share_kind) return platform::fail(EncryptedToClearError::not_recovered(target.to_string()));
    auto share = detail::decode_number<P>(*detail::scalar_of(*form));
    if (!share) return platform::fail(std::move(share.error()));
    shares.emplace_back(*party, *share);
  }
  if (!detail::enough_shares(sharer, shares.size()) ||
      (check == ShareCheck::dealt_degree && !detail::on_one_polynomial(sharer, shares))) {
    return platform::fail(EncryptedToClearError::not_recovered(target.to_string()));
  }
  auto secret = sharer.recover(std::move(shares));
  if (!secret) return platform::fail(EncryptedToClearError::not_recovered(target.to_string()));
  switch (target.kind()) {
    case K::SecretInteger:
      return ClearValue::new_secret_integer(LudraInt(*secret));
    case K::SecretUnsignedInteger:
      return ClearValue::new_secret_unsigned_integer(LudraUint(*secret));
    case K::SecretBoolean:
      return ClearValue::new_secret_boolean(!secret->is_zero());
    default:
      return platform::fail(EncryptedToClearError::invalid_type(target));
  }
}

// A secret blob: every party must declare the same chunk count and length, and the count must be
// the one the length needs; each chunk is rebuilt from its shares and the chunks are joined.
template <math::SafePrime P>
platform::Result<ClearValue, EncryptedToClearError> encrypted_values_to_secret_blob(
    std::span<const PartyForm> forms, const shamir::ShamirSecretSharer<P>& sharer, ShareCheck check = ShareCheck::none) {
  using K = LudraTypeKind;
  if (forms.empty()) return platform::fail(EncryptedToClearError::party_values_not_found());
  const auto* first = forms.front().form->template get_if<K::SecretBlob>();
  if (first == nullptr) return platform::fail(EncryptedToClearError::party_values_not_found());
  const std::size_t chunk_count = first->value.size();
  const std::uint64_t size = first->unencoded_size;
  if (blob_chunk_count<P>(size) != chunk_count) return platform::fail(EncryptedToClearError::wrong_blob_size());
  for (const auto& [party, form] : forms) {
    const auto* blob = form->template get_if<K::SecretBlob>();
    if (blob == nullptr) return platform::fail(EncryptedToClearError::invalid_type(form->to_type()));
    if (blob->value.size() != chunk_count || blob->unencoded_size != size) {
      return platform::fail(EncryptedToClearError::wrong_blob_size());
    }
  }
  if (!detail::enough_shares(sharer, forms.size())) {
    return platform::fail(EncryptedToClearError::not_recovered("blob"));
  }
  std::vector<math::ModularNumber<P>> chunks;
  chunks.reserve(chunk_count);
  std::vector<std::pair<basic_types::PartyId, math::ModularNumber<P>>> shares;
  for (std::size_t i = 0; i < chunk_count; ++i) {
    shares.clear();
    shares.reserve(forms.size());
    for (const auto& [party, form] : forms) {
      auto share = detail::decode_number<P>(form->template get_if<K::SecretBlob>()->value[i]);
      if (!share) return platform::fail(std::move(share.error()));
      shares.emplace_back(*party, *share);
    }
    if (check == ShareCheck::dealt_degree && !detail::on_one_polynomial(sharer, shares)) {
      return platform::fail(EncryptedToClearError::not_recovered("blob"));
    }
    auto chunk = sharer.recover(std::move(shares));
    if (!chunk) return platform::fail(EncryptedToClearError::not_recovered("blob"));
    chunks.push_back(*chunk);
  }
  return ClearValue::new_secret_blob(chunks_to_blob<P>(chunks, size));
}

// A non-zero secret held as a particle: every party must send the same particle; the blinding
// factor is rebuilt from the parties' shares of it and the particle unmasked. The factor's shares
// are checked like plain shares: a node's altered share would shift the unmasked value.
template <math::SafePrime P>
platform::Result<ClearValue, EncryptedToClearError> encrypted_values_to_secret_non_zero(
    std::span<const PartyForm> forms, const shamir::ShamirSecretSharer<P>& sharer, ShareCheck check = ShareCheck::none) {
  using K = LudraTypeKind;
  using Q = typename P::SophiePrime;
  if (forms.empty()) return platform::fail(EncryptedToClearError::party_values_not_found());
  const EncodedValue& first = *forms.front().form;
  const auto kind = first.to_type_kind();
  auto first_parts = into_particle_parts(first);
  if (!first_parts) return platform::fail(std::move(first_parts.error()));
  const vzk::EncodedParticle& particle = first_parts->first;

  basic_types::PartyJar<math::RingTuple<Q>> factor_shares(sharer.party_count());
  for (const auto& [party, form] : forms) {
    if (form->to_type_kind() != kind) return platform::fail(EncryptedToClearError::invalid_type(form->to_type()));
    auto parts = into_particle_parts(*form);
    if (!parts) return platform::fail(std::move(parts.error()));
    if (!(parts->first == particle)) {
      return platform::fail(EncryptedToClearError::encrypted_mismatch(form->to_type().to_string()));
    }
    auto share = math::RingTuple<Q>::try_from_encoded(parts->second);
    if (!share) return platform::fail(EncryptedToClearError(std::move(share.error())));
    auto added = factor_shares.add_element(*party, std::move(*share));
    if (!added) return platform::fail(EncryptedToClearError(std::move(added.error())));
  }
  const LudraType target = first.to_type().to_user_type();
  if (!detail::enough_shares(sharer, factor_shares.stored_party_count()) ||
      (check == ShareCheck::dealt_degree &&
       !shamir::ring_shares_on_one_polynomial(sharer, factor_shares.elements()))) {
    return platform::fail(EncryptedToClearError::not_recovered(target.to_string()));
  }
  auto alpha = vzk::Alpha<P>::from_shares(std::move(factor_shares), sharer);
  if (!alpha) return platform::fail(EncryptedToClearError(std::move(alpha.error())));
  auto masked = particle.template try_decode<P>();
  if (!masked) return platform::fail(EncryptedToClearError(std::move(masked.error())));
  const auto v = alpha->unmask(*masked);
  auto made = kind == K::ShamirParticleInteger ? new_secret_non_zero_integer(LudraInt(v))
                                               : new_secret_non_zero_unsigned_integer(LudraUint(v));
  if (!made) return platform::fail(EncryptedToClearError(made.error()));
  return std::move(*made);
}

namespace detail {

template <math::SafePrime P>
platform::Result<ClearValue, EncryptedToClearError> recover_primitive(std::span<const PartyForm> forms,
                                                                      const shamir::ShamirSecretSharer<P>& sharer,
                                                                      ShareCheck check) {
  using K = LudraTypeKind;
  switch (forms.front().form->to_type_kind()) {
    case K::Integer:
    case K::UnsignedInteger:
    case K::Boolean:
      return encrypted_values_to_public_variable<P>(forms);
    case K::SecretBlob:
      return encrypted_values_to_secret_blob<P>(forms, sharer, check);
    case K::ShamirShareInteger:
      return encrypted_values_to_secret<P>(forms, sharer, LudraType::new_secret_integer(), check);
    case K::ShamirShareUnsignedInteger:
      return encrypted_values_to_secret<P>(forms, sharer, LudraType::new_secret_unsigned_integer(), check);
    case K::ShamirShareBoolean:
      return encrypted_values_to_secret<P>(forms, sharer, LudraType::new_secret_boolean(), check);
    case K::ShamirParticleInteger:
    case K::ShamirParticleUnsignedInteger:
      return encrypted_values_to_secret_non_zero<P>(forms, sharer, check);
    default:
      return platform::fail(EncryptedToClearError::invalid_type(forms.front().form->to_type()));
  }
}

// The first clear-side secret kind (`SecretInteger` and the like) anywhere in `type`, or null. The
// nodes never hold those kinds, so a declared type naming one cannot describe what they sent.
const LudraType* find_clear_secret_kind(const LudraType& type);

// Whether two types nest alike: the same compounds with the same array sizes, any primitive kind
// where the other has a primitive.
bool same_shape(const LudraType& a, const LudraType& b);

// Every party's form at a compound position must be of the same kind and, for arrays, hold as many
// elements of the same declared type; otherwise positions would no longer line up across parties,
// and one party would type an empty array.
inline platform::Result<void, EncryptedToClearError> check_compound(std::span<const PartyForm> forms) {
  const EncodedValue& first = *forms.front().form;
  const auto kind = first.to_type_kind();
  if (const auto* array = first.as_array()) {
    if (const LudraType* clear = find_clear_secret_kind(array->inner_type)) {
      return platform::fail(EncryptedToClearError::invalid_type(*clear));
    }
  }
  for (const auto& [party, form] : forms) {
    if (form->to_type_kind() != kind) return platform::fail(EncryptedToClearError::invalid_type(form->to_type()));
    if (const auto* array = form->as_array(); array && (array->values.size() != first.as_array()->values.size() ||
                                                        !(array->inner_type == first.as_array()->inner_type))) {
      return platform::fail(EncryptedToClearError::encrypted_mismatch(first.to_type().to_string()));
    }
  }
  return {};
}

}  // namespace detail

// Rebuilds one clear value from every party's form. The tree is walked across all parties at once
// with a stack of frames: array elements in index order, a tuple's right side before its left side.
// Only what the parties actually sent is walked; the types they declare are compared, never
// expanded.
template <math::SafePrime P>
platform::Result<ClearValue, EncryptedToClearError> ludra_value_encrypted_to_ludra_value_clear(
    basic_types::PartyJar<EncodedValue> jar, const shamir::ShamirSecretSharer<P>& sharer,
    ShareCheck check = ShareCheck::none) {
  if (jar.stored_party_count() == 0) return platform::fail(EncryptedToClearError::empty_party_jar());
  std::vector<PartyForm> root;
  root.reserve(jar.stored_party_count());
  for (const auto& [party, form] : jar.elements()) root.push_back(PartyForm{&party, &form});
  if (is_primitive_kind(root.front().form->to_type_kind())) return detail::recover_primitive<P>(root, sharer, check);

  struct Frame {
    std::vector<PartyForm> forms;
    std::size_t next = 0;
    std::vector<ClearValue> parts;  // arrays: by index; tuples: right, then left
  };
  std::vector<Frame> stack;
  if (auto ok = detail::check_compound(root); !ok) return platform::fail(std::move(ok.error()));
  stack.push_back(Frame{std::move(root), 0, {}});
  std::vector<PartyForm> child;
  while (true) {
    Frame& top = stack.back();
    const EncodedValue& lead = *top.forms.front().form;
    const auto* array = lead.as_array();
    const std::size_t count = array ? array->values.size() : 2;
    if (top.next < count) {
      const std::size_t at = top.next++;
      child.clear();
      child.reserve(top.forms.size());
      for (const auto& [party, form] : top.forms) {
        const EncodedValue* part = nullptr;
        if (array) {
          part = &form->as_array()->values[at];
        } else {
          part = at == 0 ? &*form->as_tuple()->right : &*form->as_tuple()->left;
        }
        child.push_back(PartyForm{party, part});
      }
      if (is_primitive_kind(child.front().form->to_type_kind())) {
        auto value = detail::recover_primitive<P>(child, sharer, check);
        if (!value) return platform::fail(std::move(value.error()));
        top.parts.push_back(std::move(*value));
      } else {
        if (auto ok = detail::check_compound(child); !ok) return platform::fail(std::move(ok.error()));
        stack.push_back(Frame{std::move(child), 0, {}});
        child = {};
      }
      continue;
    }

    platform::Result<ClearValue, TypeError> built = platform::fail(TypeError::NonEmptyVecOnly);
    if (array) {
      // Elements are typed by the first one recovered; an empty array keeps its declared type.
      // A declared shape that differs from what was sent leaves positions without a value.
      if (top.parts.empty()) {
        built = ClearValue::new_array(array->inner_type.to_user_type(), {});
      } else if (!detail::same_shape(array->inner_type, top.parts.front().to_type())) {
        return platform::fail(EncryptedToClearError::not_enough_values());
      } else {
        built = new_array_non_empty(std::move(top.parts));
      }
    } else {
      built = ClearValue::new_tuple(std::move(top.parts[1]), std::move(top.parts[0]));
    }
    if (!built) return platform::fail(EncryptedToClearError(built.error()));
    stack.pop_back();
    if (stack.empty()) return std::move(*built);
    stack.back().parts.push_back(std::move(*built));
  }
}

// Named values from every party's map: each name is rebuilt from the parties that delivered it.
// With `dealt_degree` (a computation's outputs), every party of the sharer must have delivered and
// every name must come from all of them: one node must not add, or withhold, an output.
template <math::SafePrime P>
platform::Result<std::unordered_map<std::string, ClearValue>, EncryptedToClearError>
ludra_values_encrypted_to_ludra_values_clear(
    basic_types::PartyJar<std::unordered_map<std::string, EncodedValue>> jar,
    const shamir::ShamirSecretSharer<P>& sharer, ShareCheck check = ShareCheck::none) {
  const bool every_party = check == ShareCheck::dealt_degree;
  if (every_party && jar.stored_party_count() != sharer.party_count()) {
    return platform::fail(EncryptedToClearError::party_values_not_found());
  }
  std::unordered_map<std::string, basic_types::PartyJar<EncodedValue>> by_name;
  for (auto& [party, values] : std::move(jar).into_elements()) {
    for (auto& [name, value] : values) {
      auto [at, inserted] = by_name.try_emplace(name, sharer.party_count());
      auto added = at->second.add_element(party, std::move(value));
      if (!added) return platform::fail(EncryptedToClearError(std::move(added.error())));
    }
  }
  std::unordered_map<std::string, ClearValue> out;
  out.reserve(by_name.size());
  for (auto& [name, forms] : by_name) {
    if (every_party && forms.stored_party_count() != sharer.party_count()) {
      return platform::fail(EncryptedToClearError::party_values_not_found());
    }
    auto value = ludra_value_encrypted_to_ludra_value_clear<P>(std::move(forms), sharer, check);
    if (!value) return platform::fail(std::move(value.error()));
    out.emplace(name, std::move(*value));
  }
  return out;
}

// The recovery is instantiated once for each safe prime, in the library.
#define LUDRA_VALUE_ENCRYPTED_TO_CLEAR_INSTANCES(EXTERN, P)                                                        \
  EXTERN template platform::Result<ClearValue, EncryptedToClearError> encrypted_values_to_public_variable<P>(       \
      std::span<const PartyForm>);                                                                                  \
  EXTERN template platform::Result<ClearValue, EncryptedToClearError> encrypted_values_to_secret<P>(                \
      std::span<const PartyForm>, const shamir::ShamirSecretSharer<P>&, const LudraType&, ShareCheck);              \
  EXTERN template platform::Result<ClearValue, EncryptedToClearError> encrypted_values_to_secret_blob<P>(           \
      std::span<const PartyForm>, const shamir::ShamirSecretSharer<P>&, ShareCheck);                                \
  EXTERN template platform::Result<ClearValue, EncryptedToClearError> encrypted_values_to_secret_non_zero<P>(       \
      std::span<const PartyForm>, const shamir::ShamirSecretSharer<P>&, ShareCheck);                                \
  EXTERN template platform::Result<ClearValue, EncryptedToClearError> ludra_value_encrypted_to_ludra_value_clear<P>( \
      basic_types::PartyJar<EncodedValue>, const shamir::ShamirSecretSharer<P>&, ShareCheck);                       \
  EXTERN template platform::Result<std::unordered_map<std::string, ClearValue>, EncryptedToClearError>              \
  ludra_values_encrypted_to_ludra_values_clear<P>(basic_types::PartyJar<std::unordered_map<std::string, EncodedValue>>, \
                                                  const shamir::ShamirSecretSharer<P>&, ShareCheck);

LUDRA_VALUE_ENCRYPTED_TO_CLEAR_INSTANCES(extern, math::U64SafePrime)
LUDRA_VALUE_ENCRYPTED_TO_CLEAR_INSTANCES(extern, math::U128SafePrime)
LUDRA_VALUE_ENCRYPTED_TO_CLEAR_INSTANCES(extern, math::U256SafePrime)

}  // namespace ludra_value
