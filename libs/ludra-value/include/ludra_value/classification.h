#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ludra_value/blob.h"
#include "ludra_value/clear.h"
#include "ludra_value/ludra_type.h"
#include "ludra_value/ludra_value.h"
#include "platform/result.h"

namespace ludra_value {

// Counts of field elements the nodes keep for values of a type. Quotes are priced on these; every
// sum and product saturates at the largest value instead of wrapping.
struct ElementsCount {
  std::uint64_t public_elements = 0;
  std::uint64_t particle_elements = 0;
  std::uint64_t share_elements = 0;
  friend bool operator==(const ElementsCount&, const ElementsCount&) = default;
};

// A blob's share count depends on its length and the prime, which a type does not hold.
struct CantCountSecretBlobShares {
  friend bool operator==(const CantCountSecretBlobShares&, const CantCountSecretBlobShares&) = default;
};
inline std::string_view to_string(const CantCountSecretBlobShares&) {
  return "Can't count secret blob shares from LudraType";
}

// Kept with the counting vocabulary; nothing here produces it.
enum class SizeOfError : std::uint8_t { MemoryOverflow, Unexpected };
std::string_view to_string(SizeOfError e);

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
constexpr std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a == 0 || b == 0) return 0;
  return a > std::numeric_limits<std::uint64_t>::max() / b ? std::numeric_limits<std::uint64_t>::max() : a * b;
}

// Public, particle and share leaves of a type, each weighted by the sizes of the arrays around it.
// Computed from the type alone: an array of a million elements costs one multiplication.
platform::Result<ElementsCount, CantCountSecretBlobShares> elements_count(const LudraType& type);
// The particle count, or 0 when the type cannot be counted.
std::uint64_t particle_elements_count(const LudraType& type);
bool is_secret_share(const LudraType& type);
bool is_secret_particle(const LudraType& type);
// Every primitive leaf, blobs included, weighted the same way.
std::uint64_t primitive_elements_count(const LudraType& type);

// The elements a set of named values occupies at the nodes.
struct LudraValuesClassification {
  std::uint64_t particle_elements = 0;
  std::uint64_t share_elements = 0;
  std::uint64_t public_elements = 0;

  // `blob_shares` answers, for the payload of a top-level secret blob, how many shares it takes.
  // A value that cannot be counted (a blob inside an array or tuple) adds nothing.
  template <class Map, class BlobShares>
  static LudraValuesClassification new_(const Map& values, BlobShares&& blob_shares) {
    LudraValuesClassification out;
    for (const auto& [name, value] : values) {
      if (const auto* blob = value.template get_if<LudraTypeKind::SecretBlob>()) {
        out.share_elements = saturating_add(out.share_elements, static_cast<std::uint64_t>(blob_shares(*blob)));
        continue;
      }
      auto count = elements_count(value.to_type());
      if (!count) continue;
      out.public_elements = saturating_add(out.public_elements, count->public_elements);
      out.particle_elements = saturating_add(out.particle_elements, count->particle_elements);
      out.share_elements = saturating_add(out.share_elements, count->share_elements);
    }
    return out;
  }

  // Clear values at the prime P: a blob takes one share per chunk.
  template <math::SafePrime P, class Map>
  static LudraValuesClassification new_from_clear(const Map& values) {
    return new_(values, [](const Clear::SecretBlob& bytes) { return blob_chunk_count<P>(bytes.size()); });
  }

  friend bool operator==(const LudraValuesClassification&, const LudraValuesClassification&) = default;
};

// The input description of named values: each name with its value's type.
template <class K>
std::unordered_map<std::string, LudraType> values_into_inputs(
    const std::unordered_map<std::string, LudraValue<K>>& values) {
  std::unordered_map<std::string, LudraType> inputs;
  inputs.reserve(values.size());
  for (const auto& [name, value] : values) inputs.emplace(name, value.to_type());
  return inputs;
}

}  // namespace ludra_value
