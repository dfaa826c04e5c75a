#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include <gmpxx.h>

#if defined(__x86_64__)
#if defined(__clang__)
#include <immintrin.h>  // clang declares the carry intrinsics only through this header
#else
#include <x86gprintrin.h>  // the carry intrinsics without the vector extensions
#endif
#endif

#include "math/overflow.h"
#include "platform/result.h"

namespace math {

__extension__ typedef unsigned __int128 u128;
__extension__ typedef __int128 i128;

// Fixed-width unsigned integer of W little-endian 64-bit words (word 0 least significant).
// Kept inline; no operation allocates except the conversions into vectors and big integers.
template <std::size_t W>
struct Uint {
  static_assert(W >= 1);
  static constexpr std::size_t kWords = W;
  static constexpr std::size_t kBits = 64 * W;
  static constexpr std::size_t kBytes = 8 * W;

  std::array<std::uint64_t, W> words{};

  constexpr Uint() = default;
  constexpr explicit Uint(std::uint64_t low) : words{} { words[0] = low; }
  constexpr explicit Uint(const std::array<std::uint64_t, W>& w) : words(w) {}

  static constexpr Uint max() {
    Uint r;
    for (auto& w : r.words) w = ~std::uint64_t{0};
    return r;
  }

  // Parses hexadecimal digits (an optional "0x" prefix); used for compile-time constants.
  static constexpr Uint from_hex(std::string_view hex) {
    if (hex.size() >= 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X')) hex.remove_prefix(2);
    Uint r;
    std::size_t nibble = 0;
    for (std::size_t i = hex.size(); i-- > 0;) {
      const char c = hex[i];
      std::uint64_t v = 0;
      if (c >= '0' && c <= '9') v = static_cast<std::uint64_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v = static_cast<std::uint64_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v = static_cast<std::uint64_t>(c - 'A' + 10);
      else if (c == '_') continue;
      else throw "invalid hexadecimal digit";
      if (nibble >= 16 * W) throw "hexadecimal constant too wide";
      r.words[nibble / 16] |= v << (4 * (nibble % 16));
      ++nibble;
    }
    return r;
  }

  [[nodiscard]] constexpr bool is_zero() const {
    std::uint64_t acc = 0;
    for (auto w : words) acc |= w;
    return acc == 0;
  }
  [[nodiscard]] constexpr bool is_odd() const { return (words[0] & 1) != 0; }
  [[nodiscard]] constexpr bool bit(std::size_t i) const { return ((words[i / 64] >> (i % 64)) & 1) != 0; }

  // The number of significant bits (0 for zero).
  [[nodiscard]] constexpr std::size_t bits() const {
    for (std::size_t i = W; i-- > 0;) {
      if (words[i] != 0) return 64 * i + (64 - static_cast<std::size_t>(__builtin_clzll(words[i])));
    }
    return 0;
  }

  friend constexpr bool operator==(const Uint&, const Uint&) = default;
  friend constexpr std::strong_ordering operator<=>(const Uint& a, const Uint& b) {
    for (std::size_t i = W; i-- > 0;) {
      if (a.words[i] != b.words[i]) return a.words[i] < b.words[i] ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return std::strong_ordering::equal;
  }

  // Full-width little-endian bytes (8, 16 or 32; high zero bytes kept).
  [[nodiscard]] std::vector<std::uint8_t> to_u8_vec() const {
    std::vector<std::uint8_t> out(kBytes);
    write_le(out);
    return out;
  }
  constexpr void write_le(std::span<std::uint8_t> out) const {
    for (std::size_t i = 0; i < kBytes; ++i) out[i] = static_cast<std::uint8_t>(words[i / 8] >> (8 * (i % 8)));
  }

  // Little-endian bytes into W words; more than 8*W bytes is an overflow, even when the excess is zero.
  static constexpr platform::Result<Uint, Overflow> try_from_u8_slice(std::span<const std::uint8_t> bytes) {
    Uint r;
    const std::size_t chunks = (bytes.size() + 7) / 8;
    for (std::size_t i = 0; i < chunks; ++i) {
      if (i >= W) return platform::fail(Overflow{});
      const std::size_t begin = 8 * i;
      const std::size_t end = begin + 8 < bytes.size() ? begin + 8 : bytes.size();
      std::uint64_t word = 0;
      for (std::size_t j = end; j-- > begin;) word = (word << 8) | bytes[j];
      r.words[i] = word;
    }
    return r;
  }

  [[nodiscard]] mpz_class to_biguint() const {
    mpz_class r;
    mpz_import(r.get_mpz_t(), W, -1, sizeof(std::uint64_t), 0, 0, words.data());
    return r;
  }

  // The least non-negative remainder by a non-zero modulus.
  [[nodiscard]] constexpr Uint rem_euclid(const Uint& modulus) const;
};

using U64 = Uint<1>;
using U128 = Uint<2>;
using U256 = Uint<4>;

// Word-level carry and borrow steps. At run time on x86-64 they go through the add-with-carry
// intrinsics, which g++ chains on the flags register instead of widening to 128 bits.
[[gnu::always_inline]] constexpr inline std::uint64_t add_with_carry(std::uint64_t a, std::uint64_t b,
                                                                     std::uint64_t carry, std::uint64_t& out) {
#if defined(__x86_64__)
  if !consteval {
    unsigned long long o;
    const unsigned char c = _addcarry_u64(static_cast<unsigned char>(carry), a, b, &o);
    out = o;
    return c;
  }
#endif
  const u128 s = static_cast<u128>(a) + b + carry;
  out = static_cast<std::uint64_t>(s);
  return static_cast<std::uint64_t>(s >> 64);
}
[[gnu::always_inline]] constexpr inline std::uint64_t sub_with_borrow(std::uint64_t a, std::uint64_t b,
                                                                      std::uint64_t borrow, std::uint64_t& out) {
#if defined(__x86_64__)
  if !consteval {
    unsigned long long o;
    const unsigned char c = _subborrow_u64(static_cast<unsigned char>(borrow), a, b, &o);
    out = o;
    return c;
  }
#endif
  const u128 d = static_cast<u128>(a) - b - borrow;
  out = static_cast<std::uint64_t>(d);
  return static_cast<std::uint64_t>(d >> 64) & 1;
}

// Constant-time choice: a when flag is 1, b when 0.
template <std::size_t W>
constexpr Uint<W> select(std::uint64_t flag, const Uint<W>& a, const Uint<W>& b) {
  const std::uint64_t mask = ~flag + 1;
  Uint<W> r;
#pragma GCC unroll 8
  for (std::size_t i = 0; i < W; ++i) r.words[i] = (a.words[i] & mask) | (b.words[i] & ~mask);
  return r;
}

// r = a + b; returns the carry out.
template <std::size_t W>
constexpr std::uint64_t add_carry(Uint<W>& r, const Uint<W>& a, const Uint<W>& b) {
  std::uint64_t carry = 0;
#pragma GCC unroll 8
  for (std::size_t i = 0; i < W; ++i) carry = add_with_carry(a.words[i], b.words[i], carry, r.words[i]);
  return carry;
}

// r = a - b; returns the borrow out (1 when a < b).
template <std::size_t W>
constexpr std::uint64_t sub_borrow(Uint<W>& r, const Uint<W>& a, const Uint<W>& b) {
  std::uint64_t borrow = 0;
#pragma GCC unroll 8
  for (std::size_t i = 0; i < W; ++i) borrow = sub_with_borrow(a.words[i], b.words[i], borrow, r.words[i]);
  return borrow;
}

// Shifts left by one bit; returns the bit shifted out.
template <std::size_t W>
constexpr std::uint64_t shl1(Uint<W>& a) {
  std::uint64_t out = 0;
  for (std::size_t i = 0; i < W; ++i) {
    const std::uint64_t next = a.words[i] >> 63;
    a.words[i] = (a.words[i] << 1) | out;
    out = next;
  }
  return out;
}

// (a + b) mod m for a, b < m. Branch-free: operands may be secret, and a data-dependent branch
// would also be mispredicted half the time.
template <std::size_t W>
constexpr Uint<W> add_mod(const Uint<W>& a, const Uint<W>& b, const Uint<W>& m) {
  Uint<W> sum;
  const std::uint64_t carry = add_carry(sum, a, b);
  Uint<W> reduced;
  const std::uint64_t borrow = sub_borrow(reduced, sum, m);
  // Keep the reduced value unless the subtraction went below zero without an incoming carry.
  return select(carry | (borrow ^ 1), reduced, sum);
}

// (a - b) mod m for a, b < m; adds back m masked by the borrow, without a branch.
template <std::size_t W>
constexpr Uint<W> sub_mod(const Uint<W>& a, const Uint<W>& b, const Uint<W>& m) {
  Uint<W> diff;
  const std::uint64_t mask = ~sub_borrow(diff, a, b) + 1;
  Uint<W> back;
#pragma GCC unroll 8
  for (std::size_t i = 0; i < W; ++i) back.words[i] = m.words[i] & mask;
  add_carry(diff, diff, back);
  return diff;
}

template <std::size_t W>
constexpr Uint<W> Uint<W>::rem_euclid(const Uint& modulus) const {
  if (*this < modulus) return *this;
  // Binary long division: only the remainder is kept.
  Uint rem;
  for (std::size_t i = kBits; i-- > 0;) {
    const std::uint64_t top = shl1(rem);
    rem.words[0] |= bit(i) ? 1 : 0;
    if (top != 0 || rem >= modulus) sub_borrow(rem, rem, modulus);
  }
  return rem;
}

}  // namespace math

template <std::size_t W>
struct std::hash<math::Uint<W>> {
  std::size_t operator()(const math::Uint<W>& v) const noexcept {
    std::size_t h = 0;
    for (auto w : v.words) h = h * 0x9e3779b97f4a7c15ULL + std::hash<std::uint64_t>{}(w);
    return h;
  }
};
