// Sharing and recovering a full share set must not allocate per secret: this test binary counts
// every global allocation.

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "math/prime_field.h"
#include "shamir/shamir.h"
#include "testing/allocation_counter.h"
#include "testing/deterministic_rng.h"

namespace shamir {
namespace allocation_test {

TEST(Allocation, SharingAndRecoveringInOrderDoNotAllocate) {
  using F = math::PrimeField<math::U256SafePrime>;
  std::vector<PartyId> parties;
  for (std::uint64_t i = 0; i < 5; ++i) parties.push_back(PartyId::from_u64(i));
  const auto sharer = Shamir<F>::create(parties[0], 2, parties).value();
  testing::support::DeterministicRng rng(71);
  std::vector<F::Element> shares(5);
  const auto start = testing::support::allocation_count();
  auto probe = std::make_unique<int>(1);
  ASSERT_GT(testing::support::allocation_count(), start);  // the counter sees allocations at all

  const auto before = testing::support::allocation_count();
  for (int i = 0; i < 100; ++i) {
    const auto secret = F::gen_random_element(rng);
    sharer.generate_shares_into(secret, false, shares, rng);
    ASSERT_EQ(sharer.recover_in_order(shares).value(), secret);
  }
  EXPECT_EQ(testing::support::allocation_count(), before);
}

}  // namespace allocation_test
}  // namespace shamir
