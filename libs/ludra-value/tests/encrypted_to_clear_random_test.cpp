/*
 * Deals twelve random clear values to five parties at degree 2 and converts the forms back without
 * naming a share check, expecting the same map, for three seeds at each of three primes.
 */
#include "ludra_value/encrypted_to_clear.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <unordered_map>

#include "testing/conversion_fixture.h"
#include "node_forms.h"

namespace ludra_value {
namespace encrypted_to_clear_random_test {

using math::U128SafePrime;
using math::U256SafePrime;
using math::U64SafePrime;
using test::through_nodes;
using Values = std::unordered_map<std::string, ClearValue>;

template <class P>
void check_round_trip(std::uint64_t seed) {
  const auto sharer = test::make_sharer<P>(5, 2);
  // This object draws the values and also lends its generator to the dealing, so the seed shown on
  // a mismatch is enough to repeat the run.
  test::RandomValues<P> random(seed);
  Values values;
  for (int i = 0; i < 12; ++i) values.emplace("v" + std::to_string(i), random.value());
  auto from_nodes = through_nodes<P>(values, sharer, random.rng());
  auto clear = ludra_values_encrypted_to_ludra_values_clear<P>(std::move(from_nodes), sharer);
  ASSERT_TRUE(clear) << clear.error().to_string();
  EXPECT_EQ(*clear, values) << "seed " << seed;
}

TEST(EncryptedToClear, RoundTripOfRandomTreesAtEveryPrime) {
  for (std::uint64_t seed : {21, 22, 23}) {
    check_round_trip<U64SafePrime>(seed);
    check_round_trip<U128SafePrime>(seed);
    check_round_trip<U256SafePrime>(seed);
  }
}

}  // namespace encrypted_to_clear_random_test
}  // namespace ludra_value
