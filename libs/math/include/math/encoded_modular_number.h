#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gmpxx.h>

#include "basic_types/unimplemented_error.h"
#include "encoding/serialize.h"
#include "math/encoded_modulo.h"
#include "math/modular_number.h"
#include "math/modulus.h"
#include "platform/result.h"

namespace math {

// Failure to turn an encoded number back into a number of a given modulus.
class DecodeError {
 public:
  enum class Kind { ModuloMismatch, ValueLength, Unimplemented };

  static DecodeError modulo_mismatch() { return DecodeError(Kind::ModuloMismatch); }
  static DecodeError value_length() { return DecodeError(Kind::ValueLength); }
  // Wraps a not-implemented error unchanged.
  DecodeError(basic_types::UnimplementedError source)  // NOLINT: a plain conversion on purpose
      : kind_(Kind::Unimplemented), source_(std::move(source)) {}

  [[nodiscard]] Kind kind() const { return kind_; }
  // The wrapped error of an Unimplemented case; nothing for the others.
  [[nodiscard]] const basic_types::UnimplementedError* source() const { return source_ ? &*source_ : nullptr; }

  friend bool operator==(const DecodeError&, const DecodeError&) = default;

 private:
  explicit DecodeError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::optional<basic_types::UnimplementedError> source_;
};

// "modulo mismatch", "invalid value length", "not implemented: <error>".
std::string to_string(const DecodeError& e);
// "ModuloMismatch", "ValueLength", "Unimplemented(<error's debug text>)".
std::string debug_string(const DecodeError& e);

// A number as it travels and is stored: its canonical value as little-endian bytes of the modulus
// width (8, 16 or 32), and the tag of its modulus. Reading one from the wire accepts any length
// and tag; both are checked when it is decoded into a number.
struct EncodedModularNumber {
  std::vector<std::uint8_t> value;
  EncodedModulo modulo = EncodedModulo::U64SafePrime;

  // The pair as given, without any check.
  static EncodedModularNumber new_unchecked(std::vector<std::uint8_t> value, EncodedModulo modulo) {
    return EncodedModularNumber{std::move(value), modulo};
  }
  template <Modulus T>
  static EncodedModularNumber from(const ModularNumber<T>& number);

  [[nodiscard]] std::span<const std::uint8_t> as_bytes() const { return value; }
  // Every byte is zero (an empty value counts as zero).
  [[nodiscard]] bool is_zero() const;

  // The number of modulus T: the tag must be T's (checked first), the value exactly T's width;
  // a value at or above the modulus is reduced, not refused.
  template <Modulus T>
  [[nodiscard]] platform::Result<ModularNumber<T>, DecodeError> try_decode() const;

  // The value as a big integer, decoded with the number's own modulus.
  [[nodiscard]] platform::Result<mpz_class, DecodeError> to_biguint() const;
  // The signed view (values above half the modulus are negative), decoded the same way.
  [[nodiscard]] platform::Result<mpz_class, DecodeError> to_bigint() const;

  friend bool operator==(const EncodedModularNumber&, const EncodedModularNumber&) = default;
};

// Converts between numbers of modulus T and their encoded form.
template <Modulus T>
struct Codec {
  static EncodedModularNumber encode(const ModularNumber<T>& number) {
    return EncodedModularNumber{number.to_bytes(), T::tag};
  }
  static platform::Result<ModularNumber<T>, DecodeError> decode(const EncodedModularNumber& encoded) {
    if (encoded.modulo != T::tag) return platform::fail(DecodeError::modulo_mismatch());
    if (encoded.value.size() != T::Normal::kBytes) return platform::fail(DecodeError::value_length());
    auto number = ModularNumber<T>::try_from_bytes(encoded.value);
    if (!number) return platform::fail(DecodeError::value_length());  // cannot happen at the exact width
    return *number;
  }
};

template <Modulus T>
EncodedModularNumber EncodedModularNumber::from(const ModularNumber<T>& number) {
  return Codec<T>::encode(number);
}

template <Modulus T>
platform::Result<ModularNumber<T>, DecodeError> EncodedModularNumber::try_decode() const {
  return Codec<T>::decode(*this);
}

// Reads an encoded number straight into big integers; one per modulus, chosen by tag at run time.
class AsInteger {
 public:
  virtual ~AsInteger() = default;
  [[nodiscard]] virtual platform::Result<mpz_class, DecodeError> as_unsigned_integer(
      const EncodedModularNumber& encoded) const = 0;
  [[nodiscard]] virtual platform::Result<mpz_class, DecodeError> as_integer(
      const EncodedModularNumber& encoded) const = 0;
};

template <Modulus T>
class BigUintConverter final : public AsInteger {
 public:
  [[nodiscard]] platform::Result<mpz_class, DecodeError> as_unsigned_integer(
      const EncodedModularNumber& encoded) const override {
    auto number = Codec<T>::decode(encoded);
    if (!number) return platform::fail(std::move(number.error()));
    return number->to_biguint();
  }
  [[nodiscard]] platform::Result<mpz_class, DecodeError> as_integer(
      const EncodedModularNumber& encoded) const override {
    auto number = Codec<T>::decode(encoded);
    if (!number) return platform::fail(std::move(number.error()));
    return number->to_bigint();
  }
};

// The converter of the tag's own modulus (a shared, stateless instance).
const AsInteger& as_integer_converter(EncodedModulo modulo);

// Wire forms. The modulus tag is an enumeration of nine unit variants, written as its index.
template <encoding::WireWriter W>
void encode(W& w, EncodedModulo modulo) {
  w.put_variant(static_cast<std::uint32_t>(modulo));
}
template <encoding::WireReader R>
platform::Result<void, encoding::DecodeError> decode(R& r, EncodedModulo& out) {
  auto index = r.variant(kEncodedModuloCount);
  if (!index) return platform::fail(std::move(index.error()));
  out = static_cast<EncodedModulo>(*index);
  return {};
}

// The value as a byte string, then the tag.
template <encoding::WireWriter W>
void encode(W& w, const EncodedModularNumber& number) {
  w.put_bytes(number.value);
  encode(w, number.modulo);
}
template <encoding::WireReader R>
platform::Result<void, encoding::DecodeError> decode(R& r, EncodedModularNumber& out) {
  auto value = r.byte_vector();
  if (!value) return platform::fail(std::move(value.error()));
  out.value = std::move(*value);
  return decode(r, out.modulo);
}

}  // namespace math

// At least a length and a tag.
template <class Config>
struct encoding::MinEncodedSize<Config, math::EncodedModularNumber>
    : std::integral_constant<std::size_t, Config::variable_length ? 2 : 12> {};
