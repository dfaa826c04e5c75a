/*
 * Connects a target's `fuzz_one` and `fuzz_seeds` to libFuzzer. The initializer runs once before
 * the first input: if it finds the seed flag, the process writes the seed files and exits with
 * their status, otherwise fuzzing goes on. Each input then reaches the target as a span over
 * libFuzzer's own buffer, valid for that call only.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace tavrix_fuzz {

void property_failed(std::string_view what, const char* file, int line) {
  std::fprintf(stderr, "fuzz property failed at %s:%d: %.*s\n", file, line, static_cast<int>(what.size()),
               what.data());
  std::abort();
}

namespace {

// Seed files are named by their index so that a rewrite replaces, never duplicates.
int write_seeds(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
    return 1;
  }
  const auto seeds = fuzz_seeds();
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    std::ofstream out(dir / ("seed-" + std::to_string(i)), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(seeds[i].data()), static_cast<std::streamsize>(seeds[i].size()));
    if (!out) {
      std::fprintf(stderr, "cannot write seed %zu into %s\n", i, dir.c_str());
      return 1;
    }
  }
  std::fprintf(stderr, "wrote %zu seeds into %s\n", seeds.size(), dir.c_str());
  // An empty seed list counts as failure, so a target without seeds gives exit status 1.
  return seeds.empty() ? 1 : 0;
}

}  // namespace
}  // namespace tavrix_fuzz

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  constexpr std::string_view flag = "-write_seeds=";
  // Starts at 1 because entry 0 is the program's name.
  for (int i = 1; i < *argc; ++i) {
    std::string_view arg = (*argv)[i];
    if (arg.starts_with(flag)) std::exit(tavrix_fuzz::write_seeds(std::string(arg.substr(flag.size()))));
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tavrix_fuzz::fuzz_one(std::span<const std::uint8_t>(data, size));
  return 0;
}
