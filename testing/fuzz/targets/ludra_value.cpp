// Types and the nodes' value forms as they arrive, in the variable-length configuration (A) and the
// fixed-width one (C). Whatever reads must write back to bytes that read to the same thing, and the
// type of a value read must be well formed.

#include <unordered_map>

#include "encoding/serialize.h"
#include "fuzz_support.h"
#include "ludra_value/encrypted.h"
#include "ludra_value/ludra_type.h"
#include "math/encoded_modular_number.h"
#include "math/modular_number.h"

namespace tavrix_fuzz {
namespace {

using ludra_value::EncodedValue;
using ludra_value::LudraType;
using ValueMap = std::unordered_map<std::string, EncodedValue>;

// Reads and writes with the same `Config`, then compares the values and not the bytes. That
// matters for `ValueMap`, an unordered map: its equality ignores iteration order, while the order
// of the written entries may differ.
template <class Config, class T>
void round_trip(std::span<const std::uint8_t> input) {
  auto read = encoding::deserialize<Config, T>(input);
  if (!read) return;
  auto bytes = encoding::serialize<Config>(*read);
  FUZZ_CHECK(bytes.has_value());
  auto again = encoding::deserialize<Config, T>(*bytes);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *read);
}

// The last letter names the configuration the rest is read in. The values are stored in the seeds'
// first byte, so a new case belongs just before `kCount`.
enum Selector : std::uint8_t { kTypeA, kTypeC, kValueA, kValueC, kMapA, kCount };

// `arr` and `tup` unwrap the result at once, so they are only for types known to be valid.
LudraType arr(LudraType inner, std::uint64_t size) { return LudraType::new_array(std::move(inner), size).value(); }
LudraType tup(LudraType l, LudraType r) { return LudraType::new_tuple(std::move(l), std::move(r)).value(); }

// Builds a leaf of kind ShamirShareInteger that holds `n` as an encoded number modulo
// U64SafePrime, the smallest building block of the value seeds.
EncodedValue number(std::uint32_t n) {
  using Access = ludra_value::detail::ValueAccess;
  return Access::leaf<ludra_value::Encrypted<ludra_value::Encoded>, ludra_value::LudraTypeKind::ShamirShareInteger>(
      math::EncodedModularNumber::from(math::ModularNumber<math::U64SafePrime>::from_u32(n)));
}

}  // namespace

void fuzz_one(std::span<const std::uint8_t> input) {
  const auto [selector, rest] = select(input);
  // Five cases, so any first byte is usable: 7 becomes 2, `kValueA`. An empty input is read as a
  // type in configuration A.
  switch (selector % kCount) {
    case kTypeA: round_trip<encoding::ConfigA, LudraType>(rest); break;
    case kTypeC: round_trip<encoding::ConfigC, LudraType>(rest); break;
    case kValueA: round_trip<encoding::ConfigA, EncodedValue>(rest); break;
    case kValueC: round_trip<encoding::ConfigC, EncodedValue>(rest); break;
    case kMapA: round_trip<encoding::ConfigA, ValueMap>(rest); break;
    default: break;
  }
}

std::vector<Bytes> fuzz_seeds() {
  using Access = ludra_value::detail::ValueAccess;
  using K = ludra_value::Encrypted<ludra_value::Encoded>;
  std::vector<Bytes> seeds;
  // From plain types to nested ones. The size 300 does not fit in one byte, and the size 0 gives
  // an array type without elements.
  const std::vector<LudraType> types{
      LudraType::new_integer(), LudraType::new_secret_blob(), arr(LudraType::new_secret_integer(), 3),
      tup(LudraType::new_boolean(), arr(LudraType::new_integer(), 300)),
      arr(tup(LudraType::new_shamir_particle_integer(), LudraType::new_unsigned_integer()), 0)};
  for (const auto& t : types) {
    seeds.push_back(prefixed(kTypeA, encoding::serialize<encoding::ConfigA>(t).value()));
    seeds.push_back(prefixed(kTypeC, encoding::serialize<encoding::ConfigC>(t).value()));
  }
  // The element type is passed explicitly, since an empty array has no element to take it from. It
  // has to match the contents: `number` makes ShamirShareInteger leaves, and the array of
  // `arr(boolean, 0)` holds one empty boolean array.
  const std::vector<EncodedValue> values{
      number(7), Access::array<K>(LudraType::new_shamir_share_integer(), {number(1), number(2)}),
      Access::array<K>(arr(LudraType::new_boolean(), 0), {Access::array<K>(LudraType::new_boolean(), {})}),
      Access::tuple<K>(number(3), Access::array<K>(LudraType::new_integer(), {}))};
  ValueMap map;
  for (std::size_t i = 0; i < values.size(); ++i) {
    seeds.push_back(prefixed(kValueA, encoding::serialize<encoding::ConfigA>(values[i]).value()));
    seeds.push_back(prefixed(kValueC, encoding::serialize<encoding::ConfigC>(values[i]).value()));
    // The same values are gathered under the names v0 to v3, so the map seed mixes a leaf, arrays
    // and a tuple.
    map.emplace("v" + std::to_string(i), values[i]);
  }
  // The map is seeded in configuration A alone, as there is no selector for it in C.
  seeds.push_back(prefixed(kMapA, encoding::serialize<encoding::ConfigA>(map).value()));
  return seeds;
}

}  // namespace tavrix_fuzz
