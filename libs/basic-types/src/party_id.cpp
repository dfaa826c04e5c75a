/*
 * Converts party identifiers, which are plain byte strings, to and from base58 text, builds them
 * from integers and hashes them. A failure of the base58 decoder is wrapped in a PartyIdError that
 * carries the decoder's own wording.
 */
#include "basic_types/party_id.h"

#include <string_view>

#include "platform/base58.h"

namespace basic_types {

namespace {
// Longest identifier that its text form may stand for.
constexpr std::size_t kMaxBase58Bytes = 132;
}  // namespace

std::string to_string(const PartyIdError& e) {
  switch (e.kind()) {
    case PartyIdError::Kind::InvalidBase58: return "Not able to decode base58: " + e.reason();
    case PartyIdError::Kind::InvalidUuidValue: return "Invalid uuid value";
  }
  // Reached only when the kind holds a value outside the enumerators.
  return "Invalid uuid value";
}

PartyId PartyId::from_u64(std::uint64_t value) {
  std::vector<std::uint8_t> bytes(8);
  // Lowest byte first, whatever the host's byte order: 0x0102 becomes 02 01 00 00 00 00 00 00.
  // Byte-wise order therefore differs from numeric order: 256 (00 01 ...) sorts before 1 (01 00
  // ...).
  for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return PartyId(std::move(bytes));
}

platform::Result<PartyId, PartyIdError> PartyId::from_base58(std::string_view text) {
  // The limit applies to the decoded bytes, leading zeros included, not to the characters of the
  // text.
  auto decoded = platform::base58::decode(text, kMaxBase58Bytes);
  if (!decoded) {
    return platform::fail(PartyIdError::invalid_base58(std::string(platform::base58::to_string(decoded.error()))));
  }
  return PartyId(std::move(*decoded));
}

std::string PartyId::to_base58() const { return platform::base58::encode(bytes_); }

std::string debug_string(const PartyId& id) { return "PartyId(" + id.to_base58() + ")"; }

}  // namespace basic_types

std::size_t std::hash<basic_types::PartyId>::operator()(const basic_types::PartyId& id) const noexcept {
  const auto bytes = id.as_bytes();
  // The explicit length makes zero bytes count, so {1, 2} and {1, 2, 0} are hashed as different
  // strings.
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
