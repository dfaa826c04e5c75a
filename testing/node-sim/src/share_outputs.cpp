/*
 * Splits a map of named clear outputs into one encoded map per party. share_outputs builds a
 * sharer for the given prime, degree and parties, and share_with runs the conversion and then
 * encodes each party's share. Any error stops the work, so a caller gets the maps of all parties
 * or none.
 */
#include <algorithm>

#include "blinding_factor_shares.h"
#include "ludra_value/clear_to_encrypted.h"
#include "ludra_value/encodable_with_p.h"
#include "testing/node_sim/node_sim.h"

namespace testing::node_sim {
namespace {

template <math::SafePrime P>
platform::Result<std::map<PartyId, vzk_sm::EncodedValues>> share_with(
    const detail::SharerHandle<P>& sharer, const std::map<std::string, ludra_value::ClearValue>& outputs) {
  // The conversion takes an unordered map by move, so the caller's const map is copied first.
  std::unordered_map<std::string, ludra_value::ClearValue> values(outputs.begin(), outputs.end());
  // No blinding factors: outputs with secret non-zero leaves cannot be shared here.
  auto forms = ludra_value::ludra_values_clear_to_ludra_values_encrypted<P>(std::move(values), *sharer, {});
  if (!forms) return platform::fail(platform::Error(forms.error().to_string()));
  std::map<PartyId, vzk_sm::EncodedValues> out;
  for (auto& [party, map] : std::move(*forms).into_elements()) {
    // Encoding removes the prime from the type, which lets one return type serve each alternative
    // of the sharer variant.
    auto encoded = ludra_value::EncodableWithP<P>::encode(map);
    if (!encoded) return platform::fail(platform::Error(encoded.error().to_string()));
    out.emplace(party, std::move(*encoded));
  }
  return out;
}

}  // namespace

platform::Result<std::map<PartyId, vzk_sm::EncodedValues>> share_outputs(
    math::EncodedModulo prime, std::uint64_t degree, const std::vector<PartyId>& parties,
    const std::map<std::string, ludra_value::ClearValue>& outputs) {
  // Must come before parties.front(), which is undefined on an empty vector.
  if (parties.empty()) return platform::fail(platform::Error("no parties"));
  auto sharer = detail::make_sharer(prime, parties.front(), degree, parties);
  if (!sharer) return platform::fail(std::move(sharer.error()));
  return std::visit([&](const auto& s) { return share_with(s, outputs); }, *sharer);
}

}  // namespace testing::node_sim
