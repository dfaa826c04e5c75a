/*
 * Instantiates the decoder for each of the three safe primes.
 */
#include "ludra_value/decoder.h"

namespace ludra_value {

template struct Decoder<math::U64SafePrime>;
template struct Decoder<math::U128SafePrime>;
template struct Decoder<math::U256SafePrime>;

}  // namespace ludra_value
