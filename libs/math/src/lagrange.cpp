/*
 * Compiles the whole Lagrange template for six prime fields and the byte field, including members
 * no caller uses yet.
 */
#include "math/lagrange.h"

namespace math {

template class Lagrange<PrimeField<U64SafePrime>>;
template class Lagrange<PrimeField<U128SafePrime>>;
template class Lagrange<PrimeField<U256SafePrime>>;
template class Lagrange<PrimeField<U64SophiePrime>>;
template class Lagrange<PrimeField<U128SophiePrime>>;
template class Lagrange<PrimeField<U256SophiePrime>>;
template class Lagrange<BinaryExtField>;

}  // namespace math
