#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "encoding/serialize.h"
#include "math/encoded_modular_number.h"
#include "math/gf256.h"
#include "math/modular_number.h"
#include "math/modulus.h"
#include "platform/result.h"

namespace math {

// The even modulus 2q that goes with the Sophie prime q of the same size.
template <class T>
struct EvenModulusOf;
template <>
struct EvenModulusOf<U64SophiePrime> {
  using type = U64SemiPrime;
};
template <>
struct EvenModulusOf<U128SophiePrime> {
  using type = U128SemiPrime;
};
template <>
struct EvenModulusOf<U256SophiePrime> {
  using type = U256SemiPrime;
};

template <class T>
concept SophieModulus = Modulus<T> && (T::kind == ModulusKind::SophiePrime) && requires {
  typename EvenModulusOf<T>::type;
};

template <SophieModulus T>
class RingTuple;

// Wire form of a ring tuple: the prime part encoded, then the binary part's byte.
struct EncodedRingTuple {
  EncodedModularNumber prime_element;
  std::uint8_t binary_ext_element = 0;

  template <SophieModulus T>
  [[nodiscard]] platform::Result<RingTuple<T>, DecodeError> try_decode() const;

  friend bool operator==(const EncodedRingTuple&, const EncodedRingTuple&) = default;
};

// An element of Z_2q carried as its residue modulo q and a GF(2^8) element whose lowest bit is the
// residue modulo 2: each part can be shared over its own field.
template <SophieModulus T>
class RingTuple {
 public:
  RingTuple(ModularNumber<T> prime, GF256 binary) : prime_(prime), binary_(binary) {}

  [[nodiscard]] const ModularNumber<T>& prime_part() const { return prime_; }
  [[nodiscard]] GF256 binary_part() const { return binary_; }
  [[nodiscard]] std::pair<const ModularNumber<T>&, const GF256&> as_parts() const { return {prime_, binary_}; }
  [[nodiscard]] std::pair<ModularNumber<T>, GF256> into_parts() && { return {prime_, binary_}; }

  [[nodiscard]] EncodedRingTuple encode() const { return EncodedRingTuple{Codec<T>::encode(prime_), binary_.value()}; }
  // Fails only through the prime part (wrong tag, wrong length); the byte is taken as it is.
  static platform::Result<RingTuple, DecodeError> try_from_encoded(const EncodedRingTuple& encoded) {
    auto prime = Codec<T>::decode(encoded.prime_element);
    if (!prime) return platform::fail(std::move(prime.error()));
    return RingTuple(*prime, GF256(encoded.binary_ext_element));
  }

  friend bool operator==(const RingTuple&, const RingTuple&) = default;

 private:
  ModularNumber<T> prime_;
  GF256 binary_;
};

template <SophieModulus T>
platform::Result<RingTuple<T>, DecodeError> EncodedRingTuple::try_decode() const {
  return RingTuple<T>::try_from_encoded(*this);
}

// Joins the two residues into the element z of Z_2q with z = v (mod q) and z = t (mod 2), where v
// is the prime part's value and t the binary part's lowest bit. Adding q (odd) to an odd v makes it
// even without changing it modulo q; adding q once more makes it odd when t is 1.
template <SophieModulus T>
ModularNumber<typename EvenModulusOf<T>::type> crt(const RingTuple<T>& tuple) {
  using Even = ModularNumber<typename EvenModulusOf<T>::type>;
  const auto v = tuple.prime_part().into_value();
  const bool odd = (v.words[0] & 1) != 0;
  const bool parity = (tuple.binary_part().value() & 1) != 0;
  const Even q(T::modulus);
  const Even zero;
  return ((odd ? q : zero) + Even(v)) + (parity ? q : zero);
}

// Wire forms: the encoded number as usual, then the byte raw.
template <encoding::WireWriter W>
void encode(W& w, const EncodedRingTuple& tuple) {
  encode(w, tuple.prime_element);
  w.put_u8(tuple.binary_ext_element);
}
template <encoding::WireReader R>
platform::Result<void, encoding::DecodeError> decode(R& r, EncodedRingTuple& out) {
  if (auto ok = decode(r, out.prime_element); !ok) return ok;
  return r.get(out.binary_ext_element);
}

}  // namespace math

template <class Config>
struct encoding::MinEncodedSize<Config, math::EncodedRingTuple>
    : std::integral_constant<std::size_t, encoding::min_encoded_size_v<Config, math::EncodedModularNumber> + 1> {};
