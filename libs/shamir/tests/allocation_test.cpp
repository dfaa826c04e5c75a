// Sharing and recovering a full share set must not allocate per secret: this test binary counts
// every global allocation.

// The replacement functions below pair malloc with free by design.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "math/prime_field.h"
#include "shamir/shamir.h"
#include "testing/deterministic_rng.h"

namespace {
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace shamir {
namespace {

TEST(Allocation, SharingAndRecoveringInOrderDoNotAllocate) {
  using F = math::PrimeField<math::U256SafePrime>;
  std::vector<PartyId> parties;
  for (std::uint64_t i = 0; i < 5; ++i) parties.push_back(PartyId::from_u64(i));
  const auto sharer = Shamir<F>::create(parties[0], 2, parties).value();
  testing::support::DeterministicRng rng(71);
  std::vector<F::Element> shares(5);
  const auto start = allocations.load();
  auto probe = std::make_unique<int>(1);
  ASSERT_GT(allocations.load(), start);  // the counter sees allocations at all

  const auto before = allocations.load();
  for (int i = 0; i < 100; ++i) {
    const auto secret = F::gen_random_element(rng);
    sharer.generate_shares_into(secret, false, shares, rng);
    ASSERT_EQ(sharer.recover_in_order(shares).value(), secret);
  }
  EXPECT_EQ(allocations.load(), before);
}

}  // namespace
}  // namespace shamir
