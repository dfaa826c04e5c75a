#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "ludra_value/decoding_error.h"
#include "math/modulus.h"
#include "math/ring_tuple.h"
#include "platform/result.h"

namespace ludra_value {

// Reads the blinding-factor shares a node sends (for each value name, its ring tuples) into ring
// tuples over the Sophie prime of P.
template <math::SafePrime P>
struct Decoder {
  using Tuple = math::RingTuple<typename P::SophiePrime>;
  using EncodedShares = std::unordered_map<std::string, std::vector<math::EncodedRingTuple>>;
  using Shares = std::unordered_map<std::string, std::vector<Tuple>>;

  // Same names, same list lengths and order; a name with no tuples stays with an empty list. A tuple
  // of another modulus or width fails the whole map.
  static platform::Result<Shares, DecodingError> decode(const EncodedShares& encoded);
};

template <math::SafePrime P>
platform::Result<typename Decoder<P>::Shares, DecodingError> Decoder<P>::decode(const EncodedShares& encoded) {
  Shares out;
  out.reserve(encoded.size());
  for (const auto& [name, list] : encoded) {
    auto& decoded = out[name];
    decoded.reserve(list.size());
    for (const auto& tuple : list) {
      auto t = Tuple::try_from_encoded(tuple);
      if (!t) return platform::fail(DecodingError::modular_decoding());
      decoded.push_back(std::move(*t));
    }
  }
  return out;
}

// Instantiated once for each safe prime, in the library.
extern template struct Decoder<math::U64SafePrime>;
extern template struct Decoder<math::U128SafePrime>;
extern template struct Decoder<math::U256SafePrime>;

}  // namespace ludra_value
