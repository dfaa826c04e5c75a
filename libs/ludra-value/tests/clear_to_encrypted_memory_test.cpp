// What every party's form of a large array of secrets costs in memory. This test binary counts
// every global allocation.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "ludra_value/blob.h"
#include "ludra_value/clear_to_encrypted.h"
#include "testing/allocation_counter.h"
#include "testing/conversion_fixture.h"

namespace ludra_value {
namespace clear_to_encrypted_memory_test {

namespace test = ::testing::support::conversion;

constexpr std::size_t kParties = 5;
constexpr std::size_t kElements = 10'000;

// Converts an array of kElements secrets of kind `kind` for five parties and checks that the most
// memory held at once during the conversion stays within twice the residues of all shares (and a
// little for the maps). The input is already in memory before the call.
template <math::SafePrime P>
void expect_shares_near_their_residues(LudraTypeKind kind) {
  const auto sharer = test::make_sharer<P>(kParties, 2);
  std::vector<ClearValue> elements;
  elements.reserve(kElements);
  for (std::size_t i = 0; i < kElements; ++i) {
    const auto x = static_cast<std::int64_t>(i * 7919) - 5000;
    switch (kind) {
      case LudraTypeKind::SecretInteger:
        elements.push_back(ClearValue::new_secret_integer(LudraInt(x)));
        break;
      case LudraTypeKind::SecretUnsignedInteger:
        elements.push_back(ClearValue::new_secret_unsigned_integer(LudraUint(static_cast<std::uint64_t>(i))));
        break;
      default:
        elements.push_back(ClearValue::new_secret_boolean(i % 3 == 0));
        break;
    }
  }
  std::unordered_map<std::string, ClearValue> values;
  values.emplace("x", new_array_non_empty(std::move(elements)).value());

  const std::size_t before = testing::support::live_bytes();
  testing::support::reset_peak_live_bytes();
  auto jar = ludra_values_clear_to_ludra_values_encrypted<P>(std::move(values), sharer, BlindingFactors<P>{});
  const std::size_t grown = testing::support::peak_live_bytes() - before;

  ASSERT_TRUE(jar) << jar.error().to_string();
  ASSERT_EQ(jar->stored_party_count(), kParties);
  for (const auto& [party, map] : jar->elements()) {
    const auto* array = map.at("x").as_array();
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->values.size(), kElements);
  }
  const std::size_t residues = kElements * kParties * sizeof(math::ModularNumber<P>);
  EXPECT_LE(grown, 2 * residues + (std::size_t{16} << 10))
      << to_string(kind) << " over a " << P::modulus.bits() << "-bit prime: " << grown << " bytes for " << residues
      << " bytes of residues";
}

TEST(ClearToEncryptedMemory, ShareArraysTakeAtMostTwiceTheirResidues) {
  for (const auto kind : {LudraTypeKind::SecretInteger, LudraTypeKind::SecretUnsignedInteger,
                          LudraTypeKind::SecretBoolean}) {
    expect_shares_near_their_residues<math::U64SafePrime>(kind);
    expect_shares_near_their_residues<math::U128SafePrime>(kind);
    expect_shares_near_their_residues<math::U256SafePrime>(kind);
  }
}

// Converts a blob of `size` bytes for five parties and checks that the most memory held at once
// during the conversion is the parties' chunk shares and a little for the maps: no list of all the
// chunks, no list grown past its chunk count, no copy of a party's list. The blob is already in
// memory before the call.
template <math::SafePrime P>
void expect_blob_shares_take_only_their_residues(std::size_t size) {
  const auto sharer = test::make_sharer<P>(kParties, 2);
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
  std::unordered_map<std::string, ClearValue> values;
  values.emplace("b", ClearValue::new_secret_blob(std::move(bytes)));

  const std::size_t before = testing::support::live_bytes();
  testing::support::reset_peak_live_bytes();
  auto jar = ludra_values_clear_to_ludra_values_encrypted<P>(std::move(values), sharer, BlindingFactors<P>{});
  const std::size_t grown = testing::support::peak_live_bytes() - before;

  ASSERT_TRUE(jar) << jar.error().to_string();
  ASSERT_EQ(jar->stored_party_count(), kParties);
  const auto chunks = static_cast<std::size_t>(blob_chunk_count<P>(size));
  for (const auto& [party, map] : jar->elements()) {
    const auto* blob = map.at("b").template get_if<LudraTypeKind::SecretBlob>();
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(blob->value.size(), chunks);
    EXPECT_EQ(blob->unencoded_size, size);
  }
  const std::size_t residues = chunks * kParties * sizeof(math::ModularNumber<P>);
  EXPECT_LE(grown, residues + (std::size_t{16} << 10))
      << size << " bytes over a " << P::modulus.bits() << "-bit prime: " << grown << " bytes for " << residues
      << " bytes of residues";
}

TEST(ClearToEncryptedMemory, BlobSharesTakeOnlyTheirResidues) {
  // Lengths that end inside a chunk for every prime, and one that ends on a chunk's edge.
  for (const std::size_t size : {std::size_t{100'003}, std::size_t{7 * 15 * 31 * 32}}) {
    expect_blob_shares_take_only_their_residues<math::U64SafePrime>(size);
    expect_blob_shares_take_only_their_residues<math::U128SafePrime>(size);
    expect_blob_shares_take_only_their_residues<math::U256SafePrime>(size);
  }
}

}  // namespace clear_to_encrypted_memory_test
}  // namespace ludra_value
