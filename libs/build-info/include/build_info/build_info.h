#pragma once

#include <cstdint>
#include <string>

namespace build_info {

// Facts about this build, fixed when the program was built: nothing is read at run time.
struct BuildInfo {
  std::string commit;    // full revision hash, 40 lower-case hex characters
  std::string arch;      // target architecture as the toolchain names it, e.g. "x86_64", "aarch64"
  std::string os;        // target operating system, e.g. "linux", "macos"
  std::string compiler;  // the compiler's own version line
  std::uint64_t timestamp = 0;  // build time, seconds since the Unix epoch

  // The facts of this build; every call gives an equal value.
  BuildInfo();

  BuildInfo(std::string commit, std::string arch, std::string os, std::string compiler, std::uint64_t timestamp);

  friend bool operator==(const BuildInfo&, const BuildInfo&) = default;
};

}  // namespace build_info
