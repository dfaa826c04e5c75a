/*
 * Instantiates PartyMapper explicitly for the fields used here: the safe and Sophie prime fields
 * in three sizes, and the binary extension field.
 */
#include "shamir/party_mapper.h"

namespace shamir {

template class PartyMapper<math::PrimeField<math::U64SafePrime>>;
template class PartyMapper<math::PrimeField<math::U128SafePrime>>;
template class PartyMapper<math::PrimeField<math::U256SafePrime>>;
template class PartyMapper<math::PrimeField<math::U64SophiePrime>>;
template class PartyMapper<math::PrimeField<math::U128SophiePrime>>;
template class PartyMapper<math::PrimeField<math::U256SophiePrime>>;
template class PartyMapper<math::BinaryExtField>;

}  // namespace shamir
