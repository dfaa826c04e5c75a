/*
 * Builds the error values that decoding returns, pairing a kind that callers can branch on with a
 * finished message text. Some factories build on others: an unexpected end is an io error with a
 * fixed text, and a bad variant index is an invalid value. Encoding errors work the other way
 * round, keeping a kind and producing their text when asked.
 */
#include <fmt/format.h>

#include "encoding/serialize.h"

namespace encoding {

DecodeError DecodeError::unexpected_end() { return io("unexpected end of input"); }

DecodeError DecodeError::io(std::string_view text) { return {Kind::Io, fmt::format("io error: {}", text)}; }

DecodeError DecodeError::size_limit() { return {Kind::SizeLimit, "the size limit has been reached"}; }

DecodeError DecodeError::invalid_bool(std::uint8_t found) {
  return {Kind::InvalidBool, fmt::format("invalid u8 while decoding bool, expected 0 or 1, found {}", found)};
}

DecodeError DecodeError::invalid_tag(std::uint8_t found) {
  return {Kind::InvalidTag, fmt::format("tag for enum is not valid, found {}", found)};
}

DecodeError DecodeError::invalid_utf8(std::string_view details) {
  return {Kind::InvalidUtf8, fmt::format("string is not valid utf8: {}", details)};
}

DecodeError DecodeError::invalid_value(std::string_view unexpected, std::string_view expected) {
  return {Kind::InvalidValue, fmt::format("invalid value: {}, expected {}", unexpected, expected)};
}

// Carries the kind InvalidValue, as it goes through invalid_value. Index 5 with 3 variants reads
// "invalid value: integer `5`, expected variant index 0 <= i < 3", so the last valid index is
// variant_count - 1.
DecodeError DecodeError::invalid_variant(std::uint64_t index, std::uint32_t variant_count) {
  return invalid_value(fmt::format("integer `{}`", index), fmt::format("variant index 0 <= i < {}", variant_count));
}

DecodeError DecodeError::u128_marker() {
  return {Kind::U128Marker, "Invalid value (u128 range): you may have a version or configuration disagreement?"};
}

DecodeError DecodeError::reserved_marker() {
  return {Kind::ReservedMarker,
          "Invalid value (reserved marker byte 255): you may have a version or configuration disagreement?"};
}

DecodeError DecodeError::invalid_u32(std::uint64_t value) {
  return {Kind::InvalidU32, fmt::format("Invalid u32 {}: you may have a version disagreement?", value)};
}

DecodeError DecodeError::invalid_u16(std::uint64_t value) {
  return {Kind::InvalidU16, fmt::format("Invalid u16 {}: you may have a version disagreement?", value)};
}

DecodeError DecodeError::depth_limit() { return {Kind::DepthLimit, "the nesting depth limit has been reached"}; }

DecodeError DecodeError::custom(std::string text) { return {Kind::Custom, std::move(text)}; }

std::string EncodeError::to_string() const {
  switch (kind_) {
    case Kind::SizeLimit:
      return "the size limit has been reached";
    case Kind::UnknownLength:
      return "sequences and maps must have a known length to be encoded";
  }
  // Reached only if kind_ holds a value outside the cases above; without it the function would run
  // off its end without returning a string.
  return "unknown encoding failure";
}

}  // namespace encoding
