/*
 * Explicitly instantiates Shamir for the U128 safe and Sophie prime fields.
 */
#include "shamir/shamir.h"

namespace shamir {

template class Shamir<math::PrimeField<math::U128SafePrime>>;
template class Shamir<math::PrimeField<math::U128SophiePrime>>;

}  // namespace shamir
