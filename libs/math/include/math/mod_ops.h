#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "math/modulus.h"
#include "math/uint.h"
#include "math/unsupported_operation.h"
#include "platform/result.h"

namespace math {

namespace detail {

// -m^-1 mod 2^64 by Newton iteration (m odd).
constexpr std::uint64_t neg_inv64(std::uint64_t m0) {
  std::uint64_t inv = 1;
  for (int i = 0; i < 7; ++i) inv *= 2 - m0 * inv;
  return ~inv + 1;
}

// 2^k mod m by repeated modular doubling; only used at compile time.
template <std::size_t W>
constexpr Uint<W> pow2_mod(std::size_t k, const Uint<W>& m) {
  Uint<W> x = Uint<W>(1).rem_euclid(m);
  for (std::size_t i = 0; i < k; ++i) x = add_mod(x, x, m);
  return x;
}

using math::select;

// (c2, c1, c0) += x*y, with the carries chained through the flags.
[[gnu::always_inline]] constexpr inline void accumulate(std::uint64_t& c0, std::uint64_t& c1, std::uint64_t& c2,
                                                       std::uint64_t x, std::uint64_t y) {
  const u128 p = static_cast<u128>(x) * y;
  std::uint64_t carry = add_with_carry(c0, static_cast<std::uint64_t>(p), 0, c0);
  carry = add_with_carry(c1, static_cast<std::uint64_t>(p >> 64), carry, c1);
  add_with_carry(c2, 0, carry, c2);  // an add of the flag itself, not a materialised carry
}

// Shape of a modulus m = 2^k - c with c below 2^64 and k the full width (64W) or one bit less.
// Returns k - 64W + 1: 1 for 2^(64W) - c, 0 for 2^(64W-1) - c, -1 for any other modulus.
template <std::size_t W>
constexpr int sparse_shape(const Uint<W>& m) {
  if (W < 2) return -1;
  for (std::size_t i = 1; i + 1 < W; ++i)
    if (m.words[i] != ~std::uint64_t{0}) return -1;
  if (m.words[W - 1] == ~std::uint64_t{0}) return 1;
  if (m.words[W - 1] == ~std::uint64_t{0} >> 1) return 0;
  return -1;
}

// True when every word of m above the lowest is all ones (m = 2^(64W) - c, c < 2^64).
template <std::size_t W>
constexpr bool is_pseudo_mersenne(const Uint<W>& m) {
  return sparse_shape(m) == 1;
}

// Word k of a*b (k < 2W - 1): column k is added into the three accumulator words, whose lowest
// is the word; the accumulator then moves down a word for column k + 1.
template <std::size_t W>
[[gnu::always_inline]] constexpr inline std::uint64_t mul_column(std::size_t k, const Uint<W>& a, const Uint<W>& b,
                                                                 std::uint64_t& c0, std::uint64_t& c1,
                                                                 std::uint64_t& c2) {
#if defined(__OPTIMIZE__)
#pragma GCC unroll 8
#endif
  for (std::size_t i = (k < W ? 0 : k - W + 1); i <= (k < W ? k : W - 1); ++i) {
    accumulate(c0, c1, c2, a.words[i], b.words[k - i]);
  }
  const std::uint64_t word = c0;
  c0 = c1;
  c1 = c2;
  c2 = 0;
  return word;
}

// t = a*b in 2W words, accumulated by columns in three words that stay in registers.
template <std::size_t W>
[[gnu::always_inline]] constexpr inline void mul_wide(const Uint<W>& a, const Uint<W>& b, std::uint64_t (&t)[2 * W]) {
  std::uint64_t c0 = 0, c1 = 0, c2 = 0;
#pragma GCC unroll 16
  for (std::size_t k = 0; k < 2 * W - 1; ++k) t[k] = mul_column(k, a, b, c0, c1, c2);
  t[2 * W - 1] = c0;
}

// Reduction step k of mont_mul_sparse, once word k of t = a*b is final: q_k cancels word k less
// h + borrow, the high word of q_(k-1)*c and the borrow left by step k-1; h becomes the high word
// of q_k*c. When m has 64W - 1 bits, step W-1 first puts the low bit of t_0 on top of word W-1
// (see below).
template <std::size_t W, bool Full>
[[gnu::always_inline]] constexpr inline void sparse_reduce_step(std::size_t k, std::uint64_t (&t)[2 * W],
                                                               std::uint64_t (&q)[W], std::uint64_t& h,
                                                               std::uint64_t& borrow, std::uint64_t& top_carry,
                                                               std::uint64_t c, std::uint64_t n0) {
  if (!Full && k == W - 1) top_carry = add_with_carry(t[W - 1], t[0] << 63, 0, t[W - 1]);
  std::uint64_t s = t[k];
  if (k > 0) {
    // s = t_k - (h + borrow), with the borrow out taken by comparison rather than from the
    // flags, which the products in between overwrite.
    const std::uint64_t hb = h + borrow;  // h < c < 2^64: no overflow
    borrow = static_cast<std::uint64_t>(t[k] < hb);
    s = t[k] - hb;
  }
  q[k] = s * n0;
  h = static_cast<std::uint64_t>((static_cast<u128>(q[k]) * c) >> 64);
}

// Montgomery product for m = 2^k - c with c one word, W > 1, k = 64W (Full) or 64W - 1.
// Since q*m = q*2^k - q*c, a reduction step costs one product: its low word cancels word i
// exactly (n0 = c^-1 mod 2^64), its high word is taken off word i+1. The q words are added back
// in once, at the end, shifted down a bit when k = 64W - 1: then q_0*2^(64W-1) also puts the low
// bit of q_0, which is the low bit of t_0 since n0 is odd, on top of word W-1. No branch depends
// on the operands. Not forced inline: as a call of its own the result comes back in registers,
// and the callers' copies of it stay word-sized. At run time on x86-64, W = 4 with k = 64W - 1
// takes mont_mul_sparse_half_x86, which computes the same result.
template <std::size_t W, bool Full>
constexpr Uint<W> mont_mul_sparse(const Uint<W>& a, const Uint<W>& b, const Uint<W>& m, std::uint64_t n0) {
  // The reduction steps form one chain of dependent multiplies, the longest path of the product.
  // Step k needs only column k of a*b; from four words on it follows that column in the program:
  // the processor issues the oldest ready multiply first, and the chain would otherwise wait
  // behind the columns that only the final sum needs. With two or three words there are few such
  // columns, and g++ keeps the words of a*b in registers only when the steps come after them all.
  constexpr bool interleave = W >= 4;
  std::uint64_t t[2 * W];
  const std::uint64_t c = ~m.words[0] + 1;
  std::uint64_t top_carry = 0;
  std::uint64_t q[W];
  std::uint64_t h = 0, borrow = 0;
  if constexpr (interleave) {
    std::uint64_t c0 = 0, c1 = 0, c2 = 0;
#pragma GCC unroll 16
    for (std::size_t k = 0; k < 2 * W - 1; ++k) {
      t[k] = mul_column(k, a, b, c0, c1, c2);
      if (k < W) sparse_reduce_step<W, Full>(k, t, q, h, borrow, top_carry, c, n0);
    }
    t[2 * W - 1] = c0;
  } else {
    mul_wide(a, b, t);
#pragma GCC unroll 8
    for (std::size_t k = 0; k < W; ++k) sparse_reduce_step<W, Full>(k, t, q, h, borrow, top_carry, c, n0);
  }
  // (t + q*m) / 2^(64W) = upper half of t + (q or q/2) - h - borrow, below 2m.
  std::uint64_t qs[W];
  if constexpr (Full) {
#pragma GCC unroll 8
    for (std::size_t j = 0; j < W; ++j) qs[j] = q[j];
  } else {
#pragma GCC unroll 8
    for (std::size_t j = 0; j + 1 < W; ++j) qs[j] = (q[j] >> 1) | (q[j + 1] << 63);
    qs[W - 1] = q[W - 1] >> 1;
  }
  Uint<W> y;
  std::uint64_t carry = top_carry;
#pragma GCC unroll 8
  for (std::size_t j = 0; j < W; ++j) carry = add_with_carry(t[W + j], qs[j], carry, y.words[j]);
  Uint<W> r;
  std::uint64_t br = sub_with_borrow(y.words[0], h, borrow, r.words[0]);
#pragma GCC unroll 8
  for (std::size_t j = 1; j < W; ++j) br = sub_with_borrow(y.words[j], 0, br, r.words[j]);
  Uint<W> reduced;
  const std::uint64_t below = sub_borrow(reduced, r, m);
  if constexpr (Full) {
    return select((carry - br) | (below ^ 1), reduced, r);
  } else {
    return select(below ^ 1, reduced, r);  // below 2m < 2^(64W): the carry and the borrow cancel
  }
}

// The low W words of a*b.
template <std::size_t W>
[[gnu::always_inline]] constexpr inline Uint<W> mul_low(const Uint<W>& a, const Uint<W>& b) {
  Uint<W> r;
  std::uint64_t c0 = 0, c1 = 0, c2 = 0;
#pragma GCC unroll 8
  for (std::size_t k = 0; k < W; ++k) {
#pragma GCC unroll 8
    for (std::size_t i = 0; i <= k; ++i) {
      if (k + 1 < W) {
        accumulate(c0, c1, c2, a.words[i], b.words[k - i]);
      } else {
        c0 += a.words[i] * b.words[k - i];  // the top column: only its low word stays
      }
    }
    r.words[k] = c0;
    c0 = c1;
    c1 = c2;
    c2 = 0;
  }
  return r;
}

// -m^-1 mod 2^(64W) (m odd): Newton's iteration doubles the correct low bits from one word.
template <std::size_t W>
constexpr Uint<W> neg_inv_wide(const Uint<W>& m) {
  Uint<W> x(1);
  x.words[0] = ~neg_inv64(m.words[0]) + 1;  // m^-1 mod 2^64
  for (std::size_t bits = 64; bits < 64 * W; bits *= 2) {
    Uint<W> d;
    sub_borrow(d, Uint<W>(2), mul_low(m, x));
    x = mul_low(x, d);
  }
  Uint<W> r;
  sub_borrow(r, Uint<W>{}, x);
  return r;
}

// x*y in two words: the low one returned, the high one in hi. At run time on x86-64 a single
// mulq: g++ 12 otherwise moves the 128-bit product through the stack when both halves are
// used apart from each other.
[[gnu::always_inline]] constexpr inline std::uint64_t mul_words(std::uint64_t x, std::uint64_t y, std::uint64_t& hi) {
#if defined(__x86_64__)
  if !consteval {
    std::uint64_t lo;
    asm("mulq %[y]" : "=a"(lo), "=d"(hi) : "%a"(x), [y] "rm"(y) : "cc");
    return lo;
  }
#endif
  const u128 p = static_cast<u128>(x) * y;
  hi = static_cast<std::uint64_t>(p >> 64);
  return static_cast<std::uint64_t>(p);
}

#if defined(__x86_64__)
// x*y with y read from memory: the constants of a product are loads, which issue beside the
// arithmetic, rather than moves of immediates into registers, which take its slots.
[[gnu::always_inline]] inline std::uint64_t mul_mem(std::uint64_t x, const std::uint64_t& y, std::uint64_t& hi) {
  std::uint64_t lo;
  asm("mulq %[y]" : "=a"(lo), "=d"(hi) : "a"(x), [y] "m"(y) : "cc");
  return lo;
}
[[gnu::always_inline]] inline std::uint64_t mul_low_mem(std::uint64_t x, const std::uint64_t& y) {
  asm("imulq %[y], %[x]" : [x] "+r"(x) : [y] "m"(y) : "cc");
  return x;
}

// mont_mul_whole at run time for m = 2^127 - c (c one word), the same y = (upper half of t) +
// (Q >> 1) + e - K, with the quotient taken from the low half of t = a*b itself: Q = t0*np0 +
// ((t0*np1 + t1*np0) << 64) mod R. Along a chain of products through a that is a few cycles
// longer than Q = a*(b*np), but it spends one full product and two short ones less per call, and
// the processor (one multiplier, shared with the carry steps) runs out of issue slots before it
// runs out of independent work: fewer multiplies shorten the chain more than the earlier Q does.
// The sums of t, by columns, stay in three words w1..w3 (hij:lij the words of ai*bj):
// - h01 + h10 + 1 < 2^64, as a1 and b1 are below 2^63: that step carries nothing into w3.
// - w1 ends as word 1 of t0 + (Q & 1)*2^127 = Q*c mod R, that is (h0 + l1) mod 2^64 with h0:l00 =
//   q0*c and k:l1 = q1*c. So K = k + (carry of h0 + l1) = k + (w1 < l1): h0 itself is never formed.
// - y = s - K with s = w2:w3 is below 2m, z = y - m lies in [-m, m): both are exact modulo 2^128,
//   and the sign of z picks one without a branch. Forming s - m before K and both differences from
//   K beside each other is a cycle shorter on paper but measures slower: the carry steps crowd
//   the few ports that take them just when K arrives.
// a1*b1 is written after the product for q0: with one multiplier, the oldest ready multiply goes
// first, and q0 waits for t0 only. The carries are chained in assembly, where g++ would otherwise
// save and restore the flags between the steps.
[[gnu::always_inline]] inline Uint<2> mont_mul_whole_half_x86(const Uint<2>& a, const Uint<2>& b, const Uint<2>& m,
                                                             const Uint<2>& np) {
  using W64 = std::uint64_t;
  const W64 a0 = a.words[0], a1 = a.words[1], b0 = b.words[0], b1 = b.words[1];
  W64 h00, h01, h10, h11, hq, k;
  const W64 l00 = mul_words(a0, b0, h00);
  const W64 l01 = mul_words(a0, b1, h01);
  const W64 l10 = mul_words(a1, b0, h10);
  const W64 q0 = mul_mem(l00, np.words[0], hq);
  W64 q1_part = hq + mul_low_mem(l00, np.words[1]);
  asm("" : "+r"(q1_part));  // summed before t1*np0 arrives, not after
  const W64 l11 = mul_words(a1, b1, h11);
  W64 w1 = h00, w2 = h01, w3 = h11;
  asm("add %[l01], %[w1]\n\t"
      "adc %[h10], %[w2]\n\t"
      "add %[l10], %[w1]\n\t"
      "adc %[l11], %[w2]\n\t"
      "adc $0, %[w3]"
      : [w1] "+&r"(w1), [w2] "+&r"(w2), [w3] "+&r"(w3)
      : [l01] "r"(l01), [h10] "r"(h10), [l10] "r"(l10), [l11] "r"(l11)
      : "cc");
  const W64 q1 = q1_part + mul_low_mem(w1, np.words[0]);  // w1 is t1 here
  const W64 l1 = mul_words(q1, ~m.words[0] + 1, k);
  const W64 q_low = q0 << 63, q_mid = (q0 >> 1) | (q1 << 63), q_high = q1 >> 1;
  asm("add %[q_low], %[w1]\n\t"
      "adc %[q_mid], %[w2]\n\t"
      "adc %[q_high], %[w3]"
      : [w1] "+&r"(w1), [w2] "+&r"(w2), [w3] "+&r"(w3)
      : [q_low] "r"(q_low), [q_mid] "r"(q_mid), [q_high] "r"(q_high)
      : "cc");
  asm("cmp %[l1], %[w1]\n\t"
      "sbb %[k], %[w2]\n\t"
      "sbb $0, %[w3]"
      : [w2] "+&r"(w2), [w3] "+&r"(w3)
      : [w1] "r"(w1), [l1] "r"(l1), [k] "r"(k)
      : "cc");
  W64 z0 = w2, z1 = w3;
  asm("sub %[m0], %[z0]\n\t"
      "sbb %[m1], %[z1]\n\t"
      "cmovs %[y0], %[z0]\n\t"
      "cmovs %[y1], %[z1]"
      : [z0] "+&r"(z0), [z1] "+&r"(z1)
      : [y0] "r"(w2), [y1] "r"(w3), [m0] "m"(m.words[0]), [m1] "m"(m.words[1])
      : "cc");
  return Uint<2>(std::array<W64, 2>{z0, z1});
}

// Word k of a*b as mul_column computes it, each product in one step of its own: g++ 12 otherwise
// moves halves of the 128-bit products and saved carry flags through the stack.
[[gnu::always_inline]] inline std::uint64_t mul_column_x86(std::size_t k, const Uint<4>& a, const Uint<4>& b,
                                                           std::uint64_t& c0, std::uint64_t& c1, std::uint64_t& c2) {
#pragma GCC unroll 4
  for (std::size_t i = (k < 4 ? 0 : k - 3); i <= (k < 4 ? k : 3); ++i) {
    std::uint64_t lo, hi;
    asm("movq %[x], %[lo]\n\t"
        "mulq %[y]\n\t"
        "add %[lo], %[c0]\n\t"
        "adc %[hi], %[c1]\n\t"
        "adc $0, %[c2]"
        : [c0] "+&r"(c0), [c1] "+&r"(c1), [c2] "+&r"(c2), [lo] "=&a"(lo), [hi] "=&d"(hi)
        : [x] "m"(a.words[i]), [y] "m"(b.words[k - i])
        : "cc");
  }
  const std::uint64_t word = c0;
  c0 = c1;
  c1 = c2;
  c2 = 0;
  return word;
}

// mont_mul_sparse at run time for W = 4 and m = 2^255 - c (c one word), reducing by 2^128 twice
// instead of by 2^64 four times: the chain of dependent steps, not the multiplier, bounds the
// word-wise form, and each of its steps costs a multiply for q_k, one for q_k*c and the borrow.
// With np = -m^-1 mod 2^128 (np[0], np[1]) and c = np[2]:
// - t = a*b, with the low bit of t_0 put on top of word 3 in the column sums (t_0 and the low bit
//   of the quotient agree, np being odd), as in mont_mul_sparse. The carry goes on up the columns.
// - Q_lo = (t mod 2^128)*np mod 2^128. Q_lo*c agrees with t modulo 2^128, so its words 0 and 1 are
//   t_0 and t_1 and only q1*c = k1:l1 is formed: the word of Q_lo*c above 2^128 is K1 = k1 +
//   (t1 < l1). v = t_2..t_7 - K1 is (t + Q_lo*m) / 2^128 without Q_lo*2^127, whose low bit is the
//   one put on word 3 and whose upper bits are added at the end.
// - Q_hi = (v mod 2^128)*np mod 2^128 and K2 = k3 + (v1 < l3) from q3*c = k3:l3 in the same way.
// - Q = Q_lo + Q_hi*2^128 is the quotient of the word-wise form, and y = t_4..t_7 - b1 + (Q >> 1)
//   - K2, b1 the borrow out of v1, is below 2m. s = t_4..t_7 + (Q >> 1) is formed, and s - m, with
//   the words of q3 added last; K = K2 + b1 is then taken off both, and the sign of s - m - K
//   picks the result without a branch.
// Columns 4 to 6 of a*b are written after the multiplies of the chain: the oldest ready multiply
// issues first. Forced inline, unlike mont_mul_sparse: as a call of its own it measures about a
// third slower, the caller then reading the result back in halves from the four word stores that
// wrote it, which store forwarding does not serve.
[[gnu::always_inline]] inline Uint<4> mont_mul_sparse_half_x86(const Uint<4>& a, const Uint<4>& b, const Uint<4>& m,
                                                     const std::array<std::uint64_t, 3>& np) {
  using W64 = std::uint64_t;
  W64 c0 = 0, c1 = 0, c2 = 0;
  const W64 t0 = mul_column_x86(0, a, b, c0, c1, c2);
  const W64 t1 = mul_column_x86(1, a, b, c0, c1, c2);
  W64 hq;
  const W64 q0 = mul_mem(t0, np[0], hq);
  W64 q1 = hq + mul_low_mem(t0, np[1]);
  asm("" : "+r"(q1));  // summed before t1*np0 arrives, not after
  q1 += mul_low_mem(t1, np[0]);
  const W64 t2 = mul_column_x86(2, a, b, c0, c1, c2);
  asm("add %[x], %[c0]\n\tadc $0, %[c1]" : [c0] "+r"(c0), [c1] "+r"(c1) : [x] "r"(t0 << 63) : "cc");
  const W64 t3 = mul_column_x86(3, a, b, c0, c1, c2);
  W64 k1;
  const W64 l1 = mul_mem(q1, np[2], k1);
  W64 v0 = t2, v1 = t3, b1 = 0;
  asm("cmp %[l1], %[t1]\n\t"
      "adc $0, %[k1]\n\t"
      "sub %[k1], %[v0]\n\t"
      "sbb $0, %[v1]\n\t"
      "adc $0, %[b1]"
      : [k1] "+&r"(k1), [v0] "+&r"(v0), [v1] "+&r"(v1), [b1] "+&r"(b1)
      : [l1] "r"(l1), [t1] "r"(t1)
      : "cc");
  const W64 q2 = mul_mem(v0, np[0], hq);
  W64 q3 = hq + mul_low_mem(v0, np[1]);
  asm("" : "+r"(q3));
  q3 += mul_low_mem(v1, np[0]);
  W64 k = 0;
  const W64 l3 = mul_mem(q3, np[2], k);
  asm("cmp %[l3], %[v1]\n\t"
      "adc %[b1], %[k]"
      : [k] "+&r"(k)
      : [l3] "r"(l3), [v1] "r"(v1), [b1] "r"(b1)
      : "cc");
  W64 s0 = mul_column_x86(4, a, b, c0, c1, c2);
  W64 s1 = mul_column_x86(5, a, b, c0, c1, c2);
  W64 s2 = mul_column_x86(6, a, b, c0, c1, c2);
  W64 s3 = c0;
  const W64 qs0 = (q0 >> 1) | (q1 << 63), qs1 = (q1 >> 1) | (q2 << 63), qs2 = q2 >> 1;
  asm("add %[qs0], %[s0]\n\t"
      "adc %[qs1], %[s1]\n\t"
      "adc %[qs2], %[s2]\n\t"
      "adc $0, %[s3]"
      : [s0] "+&r"(s0), [s1] "+&r"(s1), [s2] "+&r"(s2), [s3] "+&r"(s3)
      : [qs0] "r"(qs0), [qs1] "r"(qs1), [qs2] "r"(qs2)
      : "cc");
  W64 z0 = s0, z1 = s1, z2 = s2, z3 = s3;
  asm("sub %[m0], %[z0]\n\t"
      "sbb %[m1], %[z1]\n\t"
      "sbb %[m2], %[z2]\n\t"
      "sbb %[m3], %[z3]"
      : [z0] "+&r"(z0), [z1] "+&r"(z1), [z2] "+&r"(z2), [z3] "+&r"(z3)
      : [m0] "m"(m.words[0]), [m1] "m"(m.words[1]), [m2] "m"(m.words[2]), [m3] "m"(m.words[3])
      : "cc");
  const W64 u2 = q3 << 63, u3 = q3 >> 1;
  asm("add %[u2], %[s2]\n\t"
      "adc %[u3], %[s3]\n\t"
      "add %[u2], %[z2]\n\t"
      "adc %[u3], %[z3]"
      : [s2] "+&r"(s2), [s3] "+&r"(s3), [z2] "+&r"(z2), [z3] "+&r"(z3)
      : [u2] "r"(u2), [u3] "r"(u3)
      : "cc");
  asm("sub %[k], %[s0]\n\t"
      "sbb $0, %[s1]\n\t"
      "sbb $0, %[s2]\n\t"
      "sbb $0, %[s3]\n\t"
      "sub %[k], %[z0]\n\t"
      "sbb $0, %[z1]\n\t"
      "sbb $0, %[z2]\n\t"
      "sbb $0, %[z3]\n\t"
      "cmovs %[s0], %[z0]\n\t"
      "cmovs %[s1], %[z1]\n\t"
      "cmovs %[s2], %[z2]\n\t"
      "cmovs %[s3], %[z3]"
      : [s0] "+&r"(s0), [s1] "+&r"(s1), [s2] "+&r"(s2), [s3] "+&r"(s3), [z0] "+&r"(z0), [z1] "+&r"(z1),
        [z2] "+&r"(z2), [z3] "+&r"(z3)
      : [k] "r"(k)
      : "cc");
  return Uint<4>(std::array<W64, 4>{z0, z1, z2, z3});
}
#endif

// Montgomery product at two words (W = 2) for m = 2^k - c with c one word, k = 64W (Full) or
// 64W - 1, reducing by all of R at once: Q = (t mod R) * np mod R (np = -m^-1 mod R) makes
// t + Q*m a multiple of R. Let Q*c = K*R + L (L below R).
// - k = 64W: Q*m = Q*R - Q*c, and L is the low half of t, so (t + Q*m) / R = (upper half of t) + Q - K.
// - k = 64W - 1: Q*m = (Q >> 1)*R + (Q & 1)*2^(64W-1) - Q*c, and L is the low half of t plus
//   (Q & 1)*2^(64W-1) less e*R, e the carry out of that sum: (t + Q*m) / R = (upper half of t) +
//   (Q >> 1) + e - K.
// Q is taken as a * (b*np mod R) mod R, the same number: b*np runs beside a*b, so along a chain of
// products through a, Q waits for one short product after a instead of two, and the words of Q*c
// start before those of a*b are summed. A square costs the same as the product of the low half of
// t with np. No branch depends on the operands. Sums go through the carry steps on single words,
// each carry taken by the next step: g++ keeps 128-bit sums of mixed halves on the stack. At run
// time on x86-64, k = 64W - 1 takes mont_mul_whole_half_x86, which computes the same y.
template <bool Full>
[[gnu::always_inline]] constexpr inline Uint<2> mont_mul_whole(const Uint<2>& a, const Uint<2>& b, const Uint<2>& m,
                                                                const Uint<2>& np) {
#if defined(__x86_64__)
  if !consteval {
    if constexpr (!Full) return mont_mul_whole_half_x86(a, b, m, np);
  }
#endif
  using W64 = std::uint64_t;
  const W64 a0 = a.words[0], a1 = a.words[1], b0 = b.words[0], b1 = b.words[1];
  W64 h, ignored;
  // b*np mod R, then Q = a*(b*np) mod R.
  const W64 bn0 = mul_words(b0, np.words[0], h);
  const W64 bn1 = h + b0 * np.words[1] + b1 * np.words[0];
  const W64 q0 = mul_words(a0, bn0, h);
  const W64 q1 = h + a1 * bn0 + a0 * bn1;
  // K = the top word of Q*c.
  const W64 c = ~m.words[0] + 1;
  W64 h0, k;
  mul_words(q0, c, h0);
  const W64 l1 = mul_words(q1, c, k);
  add_with_carry(k, 0, add_with_carry(l1, h0, 0, ignored), k);
  // t = a*b in four words, the middle columns in two carry chains; its low word is not needed.
  W64 h00, h01, h10, h11;
  mul_words(a0, b0, h00);
  const W64 l01 = mul_words(a0, b1, h01);
  const W64 l10 = mul_words(a1, b0, h10);
  const W64 l11 = mul_words(a1, b1, h11);
  W64 t1, t2, t3;
  W64 cy = add_with_carry(h00, l01, 0, t1);
  cy = add_with_carry(l11, h01, cy, t2);
  add_with_carry(h11, 0, cy, t3);
  cy = add_with_carry(t1, l10, 0, t1);
  cy = add_with_carry(t2, h10, cy, t2);
  add_with_carry(t3, 0, cy, t3);  // t is below R^2: no carry out
  // s = th + Q (with its carry out) or th + Q/2 + e, the quotient before K is taken off.
  W64 s0, s1, s_top;
  if constexpr (Full) {
    cy = add_with_carry(t2, q0, 0, s0);
    s_top = add_with_carry(t3, q1, cy, s1);
  } else {
    cy = add_with_carry(t1, q0 << 63, 0, ignored);  // e
    cy = add_with_carry(t2, (q0 >> 1) | (q1 << 63), cy, s0);
    add_with_carry(t3, q1 >> 1, cy, s1);  // below 2m + K < R
    s_top = 0;
  }
  // The result y = s - K is below 2m: it is y - m unless that is negative.
#if defined(__x86_64__)
  if !consteval {
    // z = s - m (three words) is ready before K; then y and z - K are subtractions side by side,
    // and the sign of the top word of z - K picks the result without a branch.
    W64 y0 = s0, y1 = s1, z0, z1;
    cy = sub_with_borrow(s0, m.words[0], 0, z0);
    cy = sub_with_borrow(s1, m.words[1], cy, z1);
    W64 zt;
    sub_with_borrow(s_top, 0, cy, zt);
    asm("sub %[k], %[y0]\n\t"
        "sbb $0, %[y1]\n\t"
        "sub %[k], %[z0]\n\t"
        "sbb $0, %[z1]\n\t"
        "sbb $0, %[zt]\n\t"
        "cmovs %[y0], %[z0]\n\t"
        "cmovs %[y1], %[z1]"
        : [y0] "+&r"(y0), [y1] "+&r"(y1), [z0] "+&r"(z0), [z1] "+&r"(z1), [zt] "+&r"(zt)
        : [k] "r"(k)
        : "cc");
    return Uint<2>(std::array<W64, 2>{z0, z1});
  }
#endif
  Uint<2> y;
  cy = sub_with_borrow(s0, k, 0, y.words[0]);
  cy = sub_with_borrow(s1, 0, cy, y.words[1]);
  const W64 y_top = s_top - cy;
  Uint<2> z;
  const W64 below = sub_borrow(z, y, m);
  return select(static_cast<W64>(y_top == 0) & below, y, z);
}

// Montgomery product a*b*R^-1 mod m (R = 2^(64W)).
template <std::size_t W>
constexpr Uint<W> mont_mul(const Uint<W>& a, const Uint<W>& b, const Uint<W>& m, std::uint64_t n0) {
  if constexpr (W == 1) {
    const std::uint64_t m0 = m.words[0];
    const u128 t = static_cast<u128>(a.words[0]) * b.words[0];
    const std::uint64_t lo = static_cast<std::uint64_t>(t);
    // q = lo*n0 mod 2^64, taken as a*(b*n0): b*n0 runs beside a*b, so a chain of products through
    // a waits for one multiply before q, not two; a square costs the same as before.
    std::uint64_t bn0 = b.words[0] * n0;
#if defined(__x86_64__)
    if !consteval {
      asm("" : "+r"(bn0));  // keeps g++ from folding the product back into lo*n0
    }
#endif
    const std::uint64_t q = a.words[0] * bn0;
    const std::uint64_t v = static_cast<std::uint64_t>((static_cast<u128>(q) * m0) >> 64);
    // lo + low(q*m) is 0 mod 2^64, so it carries exactly when lo is non-zero: the carry and u are
    // known before the last product, which leaves only v on the critical path.
    // u <= (m-1)^2 / 2^64 + 1 < m, and v < m.
    const std::uint64_t u = static_cast<std::uint64_t>(t >> 64) + static_cast<std::uint64_t>(lo != 0);
    // The result u + v is below 2m. v + (u - m) carries exactly when u + v >= m, and then is
    // u + v - m; otherwise u + v is below m and taken as it is. u - m is ready before v, so one
    // add and a conditional move follow the last product, with no data-dependent branch.
    const std::uint64_t below = u - m0;
    std::uint64_t r = v;
    const std::uint64_t sum = u + v;
#if defined(__x86_64__)
    if !consteval {
      asm("add %[below], %[r]\n\tcmovnc %[sum], %[r]" : [r] "+&r"(r) : [below] "r"(below), [sum] "r"(sum) : "cc");
      return Uint<1>(r);
    }
#endif
    const std::uint64_t carry = add_with_carry(r, below, 0, r);
    return Uint<1>(select(carry, Uint<1>(r), Uint<1>(sum)));
  } else {
    // Product scanning: column k of a*b and of q*m is summed into three words that stay in
    // registers, and q_k is chosen once column k is complete, so that column cancels. The product
    // and the reduction never leave the accumulator, unlike row-wise schemes whose two-word
    // partial sums spill. A column holds at most 2W products of two words, so three words hold it.
    std::uint64_t q[W];
    Uint<W> r;
    std::uint64_t c0 = 0, c1 = 0, c2 = 0;
#pragma GCC unroll 16
    for (std::size_t k = 0; k < 2 * W - 1; ++k) {
      const std::size_t first = k < W ? 0 : k - W + 1;
      // Unoptimised, GCC cannot keep the hint on a loop with this two-part bound and warns.
#if defined(__OPTIMIZE__)
#pragma GCC unroll 8
#endif
      for (std::size_t i = first; i < W && i <= k; ++i) {
        accumulate(c0, c1, c2, a.words[i], b.words[k - i]);
        if (i < k) accumulate(c0, c1, c2, q[i], m.words[k - i]);
      }
      if (k < W) {
        q[k] = c0 * n0;
        accumulate(c0, c1, c2, q[k], m.words[0]);  // leaves c0 zero
      } else {
        r.words[k - W] = c0;
      }
      c0 = c1;
      c1 = c2;
      c2 = 0;
    }
    r.words[W - 1] = c0;
    // The result c1*2^(64W) + r is below 2m: subtract m once unless that goes below zero.
    Uint<W> reduced;
    const std::uint64_t borrow = sub_borrow(reduced, r, m);
    return select(c1 | (borrow ^ 1), reduced, r);
  }
}

}  // namespace detail

// Low-level operations of a modulus on its arithmetic form. Operands are reduced; results are
// reduced. Primes use Montgomery residues with constants fixed at compile time.
template <Modulus T>
struct ModOps;

template <PrimeModulus T>
struct ModOps<T> {
  using Normal = typename T::Normal;
  static constexpr std::size_t W = Normal::kWords;
  static constexpr Normal m = T::modulus;
  static constexpr std::uint64_t n0 = detail::neg_inv64(m.words[0]);
  static constexpr Normal r1 = detail::pow2_mod(64 * W, m);       // R mod m: the form of 1
  static constexpr Normal r2 = detail::pow2_mod(2 * 64 * W, m);   // R^2 mod m
  // -m^-1 mod R, for the two-word moduli 2^128 - c and 2^127 - c, reduced by all of R at once.
  // The four-word ones keep the word-wise reduction: there the longer product for Q costs more
  // than the chain of steps it saves. For 2^255 - c at run time on x86-64 it goes by halves of R
  // instead (mont_mul_sparse_half_x86).
  static constexpr bool kWholeReduction = W == 2 && detail::sparse_shape(m) >= 0;
  static constexpr Normal np = kWholeReduction ? detail::neg_inv_wide(m) : Normal{};
  // -m^-1 mod 2^128 and c, for the four-word modulus 2^255 - c reduced by 2^128 at a time.
  static constexpr bool kHalfReduction = W == 4 && detail::sparse_shape(m) == 0;
  static constexpr std::array<std::uint64_t, 3> half_np = [] {
    if constexpr (kHalfReduction) {
      const Uint<2> np2 = detail::neg_inv_wide(Uint<2>(std::array<std::uint64_t, 2>{m.words[0], m.words[1]}));
      return std::array<std::uint64_t, 3>{np2.words[0], np2.words[1], ~m.words[0] + 1};
    } else {
      return std::array<std::uint64_t, 3>{};
    }
  }();
  static constexpr Normal m_minus_2 = [] {
    Normal r;
    sub_borrow(r, m, Normal(2));
    return r;
  }();

