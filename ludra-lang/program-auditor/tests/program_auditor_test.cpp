/*
 * Checks the audit against a request that sits exactly at its limits. Each case changes a copy of
 * those limits and expects either the full text of the first violation or a pass, which pins down
 * the order of the policies as well as their messages. The last test covers the byte form of the
 * configuration itself.
 */
#include <gtest/gtest.h>

#include <string>

#include "program_auditor/program_auditor.h"

namespace program_auditor {
namespace program_auditor_test {

using jit_compiler::ProgramRequirements;
using jit_compiler::RuntimeRequirementType;

// The total of 3 is the sum of the two counts, 2 and 1, as in a measured program.
ProgramAuditorRequest request() {
  return {4, 3, {{"MultiplicationShares", 2}, {"LessThanShares", 1}},
          ProgramRequirements().with_alpha_elements(1).with_compare_elements(1)};
}
// Equal to the request in every figure, except that LessThanShares has no limit of its own.
// Lowering one number by 1 is therefore enough to cause a violation.
ProgramAuditorConfig limits() {
  return {4, 3, {{"MultiplicationShares", 2}},
          ProgramRequirements().with_alpha_elements(1).with_compare_elements(1)};
}
std::string failure(const ProgramAuditorConfig& config, const ProgramAuditorRequest& r) {
  auto audited = ProgramAuditor(config).audit(r);
  return audited ? "" : to_string(audited.error());
}

TEST(ProgramAuditorTest, ValuesAtTheirLimitsPass) { EXPECT_EQ(failure(limits(), request()), ""); }

TEST(ProgramAuditorTest, ReportsTheFirstViolatedPolicy) {
  struct Case {
    const char* label;
    ProgramAuditorConfig config;
    std::string expected;
  };
  // Starts from a fresh copy of limits() each time, so a change made for one case does not reach
  // the next.
  auto with = [](auto change) {
    auto c = limits();
    change(c);
    return c;
  };
  const Case cases[] = {
      {"memory and instructions both over: memory only",
       with([](auto& c) { c.max_memory = 3, c.max_instructions = 2; }),
       "invalid program: failure in policy max_memory: maximum memory limit exceeded for program, program memory is "
       "4, maximum: 3"},
      {"total instructions", with([](auto& c) { c.max_instructions = 2; }),
       "invalid program: failure in policy max_instructions: maximum total amount of instructions exceeded for "
       "program, instructions: 3, maximum: 2"},
      {"one name over its limit", with([](auto& c) { c.max_instructions_by_name["MultiplicationShares"] = 1; }),
       "invalid program: failure in policy max_instructions[MultiplicationShares]: maximum amount exceeded for "
       "instruction: MultiplicationShares, actual: 2, maximum: 1"},
      {"alphas at limit 0",
       with([](auto& c) { c.max_preprocessing_elements = ProgramRequirements().with_compare_elements(1); }),
       "invalid program: failure in policy max_preprocessing_elements[alphas]: preprocessing requirements exceeded "
       "for alphas, max: 0, actual: 1"},
      {"a kind over its limit",
       with([](auto& c) {
         // The 0 is stored as a limit of its own. Without the call, Compare would have no entry
         // and would be unlimited.
         c.max_preprocessing_elements = ProgramRequirements().with_alpha_elements(1).with_compare_elements(0);
       }),
       "invalid program: failure in policy max_preprocessing_elements[Compare]: preprocessing requirements exceeded "
       "for Compare, max: 0, actual: 1"},
      {"unlimited names and kinds are never reported",
       with([](auto& c) {
         // The request has no Addition and needs no Trunc, so limits of 0 on them hold. Its own
         // two names and Compare are not listed and pass at any count.
         c.max_instructions_by_name = {{"Addition", 0}};
         c.max_preprocessing_elements = ProgramRequirements().with_alpha_elements(1).with_trunc_elements(0);
       }),
       ""},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.config, request()), c.expected) << c.label;

  // An empty configuration still limits alphas to 0, so it passes here because the request needs
  // none.
  auto none = request();
  none.preprocessing_requirements = ProgramRequirements();
  EXPECT_EQ(failure(with([](auto& c) { c.max_preprocessing_elements = ProgramRequirements(); }), none), "");
}

// The first failure ends an audit, so this order is part of what callers see.
TEST(ProgramAuditorTest, PoliciesInOrder) {
  auto policies = Policy::policies();
  EXPECT_EQ(policies[0].name(), "max_memory");
  EXPECT_EQ(policies[1].name(), "max_instructions");
  EXPECT_EQ(policies[2].name(), "max_preprocessing_elements");
}

// A configuration reads back as written, its fields in declaration order.
TEST(ProgramAuditorConfigTest, ReadsWhatItWrites) {
  ProgramAuditorConfig config{300, 7, {{"MultiplicationShares", 2}}, ProgramRequirements().with_alpha_elements(1)};
  auto bytes = encoding::serialize<encoding::ConfigA>(config);
  ASSERT_TRUE(bytes.has_value());
  // 300 is 0x012C, written low byte first after the marker 0xFB. Then come 7, one map entry, and
  // 20, the length of "MultiplicationShares".
  const std::vector<std::uint8_t> head{0xFB, 0x2C, 0x01, 0x07, 0x01, 20};
  // Must hold before the first 6 bytes are copied out below.
  ASSERT_GE(bytes->size(), head.size());
  EXPECT_EQ(std::vector<std::uint8_t>(bytes->begin(), bytes->begin() + 6), head);
  auto read = encoding::deserialize<encoding::ConfigA, ProgramAuditorConfig>(*bytes);
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(*read, config);
  // One byte short at the end: reading has to fail and not fill in a default for the last field.
  auto cut = encoding::deserialize<encoding::ConfigA, ProgramAuditorConfig>(
      std::vector<std::uint8_t>(bytes->begin(), bytes->end() - 1));
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().to_string(), "io error: unexpected end of input");
}

}  // namespace program_auditor_test
}  // namespace program_auditor
