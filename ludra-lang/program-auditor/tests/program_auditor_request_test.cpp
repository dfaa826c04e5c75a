/*
 * Checks the wire form of a request and the texts of requests and errors. Requests are written and
 * read back under two encodings, then damaged inputs are read to see that each ends in its own
 * error and not in a partly filled request. The error tests build values by hand, so no program is
 * compiled here.
 */
#include <gtest/gtest.h>

#include <vector>

#include "encoding/serialize.h"
#include "program_auditor/program_auditor_error.h"
#include "program_auditor/program_auditor_request.h"

namespace program_auditor {
namespace program_auditor_request_test {

using Bytes = std::vector<std::uint8_t>;
using jit_compiler::ProgramRequirements;
using jit_compiler::RuntimeRequirementType;

TEST(ProgramAuditorRequestTest, WireForm) {
  ProgramAuditorRequest request{3, 1, {{"Addition", 1}}, ProgramRequirements()};
  auto bytes = encoding::serialize<encoding::ConfigA>(request);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, (Bytes{0x03, 0x01, 0x01, 0x08, 'A', 'd', 'd', 'i', 't', 'i', 'o', 'n', 0x01, 0x00, 0x00}));

  // 70000 is above 65535 and so needs more than 16 bits, while the other numbers are small; both
  // widths have to survive the round trip.
  ProgramAuditorRequest full{70000,
                             3,
                             {{"Multiplication", 2}, {"LessThan", 1}},
                             ProgramRequirements().with_alpha_elements(4).with_compare_elements(2).with_truncpr_elements(1)};
  for (const auto& b : {*encoding::serialize<encoding::ConfigA>(full)}) {
    auto back = encoding::deserialize<encoding::ConfigA, ProgramAuditorRequest>(b);
    ASSERT_TRUE(back);
    // Compared as values and not as bytes, so the order in which the two map entries were written
    // does not matter.
    EXPECT_EQ(*back, full);
  }
  auto in_c = encoding::serialize<encoding::ConfigC>(full);
  ASSERT_TRUE(in_c);
  auto back_c = encoding::deserialize<encoding::ConfigC, ProgramAuditorRequest>(*in_c);
  ASSERT_TRUE(back_c);
  EXPECT_EQ(*back_c, full);

  // Map entries in the other order read back the same.
  Bytes reordered{0x03, 0x03, 0x02, 0x01, 'b', 0x01, 0x01, 'a', 0x02, 0x00, 0x00};
  // After memory 3 and total 3 come two entries, b with 1 and a with 2.
  auto swapped = encoding::deserialize<encoding::ConfigA, ProgramAuditorRequest>(reordered);
  ASSERT_TRUE(swapped);
  EXPECT_EQ(swapped->instructions, (std::unordered_map<std::string, std::uint64_t>{{"a", 2}, {"b", 1}}));

  struct Bad {
    const char* label;
    Bytes bytes;
    const char* error;
  };
  // Each row starts with memory 3 and total 1 and breaks later. In the third, 0xFB 0xE8 0x03
  // announces 1000 entries (0x03E8, low byte first) with two bytes left, so reading runs out. In
  // the last, the kind is 12 where the valid indices are 0 to 8. The huge count is refused by the
  // size limit before its entries are read.
  const Bad bad[] = {
      {"ends inside the requirements", {0x03, 0x01, 0x00, 0x00}, "io error: unexpected end of input"},
      {"huge instruction count", {0x03, 0x01, 0xFD, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x00}, "the size limit has been reached"},
      {"count beyond the input", {0x03, 0x01, 0xFB, 0xE8, 0x03, 0x00, 0x00}, "io error: unexpected end of input"},
      {"bad kind", {0x03, 0x01, 0x00, 0x00, 0x01, 0x0C, 0x01},
       "invalid value: integer `12`, expected variant index 0 <= i < 9"},
  };
  for (const auto& c : bad) {
    auto r = encoding::deserialize<encoding::ConfigA, ProgramAuditorRequest>(c.bytes);
    ASSERT_FALSE(r) << c.label;
    EXPECT_EQ(r.error().to_string(), c.error) << c.label;
  }

  // One entry in the map and empty requirements, so the text does not depend on any order.
  EXPECT_EQ(request.debug_string(),
            "ProgramAuditorRequest { memory_size: 3, total_instructions: 1, instructions: {\"Addition\": 1}, "
            "preprocessing_requirements: ProgramRequirements { alpha_elements: 0, runtime_elements: {} } }");
}

TEST(ProgramAuditorErrorTest, Messages) {
  PolicyViolation violation{"max-memory", "memory 12 above 10"};
  EXPECT_EQ(to_string(violation), "failure in policy max-memory: memory 12 above 10");
  auto invalid = ProgramAuditorError::invalid_program(violation);
  // Two prefixes stack up: "invalid program" from the error and "failure in policy" from the
  // violation inside it.
  EXPECT_EQ(to_string(invalid), "invalid program: failure in policy max-memory: memory 12 above 10");
  EXPECT_EQ(debug_string(invalid),
            "InvalidProgram(PolicyViolation { policy: \"max-memory\", message: \"memory 12 above 10\" })");
  auto unexpected = ProgramAuditorError::unexpected("error while deserializing MIR io error: unexpected end of input");
  EXPECT_EQ(to_string(unexpected), "unexpected: error while deserializing MIR io error: unexpected end of input");
  // The debug form quotes the text and escapes it, while the plain form above keeps it as given.
  EXPECT_EQ(debug_string(unexpected),
            "Unexpected(\"error while deserializing MIR io error: unexpected end of input\")");
}

}  // namespace program_auditor_request_test
}  // namespace program_auditor
