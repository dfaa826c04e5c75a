/*
 * Instantiates PrimeField for the safe and Sophie primes at three widths; semiprimes are left out.
 */
#include "math/prime_field.h"

namespace math {

template struct PrimeField<U64SafePrime>;
template struct PrimeField<U128SafePrime>;
template struct PrimeField<U256SafePrime>;
template struct PrimeField<U64SophiePrime>;
template struct PrimeField<U128SophiePrime>;
template struct PrimeField<U256SophiePrime>;

}  // namespace math
