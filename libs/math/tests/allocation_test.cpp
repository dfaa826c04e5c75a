// Arithmetic must not touch the heap: this test binary counts every global allocation.

#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "math/modular_number.h"
#include "math/modulus.h"
#include "testing/allocation_counter.h"
#include "testing/deterministic_rng.h"

namespace math {
namespace allocation_test {

// Runs a hundred rounds of arithmetic for one modulus and expects the global allocation count to
// stay where it was.
template <class T>
void exercise(testing::support::DeterministicRng& rng) {
  using N = ModularNumber<T>;
  N a = N::gen_random_with_rng(rng), b = N::gen_random_with_rng(rng);
  // Read after both operands are drawn, so the loop alone is measured.
  const auto before = testing::support::allocation_count();
  for (int i = 0; i < 100; ++i) {
    a = a + b;
    a = a - b;
    a = -a;
    if constexpr (PrimeModulus<T>) {
      a = a * b;
      a = (a / b).value();
      a = a.exp_mod(b.into_value());
      // Zero has no inverse; falling back to one keeps the loop going.
      a = a.inv().value_or(N::one());
    } else {
      // Under a semiprime modulus the product is a result that holds no value, and producing that
      // failure must not allocate either.
      EXPECT_FALSE((a * b).has_value());
    }
    a = N(a.into_value());
    (void)(a < b);
    (void)a.is_positive();
  }
  EXPECT_EQ(testing::support::allocation_count(), before) << T::name;
}

TEST(Allocation, ArithmeticNeverAllocates) {
  // The counter sees allocations at all.
  const auto start = testing::support::allocation_count();
  auto probe = std::make_unique<int>(1);
  // ASSERT stops the test here, because a counter that never moves would let the checks below pass
  // without proving anything.
  ASSERT_GT(testing::support::allocation_count(), start);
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
  // The draw above has already constructed this thread's generator, so its setup stays outside the
  // count.
  const auto before = testing::support::allocation_count();
  for (int i = 0; i < 100; ++i) (void)ModularNumber<U256SafePrime>::gen_random_with_rng(thread_rng());
  EXPECT_EQ(testing::support::allocation_count(), before);
}

TEST(OsRng, DrawsAcrossRefillsDiffer) {
  std::uint8_t a[1000] = {}, b[1000] = {};
  thread_rng().fill_bytes(a);
  thread_rng().fill_bytes(b);
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  // The array starts as zeros and the generator wipes bytes it has handed out, so a skipped or
  // reread stretch would show up as many zeros.
  int zeros = 0;
  for (auto byte : a) zeros += byte == 0;
  EXPECT_LT(zeros, 30);  // about 4 expected from uniform bytes
}

}  // namespace allocation_test
}  // namespace math
