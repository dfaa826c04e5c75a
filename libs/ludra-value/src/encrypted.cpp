/*
 * Instantiates encrypted values for three primes and for the encoded form, and splits an encoded
 * particle into its two parts.
 */
#include "ludra_value/encrypted.h"

#include "ludra_value/conversion_errors.h"

namespace ludra_value {

template class LudraValue<Encrypted<math::U64SafePrime>>;
template class LudraValue<Encrypted<math::U128SafePrime>>;
template class LudraValue<Encrypted<math::U256SafePrime>>;
template class LudraValue<Encrypted<Encoded>>;

// The result refers into value and must not outlive it.
platform::Result<std::pair<const vzk::EncodedParticle&, const math::EncodedRingTuple&>, EncryptedToClearError>
into_particle_parts(const EncodedValue& value) {
  // Signed and unsigned particles store the same pair type, so one pointer serves both; a value of
  // another kind is reported with its type.
  const Encrypted<Encoded>::ParticlePair* pair = value.get_if<LudraTypeKind::ShamirParticleInteger>();
  if (pair == nullptr) pair = value.get_if<LudraTypeKind::ShamirParticleUnsignedInteger>();
  if (pair == nullptr) return platform::fail(EncryptedToClearError::invalid_type(value.to_type()));
  return std::pair<const vzk::EncodedParticle&, const math::EncodedRingTuple&>(pair->first, pair->second);
}

}  // namespace ludra_value
