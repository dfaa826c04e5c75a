/*
 * Names the nine moduli and narrows them to the three safe primes, starting either from a bit
 * width or from a tag already in hand. Both narrowing functions hand back a refusal as the error
 * side of their result, so the caller has to check it before using the tag.
 */
#include "math/encoded_modulo.h"

namespace math {

std::string_view to_string(EncodedModulo modulo) {
  switch (modulo) {
    case EncodedModulo::U64SafePrime: return "U64SafePrime";
    case EncodedModulo::U64SophiePrime: return "U64SophiePrime";
    case EncodedModulo::U64SemiPrime: return "U64SemiPrime";
    case EncodedModulo::U128SafePrime: return "U128SafePrime";
    case EncodedModulo::U128SophiePrime: return "U128SophiePrime";
    case EncodedModulo::U128SemiPrime: return "U128SemiPrime";
    case EncodedModulo::U256SafePrime: return "U256SafePrime";
    case EncodedModulo::U256SophiePrime: return "U256SophiePrime";
    case EncodedModulo::U256SemiPrime: return "U256SemiPrime";
  }
  // Reached when the value is none of the enumerators above, for example an integer cast to the
  // type.
  return "EncodedModulo(?)";
}

platform::Result<EncodedModulo, SafePrimeBitsNotSupported> try_safe_prime_from_bits(std::uint32_t bits) {
  switch (bits) {
    case 64: return EncodedModulo::U64SafePrime;
    case 128: return EncodedModulo::U128SafePrime;
    case 256: return EncodedModulo::U256SafePrime;
    // A width between the three, such as 192, is refused and not rounded up to 256.
    default: return platform::fail(SafePrimeBitsNotSupported{});
  }
}

platform::Result<EncodedModulo, NotSafePrime> require_safe_prime(EncodedModulo modulo) {
  switch (modulo) {
    case EncodedModulo::U64SafePrime:
    case EncodedModulo::U128SafePrime:
    case EncodedModulo::U256SafePrime: return modulo;
    default: return platform::fail(NotSafePrime{});
  }
}

}  // namespace math
