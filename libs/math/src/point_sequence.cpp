/*
 * Instantiates PointSequence for the same seven fields as Lagrange, so a sequence and its
 * precomputed coefficients can be used over each of them.
 */
#include "math/point_sequence.h"

namespace math {

template class PointSequence<PrimeField<U64SafePrime>>;
template class PointSequence<PrimeField<U128SafePrime>>;
template class PointSequence<PrimeField<U256SafePrime>>;
template class PointSequence<PrimeField<U64SophiePrime>>;
template class PointSequence<PrimeField<U128SophiePrime>>;
template class PointSequence<PrimeField<U256SophiePrime>>;
template class PointSequence<BinaryExtField>;

}  // namespace math
