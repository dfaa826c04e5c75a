/*
 * Turns decode errors into text and converts encoded numbers of any modulus into big integers. The
 * modulus is known only at run time, as a tag, so the conversions look up a converter built for
 * the matching type and let it do the decoding and report errors.
 */
#include "math/encoded_modular_number.h"

#include <algorithm>

namespace math {

// An Unimplemented error must carry a source, because it is dereferenced without a test.
std::string to_string(const DecodeError& e) {
  switch (e.kind()) {
    case DecodeError::Kind::ModuloMismatch: return "modulo mismatch";
    case DecodeError::Kind::ValueLength: return "invalid value length";
    case DecodeError::Kind::Unimplemented: return "not implemented: " + basic_types::to_string(*e.source());
  }
  // Reached only by a kind outside the enumerators. Leaving out a default case lets compiler
  // warnings point at an enumerator that was forgotten.
  return "invalid value length";
}

std::string debug_string(const DecodeError& e) {
  switch (e.kind()) {
    case DecodeError::Kind::ModuloMismatch: return "ModuloMismatch";
    case DecodeError::Kind::ValueLength: return "ValueLength";
    case DecodeError::Kind::Unimplemented: return "Unimplemented(" + basic_types::debug_string(*e.source()) + ")";
  }
  return "ValueLength";
}

// Looks at the bytes alone, without the tag or a reduction: an empty value counts as zero, while
// bytes spelling the modulus itself do not.
bool EncodedModularNumber::is_zero() const {
  return std::all_of(value.begin(), value.end(), [](std::uint8_t b) { return b == 0; });
}

// The first call builds all nine converters, whichever tag it asks for; initialization of local
// statics is thread-safe, and the returned reference stays valid until the process ends.
const AsInteger& as_integer_converter(EncodedModulo modulo) {
  // Never destroyed: values are decoded on threads that outlive static destruction.
  static const auto* const u64_safe = new BigUintConverter<U64SafePrime>();
  static const auto* const u64_sophie = new BigUintConverter<U64SophiePrime>();
  static const auto* const u64_semi = new BigUintConverter<U64SemiPrime>();
  static const auto* const u128_safe = new BigUintConverter<U128SafePrime>();
  static const auto* const u128_sophie = new BigUintConverter<U128SophiePrime>();
  static const auto* const u128_semi = new BigUintConverter<U128SemiPrime>();
  static const auto* const u256_safe = new BigUintConverter<U256SafePrime>();
  static const auto* const u256_sophie = new BigUintConverter<U256SophiePrime>();
  static const auto* const u256_semi = new BigUintConverter<U256SemiPrime>();
  switch (modulo) {
    case EncodedModulo::U64SafePrime: return *u64_safe;
    case EncodedModulo::U64SophiePrime: return *u64_sophie;
    case EncodedModulo::U64SemiPrime: return *u64_semi;
    case EncodedModulo::U128SafePrime: return *u128_safe;
    case EncodedModulo::U128SophiePrime: return *u128_sophie;
    case EncodedModulo::U128SemiPrime: return *u128_semi;
    case EncodedModulo::U256SafePrime: return *u256_safe;
    case EncodedModulo::U256SophiePrime: return *u256_sophie;
    case EncodedModulo::U256SemiPrime: return *u256_semi;
  }
  // Only a tag forged by a cast gets here (the wire reader refuses indices above 8); decoding it
  // with this converter reports a modulo mismatch.
  return *u256_semi;
}

platform::Result<mpz_class, DecodeError> EncodedModularNumber::to_biguint() const {
  return as_integer_converter(modulo).as_unsigned_integer(*this);
}

// Shares its return type with to_biguint, so the compiler cannot catch a mix-up between the two;
// they differ only in the converter method called.
platform::Result<mpz_class, DecodeError> EncodedModularNumber::to_bigint() const {
  return as_integer_converter(modulo).as_integer(*this);
}

}  // namespace math
