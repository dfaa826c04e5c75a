#pragma once

#include <string>
#include <unordered_map>

#include "ludra_value/encoder.h"
#include "ludra_value/encrypted.h"

namespace ludra_value {

// One party's named values into their wire form, as they go into that party's message.
template <math::SafePrime P>
struct EncodableWithP {
  // The first failing value ends the call; no map is returned then.
  static platform::Result<std::unordered_map<std::string, EncodedValue>, EncodingError> encode(
      const std::unordered_map<std::string, EncryptedValue<P>>& values);
};

template <math::SafePrime P>
platform::Result<std::unordered_map<std::string, EncodedValue>, EncodingError> EncodableWithP<P>::encode(
    const std::unordered_map<std::string, EncryptedValue<P>>& values) {
  std::unordered_map<std::string, EncodedValue> out;
  out.reserve(values.size());
  for (const auto& [name, value] : values) {
    auto encoded = Encoder<P>::encode(value);
    if (!encoded) return platform::fail(std::move(encoded.error()));
    out.emplace(name, std::move(*encoded));
  }
  return out;
}

// Instantiated once for each safe prime, in the library.
extern template struct EncodableWithP<math::U64SafePrime>;
extern template struct EncodableWithP<math::U128SafePrime>;
extern template struct EncodableWithP<math::U256SafePrime>;

}  // namespace ludra_value
