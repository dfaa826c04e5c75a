#pragma once

// Nodes as the machines see them: a cluster's sharer, each node's blinding-factor shares in wire
// form, and a set of clear values of every kind.

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "basic_types/party_id.h"
#include "basic_types/party_message.h"
#include "encoding/serialize.h"
#include "ludra_value/clear.h"
#include "testing/conversion_fixture.h"
#include "testing/deterministic_rng.h"
#include "vzk_sm/message_payloads.h"
#include "vzk_sm/secret_sharer_handle.h"

namespace vzk_sm::test {

namespace conversion = ::testing::support::conversion;
using basic_types::PartyId;
using basic_types::PartyMessage;
using ludra_value::ClearValue;
using ludra_value::LudraInt;
using ludra_value::LudraType;
using ludra_value::LudraUint;
using Values = std::unordered_map<std::string, ClearValue>;

template <math::SafePrime P>
SecretSharerHandle<P> sharer(std::size_t parties, std::uint64_t degree) {
  return std::make_shared<const shamir::ShamirSecretSharer<P>>(conversion::make_sharer<P>(parties, degree));
}

// A party that is not in any sharer the fixture makes.
inline PartyId outsider() { return PartyId::from_u64(999); }

// Every node's blinding-factor shares for the values, as each would send them.
template <math::SafePrime P>
std::vector<std::pair<PartyId, EncodedBlindingFactorShares>> node_shares(const shamir::ShamirSecretSharer<P>& s,
                                                                        const Values& values,
                                                                        conversion::Rng& rng) {
  std::unordered_map<std::string, std::size_t> counts;
  for (const auto& [name, value] : values) counts[name] = conversion::non_zero_leaf_count(value);
  auto factors = conversion::blinding_factors<P>(s, counts, rng);
  std::vector<std::pair<PartyId, EncodedBlindingFactorShares>> out;
  for (auto& [party, map] : std::move(factors).into_elements()) {
    EncodedBlindingFactorShares encoded;
    for (const auto& [name, list] : map) {
      auto& tuples = encoded[name];
      for (const auto& tuple : list) tuples.push_back(tuple.encode());
    }
    out.emplace_back(std::move(party), std::move(encoded));
  }
  return out;
}

// One value of every kind a client stores, nested ones included, and a random tree.
template <math::SafePrime P>
Values sample_values(std::uint64_t seed) {
  auto nz_int = [](std::int64_t v) { return ludra_value::new_secret_non_zero_integer(LudraInt(v)).value(); };
  auto nz_uint = [](std::uint64_t v) { return ludra_value::new_secret_non_zero_unsigned_integer(LudraUint(v)).value(); };
  std::vector<std::uint8_t> bytes(70);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  Values values;
  values.emplace("public", ClearValue::new_integer(LudraInt(std::int64_t{-5})));
  values.emplace("count", ClearValue::new_unsigned_integer(LudraUint(std::uint64_t{12})));
  values.emplace("secret", ClearValue::new_secret_integer(LudraInt(std::int64_t{-42})));
  values.emplace("flag", ClearValue::new_secret_boolean(true));
  values.emplace("non zero", nz_uint(9));
  values.emplace("blob", ClearValue::new_secret_blob(std::move(bytes)));
  values.emplace("array",
                 ClearValue::new_array(LudraType::new_secret_non_zero_integer(), {nz_int(-3), nz_int(4), nz_int(5)})
                     .value());
  values.emplace("tuple",
                 ClearValue::new_tuple(ClearValue::new_secret_unsigned_integer(LudraUint(std::uint64_t{7})),
                                       ClearValue::new_tuple(nz_uint(2), ClearValue::new_boolean(false)).value())
                     .value());
  conversion::RandomValues<P> random(seed);
  values.emplace("random", random.value());
  return values;
}

// The pairs in a shuffled order, so that no machine relies on the order in which nodes answer.
template <class T>
std::vector<T> shuffled(std::vector<T> items, std::uint64_t seed) {
  ::testing::support::DeterministicRng rng(seed);
  std::shuffle(items.begin(), items.end(), rng);
  return items;
}

// Writes a message in the configuration and reads it back.
template <class Config, class T>
T through_wire(const T& message) {
  auto bytes = encoding::serialize<Config>(message);
  if (!bytes) return T{};
  auto back = encoding::deserialize<Config, T>(*bytes);
  return back ? std::move(*back) : T{};
}

}  // namespace vzk_sm::test
