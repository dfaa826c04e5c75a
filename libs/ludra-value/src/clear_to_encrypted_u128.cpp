// One prime per unit: the three instantiations compile in parallel.
#include "ludra_value/clear_to_encrypted.h"

namespace ludra_value {

LUDRA_VALUE_CLEAR_TO_ENCRYPTED_INSTANCES(, math::U128SafePrime)

}  // namespace ludra_value
