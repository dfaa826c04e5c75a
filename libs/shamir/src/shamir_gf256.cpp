/*
 * Explicitly instantiates Shamir over the binary extension field.
 */
#include "shamir/shamir.h"

namespace shamir {

template class Shamir<math::BinaryExtField>;

}  // namespace shamir
