#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "basic_types/party_id.h"
#include "basic_types/party_jar.h"
#include "ludra_value/blob.h"
#include "ludra_value/clear.h"
#include "ludra_value/conversion_errors.h"
#include "ludra_value/encrypted.h"
#include "ludra_value/field_integer.h"
#include "math/ring_tuple.h"
#include "shamir/shamir_secret_sharer.h"
#include "vzk/mask.h"

namespace ludra_value {

template <math::SafePrime P>
using RingShare = math::RingTuple<typename P::SophiePrime>;

// One blinding factor: each party's ring share of it, as a one-element list.
template <math::SafePrime P>
using BlindingFactorSet = basic_types::PartyJar<std::vector<RingShare<P>>>;

// What the nodes sent before a value is stored: for each party, each value name's ring shares, one
// per non-zero secret leaf of that value.
template <math::SafePrime P>
using BlindingFactors = basic_types::PartyJar<std::unordered_map<std::string, std::vector<RingShare<P>>>>;

template <math::SafePrime P>
using EncryptedValues = basic_types::PartyJar<std::unordered_map<std::string, EncryptedValue<P>>>;

namespace detail {

// Every party's form of one position, in the order of the sharer's parties.
template <math::SafePrime P>
using Forms = std::vector<EncryptedValue<P>>;

template <math::SafePrime P>
basic_types::PartyJar<EncryptedValue<P>> forms_to_jar(const std::vector<basic_types::PartyId>& parties,
                                                       Forms<P> forms) {
  basic_types::PartyJar<EncryptedValue<P>> jar(parties.size());
  for (std::size_t i = 0; i < parties.size(); ++i) {
    // The sharer's parties are distinct.
    (void)jar.add_element(parties[i], std::move(forms[i]));
  }
  return jar;
}

// Shares of one element into `out`, one per party in the order of the sharer's parties.
template <math::SafePrime P>
void share_into(const math::ModularNumber<P>& element, const shamir::ShamirSecretSharer<P>& sharer,
                std::span<math::ModularNumber<P>> out) {
  sharer.prime_sharer().generate_shares_into(element, false, out);
}

template <math::SafePrime P>
platform::Result<Forms<P>, ClearToEncryptedError> leaf_to_shares(const ClearValue& leaf,
                                                                 const shamir::ShamirSecretSharer<P>& sharer,
                                                                 const std::vector<basic_types::PartyId>& parties) {
  using K = LudraTypeKind;
  using E = EncryptedValue<P>;
  Forms<P> forms;
  forms.reserve(parties.size());
  auto scalar = [&](platform::Result<math::ModularNumber<P>, math::Overflow> element,
                    E (*make)(math::ModularNumber<P>)) -> platform::Result<Forms<P>, ClearToEncryptedError> {
    if (!element) return platform::fail(ClearToEncryptedError(element.error()));
    std::vector<math::ModularNumber<P>> shares(parties.size());
    share_into<P>(*element, sharer, shares);
    for (auto& share : shares) forms.push_back(make(share));
    return std::move(forms);
  };
  switch (leaf.to_type_kind()) {
    case K::SecretInteger:
      return scalar(modular_from_int<P>(*leaf.template get_if<K::SecretInteger>()), &E::new_shamir_share_integer);
    case K::SecretUnsignedInteger:
      return scalar(modular_from_uint<P>(*leaf.template get_if<K::SecretUnsignedInteger>()),
                    &E::new_shamir_share_unsigned_integer);
    case K::SecretBoolean:
      return scalar(modular_from_bool<P>(*leaf.template get_if<K::SecretBoolean>()), &E::new_shamir_share_boolean);
    case K::SecretBlob: {
      const auto& bytes = *leaf.template get_if<K::SecretBlob>();
      const auto count = static_cast<std::size_t>(blob_chunk_count<P>(bytes.size()));
      // Every party gets a blob, also when it has no chunks: an empty blob must not vanish.
      std::vector<std::vector<math::ModularNumber<P>>> per_party(parties.size());
      for (auto& list : per_party) list.reserve(count);
      std::vector<math::ModularNumber<P>> shares(parties.size());
      // Each chunk is read as it is shared: no list of all the chunks beside the parties' lists.
      for (std::size_t k = 0; k < count; ++k) {
        share_into<P>(blob_chunk<P>(bytes, k), sharer, shares);
        for (std::size_t i = 0; i < parties.size(); ++i) per_party[i].push_back(shares[i]);
      }
      const auto size = static_cast<std::uint64_t>(bytes.size());
      for (auto& list : per_party) {
        forms.push_back(E::new_secret_blob(BlobPrimitiveType<math::ModularNumber<P>>(std::move(list), size)));
      }
      return forms;
    }
    default:
      return platform::fail(ClearToEncryptedError(TypeError::HomogeneousVecOnly));
  }
}

template <math::SafePrime P>
platform::Result<Forms<P>, ClearToEncryptedError> leaf_to_particles(const ClearValue& leaf,
                                                                    const shamir::ShamirSecretSharer<P>& sharer,
                                                                    const std::vector<basic_types::PartyId>& parties,
                                                                    BlindingFactorSet<P> set) {
  using K = LudraTypeKind;
  using E = EncryptedValue<P>;
  std::vector<std::pair<basic_types::PartyId, RingShare<P>>> pairs;
  pairs.reserve(set.stored_party_count());
  for (auto& [party, list] : std::move(set).into_elements()) {
    if (list.empty()) return platform::fail(ClearToEncryptedError::not_enough_blinding_factor_shares());
    pairs.emplace_back(std::move(party), list.back());
  }
  // A party without its share of the factor would get a form with a leaf missing.
  std::vector<const RingShare<P>*> by_party(parties.size(), nullptr);
  for (std::size_t i = 0, j = 0; i < parties.size(); ++i) {
    while (j < pairs.size() && pairs[j].first < parties[i]) ++j;
    if (j == pairs.size() || pairs[j].first != parties[i]) {
      return platform::fail(ClearToEncryptedError::not_enough_blinding_factor_shares());
    }
    by_party[i] = &pairs[j].second;
  }
  auto jar = basic_types::PartyJar<RingShare<P>>::new_with_elements(pairs);
  if (!jar) return platform::fail(ClearToEncryptedError(std::move(jar.error())));
  // Refuses shares off one polynomial and a factor that would not hide the value.
  auto alpha = vzk::Alpha<P>::for_masking(std::move(*jar), sharer);
  if (!alpha) return platform::fail(ClearToEncryptedError(std::move(alpha.error())));

  const bool is_signed = leaf.to_type_kind() == K::SecretNonZeroInteger;
  platform::Result<math::ModularNumber<P>, math::Overflow> element =
      is_signed ? modular_from_int<P>(*leaf.template get_if<K::SecretNonZeroInteger>())
                : modular_from_uint<P>(*leaf.template get_if<K::SecretNonZeroUnsignedInteger>());
  if (!element) return platform::fail(ClearToEncryptedError(element.error()));
  const auto particle = alpha->mask(*element);

  Forms<P> forms;
  forms.reserve(parties.size());
  for (const auto* share : by_party) {
    typename Encrypted<P>::ParticlePair pair{particle, *share};
    forms.push_back(is_signed ? E::new_shamir_particle_integer(std::move(pair))
                              : E::new_shamir_particle_unsigned_integer(std::move(pair)));
  }
  return forms;
}

template <math::SafePrime P>
platform::Result<Forms<P>, ClearToEncryptedError> leaf_to_forms(const ClearValue& leaf,
                                                                const shamir::ShamirSecretSharer<P>& sharer,
                                                                const std::vector<basic_types::PartyId>& parties,
                                                                std::vector<BlindingFactorSet<P>>& sets) {
  using K = LudraTypeKind;
  using E = EncryptedValue<P>;
  auto public_forms = [&](platform::Result<math::ModularNumber<P>, math::Overflow> element,
                          E (*make)(math::ModularNumber<P>)) -> platform::Result<Forms<P>, ClearToEncryptedError> {
    if (!element) return platform::fail(ClearToEncryptedError(element.error()));
    return Forms<P>(parties.size(), make(*element));
  };
  switch (leaf.to_type_kind()) {
    case K::Integer:
      return public_forms(modular_from_int<P>(*leaf.template get_if<K::Integer>()), &E::new_integer);
    case K::UnsignedInteger:
      return public_forms(modular_from_uint<P>(*leaf.template get_if<K::UnsignedInteger>()), &E::new_unsigned_integer);
    case K::Boolean:
      return public_forms(modular_from_bool<P>(*leaf.template get_if<K::Boolean>()), &E::new_boolean);
    case K::SecretNonZeroInteger:
    case K::SecretNonZeroUnsignedInteger: {
      // Sets are used from the end: with m sets the k-th non-zero leaf visited takes set m - 1 - k.
      if (sets.empty()) return platform::fail(ClearToEncryptedError::not_enough_blinding_factor_shares());
      BlindingFactorSet<P> set = std::move(sets.back());
      sets.pop_back();
      return leaf_to_particles<P>(leaf, sharer, parties, std::move(set));
    }
    default:
      return leaf_to_shares<P>(leaf, sharer, parties);
  }
}

// Every party's share of each element of an array of secret integers, unsigned integers or
// booleans, written straight into per-party columns. Out is the share kind the elements become.
// Each element's kind is checked as it is read: nothing when one is not In (an array read off the
// wire need not be homogeneous), and the array then takes the general walk, which refuses it.
template <math::SafePrime P, LudraTypeKind In, LudraTypeKind Out, class ToElement>
std::optional<platform::Result<Forms<P>, ClearToEncryptedError>> share_column(
    const std::vector<ClearValue>& values, const shamir::ShamirSecretSharer<P>& sharer,
    const std::vector<basic_types::PartyId>& parties, ToElement to_element) {
  using E = EncryptedValue<P>;
  const std::size_t n = parties.size();
  std::vector<std::vector<E>> columns(n);
  for (auto& column : columns) column.reserve(values.size());
  std::vector<math::ModularNumber<P>> shares(n);
  const auto& prime_sharer = sharer.prime_sharer();
  const math::RngRef rng = math::thread_rng();
  for (const auto& value : values) {
    const auto* leaf = value.template get_if<In>();
    if (leaf == nullptr) return std::nullopt;
    platform::Result<math::ModularNumber<P>, math::Overflow> element = to_element(*leaf);
    if (!element) return platform::fail(ClearToEncryptedError(element.error()));
    prime_sharer.generate_shares_into(*element, false, shares, rng);
    for (std::size_t i = 0; i < n; ++i) ValueAccess::emplace_leaf<Encrypted<P>, Out>(columns[i], shares[i]);
  }
  // Every element has the same share type and the array nests no deeper than the input did, so
  // the forms are built without checking each element again.
  const LudraType inner = *LudraType::new_primitive(Out);
  Forms<P> forms;
  forms.reserve(n);
  for (auto& column : columns) forms.push_back(detail::ValueAccess::array<Encrypted<P>>(inner, std::move(column)));
  return forms;
}

// The forms of a non-empty array whose elements are all secret integers, unsigned integers or
// booleans of the array's type; nothing when the array is of another kind, which then takes the
// general walk.
template <math::SafePrime P>
std::optional<platform::Result<Forms<P>, ClearToEncryptedError>> shared_array(
    const ClearValue& node, const shamir::ShamirSecretSharer<P>& sharer,
    const std::vector<basic_types::PartyId>& parties) {
  using K = LudraTypeKind;
  const auto* array = node.as_array();
  if (array == nullptr || array->values.empty()) return std::nullopt;
  switch (array->inner_type.kind()) {
    case K::SecretInteger:
      return share_column<P, K::SecretInteger, K::ShamirShareInteger>(
          array->values, sharer, parties, [](const LudraInt& x) { return modular_from_int<P>(x); });
    case K::SecretUnsignedInteger:
      return share_column<P, K::SecretUnsignedInteger, K::ShamirShareUnsignedInteger>(
          array->values, sharer, parties, [](const LudraUint& x) { return modular_from_uint<P>(x); });
    case K::SecretBoolean:
      return share_column<P, K::SecretBoolean, K::ShamirShareBoolean>(
          array->values, sharer, parties,
          [](bool x) { return platform::Result<math::ModularNumber<P>, math::Overflow>(modular_from_bool<P>(x)); });
    default:
      return std::nullopt;
  }
}

// Converts one clear value into every party's form. Leaves are visited depth first, array elements
// in index order and a tuple's left side before its right side; containers are rebuilt around
// their converted parts for each party, so every party's form has the input's shape.
template <math::SafePrime P>
platform::Result<Forms<P>, ClearToEncryptedError> value_to_forms(const ClearValue& value,
                                                                 const shamir::ShamirSecretSharer<P>& sharer,
                                                                 const std::vector<basic_types::PartyId>& parties,
                                                                 std::vector<BlindingFactorSet<P>>& sets) {
  if (is_primitive_kind(value.to_type_kind())) return leaf_to_forms<P>(value, sharer, parties, sets);
  if (auto shared = shared_array<P>(value, sharer, parties)) return std::move(*shared);

  struct Frame {
    const ClearValue* node;
    std::size_t next = 0;
    std::vector<std::vector<EncryptedValue<P>>> parts;  // per party, the finished parts in order
  };
  auto open = [&](const ClearValue& node) {
    Frame frame{&node, 0, std::vector<std::vector<EncryptedValue<P>>>(parties.size())};
    const std::size_t count = node.as_array() ? node.as_array()->values.size() : 2;
    for (auto& list : frame.parts) list.reserve(count);
    return frame;
  };
  std::vector<Frame> stack;
  stack.push_back(open(value));
  while (true) {
    Frame& top = stack.back();
    const ClearValue* child = nullptr;
    if (const auto* array = top.node->as_array()) {
      if (top.next < array->values.size()) child = &array->values[top.next];
    } else if (const auto* tuple = top.node->as_tuple()) {
      if (top.next == 0) child = &*tuple->left;
      else if (top.next == 1) child = &*tuple->right;
    }
    if (child != nullptr) {
      ++top.next;
      if (!is_primitive_kind(child->to_type_kind())) {
        if (auto shared = shared_array<P>(*child, sharer, parties)) {
          if (!*shared) return platform::fail(std::move(shared->error()));
          for (std::size_t i = 0; i < parties.size(); ++i) top.parts[i].push_back(std::move((**shared)[i]));
        } else {
          stack.push_back(open(*child));
        }
        continue;
      }
      auto forms = leaf_to_forms<P>(*child, sharer, parties, sets);
      if (!forms) return platform::fail(std::move(forms.error()));
      for (std::size_t i = 0; i < parties.size(); ++i) top.parts[i].push_back(std::move((*forms)[i]));
      continue;
    }

    // Every part is done: build this container for each party.
    Forms<P> built;
    built.reserve(parties.size());
    if (const auto* array = top.node->as_array()) {
      for (auto& parts : top.parts) {
        // An empty array keeps its shape, typed as the nodes hold it.
        LudraType inner = parts.empty() ? array->inner_type.to_internal_type() : parts.front().to_type();
        auto made = EncryptedValue<P>::new_array(std::move(inner), std::move(parts));
        if (!made) return platform::fail(ClearToEncryptedError(made.error()));
        built.push_back(std::move(*made));
      }
    } else {
      for (auto& parts : top.parts) {
        auto made = EncryptedValue<P>::new_tuple(std::move(parts[0]), std::move(parts[1]));
        if (!made) return platform::fail(ClearToEncryptedError(made.error()));
        built.push_back(std::move(*made));
      }
    }
    stack.pop_back();
    if (stack.empty()) return built;
    for (std::size_t i = 0; i < parties.size(); ++i) stack.back().parts[i].push_back(std::move(built[i]));
  }
}

}  // namespace detail

// A secret integer, unsigned integer, boolean or blob leaf as every party's Shamir share of it (a
// blob: each party's shares of its chunks and the blob's length).
template <math::SafePrime P>
platform::Result<basic_types::PartyJar<EncryptedValue<P>>, ClearToEncryptedError> ludra_value_to_share(
    const ClearValue& leaf, const shamir::ShamirSecretSharer<P>& sharer) {
  const auto parties = sharer.parties();
  auto forms = detail::leaf_to_shares<P>(leaf, sharer, parties);
  if (!forms) return platform::fail(std::move(forms.error()));
  return detail::forms_to_jar<P>(parties, std::move(*forms));
}

// A non-zero secret leaf masked with the blinding factor rebuilt from `set`: every party gets the
// same particle with its own share of the factor. Every party of the sharer must hold a share in
// the set.
template <math::SafePrime P>
platform::Result<basic_types::PartyJar<EncryptedValue<P>>, ClearToEncryptedError> ludra_value_to_particle(
    const ClearValue& leaf, const shamir::ShamirSecretSharer<P>& sharer, BlindingFactorSet<P> set) {
  const auto parties = sharer.parties();
  auto forms = detail::leaf_to_particles<P>(leaf, sharer, parties, std::move(set));
  if (!forms) return platform::fail(std::move(forms.error()));
  return detail::forms_to_jar<P>(parties, std::move(*forms));
}

// One clear value as every party's form; `sets` are the value's blinding factors, used from the end.
template <math::SafePrime P>
platform::Result<basic_types::PartyJar<EncryptedValue<P>>, ClearToEncryptedError>
ludra_value_clear_to_ludra_value_encrypted(const ClearValue& value, const shamir::ShamirSecretSharer<P>& sharer,
                                           std::vector<BlindingFactorSet<P>>& sets) {
  const auto parties = sharer.parties();
  auto forms = detail::value_to_forms<P>(value, sharer, parties, sets);
  if (!forms) return platform::fail(std::move(forms.error()));
  return detail::forms_to_jar<P>(parties, std::move(*forms));
}

// Named clear values to one map per party. The first failure ends the conversion; nothing partial
// is returned.
template <math::SafePrime P>
platform::Result<EncryptedValues<P>, ClearToEncryptedError> ludra_values_clear_to_ludra_values_encrypted(
    std::unordered_map<std::string, ClearValue> values, const shamir::ShamirSecretSharer<P>& sharer,
    BlindingFactors<P> blinding_factors) {
  // Regroup by name: set i holds every party's i-th ring share for that name, the first party
  // holding the name setting the number of sets. Only names with a share somewhere get sets: plain
  // secrets take no factors, so most lists are empty, and a name whose lists are all empty ends
  // with no sets, as does a name no party sent.
  auto lists = std::move(blinding_factors).into_elements();
  std::unordered_set<std::string_view> with_shares;
  for (const auto& [party, names] : lists) {
    for (const auto& [name, list] : names) {
      if (!list.empty()) with_shares.insert(name);
    }
  }
  std::unordered_map<std::string, std::vector<BlindingFactorSet<P>>> sets_by_name;
  sets_by_name.reserve(with_shares.size());
  for (const std::string_view name : with_shares) {
    const std::string key(name);
    std::optional<std::size_t> n;
    std::vector<BlindingFactorSet<P>> sets;
    for (const auto& [party, names] : lists) {
      const auto at = names.find(key);
      if (at == names.end()) continue;
      const auto& list = at->second;
      if (!n) {
        n = list.size();
        sets.reserve(*n);
        for (std::size_t i = 0; i < *n; ++i) sets.emplace_back(sharer.party_count());
      }
      // A party with a shorter list is missing from the later sets, which refuse it when used.
      for (std::size_t i = 0; i < *n && i < list.size(); ++i) {
        auto added = sets[i].add_element(party, std::vector<RingShare<P>>{list[i]});
        if (!added) return platform::fail(ClearToEncryptedError(std::move(added.error())));
      }
    }
    sets_by_name.emplace(key, std::move(sets));
  }

  if (values.empty()) return EncryptedValues<P>{};
  const auto parties = sharer.parties();
  std::vector<std::unordered_map<std::string, EncryptedValue<P>>> maps(parties.size());
  for (auto& map : maps) map.reserve(values.size());
  for (const auto& [name, value] : values) {
    std::vector<BlindingFactorSet<P>> sets;
    if (auto at = sets_by_name.find(name); at != sets_by_name.end()) sets = std::move(at->second);
    auto forms = detail::value_to_forms<P>(value, sharer, parties, sets);
    if (!forms) return platform::fail(std::move(forms.error()));
    for (std::size_t i = 0; i < parties.size(); ++i) maps[i].emplace(name, std::move((*forms)[i]));
  }
  std::vector<std::pair<basic_types::PartyId, std::unordered_map<std::string, EncryptedValue<P>>>> pairs;
  pairs.reserve(parties.size());
  for (std::size_t i = 0; i < parties.size(); ++i) pairs.emplace_back(parties[i], std::move(maps[i]));
  auto jar = EncryptedValues<P>::new_with_elements(std::move(pairs));
  if (!jar) return platform::fail(ClearToEncryptedError(std::move(jar.error())));
  return std::move(*jar);
}

// The conversions are instantiated once for each safe prime, in the library.
#define LUDRA_VALUE_CLEAR_TO_ENCRYPTED_INSTANCES(EXTERN, P)                                                         \
  EXTERN template platform::Result<basic_types::PartyJar<EncryptedValue<P>>, ClearToEncryptedError>                \
  ludra_value_to_share<P>(const ClearValue&, const shamir::ShamirSecretSharer<P>&);                                 \
  EXTERN template platform::Result<basic_types::PartyJar<EncryptedValue<P>>, ClearToEncryptedError>                \
  ludra_value_to_particle<P>(const ClearValue&, const shamir::ShamirSecretSharer<P>&, BlindingFactorSet<P>);        \
  EXTERN template platform::Result<basic_types::PartyJar<EncryptedValue<P>>, ClearToEncryptedError>                \
  ludra_value_clear_to_ludra_value_encrypted<P>(const ClearValue&, const shamir::ShamirSecretSharer<P>&,            \
                                                std::vector<BlindingFactorSet<P>>&);                                \
  EXTERN template platform::Result<EncryptedValues<P>, ClearToEncryptedError>                                       \
  ludra_values_clear_to_ludra_values_encrypted<P>(std::unordered_map<std::string, ClearValue>,                      \
                                                  const shamir::ShamirSecretSharer<P>&, BlindingFactors<P>);

LUDRA_VALUE_CLEAR_TO_ENCRYPTED_INSTANCES(extern, math::U64SafePrime)
LUDRA_VALUE_CLEAR_TO_ENCRYPTED_INSTANCES(extern, math::U128SafePrime)
LUDRA_VALUE_CLEAR_TO_ENCRYPTED_INSTANCES(extern, math::U256SafePrime)

}  // namespace ludra_value
