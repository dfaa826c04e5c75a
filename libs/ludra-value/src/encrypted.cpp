#include "ludra_value/encrypted.h"

namespace ludra_value {

template class LudraValue<Encrypted<math::U64SafePrime>>;
template class LudraValue<Encrypted<math::U128SafePrime>>;
template class LudraValue<Encrypted<math::U256SafePrime>>;
template class LudraValue<Encrypted<Encoded>>;

}  // namespace ludra_value
