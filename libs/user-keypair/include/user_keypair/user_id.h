#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include <fmt/format.h>

#include "encoding/serialize.h"

namespace user_keypair {

// A user's identity as text. Derived from a public key it is the base58 text of the key's
// SHA-512 digest, the same on every side; otherwise any text, taken unchecked. The default is the
// empty text, which orders before every other.
class UserId {
 public:
  UserId() = default;
  explicit UserId(std::string text) : text_(std::move(text)) {}

  static UserId from_public_key(std::span<const std::uint8_t> public_key);

  [[nodiscard]] const std::string& text() const { return text_; }
  [[nodiscard]] const std::string& to_string() const { return text_; }

  // std::string compares as unsigned bytes, which is the order of the UTF-8 bytes.
  friend auto operator<=>(const UserId&, const UserId&) = default;
  friend bool operator==(const UserId&, const UserId&) = default;

 private:
  std::string text_;
};

inline const std::string& to_string(const UserId& id) { return id.text(); }

// A record of one field: the text alone.
template <encoding::WireWriter W>
void encode(W& w, const UserId& id) {
  w.put(id.text());
}
template <encoding::WireReader R>
platform::Result<void, encoding::DecodeError> decode(R& r, UserId& out) {
  std::string text;
  if (auto ok = r.get(text); !ok) return ok;
  out = UserId(std::move(text));
  return {};
}

}  // namespace user_keypair

template <>
struct std::hash<user_keypair::UserId> {
  std::size_t operator()(const user_keypair::UserId& id) const noexcept { return std::hash<std::string>{}(id.text()); }
};

template <>
struct fmt::formatter<user_keypair::UserId> : fmt::formatter<std::string_view> {
  auto format(const user_keypair::UserId& id, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(id.text(), ctx);
  }
};
