#pragma once

#include <utility>

#include "encoding/serialize.h"
#include "math/encoded_modular_number.h"
#include "math/modular_number.h"
#include "math/modulus.h"
#include "platform/result.h"

namespace vzk {

template <math::SafePrime T>
class Particle;

// The wire form of a particle: an encoded number behind a newtype that adds nothing on the wire.
class EncodedParticle {
 public:
  EncodedParticle() = default;
  explicit EncodedParticle(math::EncodedModularNumber value) : value_(std::move(value)) {}
  template <math::SafePrime T>
  static EncodedParticle from(const math::ModularNumber<T>& number) {
    return EncodedParticle(math::Codec<T>::encode(number));
  }

  [[nodiscard]] const math::EncodedModularNumber& value() const& { return value_; }
  [[nodiscard]] math::EncodedModularNumber into_value() && { return std::move(value_); }
  // Every value byte is zero, whatever the tag.
  [[nodiscard]] bool is_zero() const { return value_.is_zero(); }

  template <math::SafePrime T>
  [[nodiscard]] platform::Result<Particle<T>, math::DecodeError> try_decode() const;

  friend bool operator==(const EncodedParticle&, const EncodedParticle&) = default;

 private:
  math::EncodedModularNumber value_;
};

// A secret masked as x * 20^(-alpha) mod p: every party receives the same particle.
template <math::SafePrime T>
class Particle {
 public:
  explicit Particle(math::ModularNumber<T> value) : value_(value) {}

  [[nodiscard]] const math::ModularNumber<T>& value() const { return value_; }
  [[nodiscard]] EncodedParticle encode() const { return EncodedParticle::from(value_); }
  // Wrong tag: "modulo mismatch"; wrong width: "invalid value length"; a value >= p is reduced.
  static platform::Result<Particle, math::DecodeError> try_from_encoded(const EncodedParticle& encoded) {
    auto number = math::Codec<T>::decode(encoded.value());
    if (!number) return platform::fail(std::move(number.error()));
    return Particle(*number);
  }

  friend bool operator==(const Particle&, const Particle&) = default;

 private:
  math::ModularNumber<T> value_;
};

template <math::SafePrime T>
platform::Result<Particle<T>, math::DecodeError> EncodedParticle::try_decode() const {
  return Particle<T>::try_from_encoded(*this);
}

template <encoding::WireWriter W>
void encode(W& w, const EncodedParticle& particle) {
  encode(w, particle.value());
}
template <encoding::WireReader R>
platform::Result<void, encoding::DecodeError> decode(R& r, EncodedParticle& out) {
  math::EncodedModularNumber value;
  if (auto ok = decode(r, value); !ok) return ok;
  out = EncodedParticle(std::move(value));
  return {};
}

}  // namespace vzk

template <class Config>
struct encoding::MinEncodedSize<Config, vzk::EncodedParticle>
    : encoding::MinEncodedSize<Config, math::EncodedModularNumber> {};
