#pragma once

#include <cstddef>
#include <cstdint>

#include <gmpxx.h>

#include "ludra_value/ludra_int.h"
#include "math/modular_number.h"
#include "math/modulus.h"
#include "math/overflow.h"
#include "platform/result.h"

namespace ludra_value {

// Clear integers as elements of the field of the safe prime P. Unsigned integers cover 0 to p - 1;
// signed integers -q to q (q = (p - 1) / 2) with a negative x entering as p - |x|, so that the
// signed view of the element gives x back.

template <math::SafePrime P>
platform::Result<math::ModularNumber<P>, math::Overflow> modular_from_uint(const LudraUint& x) {
  return math::ModularNumber<P>::try_from_biguint(*x);
}

namespace detail {
// floor(p / 2) = q: the largest value whose signed view is non-negative.
template <math::SafePrime P>
inline constexpr typename P::Normal field_half = [] {
  typename P::Normal h = P::modulus;
  for (std::size_t i = 0; i < P::Normal::kWords; ++i) {
    h.words[i] = (h.words[i] >> 1) | (i + 1 < P::Normal::kWords ? h.words[i + 1] << 63 : 0);
  }
  return h;
}();
// Every safe prime is above 2^63, so every magnitude below 2^63 is a value below p.
template <math::SafePrime P>
inline constexpr bool above_two_to_63 = P::modulus.bits() > 63;
}  // namespace detail

template <math::SafePrime P>
platform::Result<math::ModularNumber<P>, math::Overflow> modular_from_int(const LudraInt& x) {
  // A magnitude below 2^63 is taken from the integer's one limb, read in place (GMP's inline
  // accessors, no call), without a temporary big integer.
  static_assert(GMP_LIMB_BITS == 64 && detail::above_two_to_63<P>);
  const mpz_srcptr z = x->get_mpz_t();
  if (mpz_size(z) <= 1) {
    const std::uint64_t magnitude = mpz_getlimbn(z, 0);
    if ((magnitude >> 63) == 0) {
      // Below 2^63 < p the value is the magnitude itself: its signed view is checked before the
      // value enters the field.
      const typename P::Normal value(magnitude);
      if (value > detail::field_half<P>) return platform::fail(math::Overflow{});
      const math::ModularNumber<P> element{value};
      if (mpz_sgn(z) < 0) return -element;
      return element;
    }
  }
  const mpz_class magnitude = abs(*x);
  auto element = math::ModularNumber<P>::try_from_biguint(magnitude);
  if (!element) return element;
  // Above q the signed view would read the element as negative.
  if (!element->is_positive()) return platform::fail(math::Overflow{});
  if (sgn(*x) < 0) return -*element;
  return element;
}

template <math::SafePrime P>
math::ModularNumber<P> modular_from_bool(bool b) {
  return b ? math::ModularNumber<P>::one() : math::ModularNumber<P>::zero();
}

// Bytes per blob chunk: one less than the prime's width, so every chunk read as an integer stays
// below p.
template <math::SafePrime P>
inline constexpr std::size_t blob_chunk_size = (P::modulus.bits() + 7) / 8 - 1;

}  // namespace ludra_value
