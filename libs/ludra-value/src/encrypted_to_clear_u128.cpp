// One prime per unit: the three instantiations compile in parallel.
#include "ludra_value/encrypted_to_clear.h"

namespace ludra_value {

LUDRA_VALUE_ENCRYPTED_TO_CLEAR_INSTANCES(, math::U128SafePrime)

}  // namespace ludra_value
