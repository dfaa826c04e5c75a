/*
 * Checks the byte field's table-driven arithmetic against an independent bit-by-bit product. The
 * log and exp tables are examined first, then multiplication is compared for all 65536 pairs, and
 * division and inverse are tied back to multiplication. The remaining tests cover refusal of a
 * zero divisor, the XOR rules for addition, the limit on listed elements and how random elements
 * consume generator bytes.
 */
#include "math/gf256.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include <gtest/gtest.h>

namespace gf256_test {

using math::BinaryExtField;
using math::DivByZero;
using math::GF256;
namespace tables = math::gf256_tables;

// Reference product: shift-and-add (carry-less) multiplication reduced by x^8 + x^4 + x^3 + x^2 + 1.
std::uint8_t reference_mul(std::uint8_t a, std::uint8_t b) {
  // Wider than a byte because the unreduced product can reach bit 7 + 7 = 14.
  unsigned product = 0;
  for (int i = 0; i < 8; ++i) {
    if (b & (1u << i)) product ^= static_cast<unsigned>(a) << i;
  }
  // Goes from the top bit down, since each XOR clears the current bit but may set lower ones that
  // still need reducing. For 2 * 0x80 the product is 0x100, and XOR with 0x11d leaves 0x1d.
  for (int bit = 14; bit >= 8; --bit) {
    if (product & (1u << bit)) product ^= 0x11du << (bit - 8);
  }
  return static_cast<std::uint8_t>(product);
}

TEST(GF256, TablesStartAsPublished) {
  // The entry for 0 is 512, larger than 255 + 255 = 510, the greatest sum of two nonzero logs. It
  // therefore cannot be mistaken for a real logarithm. The log of 1 is stored as 255, not 0.
  const std::uint64_t log_head[] = {512, 255, 1, 25, 2, 50, 26, 198};
  for (std::size_t i = 0; i < std::size(log_head); ++i) EXPECT_EQ(tables::kLog[i], log_head[i]) << i;
  // Each entry doubles the one before; after 128 the result 0x100 overflows the byte and reduces
  // to 0x1d, which is 29.
  const std::uint8_t exp_head[] = {1, 2, 4, 8, 16, 32, 64, 128, 29, 58, 116, 232};
  for (std::size_t i = 0; i < std::size(exp_head); ++i) EXPECT_EQ(tables::kExp[i], exp_head[i]) << i;
  EXPECT_EQ(tables::kExp[255], 1);
  EXPECT_EQ(tables::kExp[510], 1);
  for (std::size_t i = 511; i < tables::kExp.size(); ++i) ASSERT_EQ(tables::kExp[i], 0) << i;
  // The powers repeat every 255 steps, and storing them up to 510 means a sum of two logs needs no
  // reduction before the lookup.
  for (std::size_t i = 0; i <= 510; ++i) ASSERT_EQ(tables::kExp[i], tables::kExp[i % 255]) << i;
  // LOG inverts EXP on every nonzero byte.
  for (unsigned x = 1; x < 256; ++x) {
    ASSERT_GE(tables::kLog[x], 1u);
    ASSERT_LE(tables::kLog[x], 255u);
    ASSERT_EQ(tables::kExp[tables::kLog[x]], x);
  }
}

TEST(GF256, FullMultiplicationTableMatchesCarrylessProduct) {
  for (unsigned a = 0; a < 256; ++a) {
    for (unsigned b = 0; b < 256; ++b) {
      const auto got = GF256(static_cast<std::uint8_t>(a)) * GF256(static_cast<std::uint8_t>(b));
      ASSERT_EQ(got.value(), reference_mul(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)))
          << a << " * " << b;
    }
  }
}

TEST(GF256, KnownProductsAndInverses) {
  struct Product {
    std::uint8_t a, b, product;
  };
  // 0x53 * 0xca distinguishes this field from the one AES uses: with the AES polynomial the
  // product is 1, here it is 0x8f. The last three rows put zero on both sides, on the left and on
  // the right.
  for (const auto& c : {Product{2, 0x80, 0x1d}, Product{0x53, 0xca, 0x8f}, Product{0xff, 0xff, 0xe2},
                        Product{0, 0, 0}, Product{0, 0x53, 0}, Product{0x53, 0, 0}}) {
    EXPECT_EQ((GF256(c.a) * GF256(c.b)).value(), c.product) << int(c.a) << " * " << int(c.b);
  }
  struct Inverse {
    std::uint8_t a, inverse;
  };
  // For 2 the inverse is 0x8e, because doubling it gives 0x11c and reduction by 0x11d leaves 1.
  for (const auto& c : {Inverse{1, 1}, Inverse{2, 0x8e}, Inverse{0x53, 0x8c}}) {
    auto inv = GF256(c.a).inv();
    ASSERT_TRUE(inv) << int(c.a);
    EXPECT_EQ(inv->value(), c.inverse) << int(c.a);
  }
  auto quotient = GF256(1) / GF256(0x53);
  ASSERT_TRUE(quotient);
  EXPECT_EQ(quotient->value(), 0x8c);
}

