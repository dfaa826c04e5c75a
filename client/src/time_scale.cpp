/*
 * Turns an optional environment setting into the divisor for time-outs and retry delays. Parsing
 * is separate from reading the environment: the parser returns a divisor with an optional message,
 * and the reader logs the message and passes on the divisor.
 */
#include "client/time_scale.h"

#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/tracing.h"

namespace client {

TimeScale parse_time_scale(std::optional<std::string_view> text) {
  if (!text) return {};
  std::uint32_t value = 0;
  const char* end = text->data() + text->size();
  auto [at, ec] = std::from_chars(text->data(), end, value);
  // The whole text must be the number: "10x" parses as 10 but leaves `at` short of `end`, so it
  // falls back to 1.
  if (ec != std::errc() || at != end || value < 1 || value > kMaxTimeScale) {
    // The text is the user's own setting, not a secret; it is cut short all the same.
    return {1, fmt::format("{} must be an integer from 1 to {}, not \"{:.32}\": time-outs are not scaled",
                           kTimeScaleVariable, kMaxTimeScale, *text)};
  }
  return {value, fmt::format("{}={}: time-outs and retry delays are divided by {}", kTimeScaleVariable, value, value)};
}

std::uint32_t read_time_scale() {
  const char* raw = std::getenv(kTimeScaleVariable);
  const TimeScale scale = parse_time_scale(raw ? std::optional<std::string_view>(raw) : std::nullopt);
  if (scale.warning) TAVRIX_WARN("client", "{}", *scale.warning);
  return scale.divisor;
}

}  // namespace client
