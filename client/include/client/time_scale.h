#pragma once

// A cluster on loopback answers far sooner than one across the world: `TAVRIX_TIME_SCALE` divides
// every operation time-out, the watchdog tick floor and the transport's retry delays, so that a
// fault ends in its error within seconds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace client {

inline constexpr const char* kTimeScaleVariable = "TAVRIX_TIME_SCALE";
inline constexpr std::uint32_t kMaxTimeScale = 100;

struct TimeScale {
  std::uint32_t divisor = 1;
  // What a set variable is worth telling: the scale taken, or why it was ignored.
  std::optional<std::string> warning;
};

// The variable's text, or none when unset: an integer 1..100; anything else counts as 1.
TimeScale parse_time_scale(std::optional<std::string_view> text);

// Reads the variable and logs its warning, if any.
std::uint32_t read_time_scale();

}  // namespace client
