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

template <math::SafePrime P>
platform::Result<math::ModularNumber<P>, math::Overflow> modular_from_int(const LudraInt& x) {
  // A machine-word integer is taken without a temporary big integer for its magnitude.
  if (mpz_fits_slong_p(x->get_mpz_t()) != 0) {
    const long v = mpz_get_si(x->get_mpz_t());
    const std::uint64_t magnitude = v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    const math::ModularNumber<P> element{typename P::Normal(magnitude)};
    if (!element.is_positive()) return platform::fail(math::Overflow{});
    if (v < 0) return -element;
    return element;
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
