#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

// Base58 text with the Bitcoin alphabet: no checksum, no version byte, no padding.
namespace platform::base58 {

enum class DecodeError { InvalidCharacter, InvalidLength };

// "Invalid character found" or "Invalid length".
std::string_view to_string(DecodeError e);

std::string encode(std::span<const std::uint8_t> bytes);

// Decodes `text`; the result (leading zero bytes included) may hold at most `max_bytes` bytes.
Result<std::vector<std::uint8_t>, DecodeError> decode(std::string_view text, std::size_t max_bytes = 132);

}  // namespace platform::base58
