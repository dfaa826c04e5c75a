/*
 * Explicitly instantiates Shamir for the U256 safe and Sophie prime fields.
 */
#include "shamir/shamir.h"

namespace shamir {

template class Shamir<math::PrimeField<math::U256SafePrime>>;
template class Shamir<math::PrimeField<math::U256SophiePrime>>;

}  // namespace shamir
