/*
 * Turns clear values into the per-party encoded maps that nodes would return, for use by tests.
 * Blinding factors are made first, sized by counting the non-zero secrets under each name, and the
 * conversion then consumes them. Each party's map is encoded, serialized and read back before it
 * goes into the result, so callers see values that have crossed the wire form.
 */
#include "node_forms.h"

#include <cstddef>
#include <vector>

#include <gtest/gtest.h>

#include "encoding/serialize.h"
#include "ludra_value/clear_to_encrypted.h"
#include "ludra_value/encodable_with_p.h"

namespace ludra_value::test {
namespace {

// Counts the non-zero secret leaves of each value, the blinding factors the nodes would send.
std::unordered_map<std::string, std::size_t> particle_counts(
    const std::unordered_map<std::string, ClearValue>& values) {
  std::unordered_map<std::string, std::size_t> counts;
  for (const auto& [name, v] : values) {
    // Indexing creates the entry even when nothing is counted, so a name without non-zero secrets
    // is still present with 0.
    auto& count = counts[name];
    std::vector<const ClearValue*> stack{&v};
    // Walks the value with an explicit stack of pointers into the caller's map, which stays
    // unchanged meanwhile. Arrays and tuples push their children, so nested secrets count towards
    // the outer name.
    while (!stack.empty()) {
      const auto* n = stack.back();
      stack.pop_back();
      const auto kind = n->to_type_kind();
      if (kind == LudraTypeKind::SecretNonZeroInteger || kind == LudraTypeKind::SecretNonZeroUnsignedInteger) ++count;
      if (const auto* a = n->as_array()) for (const auto& e : a->values) stack.push_back(&e);
      // The comma keeps both pushes under the one if.
      if (const auto* t = n->as_tuple()) stack.push_back(&*t->left), stack.push_back(&*t->right);
    }
  }
  return counts;
}

}  // namespace

template <math::SafePrime P>
basic_types::PartyJar<std::unordered_map<std::string, EncodedValue>> through_nodes(
    const std::unordered_map<std::string, ClearValue>& values, const shamir::ShamirSecretSharer<P>& sharer, Rng& rng) {
  auto factors = blinding_factors<P>(sharer, particle_counts(values), rng);
  auto jar = ludra_values_clear_to_ludra_values_encrypted<P>(values, sharer, std::move(factors)).value();
  basic_types::PartyJar<std::unordered_map<std::string, EncodedValue>> out(jar.stored_party_count());
  for (const auto& [party, map] : jar.elements()) {
    auto encoded = EncodableWithP<P>::encode(map).value();
    auto bytes = encoding::serialize<encoding::ConfigA>(encoded).value();
    auto read = encoding::deserialize<encoding::ConfigA, std::unordered_map<std::string, EncodedValue>>(bytes).value();
    // A refused party is reported as a test failure, but the loop goes on with the others.
    EXPECT_TRUE(out.add_element(party, std::move(read)));
  }
  return out;
}

// The header only declares the template, so each prime in use needs an instantiation here; another
// prime would compile in a caller but fail to link.
template basic_types::PartyJar<std::unordered_map<std::string, EncodedValue>> through_nodes<math::U64SafePrime>(
    const std::unordered_map<std::string, ClearValue>&, const shamir::ShamirSecretSharer<math::U64SafePrime>&, Rng&);
template basic_types::PartyJar<std::unordered_map<std::string, EncodedValue>> through_nodes<math::U128SafePrime>(
    const std::unordered_map<std::string, ClearValue>&, const shamir::ShamirSecretSharer<math::U128SafePrime>&, Rng&);
template basic_types::PartyJar<std::unordered_map<std::string, EncodedValue>> through_nodes<math::U256SafePrime>(
    const std::unordered_map<std::string, ClearValue>&, const shamir::ShamirSecretSharer<math::U256SafePrime>&, Rng&);

}  // namespace ludra_value::test
