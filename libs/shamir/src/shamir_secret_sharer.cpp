/*
 * Expands the instance macro, first argument empty, for the three safe primes.
 */
#include "shamir/shamir_secret_sharer.h"

namespace shamir {

TAVRIX_SHAMIR_SECRET_SHARER_INSTANCES(, math::U64SafePrime)
TAVRIX_SHAMIR_SECRET_SHARER_INSTANCES(, math::U128SafePrime)
TAVRIX_SHAMIR_SECRET_SHARER_INSTANCES(, math::U256SafePrime)

}  // namespace shamir
