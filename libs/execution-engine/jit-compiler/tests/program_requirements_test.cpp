/*
 * Checks how requirements are counted, combined and encoded. alpha_requirements turns a type into
 * one count or an error; ProgramRequirements keeps such a count beside a map from requirement kind
 * to amount, and combine_all adds several of these records. Overflow is expected to come back as
 * an error with a fixed text, not as a wrapped number, and the encoding tests pin both bytes and
 * round trips.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "encoding/serialize.h"
#include "jit_compiler/program_requirements.h"

namespace jit_compiler {
namespace program_requirements_test {

using Bytes = std::vector<std::uint8_t>;
using ludra_value::LudraType;
using K = RuntimeRequirementType;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

LudraType array(LudraType inner, std::uint64_t size) { return *LudraType::new_array(std::move(inner), size); }
LudraType tuple(LudraType l, LudraType r) { return *LudraType::new_tuple(std::move(l), std::move(r)); }

TEST(AlphaRequirementsTest, CountsSecretNonZeroScalars) {
  struct Case {
    const char* label;
    LudraType type;
    std::uint64_t alpha;
  };
  // Counts add across a tuple and multiply by an array's size: the nested tuple gives 1 + 3 * (1 +
  // 0) = 4, and size 0 gives 0 for a supported element.
  const Case cases[] = {
      {"integer", LudraType::new_integer(), 0},
      {"boolean", LudraType::new_boolean(), 0},
      {"secret integer", LudraType::new_secret_integer(), 0},
      {"secret boolean", LudraType::new_secret_boolean(), 0},
      {"share", LudraType::new_shamir_share_integer(), 0},
      {"non-zero", LudraType::new_secret_non_zero_integer(), 1},
      {"array of 5", array(LudraType::new_secret_non_zero_unsigned_integer(), 5), 5},
      {"empty array", array(LudraType::new_secret_non_zero_integer(), 0), 0},
      {"nested tuple",
       tuple(LudraType::new_secret_non_zero_integer(),
             array(tuple(LudraType::new_secret_non_zero_integer(), LudraType::new_integer()), 3)),
       4},
  };
  for (const auto& c : cases) {
    auto n = alpha_requirements(c.type);
    ASSERT_TRUE(n) << c.label << ": " << n.error().to_string();
    EXPECT_EQ(*n, c.alpha) << c.label;
  }
}

TEST(AlphaRequirementsTest, Refusals) {
  struct Case {
    const char* label;
    LudraType type;
    const char* message;
  };
  // Doubling 2^63 gives 2^64, one more than 64 bits hold.
  const auto big = std::uint64_t{1} << 63;
  // The element type is checked even at size 0, and in a tuple the left side's refusal is the one
  // reported. The nested array fails although its integers need no alpha, since the sizes
  // themselves multiply to 2^64. In the last row each array fits alone and only their sum
  // overflows, which has its own text.
  const Case cases[] = {
      {"blob", LudraType::new_secret_blob(), "blobs are not supported in compute programs"},
      {"blob in an empty array", array(LudraType::new_secret_blob(), 0), "blobs are not supported in compute programs"},
      {"particle", LudraType::new_shamir_particle_unsigned_integer(),
       "shamir particles are not supported in compute programs"},
      {"particle before blob", tuple(LudraType::new_shamir_particle_integer(), LudraType::new_secret_blob()),
       "shamir particles are not supported in compute programs"},
      {"blob before particle", tuple(LudraType::new_secret_blob(), LudraType::new_shamir_particle_integer()),
       "blobs are not supported in compute programs"},
      {"array sizes multiply past 64 bits", array(array(LudraType::new_integer(), big), 2),
       "overflow when calculating alpha elements for array"},
      {"sum passes 64 bits",
       tuple(array(LudraType::new_secret_non_zero_integer(), big), array(LudraType::new_secret_non_zero_integer(), big)),
       "program requirements overflow when calculating alpha elements"},
  };
  for (const auto& c : cases) {
    auto n = alpha_requirements(c.type);
    ASSERT_FALSE(n) << c.label << " gave " << *n;
    EXPECT_EQ(n.error().to_string(), c.message) << c.label;
  }
}

TEST(ProgramRequirementsTest, BuildersAndCombination) {
  // A repeated kind keeps its last amount, 2 here and not 1 + 2; a kind never given reads as 0.
  auto from_pairs = ProgramRequirements::from_pairs({{K::Modulo, 1}, {K::Modulo, 2}});
  EXPECT_EQ(from_pairs.get(K::Modulo), 2u);
  EXPECT_EQ(from_pairs.alpha_elements(), 0u);
  EXPECT_EQ(from_pairs.get(K::Compare), 0u);

  auto a = ProgramRequirements().with_truncpr_elements(1).with_alpha_elements(3);
  auto b = ProgramRequirements().with_truncpr_elements(2).with_compare_elements(1).with_alpha_elements(4);
  EXPECT_EQ(a.debug_string(), "ProgramRequirements { alpha_elements: 3, runtime_elements: {TruncPr: 1} }");
  std::vector<ProgramRequirements> both{a, b};
  // Amounts add kind by kind: TruncPr 1 + 2 = 3, alpha 3 + 4 = 7. Compare is only in b but still
  // enters the sum, so the map ends with two entries.
  auto sum = combine_all(both);
  ASSERT_TRUE(sum);
  EXPECT_EQ(sum->get(K::TruncPr), 3u);
  EXPECT_EQ(sum->get(K::Compare), 1u);
  EXPECT_EQ(sum->alpha_elements(), 7u);
  EXPECT_EQ(sum->runtime_elements().size(), 2u);

  auto empty = combine_all({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, ProgramRequirements());

  std::vector<ProgramRequirements> too_many{ProgramRequirements().with_truncpr_elements(kMax),
                                            ProgramRequirements().with_truncpr_elements(1)};
  auto overflow = combine_all(too_many);
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().to_string(), "TruncPr elements overflow");

  // The alpha count overflows separately from the map and names no kind in its error.
  std::vector<ProgramRequirements> too_much_alpha{ProgramRequirements().with_alpha_elements(kMax),
                                                  ProgramRequirements().with_alpha_elements(1)};
  auto alpha_overflow = combine_all(too_much_alpha);
  ASSERT_FALSE(alpha_overflow);
  EXPECT_EQ(alpha_overflow.error().to_string(), "program requirements overflow when calculating alpha elements");
}

TEST(ProgramRequirementsTest, WireForms) {
  using A = encoding::ConfigA;
  EXPECT_EQ(*encoding::serialize<A>(ProgramRequirements(2, {})), (Bytes{0x02, 0x00}));
  // The alpha count comes first, then the number of map entries, then a kind index and amount for
  // each entry.
  auto one = ProgramRequirements().with_alpha_elements(2).with_truncpr_elements(1);
  EXPECT_EQ(*encoding::serialize<A>(one), (Bytes{0x02, 0x01, 0x07, 0x01}));

  // The handwritten bytes put kind 8 before kind 0, so decoding must not depend on entry order.
  // The amount 300 is 0x012C, written as the marker 0xFB and two bytes, low byte first.
  auto two = ProgramRequirements().with_alpha_elements(9).with_compare_elements(300).with_trunc_elements(1);
  for (const auto& bytes : {*encoding::serialize<A>(two), Bytes{0x09, 0x02, 0x08, 0x01, 0x00, 0xFB, 0x2C, 0x01}}) {
    auto back = encoding::deserialize<A, ProgramRequirements>(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, two);
  }
  auto in_c = encoding::serialize<encoding::ConfigC>(two);
  ASSERT_TRUE(in_c);
  auto back_c = encoding::deserialize<encoding::ConfigC, ProgramRequirements>(*in_c);
  ASSERT_TRUE(back_c);
  EXPECT_EQ(*back_c, two);

  // Nine kinds have indexes 0 to 8, so 9 is the first one refused.
  auto bad_kind = encoding::deserialize<A, ProgramRequirements>(Bytes{0x00, 0x01, 0x09, 0x01});
  ASSERT_FALSE(bad_kind);
  EXPECT_EQ(bad_kind.error().to_string(), "invalid value: integer `9`, expected variant index 0 <= i < 9");
  // The entry count is 0x10 in the top byte of eight, or 2^60, with a single entry behind it.
  // Decoding has to fail on the missing input, whatever count was announced.
  auto huge_count = encoding::deserialize<A, ProgramRequirements>(
      Bytes{0x00, 0xFD, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x00, 0x01});
  ASSERT_FALSE(huge_count);
  auto short_input = encoding::deserialize<A, ProgramRequirements>(Bytes{0x02});
  ASSERT_FALSE(short_input);
  EXPECT_EQ(short_input.error().to_string(), "io error: unexpected end of input");
}

}  // namespace program_requirements_test
}  // namespace jit_compiler
