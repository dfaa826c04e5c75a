/*
 * Fills BuildInfo from macros fixed at build time, and stops the build when the timestamp or the
 * commit length is malformed.
 */
#include "build_info/build_info.h"

#include <charconv>
#include <string_view>
#include <utility>

#include "build_info_facts.inc"

namespace build_info {

namespace {

constexpr std::string_view kTimestamp = BUILD_INFO_TIMESTAMP;

// The build writes the time as decimal digits; check at compile time that they fit in 64 bits.
constexpr std::uint64_t parse_timestamp(std::string_view digits) {
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') throw "build timestamp is not decimal";
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the next line cannot wrap: at value 1844674407370955161 a
    // digit 5 still fits, a digit 6 throws.
    if (value > (UINT64_MAX - d) / 10) throw "build timestamp does not fit in 64 bits";
    value = value * 10 + d;
  }
  return value;
}
// Constant evaluation turns a throw into a compile error, so the same call in the constructor
// cannot throw at run time. Without the emptiness test, kTimestamp[0] would not be guarded by
// name; empty digits parse to 0.
static_assert(!kTimestamp.empty() && parse_timestamp(kTimestamp) > 0);
static_assert(std::string_view(BUILD_INFO_COMMIT).size() == 40);

}  // namespace

BuildInfo::BuildInfo()
    : commit(BUILD_INFO_COMMIT),
      arch(BUILD_INFO_ARCH),
      os(BUILD_INFO_OS),
      compiler(BUILD_INFO_COMPILER),
      timestamp(parse_timestamp(kTimestamp)) {}

BuildInfo::BuildInfo(std::string commit, std::string arch, std::string os, std::string compiler, std::uint64_t timestamp)
    : commit(std::move(commit)), arch(std::move(arch)), os(std::move(os)), compiler(std::move(compiler)), timestamp(timestamp) {}

}  // namespace build_info
