#include "actask/watchdog.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/runtime.h"

namespace actask::watchdog_detail {

platform::Result<Duration, platform::Error> tick_interval(const std::optional<Duration>& idle,
                                                         const std::optional<Duration>& completion,
                                                         Duration floor) {
  if (idle && completion && *idle > *completion) {
    return platform::fail(platform::Error("idle timeout must be smaller than completion one"));
  }
  const std::optional<Duration> reference = idle ? idle : completion;
  if (!reference) return platform::fail(platform::Error("no timeout provided"));
  return std::max<Duration>(*reference / 10, floor);
}

std::string duration_text(Duration d) {
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  const auto whole = nanos / 1'000'000'000;
  auto fraction = nanos % 1'000'000'000;
  if (fraction == 0) return fmt::format("{}s", whole);
  std::string digits = fmt::format("{:09}", fraction < 0 ? -fraction : fraction);
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  return fmt::format("{}{}.{}s", nanos < 0 && whole == 0 ? "-" : "", whole, digits);
}

platform::Clock& current_clock() {
  if (auto* rt = platform::Runtime::current()) return rt->clock();
  static platform::SystemClock system;
  return system;
}

}  // namespace actask::watchdog_detail
