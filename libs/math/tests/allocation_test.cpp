// Arithmetic must not touch the heap: this test binary counts every global allocation.

// The replacement functions below pair malloc with free by design.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <atomic>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <new>

#include <gtest/gtest.h>

#include "math/modular_number.h"
#include "math/modulus.h"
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

namespace math {
namespace {

template <class T>
void exercise(testing::support::DeterministicRng& rng) {
  using N = ModularNumber<T>;
  N a = N::gen_random_with_rng(rng), b = N::gen_random_with_rng(rng);
  const auto before = allocations.load();
  for (int i = 0; i < 100; ++i) {
    a = a + b;
    a = a - b;
    a = -a;
    if constexpr (PrimeModulus<T>) {
      a = a * b;
      a = (a / b).value();
      a = a.exp_mod(b.into_value());
      a = a.inv().value_or(N::one());
    } else {
      EXPECT_FALSE((a * b).has_value());
    }
    a = N(a.into_value());
    (void)(a < b);
    (void)a.is_positive();
  }
  EXPECT_EQ(allocations.load(), before) << T::name;
}

TEST(Allocation, ArithmeticNeverAllocates) {
  // The counter sees allocations at all.
  const auto start = allocations.load();
  auto probe = std::make_unique<int>(1);
  ASSERT_GT(allocations.load(), start);
  testing::support::DeterministicRng rng(61);
  exercise<U64SafePrime>(rng);
  exercise<U64SophiePrime>(rng);
  exercise<U64SemiPrime>(rng);
  exercise<U128SafePrime>(rng);
  exercise<U128SemiPrime>(rng);
  exercise<U256SafePrime>(rng);
  exercise<U256SophiePrime>(rng);
  exercise<U256SemiPrime>(rng);
  // The production generator also draws without allocating once it exists.
  (void)ModularNumber<U256SafePrime>::gen_random_with_rng(thread_rng());
  const auto before = allocations.load();
  for (int i = 0; i < 100; ++i) (void)ModularNumber<U256SafePrime>::gen_random_with_rng(thread_rng());
  EXPECT_EQ(allocations.load(), before);
}

TEST(OsRng, DrawsAcrossRefillsDiffer) {
  std::uint8_t a[1000] = {}, b[1000] = {};
  thread_rng().fill_bytes(a);
  thread_rng().fill_bytes(b);
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  int zeros = 0;
  for (auto byte : a) zeros += byte == 0;
  EXPECT_LT(zeros, 30);  // about 4 expected from uniform bytes
}

}  // namespace
}  // namespace math
