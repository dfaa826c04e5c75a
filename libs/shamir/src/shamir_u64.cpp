/*
 * Explicitly instantiates Shamir for the U64 safe and Sophie prime fields.
 */
#include "shamir/shamir.h"

namespace shamir {

template class Shamir<math::PrimeField<math::U64SafePrime>>;
template class Shamir<math::PrimeField<math::U64SophiePrime>>;

}  // namespace shamir
