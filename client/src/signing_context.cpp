/*
 * Takes the signing context from the environment, or the default if the variable is unset, and
 * checks its length and characters.
 */
#include "client/signing_context.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "vzk_runtime/user_credentials.h"

namespace client {

platform::Result<std::string> parse_signing_context(std::optional<std::string_view> text) {
  if (!text) return std::string(vzk_runtime::kDefaultSigningContext);
  // Bytes above 0x7e fail whether char is signed or not: as negative values they are below 0x20.
  const auto bad = std::find_if(text->begin(), text->end(), [](char c) { return c < 0x20 || c > 0x7e; });
  if (text->size() != vzk_runtime::kSigningContextSize || bad != text->end()) {
    // A context is no secret, but a text that is not printable is not worth echoing: say where it
    // goes wrong instead.
    const std::string fault =
        bad != text->end()
            ? fmt::format("character {} is not printable ASCII", bad - text->begin() + 1)
            : fmt::format("it has {} characters", text->size());
    return platform::fail(platform::Error(fmt::format("{} must be {} printable ASCII characters: {}",
                                                      kSigningContextVariable, vzk_runtime::kSigningContextSize,
                                                      fault)));
  }
  return std::string(*text);
}

platform::Result<std::string> read_signing_context() {
  const char* raw = std::getenv(kSigningContextVariable);
  // A variable that is set but empty is not unset: it goes through the length check.
  return parse_signing_context(raw ? std::optional<std::string_view>(raw) : std::nullopt);
}

}  // namespace client
