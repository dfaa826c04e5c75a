/*
 * Describes each modulus as a type whose static constants carry its width, kind, encoding tag,
 * value and name, so that generic arithmetic gets everything from one template parameter. Two
 * macros stamp out the types, and the concepts at the end read the constants at compile time to
 * decide which templates accept a modulus.
 */
#pragma once

#include <concepts>
#include <cstdint>

#include "math/encoded_modulo.h"
#include "math/uint.h"

namespace math {

// The nine moduli: for each size a safe prime p = 2q + 1, its Sophie Germain prime q and the even
// modulus 2q = p - 1. Markers are empty types, so numbers of different moduli never mix.
// `kind` decides the arithmetic form: Montgomery residues for the primes, plain integers for 2q.
enum class ModulusKind { SafePrime, SophiePrime, SemiPrime };

struct U64SophiePrime;
struct U64SemiPrime;
struct U128SophiePrime;
struct U128SemiPrime;
struct U256SophiePrime;
struct U256SemiPrime;

// NAME serves as the struct, the EncodedModulo enumerator and the printed string, so it must
// already exist in that enum. HEX may have at most 16 digits per word; a longer or malformed
// literal makes from_hex throw during constant evaluation, which stops the build.
#define TAVRIX_MODULUS(NAME, WORDS, KIND, HEX)                                   \
  struct NAME {                                                                  \
    using Normal = Uint<WORDS>;                                                  \
    static constexpr ModulusKind kind = ModulusKind::KIND;                       \
    static constexpr EncodedModulo tag = EncodedModulo::NAME;                    \
    static constexpr Normal modulus = Normal::from_hex(HEX);                     \
    static constexpr const char* name = #NAME;                                   \
  }

// The three literals of one size must change together: doubling 7fffffffe0100001 gives the even
// modulus ffffffffc0200002, and one more gives the safe prime ffffffffc0200003.
TAVRIX_MODULUS(U64SophiePrime, 1, SophiePrime, "7fffffffe0100001");
TAVRIX_MODULUS(U64SemiPrime, 1, SemiPrime, "ffffffffc0200002");
TAVRIX_MODULUS(U128SophiePrime, 2, SophiePrime, "7fffffffffffffffffffffffb0a00001");
TAVRIX_MODULUS(U128SemiPrime, 2, SemiPrime, "ffffffffffffffffffffffff61400002");
TAVRIX_MODULUS(U256SophiePrime, 4, SophiePrime,
               "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffcc600001");
TAVRIX_MODULUS(U256SemiPrime, 4, SemiPrime,
               "ffffffffffffffffffffffffffffffffffffffffffffffffffffffff98c00002");

#define TAVRIX_SAFE_PRIME(NAME, WORDS, HEX, SOPHIE, SEMI)                        \
  struct NAME {                                                                  \
    using Normal = Uint<WORDS>;                                                  \
    using SophiePrime = SOPHIE;                                                  \
    using SemiPrime = SEMI;                                                      \
    static constexpr ModulusKind kind = ModulusKind::SafePrime;                  \
    static constexpr EncodedModulo tag = EncodedModulo::NAME;                    \
    static constexpr Normal modulus = Normal::from_hex(HEX);                     \
    static constexpr const char* name = #NAME;                                   \
  }

TAVRIX_SAFE_PRIME(U64SafePrime, 1, "ffffffffc0200003", U64SophiePrime, U64SemiPrime);
TAVRIX_SAFE_PRIME(U128SafePrime, 2, "ffffffffffffffffffffffff61400003", U128SophiePrime, U128SemiPrime);
TAVRIX_SAFE_PRIME(U256SafePrime, 4, "ffffffffffffffffffffffffffffffffffffffffffffffffffffffff98c00003",
                  U256SophiePrime, U256SemiPrime);

#undef TAVRIX_MODULUS
#undef TAVRIX_SAFE_PRIME

template <class T>
concept Modulus = requires {
  typename T::Normal;
  { T::kind } -> std::convertible_to<ModulusKind>;
  { T::tag } -> std::convertible_to<EncodedModulo>;
  { T::modulus } -> std::convertible_to<typename T::Normal>;
};

// Defined by exclusion, so a new ModulusKind would count as prime until it is ruled out here.
template <class T>
concept PrimeModulus = Modulus<T> && (T::kind != ModulusKind::SemiPrime);

template <class T>
concept EvenModulus = Modulus<T> && (T::kind == ModulusKind::SemiPrime);

// The kind alone is not enough: code that steps from p to q or 2q also needs both aliases. Only
// their presence is tested, not that their values match p.
template <class T>
concept SafePrime = Modulus<T> && (T::kind == ModulusKind::SafePrime) && requires {
  typename T::SophiePrime;
  typename T::SemiPrime;
};

}  // namespace math
