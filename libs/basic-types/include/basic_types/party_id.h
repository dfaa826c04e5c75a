#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/uuid/uuid.hpp>
#include <fmt/format.h>

#include "encoding/serialize.h"
#include "platform/result.h"

namespace basic_types {

// Failure to read a party identifier from text.
class PartyIdError {
 public:
  enum class Kind { InvalidBase58, InvalidUuidValue };

  static PartyIdError invalid_base58(std::string reason) { return PartyIdError(Kind::InvalidBase58, std::move(reason)); }
  static PartyIdError invalid_uuid_value() { return PartyIdError(Kind::InvalidUuidValue, {}); }

  [[nodiscard]] Kind kind() const { return kind_; }
  // The base58 decoder's own text ("Invalid character found" or "Invalid length"); empty otherwise.
  [[nodiscard]] const std::string& reason() const { return reason_; }

  friend bool operator==(const PartyIdError&, const PartyIdError&) = default;

 private:
  PartyIdError(Kind kind, std::string reason) : kind_(kind), reason_(std::move(reason)) {}
  Kind kind_;
  std::string reason_;
};

std::string to_string(const PartyIdError& e);

// Names a participant of the network (a node or a client): an opaque byte string of any length.
// Ordered byte-wise (unsigned, a proper prefix first); every per-party structure sorts by this order.
class PartyId {
 public:
  // The empty identifier.
  PartyId() = default;
  // Takes the bytes as they are.
  explicit PartyId(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  static PartyId from_bytes(std::span<const std::uint8_t> bytes) { return PartyId({bytes.begin(), bytes.end()}); }
  // The 16 bytes in the order of the UUID's text form.
  static PartyId from_uuid(const boost::uuids::uuid& uuid) { return PartyId({uuid.begin(), uuid.end()}); }
  // The integer's 8 bytes, least significant first.
  static PartyId from_u64(std::uint64_t value);

  // Base58 (Bitcoin alphabet, no checksum); at most 132 bytes.
  static platform::Result<PartyId, PartyIdError> from_base58(std::string_view text);
  static platform::Result<PartyId, PartyIdError> parse(std::string_view text) { return from_base58(text); }

  [[nodiscard]] std::string to_base58() const;
  [[nodiscard]] std::span<const std::uint8_t> as_bytes() const { return bytes_; }
  [[nodiscard]] const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  [[nodiscard]] std::vector<std::uint8_t> into_bytes() && { return std::move(bytes_); }

  friend bool operator==(const PartyId&, const PartyId&) = default;
  friend std::strong_ordering operator<=>(const PartyId& a, const PartyId& b) {
    // Spelled out: libc++ 16 has no operator<=> for vectors.
    if (a.bytes_ < b.bytes_) return std::strong_ordering::less;
    return b.bytes_ < a.bytes_ ? std::strong_ordering::greater : std::strong_ordering::equal;
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

// The base58 text.
inline std::string to_string(const PartyId& id) { return id.to_base58(); }
// "PartyId(<base58>)".
std::string debug_string(const PartyId& id);

// On the wire: the byte string alone (length, then the bytes); any byte string is accepted.
template <encoding::WireWriter W>
void encode(W& w, const PartyId& id) {
  w.put_bytes(id.as_bytes());
}
template <encoding::WireReader R>
platform::Result<void, encoding::DecodeError> decode(R& r, PartyId& out) {
  auto bytes = r.byte_vector();
  if (!bytes) return platform::fail(std::move(bytes.error()));
  out = PartyId(std::move(*bytes));
  return {};
}

}  // namespace basic_types

// An identifier takes at least its length on the wire.
template <class Config>
struct encoding::MinEncodedSize<Config, basic_types::PartyId>
    : std::integral_constant<std::size_t, Config::variable_length ? 1 : 8> {};

template <>
struct std::hash<basic_types::PartyId> {
  std::size_t operator()(const basic_types::PartyId& id) const noexcept;
};

template <>
struct fmt::formatter<basic_types::PartyId> : fmt::formatter<std::string_view> {
  auto format(const basic_types::PartyId& id, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(id.to_base58(), ctx);
  }
};
