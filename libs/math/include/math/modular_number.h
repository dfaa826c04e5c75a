#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <gmpxx.h>

#include "math/div_by_zero.h"
#include "math/mod_ops.h"
#include "math/modulus.h"
#include "math/overflow.h"
#include "math/random_source.h"
#include "math/uint.h"
#include "math/unsupported_operation.h"
#include "platform/result.h"

namespace math {

// An integer modulo the modulus of marker T, always reduced. Prime moduli keep it as a Montgomery
// residue; nothing outside this type ever sees that form.
template <Modulus T>
class ModularNumber {
 public:
  using Marker = T;
  using Normal = typename T::Normal;
  using Ops = ModOps<T>;
  static constexpr bool kIsPrime = PrimeModulus<T>;

  constexpr ModularNumber() = default;  // zero

  // Reduces a value at or above the modulus, then takes it into the arithmetic form.
  constexpr explicit ModularNumber(const Normal& value)
      : repr_(Ops::to_arithmetic(value < T::modulus ? value : value.rem_euclid(T::modulus))) {}

  static constexpr ModularNumber zero() { return ModularNumber(); }
  static constexpr ModularNumber one() { return from_repr(Ops::one()); }
  static constexpr ModularNumber from_u32(std::uint32_t n) { return ModularNumber(Normal(n)); }

  // The modulus minus one: the largest value.
  static constexpr ModularNumber max_value() {
    Normal v;
    sub_borrow(v, T::modulus, Normal(1));
    return ModularNumber(v);
  }

  // Little-endian bytes; too many bytes is an overflow, a value at or above the modulus is reduced.
  static platform::Result<ModularNumber, Overflow> try_from_bytes(std::span<const std::uint8_t> bytes) {
    auto value = Normal::try_from_u8_slice(bytes);
    if (!value) return platform::fail(value.error());
    return ModularNumber(*value);
  }

  // A big integer must fit the width and lie below the modulus.
  static platform::Result<ModularNumber, Overflow> try_from_biguint(const mpz_class& value) {
    if (sgn(value) < 0) return platform::fail(Overflow{});
    const std::size_t bytes = (mpz_sizeinbase(value.get_mpz_t(), 2) + 7) / 8;
    if (bytes > Normal::kBytes) return platform::fail(Overflow{});
    Normal n;
    std::size_t count = 0;
    mpz_export(n.words.data(), &count, -1, sizeof(std::uint64_t), 0, 0, value.get_mpz_t());
    if (n >= T::modulus) return platform::fail(Overflow{});
    return ModularNumber(n);
  }

  // Uniform on [0, M) by rejection over the byte length of M.
  static ModularNumber gen_random_with_rng(RngRef rng) {
    for (;;) {
      std::uint8_t buffer[kDrawBytes];
      rng.fill_bytes(buffer);
      const Normal candidate = candidate_from(buffer);
      if (candidate < T::modulus) return ModularNumber(candidate);
    }
  }

  // Fills `out` with the values that as many gen_random_with_rng calls would give, asking the
  // generator for a block of candidates at a time: the candidates are taken in stream order and
  // a rejected one is skipped, exactly as a retry would skip it.
  static void gen_random_into(RngRef rng, std::span<ModularNumber> out) {
    constexpr std::size_t kBlock = 8;
    std::size_t filled = 0;
    while (filled < out.size()) {
      const std::size_t want = out.size() - filled < kBlock ? out.size() - filled : kBlock;
      std::uint8_t buffer[kBlock * kDrawBytes];
      rng.fill_bytes(std::span<std::uint8_t>(buffer, want * kDrawBytes));
      for (std::size_t k = 0; k < want; ++k) {
        const Normal candidate = candidate_from(buffer + k * kDrawBytes);
        if (candidate < T::modulus) out[filled++] = from_repr(Ops::to_arithmetic(candidate));
      }
    }
  }

  // The canonical value in [0, M).
  [[nodiscard]] constexpr Normal into_value() const { return Ops::to_normal(repr_); }
  [[nodiscard]] constexpr bool is_zero() const { return repr_.is_zero(); }

  // The signed view is non-negative: the value is at most floor(M/2).
  [[nodiscard]] constexpr bool is_positive() const { return into_value() <= half(); }

  [[nodiscard]] mpz_class to_biguint() const { return into_value().to_biguint(); }
  // The signed view: the value when positive, otherwise -(M - value).
  [[nodiscard]] mpz_class to_bigint() const {
    if (is_positive()) return to_biguint();
    return -((-*this).to_biguint());
  }
  [[nodiscard]] std::vector<std::uint8_t> to_bytes() const { return into_value().to_u8_vec(); }

