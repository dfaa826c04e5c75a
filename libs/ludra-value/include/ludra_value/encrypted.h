#pragma once

#include <cstdint>
#include <utility>

#include "ludra_value/blob_primitive_type.h"
#include "ludra_value/ludra_value.h"
#include "math/encoded_modular_number.h"
#include "math/modular_number.h"
#include "math/ring_tuple.h"
#include "platform/result.h"
#include "vzk/particle.h"

namespace ludra_value {

class EncryptedToClearError;

// Selects the wire kind: every leaf in its encoded form, the same kind for all three primes since
// each encoded number carries its modulus tag.
struct Encoded {};

// One party's values over the safe prime P: public values and shares as field elements, a secret
// blob as the shares of its chunks, a non-zero secret as its particle with the party's share of the
// blinding factor. Clear secrets cannot occur.
template <class P>
struct Encrypted {
  using Number = math::ModularNumber<P>;
  using ParticlePair = std::pair<vzk::Particle<P>, math::RingTuple<typename P::SophiePrime>>;

  using Integer = Number;
  using UnsignedInteger = Number;
  using Boolean = Number;
  using SecretInteger = NeverPrimitiveType;
  using SecretUnsignedInteger = NeverPrimitiveType;
  using SecretNonZeroInteger = NeverPrimitiveType;
  using SecretNonZeroUnsignedInteger = NeverPrimitiveType;
  using SecretBoolean = NeverPrimitiveType;
  using SecretBlob = BlobPrimitiveType<Number>;
  using ShamirShareInteger = Number;
  using ShamirShareUnsignedInteger = Number;
  using ShamirShareBoolean = Number;
  using ShamirParticleInteger = ParticlePair;
  using ShamirParticleUnsignedInteger = ParticlePair;
  // Values over a prime are turned into the wire kind before they travel.
  static constexpr bool kReadable = false;
};

template <>
struct Encrypted<Encoded> {
  using Number = math::EncodedModularNumber;
  using ParticlePair = std::pair<vzk::EncodedParticle, math::EncodedRingTuple>;

  using Integer = Number;
  using UnsignedInteger = Number;
  using Boolean = Number;
  using SecretInteger = NeverPrimitiveType;
  using SecretUnsignedInteger = NeverPrimitiveType;
  using SecretNonZeroInteger = NeverPrimitiveType;
  using SecretNonZeroUnsignedInteger = NeverPrimitiveType;
  using SecretBoolean = NeverPrimitiveType;
  using SecretBlob = BlobPrimitiveType<Number>;
  using ShamirShareInteger = Number;
  using ShamirShareUnsignedInteger = Number;
  using ShamirShareBoolean = Number;
  using ShamirParticleInteger = ParticlePair;
  using ShamirParticleUnsignedInteger = ParticlePair;
  // Values come back from the nodes in this kind.
  static constexpr bool kReadable = true;
};

template <class P>
using EncryptedValue = LudraValue<Encrypted<P>>;
using EncodedValue = LudraValue<Encrypted<Encoded>>;

// The encrypted kinds are compiled once, in the library.
extern template class LudraValue<Encrypted<math::U64SafePrime>>;
extern template class LudraValue<Encrypted<math::U128SafePrime>>;
extern template class LudraValue<Encrypted<math::U256SafePrime>>;
extern template class LudraValue<Encrypted<Encoded>>;

// The two parts of a wire particle value, borrowed: the encoded particle, then the party's share of
// the blinding factor. Any other variant is `InvalidType` with the value's type.
platform::Result<std::pair<const vzk::EncodedParticle&, const math::EncodedRingTuple&>, EncryptedToClearError>
into_particle_parts(const EncodedValue& value);

}  // namespace ludra_value
