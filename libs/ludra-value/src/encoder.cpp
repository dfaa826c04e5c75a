/*
 * Instantiates the three encoding templates for each of the three safe primes, so their code is
 * emitted in this unit; a further prime needs a line in each group.
 */
#include "ludra_value/encoder.h"

#include "ludra_value/encodable_with_p.h"

namespace ludra_value {

template class EncodeVariableState<math::U64SafePrime>;
template class EncodeVariableState<math::U128SafePrime>;
template class EncodeVariableState<math::U256SafePrime>;
template struct Encoder<math::U64SafePrime>;
template struct Encoder<math::U128SafePrime>;
template struct Encoder<math::U256SafePrime>;
template struct EncodableWithP<math::U64SafePrime>;
template struct EncodableWithP<math::U128SafePrime>;
template struct EncodableWithP<math::U256SafePrime>;

}  // namespace ludra_value
