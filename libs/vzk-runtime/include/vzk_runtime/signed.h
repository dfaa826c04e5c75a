#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "encoding/codec.h"
#include "encoding/serialize.h"

namespace vzk_runtime {

// A value of type T issued by the nodes: its codec encoding with the issuer's Ed25519 signature.
// Received and handed back byte for byte; no issuer key is known here, so it is never checked.
template <class T>
struct Signed {
  std::array<std::uint8_t, 64> signature{};
  std::vector<std::uint8_t> payload;  // the codec's tag byte, then the value

  // Decodes the payload without looking at the signature: use it only to show the value.
  [[nodiscard]] platform::Result<T, encoding::codec::DecodeError> decode_unverified() const {
    return encoding::MessageCodec{}.decode<T>(payload);
  }

  friend bool operator==(const Signed&, const Signed&) = default;
};

template <encoding::WireWriter W, class T>
void encode(W& w, const Signed<T>& s) {
  w.put(s.signature);
  w.put(s.payload);
}
template <encoding::WireReader R, class T>
platform::Result<void, encoding::DecodeError> decode(R& r, Signed<T>& out) {
  if (auto ok = r.get(out.signature); !ok) return ok;
  return r.get(out.payload);
}

}  // namespace vzk_runtime

template <class Config, class T>
struct encoding::MinEncodedSize<Config, vzk_runtime::Signed<T>>
    : std::integral_constant<std::size_t, 64 + (Config::variable_length ? 1 : 8)> {};
