#pragma once

// RFC 3339 date and time text. Written always in UTC with "Z"; read with any offset.

#include <chrono>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform::rfc3339 {

using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

// "2024-08-28T12:30:45Z", with a fraction of 3, 6 or 9 digits when the nanoseconds need it
// (".500" for half a second, ".001500" for 1.5 ms). A year outside 0..9999 has a sign and at
// least four digits.
[[nodiscard]] std::string format_utc(TimePoint t);

enum class ParseError { Malformed, OutOfRange };

// "malformed RFC 3339 date and time" or "RFC 3339 date and time out of range".
[[nodiscard]] std::string_view to_string(ParseError e);

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" (the "T" and "Z" in either case) and
// gives the instant in UTC. Fraction digits after the ninth are dropped; second 60 (a leap
// second) is read as the first instant of the next minute.
[[nodiscard]] Result<TimePoint, ParseError> parse(std::string_view text);

}  // namespace platform::rfc3339
