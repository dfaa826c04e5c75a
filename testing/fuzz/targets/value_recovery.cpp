// Recovery of clear values from the forms every node sends back. The first byte picks the prime,
// the party count and the sharing degree; then each party's value map follows in the
// variable-length configuration, behind a two-byte length (parties whose bytes are missing sent
// nothing). Whatever recovers must store again and recover to the same values.

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "encoding/serialize.h"
#include "fuzz_support.h"
#include "ludra_value/clear_to_encrypted.h"
#include "ludra_value/encodable_with_p.h"
#include "ludra_value/encrypted_to_clear.h"
#include "math/gf256.h"
#include "testing/deterministic_rng.h"

namespace tavrix_fuzz {
namespace {

using ludra_value::BlindingFactors;
using ludra_value::ClearValue;
using ludra_value::EncodedValue;
using ludra_value::LudraInt;
using ludra_value::LudraType;
using ludra_value::LudraTypeKind;
using ludra_value::LudraUint;
using Rng = testing::support::DeterministicRng;
using ClearValues = std::unordered_map<std::string, ClearValue>;
using NodeMap = std::unordered_map<std::string, EncodedValue>;

// Rebuilds clear values from per-party maps of encoded shares, then shares and rebuilds them once
// more. fuzz_one derives a Shape and a prime from one selector byte; fuzz_prime parses the maps,
// calls recover, and sends the outcome through store and recover again. The order of
// sharer.parties() ties the steps together: position i in a list of maps or encodings stands for
// parties[i]. add_seeds uses the same store to build inputs in the layout that fuzz_prime parses,
// so those two must change together.
struct Shape {
  std::size_t parties;
  std::uint64_t degree;
};

// 2 to 4 parties, degree below the party count.
Shape shape_of(std::uint8_t selector) {
  // The prime, the party count and the degree come from successive base-3 digits of the selector,
  // so they vary independently of one another. For 16: 16 % 3 = 1 picks k128, 16 / 3 = 5 and 5 % 3
  // = 2 give 4 parties, and 16 / 9 = 1 gives degree 1.
  const std::size_t parties = 2 + (selector / 3) % 3;
  return {parties, static_cast<std::uint64_t>((selector / 9) % parties)};
}

template <math::SafePrime P>
shamir::ShamirSecretSharer<P> make_sharer(Shape shape) {
  std::vector<basic_types::PartyId> parties;
  for (std::size_t i = 0; i < shape.parties; ++i) parties.push_back(basic_types::PartyId::from_u64(1000 + i));
  return shamir::ShamirSecretSharer<P>::create(basic_types::PartyId::from_u64(1), shape.degree, parties).value();
}

// Walks arrays and tuples with an explicit stack, so deep nesting does not use up the call stack.
// The pointers stay valid because the value is not changed during the walk. Only elements that are
// present count: an empty array of a non-zero type adds 0, and the "nested" sample gives 1.
std::size_t non_zero_leaves(const ClearValue& value) {
  std::size_t count = 0;
  std::vector<const ClearValue*> stack{&value};
  while (!stack.empty()) {
    const ClearValue* node = stack.back();
    stack.pop_back();
    const auto kind = node->to_type_kind();
    if (kind == LudraTypeKind::SecretNonZeroInteger || kind == LudraTypeKind::SecretNonZeroUnsignedInteger) ++count;
    if (const auto* array = node->as_array()) {
      for (const auto& element : array->values) stack.push_back(&element);
    }
    if (const auto* tuple = node->as_tuple()) {
      stack.push_back(&*tuple->left);
      stack.push_back(&*tuple->right);
    }
  }
  return count;
}

// The blinding factors the nodes would send before a store: per name, one per non-zero leaf, each
// shared over the Sophie prime with a GF(2^8) part of the same degree.
template <math::SafePrime P>
BlindingFactors<P> blinding_factors(const shamir::ShamirSecretSharer<P>& sharer, const ClearValues& values, Rng& rng) {
  using Q = typename P::SophiePrime;
  const auto parties = sharer.parties();
  std::vector<std::unordered_map<std::string, std::vector<ludra_value::RingShare<P>>>> maps(parties.size());
  for (const auto& [name, value] : values) {
    // Creates an empty entry, so each party has every name even when the value holds no non-zero
    // leaf and the loop below does not run.
    for (std::size_t i = 0; i < parties.size(); ++i) maps[i][name];
    for (std::size_t k = non_zero_leaves(value); k > 0; --k) {
      auto q_shares = sharer.generate_shares(math::ModularNumber<Q>::gen_random_with_rng(rng), false, rng).value();
      std::vector<math::GF256> coefficients;
      for (std::uint64_t c = 0; c <= sharer.degree(); ++c) coefficients.push_back(math::GF256::gen_random_with_rng(rng));
      for (std::size_t i = 0; i < parties.size(); ++i) {
        // Points start at 1 because at 0 the polynomial gives its constant term, the shared value
        // itself.
        const math::GF256 x(static_cast<std::uint8_t>(i + 1));
        math::GF256 y(0);
        // Horner's rule from the highest coefficient down: with degree 1 this computes (0 * x +
        // c1) * x + c0.
        for (std::size_t c = coefficients.size(); c-- > 0;) y = y * x + coefficients[c];
        maps[i][name].emplace_back(q_shares.at(parties[i]), y);
      }
    }
  }
  BlindingFactors<P> jar(parties.size());
  for (std::size_t i = 0; i < parties.size(); ++i) (void)jar.add_element(parties[i], std::move(maps[i]));
  return jar;
}

// Every party's map as it would put it on the wire.
template <math::SafePrime P>
std::vector<Bytes> store(const shamir::ShamirSecretSharer<P>& sharer, const ClearValues& values, Rng& rng) {
  auto jar = ludra_value::ludra_values_clear_to_ludra_values_encrypted<P>(values, sharer,
                                                                           blinding_factors<P>(sharer, values, rng));
  FUZZ_CHECK(jar.has_value());
  auto by_party = std::move(*jar).into_hash_map();
  std::vector<Bytes> out;
  for (const auto& party : sharer.parties()) {
    // Nothing to store gives no party anything.
    const auto map = by_party.find(party);
    FUZZ_CHECK(map != by_party.end() || values.empty());
    // A party without a map is encoded as an empty one rather than skipped, so the output keeps
    // one entry per party in the sharer's order, which recover relies on.
    auto encoded = ludra_value::EncodableWithP<P>::encode(
        map != by_party.end() ? map->second : std::unordered_map<std::string, ludra_value::EncryptedValue<P>>{});
    FUZZ_CHECK(encoded.has_value());
    out.push_back(encoding::serialize<encoding::ConfigA>(*encoded).value());
  }
  return out;
}

// Takes at most as many maps as there are parties. With fewer, the jar is left partly filled and
// the recovery decides whether that is enough.
template <math::SafePrime P>
platform::Result<ClearValues, ludra_value::EncryptedToClearError> recover(const shamir::ShamirSecretSharer<P>& sharer,
                                                                          std::vector<NodeMap> maps) {
  const auto parties = sharer.parties();
  basic_types::PartyJar<NodeMap> jar(parties.size());
  for (std::size_t i = 0; i < maps.size(); ++i) (void)jar.add_element(parties[i], std::move(maps[i]));
  return ludra_value::ludra_values_encrypted_to_ludra_values_clear<P>(std::move(jar), sharer);
}

template <math::SafePrime P>
void fuzz_prime(Shape shape, std::span<const std::uint8_t> rest) {
  const auto sharer = make_sharer<P>(shape);
  std::vector<NodeMap> maps;
  while (rest.size() >= 2 && maps.size() < shape.parties) {
    // The length is big-endian: 0x01 0x2C is 300. A length past the remaining bytes, or a map that
    // does not decode, drops the whole input, while fewer than two bytes left just end the loop.
    const std::size_t length = (std::size_t{rest[0]} << 8) | rest[1];
    rest = rest.subspan(2);
    if (length > rest.size()) return;
    auto map = encoding::deserialize<encoding::ConfigA, NodeMap>(rest.first(length));
    if (!map) return;
    maps.push_back(std::move(*map));
    rest = rest.subspan(length);
  }
  auto values = recover<P>(sharer, std::move(maps));
  if (!values) return;

  // A fixed seed makes the shares of the second pass repeatable, so a failing input fails the same
  // way when it is run again.
  Rng rng(7);
  std::vector<NodeMap> again;
  for (const auto& bytes : store<P>(sharer, *values, rng)) {
    again.push_back(encoding::deserialize<encoding::ConfigA, NodeMap>(bytes).value());
  }
  // Now every party has sent its map, so recovery has to succeed even if the first one worked with
  // some missing. Clear values are compared, not shares, since sharing again draws new randomness.
  auto back = recover<P>(sharer, std::move(again));
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(*back == *values);
}

enum Prime : std::uint8_t { k64, k128, k256, kPrimes };

template <math::SafePrime P>
void add_seeds(std::vector<Bytes>& seeds, std::uint8_t prime, std::uint8_t selector_base, const ClearValues& values) {
  // Every shape the selector can pick that has enough parties for its degree.
  for (std::uint8_t s = selector_base; s < selector_base + 27; s += 3) {
    const Shape shape = shape_of(s);
    if (shape.degree != 1 || (s % kPrimes) != prime) continue;
    Rng rng(s);
    Bytes seed{s};
    for (const auto& bytes : store<P>(make_sharer<P>(shape), values, rng)) {
      // High byte first, as fuzz_prime reads it, so an encoded map has to stay below 65536 bytes.
      seed.push_back(static_cast<std::uint8_t>(bytes.size() >> 8));
      seed.push_back(static_cast<std::uint8_t>(bytes.size()));
      seed.insert(seed.end(), bytes.begin(), bytes.end());
    }
    seeds.push_back(std::move(seed));
  }
}

template <math::SafePrime P>
ClearValues sample_values() {
  const auto array = [](LudraType inner, std::vector<ClearValue> elements) {
    return ClearValue::new_array(std::move(inner), std::move(elements)).value();
  };
  const auto tuple = [](ClearValue l, ClearValue r) { return ClearValue::new_tuple(std::move(l), std::move(r)).value(); };
  ClearValues values;
  values.emplace("public", ClearValue::new_integer(LudraInt(std::int64_t{-42})));
  values.emplace("flag", ClearValue::new_boolean(true));
  values.emplace("secret", ClearValue::new_secret_unsigned_integer(LudraUint(std::uint64_t{1234567})));
  values.emplace("non_zero", ludra_value::new_secret_non_zero_integer(LudraInt(std::int64_t{-9})).value());
  // Forty bytes are more than a single 256-bit number can hold, so the blob cannot fit in one
  // element under the primes used here.
  values.emplace("blob", ClearValue::new_secret_blob(Bytes(40, 0xA5)));
  values.emplace("bits", array(LudraType::new_secret_boolean(),
                               {ClearValue::new_secret_boolean(true), ClearValue::new_secret_boolean(false)}));
  values.emplace("nested",
                 tuple(array(LudraType::new_secret_integer(), {}),
                       array(LudraType::new_tuple(LudraType::new_unsigned_integer(),
                                                  LudraType::new_secret_non_zero_unsigned_integer())
                                 .value(),
                             {tuple(ClearValue::new_unsigned_integer(LudraUint(std::uint64_t{3})),
                                    ludra_value::new_secret_non_zero_unsigned_integer(LudraUint(std::uint64_t{5}))
                                        .value())})));
  return values;
}

}  // namespace

void fuzz_one(std::span<const std::uint8_t> input) {
  const auto [selector, rest] = select(input);
  const Shape shape = shape_of(selector);
  switch (selector % kPrimes) {
    case k64: fuzz_prime<math::U64SafePrime>(shape, rest); break;
    case k128: fuzz_prime<math::U128SafePrime>(shape, rest); break;
    default: fuzz_prime<math::U256SafePrime>(shape, rest); break;
  }
}

std::vector<Bytes> fuzz_seeds() {
  std::vector<Bytes> seeds;
  // One value per seed keeps each small; one seed holds them all.
  const auto each = [&]<class P>(std::uint8_t prime) {
    const auto values = sample_values<P>();
    for (const auto& [name, value] : values) add_seeds<P>(seeds, prime, prime, ClearValues{{name, value}});
    add_seeds<P>(seeds, prime, prime, values);
  };
  each.template operator()<math::U64SafePrime>(k64);
  each.template operator()<math::U128SafePrime>(k128);
  each.template operator()<math::U256SafePrime>(k256);
  return seeds;
}

}  // namespace tavrix_fuzz
