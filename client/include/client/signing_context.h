#pragma once

// The signing context of a client's requests is a setting: nodes of another deployment verify with
// a context of their own, and `TAVRIX_SIGNING_CONTEXT` lets a user match it without a code change.

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace client {

inline constexpr const char* kSigningContextVariable = "TAVRIX_SIGNING_CONTEXT";

// The variable's text, or none when unset: the default context when unset, the text itself when it
// is 64 printable ASCII characters, an error that says what is wrong otherwise.
platform::Result<std::string> parse_signing_context(std::optional<std::string_view> text);

// Reads the variable, once per client built.
platform::Result<std::string> read_signing_context();

}  // namespace client
