#pragma once

#include <cstdint>
#include <string_view>

#include "platform/result.h"

namespace math {

// Names one of the nine moduli at run time; the position is the tag and the serialised index.
enum class EncodedModulo : std::uint8_t {
  U64SafePrime = 0,
  U64SophiePrime = 1,
  U64SemiPrime = 2,
  U128SafePrime = 3,
  U128SophiePrime = 4,
  U128SemiPrime = 5,
  U256SafePrime = 6,
  U256SophiePrime = 7,
  U256SemiPrime = 8,
};

inline constexpr std::uint8_t kEncodedModuloCount = 9;

// The variant name ("U64SafePrime" ... "U256SemiPrime").
std::string_view to_string(EncodedModulo modulo);

// 64, 128 or 256: the width of the modulus's plain integer.
constexpr std::uint32_t bits(EncodedModulo modulo) {
  switch (static_cast<std::uint8_t>(modulo) / 3) {
    case 0: return 64;
    case 1: return 128;
    default: return 256;
  }
}

struct SafePrimeBitsNotSupported {
  friend bool operator==(const SafePrimeBitsNotSupported&, const SafePrimeBitsNotSupported&) = default;
};
inline std::string_view to_string(const SafePrimeBitsNotSupported&) {
  return "Supported prime sizes are 64, 128, and 256";
}

// Raised by services that exist only for the three safe primes.
struct NotSafePrime {
  friend bool operator==(const NotSafePrime&, const NotSafePrime&) = default;
};
inline std::string_view to_string(const NotSafePrime&) { return "not a safe prime"; }

// A prime size given as a bit count (by a user or a configuration) to its safe prime.
platform::Result<EncodedModulo, SafePrimeBitsNotSupported> try_safe_prime_from_bits(std::uint32_t bits);

// Refuses every tag but the three safe primes.
platform::Result<EncodedModulo, NotSafePrime> require_safe_prime(EncodedModulo modulo);

}  // namespace math
