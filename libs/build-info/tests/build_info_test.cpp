/*
 * Checks the default-constructed BuildInfo against sources independent of it: the expected hash
 * format, the system clock and the compiler's predefined macros. Each test builds its own
 * instance, so they share no state and run in any order.
 */
#include "build_info/build_info.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace {

using build_info::BuildInfo;

TEST(BuildInfo, CommitIsFortyLowerCaseHexCharacters) {
  const BuildInfo info;
  ASSERT_EQ(info.commit.size(), 40u) << info.commit;
  for (char c : info.commit) {
    EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << info.commit;
  }
}

TEST(BuildInfo, EveryCallGivesEqualFacts) {
  const BuildInfo a;
  const BuildInfo b;
  EXPECT_EQ(a, b);
  BuildInfo changed = a;
  // Changing a single field shows that equality really looks at it, and is not simply true for any
  // pair.
  changed.timestamp += 1;
  EXPECT_NE(a, changed);
}

TEST(BuildInfo, TimestampIsInThePast) {
  const BuildInfo info;
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // Equality is allowed because both sides are whole seconds, so a build and a test run may fall
  // within the same one.
  EXPECT_LE(info.timestamp, static_cast<std::uint64_t>(now));
  EXPECT_GT(info.timestamp, 1'600'000'000u);  // later than this code was written
}

// The target names must agree with what the compiler itself says about the target.
TEST(BuildInfo, TargetNamesMatchTheCompilersTarget) {
  const BuildInfo info;
#if defined(__x86_64__)
  EXPECT_EQ(info.arch, "x86_64");
#elif defined(__aarch64__)
  EXPECT_EQ(info.arch, "aarch64");
#endif
#if defined(__linux__)
  EXPECT_EQ(info.os, "linux");
#elif defined(__APPLE__)
  EXPECT_EQ(info.os, "macos");
#endif
  EXPECT_FALSE(info.arch.empty());
  EXPECT_FALSE(info.os.empty());
}

TEST(BuildInfo, CompilerTextNamesThisCompilersVersion) {
  const BuildInfo info;
#if defined(__GNUC__) && !defined(__clang__)
  // The version need only occur somewhere in the compiler text; other compilers get just the
  // non-empty check below.
  EXPECT_NE(info.compiler.find(__VERSION__), std::string::npos) << info.compiler;
#endif
  EXPECT_FALSE(info.compiler.empty());
}

}  // namespace