  friend constexpr ModularNumber operator+(const ModularNumber& a, const ModularNumber& b) {
    return from_repr(Ops::add_mod(a.repr_, b.repr_));
  }
  friend constexpr ModularNumber operator-(const ModularNumber& a, const ModularNumber& b) {
    return from_repr(Ops::sub_mod(a.repr_, b.repr_));
  }
  friend constexpr ModularNumber operator-(const ModularNumber& a) { return from_repr(Ops::neg_mod(a.repr_)); }
  constexpr ModularNumber& operator+=(const ModularNumber& b) { return *this = *this + b; }
  constexpr ModularNumber& operator-=(const ModularNumber& b) { return *this = *this - b; }

  // Prime moduli: the operations return the number (division and inv report DivByZero).
  // Even moduli: the same operations exist and refuse at run time with UnsupportedOperation.
  friend constexpr auto operator*(const ModularNumber& a, const ModularNumber& b) {
    if constexpr (kIsPrime) {
      return from_repr(Ops::mul_mod(a.repr_, b.repr_));
    } else {
      return platform::Result<ModularNumber, UnsupportedOperation>(
          platform::fail(UnsupportedOperation::Multiplication));
    }
  }
  constexpr ModularNumber& operator*=(const ModularNumber& b)
    requires PrimeModulus<T>
  {
    return *this = *this * b;
  }
  friend constexpr auto operator/(const ModularNumber& a, const ModularNumber& b) {
    if constexpr (kIsPrime) {
      if (b.is_zero()) return platform::Result<ModularNumber, DivByZero>(platform::fail(DivByZero{}));
      return platform::Result<ModularNumber, DivByZero>(a * b.inverse());
    } else {
      return platform::Result<ModularNumber, UnsupportedOperation>(platform::fail(UnsupportedOperation::Division));
    }
  }
  [[nodiscard]] constexpr auto inv() const {
    if constexpr (kIsPrime) {
      if (is_zero()) return platform::Result<ModularNumber, DivByZero>(platform::fail(DivByZero{}));
      return platform::Result<ModularNumber, DivByZero>(inverse());
    } else {
      return platform::Result<ModularNumber, UnsupportedOperation>(platform::fail(UnsupportedOperation::Inversion));
    }
  }
  // Unchecked inverse for callers that know the value is non-zero; zero gives zero.
  [[nodiscard]] constexpr auto inverse() const {
    if constexpr (kIsPrime) {
      return from_repr(Ops::inv_mod(repr_));
    } else {
      return platform::Result<ModularNumber, UnsupportedOperation>(platform::fail(UnsupportedOperation::Inversion));
    }
  }
  [[nodiscard]] constexpr auto exp_mod(const Normal& exponent) const {
    if constexpr (kIsPrime) {
      return from_repr(Ops::exp_mod(repr_, exponent));
    } else {
      (void)exponent;
      return platform::Result<ModularNumber, UnsupportedOperation>(
          platform::fail(UnsupportedOperation::Exponentiation));
    }
  }

  friend constexpr bool operator==(const ModularNumber&, const ModularNumber&) = default;
  // Ordered by value (0 < 1 < ... < M-1), not by the signed view.
  friend constexpr std::strong_ordering operator<=>(const ModularNumber& a, const ModularNumber& b) {
    return a.into_value() <=> b.into_value();
  }

 private:
  static constexpr ModularNumber from_repr(const Normal& repr) {
    ModularNumber r;
    r.repr_ = repr;
    return r;
  }
  // Bytes per random candidate: the byte length of M.
  static constexpr std::size_t kDrawBytes = (T::modulus.bits() + 7) / 8;
  static Normal candidate_from(const std::uint8_t* bytes) {
    constexpr std::size_t w = (kDrawBytes + 7) / 8;
    Normal candidate;
    for (std::size_t i = 0; i < w; ++i) {
      const std::size_t begin = 8 * i;
      const std::size_t end = begin + 8 < kDrawBytes ? begin + 8 : kDrawBytes;
      std::uint64_t word = 0;
      for (std::size_t j = end; j-- > begin;) word = (word << 8) | bytes[j];
      candidate.words[i] = word;
    }
    return candidate;
  }
  static constexpr Normal half() {
    Normal h = T::modulus;
    for (std::size_t i = 0; i < Normal::kWords; ++i) {
      h.words[i] = (h.words[i] >> 1) | (i + 1 < Normal::kWords ? h.words[i + 1] << 63 : 0);
    }
    return h;
  }

  Normal repr_{};  // the arithmetic form; the Montgomery form of zero is zero
};

}  // namespace math