TEST(GF256, DivisionAndInverseAgreeWithMultiplication) {
  // Starts at 1 because zero has no inverse; every other divisor is tried with all 256 dividends.
  for (unsigned b = 1; b < 256; ++b) {
    const GF256 gb(static_cast<std::uint8_t>(b));
    auto inv = gb.inv();
    ASSERT_TRUE(inv);
    ASSERT_EQ((gb * *inv).value(), 1) << b;
    for (unsigned a = 0; a < 256; ++a) {
      const GF256 ga(static_cast<std::uint8_t>(a));
      auto q = ga / gb;
      ASSERT_TRUE(q);
      ASSERT_EQ(*q * gb, ga) << a << " / " << b;
    }
  }
}

TEST(GF256, ZeroHasNoInverseAndCannotDivide) {
  EXPECT_EQ(GF256(0).inv(), platform::fail(DivByZero{}));
  // The loop begins at 0, so 0 / 0 is required to fail like the rest.
  for (unsigned a = 0; a < 256; ++a) {
    auto q = GF256(static_cast<std::uint8_t>(a)) / GF256(0);
    ASSERT_FALSE(q) << a;
    EXPECT_EQ(to_string(q.error()), "division by zero");
  }
  // A zero dividend is fine as long as the divisor is not zero.
  EXPECT_EQ(GF256(0) / GF256(7), GF256(0));
}

TEST(GF256, AdditionIsXorAndEveryElementIsItsOwnNegative) {
  for (unsigned a = 0; a < 256; ++a) {
    const GF256 ga(static_cast<std::uint8_t>(a));
    ASSERT_EQ(ga + ga, GF256(0));
    ASSERT_EQ(-ga, ga);
    ASSERT_EQ(ga - GF256(0x5a), ga + GF256(0x5a));
    // The cast-free XOR on the right is the whole definition of addition here; no carry passes
    // between bits.
    ASSERT_EQ((ga + GF256(0x5a)).value(), a ^ 0x5a);
  }
}

TEST(BinaryExtField, InnerElementsFitInAByte) {
  auto none = BinaryExtField::inner_elements(0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // 255 is the largest count accepted, and it lists 0 to 254.
  auto all = BinaryExtField::inner_elements(255);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 255u);
  for (std::size_t i = 0; i < all->size(); ++i) ASSERT_EQ((*all)[i], i);

  for (std::uint32_t n : {256u, 1000u, 0xffffffffu}) {
    auto too_many = BinaryExtField::inner_elements(n);
    ASSERT_FALSE(too_many) << n;
    EXPECT_EQ(to_string(too_many.error()), "too many elements");
  }
  EXPECT_EQ(BinaryExtField::as_inner(BinaryExtField::as_element(0xab)), 0xab);
}

// Hands out a fixed sequence of bytes.
struct ScriptedRng {
  std::vector<std::uint8_t> bytes;
  std::size_t next = 0;
  void fill_bytes(std::span<std::uint8_t> out) {
    // at() throws once the script runs out, so drawing too many bytes fails the test instead of
    // reading past the vector.
    for (auto& b : out) b = bytes.at(next++);
  }
};

TEST(GF256, RandomElementIsTheGeneratorsByte) {
  ScriptedRng rng{{0x00, 0xff, 0x37}};
  EXPECT_EQ(GF256::gen_random_with_rng(rng), GF256(0x00));
  EXPECT_EQ(BinaryExtField::gen_random_element(rng), GF256(0xff));
  EXPECT_EQ(GF256::gen_random_with_rng(rng), GF256(0x37));
  EXPECT_EQ(rng.next, 3u);  // one byte per element
}

TEST(GF256, OsRandomElementsVary) {
  // Marks which byte values turned up; a generator stuck on one value would leave a single mark.
  std::array<bool, 256> seen{};
  for (int i = 0; i < 64; ++i) seen[GF256::gen_random().value()] = true;
  int distinct = 0;
  for (bool s : seen) distinct += s;
  EXPECT_GT(distinct, 8);  // 64 uniform draws give far more than 8 distinct bytes
}

}  // namespace gf256_test