  static constexpr Normal to_arithmetic(const Normal& x) { return mont(x, r2); }
  static constexpr Normal to_normal(const Normal& x) { return mont(x, Normal(1)); }
  static constexpr Normal one() { return r1; }

  static constexpr Normal add_mod(const Normal& a, const Normal& b) { return math::add_mod(a, b, m); }
  static constexpr Normal sub_mod(const Normal& a, const Normal& b) { return math::sub_mod(a, b, m); }
  static constexpr Normal neg_mod(const Normal& a) { return math::sub_mod(Normal{}, a, m); }
  static constexpr Normal mul_mod(const Normal& a, const Normal& b) { return mont(a, b); }

  // a^e with the exponent as a plain integer: fixed 4-bit windows, table read without
  // value-dependent indexing, so the time depends on neither a nor e.
  static constexpr Normal exp_mod(const Normal& a, const Normal& e) {
    Normal table[16];
    table[0] = r1;
    for (int i = 1; i < 16; ++i) table[i] = mul_mod(table[i - 1], a);
    Normal acc = r1;
    for (std::size_t nib = 16 * W; nib-- > 0;) {
      for (int k = 0; k < 4; ++k) acc = mul_mod(acc, acc);
      const std::uint64_t digit = (e.words[nib / 16] >> (4 * (nib % 16))) & 0xf;
      Normal pick = table[0];
      for (std::uint64_t i = 1; i < 16; ++i) pick = detail::select(static_cast<std::uint64_t>(i == digit), table[i], pick);
      acc = mul_mod(acc, pick);
    }
    return acc;
  }

