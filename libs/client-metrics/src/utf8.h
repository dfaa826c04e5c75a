#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace client_metrics::detail {

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view text);

bool is_valid_utf8(std::string_view text);

// `bytes` as UTF-8 text, each ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The longest prefix of valid UTF-8 `text` of at most `max_bytes` that ends on a character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

}  // namespace client_metrics::detail
