#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "math/div_by_zero.h"
#include "math/field.h"
#include "math/random_source.h"
#include "platform/result.h"

namespace math {

// GF(2^8) as GF(2)[x] / (x^8 + x^4 + x^3 + x^2 + 1); byte bit i is the coefficient of x^i.
// Products and quotients are log/antilog lookups with the generator 2.
namespace gf256_tables {

inline constexpr std::uint16_t kPolynomial = 0x11d;

// LOG[0] is a sentinel (512) that sends every index involving a zero operand into EXP's zero
// region, so multiplication needs no zero test. LOG[1] is 255, not 0.
inline constexpr std::array<std::uint64_t, 256> kLog = [] {
  std::array<std::uint64_t, 256> log{};
  log[0] = 512;
  unsigned x = 1;
  for (std::uint64_t k = 0; k < 255; ++k) {
    log[x] = k == 0 ? 255 : k;
    x <<= 1;
    if (x & 0x100) x ^= kPolynomial;
  }
  return log;
}();

// EXP[i] = 2^(i mod 255) for i <= 510; zero from 511 on.
inline constexpr std::array<std::uint8_t, 1025> kExp = [] {
  std::array<std::uint8_t, 1025> exp{};
  unsigned x = 1;
  for (std::size_t i = 0; i < 255; ++i) {
    exp[i] = static_cast<std::uint8_t>(x);
    exp[i + 255] = static_cast<std::uint8_t>(x);
    x <<= 1;
    if (x & 0x100) x ^= kPolynomial;
  }
  exp[510] = 1;
  return exp;
}();

}  // namespace gf256_tables

// An element of GF(2^8); the lowest bit of a ring tuple's binary part is a parity.
class GF256 {
 public:
  constexpr GF256() = default;
  constexpr explicit GF256(std::uint8_t value) : value_(value) {}

  // One uniformly distributed byte from the generator.
  static GF256 gen_random_with_rng(RngRef rng);
  // The same with the calling thread's OS-seeded generator.
  static GF256 gen_random();

  [[nodiscard]] constexpr std::uint8_t value() const { return value_; }
  constexpr explicit operator std::uint8_t() const { return value_; }
  [[nodiscard]] constexpr bool is_zero() const { return value_ == 0; }

  // The multiplicative inverse, or DivByZero for 0.
  [[nodiscard]] constexpr platform::Result<GF256, DivByZero> inv() const {
    if (value_ == 0) return platform::fail(DivByZero{});
    return GF256(gf256_tables::kExp[255 - gf256_tables::kLog[value_] % 255]);
  }

  friend constexpr GF256 operator+(GF256 a, GF256 b) { return GF256(a.value_ ^ b.value_); }
  friend constexpr GF256 operator-(GF256 a, GF256 b) { return GF256(a.value_ ^ b.value_); }
  friend constexpr GF256 operator-(GF256 a) { return a; }
  friend constexpr GF256 operator*(GF256 a, GF256 b) {
    return GF256(gf256_tables::kExp[gf256_tables::kLog[a.value_] + gf256_tables::kLog[b.value_]]);
  }
  // a / b, or DivByZero when b is 0.
  friend constexpr platform::Result<GF256, DivByZero> operator/(GF256 a, GF256 b) {
    if (b.value_ == 0) return platform::fail(DivByZero{});
    return GF256(gf256_tables::kExp[gf256_tables::kLog[a.value_] + 255 - gf256_tables::kLog[b.value_]]);
  }
  constexpr GF256& operator+=(GF256 b) { return *this = *this + b; }
  constexpr GF256& operator-=(GF256 b) { return *this = *this - b; }
  constexpr GF256& operator*=(GF256 b) { return *this = *this * b; }

  friend constexpr bool operator==(GF256, GF256) = default;

 private:
  std::uint8_t value_ = 0;
};

// GF(2^8) as a field for the generic polynomial, interpolation and sharing code; its inner values
// are bytes, so it offers at most 256 abscissas.
struct BinaryExtField {
  using Element = GF256;
  using Inner = std::uint8_t;

  static constexpr GF256 zero() { return GF256(0); }
  static constexpr GF256 one() { return GF256(1); }
  static constexpr GF256 as_element(std::uint8_t inner) { return GF256(inner); }
  static constexpr std::uint8_t as_inner(GF256 element) { return element.value(); }
  // The bytes 0, 1, ..., n - 1; TooManyElements when n does not fit in a byte.
  static platform::Result<std::vector<std::uint8_t>, TooManyElements> inner_elements(std::uint32_t n);
  static GF256 gen_random_element(RngRef rng) { return GF256::gen_random_with_rng(rng); }
};

static_assert(Field<BinaryExtField>);

}  // namespace math