  // Fermat inverse a^(m-2); the inverse of zero comes out as zero (defined, never undefined).
  static constexpr Normal inv_mod(const Normal& a) { return exp_mod(a, m_minus_2); }

 private:
  [[gnu::always_inline]] static constexpr Normal mont(const Normal& a, const Normal& b) {
    if constexpr (kWholeReduction) {
      return detail::mont_mul_whole<detail::sparse_shape(m) == 1>(a, b, m, np);
    } else if constexpr (detail::sparse_shape(m) >= 0) {
#if defined(__x86_64__)
      if constexpr (kHalfReduction) {
        if !consteval {
          return detail::mont_mul_sparse_half_x86(a, b, m, half_np);
        }
      }
#endif
      return detail::mont_mul_sparse<W, detail::sparse_shape(m) == 1>(a, b, m, n0);
    } else {
      return detail::mont_mul(a, b, m, n0);
    }
  }
};

template <EvenModulus T>
struct ModOps<T> {
  using Normal = typename T::Normal;
  static constexpr Normal m = T::modulus;

  static constexpr Normal to_arithmetic(const Normal& x) { return x; }
  static constexpr Normal to_normal(const Normal& x) { return x; }
  static constexpr Normal one() { return Normal(1); }

  static constexpr Normal add_mod(const Normal& a, const Normal& b) { return math::add_mod(a, b, m); }
  static constexpr Normal sub_mod(const Normal& a, const Normal& b) { return math::sub_mod(a, b, m); }
  static constexpr Normal neg_mod(const Normal& a) { return math::sub_mod(Normal{}, a, m); }

  static platform::Result<Normal, UnsupportedOperation> mul_mod(const Normal&, const Normal&) {
    return platform::fail(UnsupportedOperation::Multiplication);
  }
  static platform::Result<Normal, UnsupportedOperation> exp_mod(const Normal&, const Normal&) {
    return platform::fail(UnsupportedOperation::Exponentiation);
  }
  static platform::Result<Normal, UnsupportedOperation> inv_mod(const Normal&) {
    return platform::fail(UnsupportedOperation::Inversion);
  }
};

}  // namespace math
