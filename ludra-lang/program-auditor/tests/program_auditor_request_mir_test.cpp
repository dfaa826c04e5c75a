/*
 * Drives small hand-built programs through the measuring of a request and checks both the figures
 * and the refusals. The Mir builder assembles a program by chained calls, which is then either
 * written to bytes and read back through from_raw_mir or handed straight to from_mir. The refusals
 * follow the stages of that road, so each program is built to get past the earlier stages and fail
 * at a chosen one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoding/serialize.h"
#include "program_auditor/program_auditor_request.h"

namespace program_auditor {
namespace program_auditor_request_mir_test {

namespace cb = compiler_backend;
using Bytes = std::vector<std::uint8_t>;
using ludra_value::LudraType;

const LudraType kSecret = LudraType::new_secret_integer();
const LudraType kSecretBool = LudraType::new_secret_boolean();

cb::OperationId op(std::int64_t v) { return cb::OperationId(v); }
const cb::SourceRefIndex kAt(0);

struct Mir {
  cb::ProgramMIR program;
  Mir() { program.parties.push_back(cb::Party{"p", kAt}); }
  // Adds both halves of an input: its declaration, and the operation under the given id through
  // which others read it.
  Mir& input(std::int64_t id, std::string name, LudraType type) {
    // Name and type are copied here because the next statement moves them away.
    program.inputs.push_back(cb::Input{type, "p", name, "", kAt});
    return add(cb::InputReference{op(id), std::move(name), std::move(type), kAt});
  }
  Mir& add(cb::Operation operation) {
    // The id is taken before the operation is moved, and it serves as the key, so key and record
    // agree. A second operation with the same id replaces the first.
    const auto id = operation.id();
    program.operations.insert_or_assign(id, std::move(operation));
    return *this;
  }
  Mir& output(std::int64_t id, LudraType type) {
    program.outputs.push_back(cb::Output{"o", op(id), "p", std::move(type), kAt});
    return *this;
  }
};

// Goes through the byte form, so decoding is exercised as well.
std::string error_of(const Mir& mir) {
  auto request = ProgramAuditorRequest::from_raw_mir(mir.program.to_bytes());
  return request ? "" : to_string(request.error());
}

TEST(ProgramAuditorRequestFromMirTest, MeasuresACompiledProgram) {
  Mir sum;
  sum.input(1, "a", kSecret).input(2, "b", kSecret).add(cb::Addition{op(3), op(1), op(2), kSecret, kAt}).output(3, kSecret);
  auto request = ProgramAuditorRequest::from_raw_mir(sum.program.to_bytes());
  ASSERT_TRUE(request) << to_string(request.error());
  auto bytes = encoding::serialize<encoding::ConfigA>(*request);
  ASSERT_TRUE(bytes);
  // In the order of encode(): memory 3, total 1, one map entry with a name of 8 letters and the
  // count 1, then two zeros for the empty requirements.
  EXPECT_EQ(*bytes, (Bytes{0x03, 0x01, 0x01, 0x08, 'A', 'd', 'd', 'i', 't', 'i', 'o', 'n', 0x01, 0x00, 0x00}));

  Mir products;
  products.input(1, "a", kSecret).input(2, "b", kSecret);
  products.add(cb::Multiplication{op(3), op(1), op(2), kSecret, kAt});
  // Takes the first product as an operand, so the two multiplications form a chain.
  products.add(cb::Multiplication{op(4), op(3), op(2), kSecret, kAt});
  products.add(cb::LessThan{op(5), op(4), op(1), kSecretBool, kAt}).output(5, kSecretBool);
  auto counted = ProgramAuditorRequest::from_mir(products.program);
  ASSERT_TRUE(counted) << to_string(counted.error());
  EXPECT_EQ(counted->total_instructions, 3u);
  EXPECT_EQ(counted->instructions,
            (std::unordered_map<std::string, std::uint64_t>{{"MultiplicationShares", 2}, {"LessThanShares", 1}}));
  // The whole value is compared, so this also shows that the two multiplications add no
  // preprocessing elements.
  EXPECT_EQ(counted->preprocessing_requirements, jit_compiler::ProgramRequirements().with_compare_elements(1));
}

TEST(ProgramAuditorRequestFromMirTest, Refusals) {
  Mir greater;
  greater.input(1, "a", kSecret).input(2, "b", kSecret);
  // Passes validation and is refused by the bytecode step, which is why compile() is set below.
  greater.add(cb::GreaterThan{op(3), op(1), op(2), kSecretBool, kAt}).output(3, kSecretBool);
  auto refused = ProgramAuditorRequest::from_mir(greater.program);
  ASSERT_FALSE(refused);
  ASSERT_NE(refused.error().compile(), nullptr);
  const platform::Error quoted = to_error(refused.error());
  EXPECT_EQ(quoted.to_string(), "program compilation error");
  EXPECT_EQ(quoted.root_cause(), "bytecode compilation failed: operation is not supported");

  // The output is y and the blob is never read, yet its declaration alone is enough for a refusal.
  // The program has no protocol either, but the requirements are computed first.
  Mir blob;
  blob.input(1, "x", LudraType::new_secret_blob()).input(2, "y", kSecret).output(2, kSecret);
  EXPECT_EQ(error_of(blob), "unexpected: error calculating pre-processing elements blobs are not supported in "
                            "compute programs");

  // Compiles, but handing the input straight out takes no protocol.
  Mir passthrough;
  passthrough.input(1, "x", kSecret).output(1, kSecret);
  EXPECT_EQ(error_of(passthrough),
            "unexpected: This program is insecure because it has 0 operations and therefore leaks the input");

  Mir out_of_range;
  out_of_range.input(1, "v", *LudraType::new_array(kSecret, 2));
  // Index 5 of an array of 2 elements is caught by validation, before the compiler sees it.
  out_of_range.add(cb::ArrayAccessor{op(2), 5, op(1), kSecret, kAt}).output(2, kSecret);
  EXPECT_TRUE(error_of(out_of_range).starts_with("unexpected: error during MIR validation: "))
      << error_of(out_of_range);

  // Only the start of the message is compared, as the rest is the decoder's own text.
  for (const Bytes& bytes : {Bytes{}, Bytes{0xff, 0xff, 0xff}}) {
    auto undecodable = ProgramAuditorRequest::from_raw_mir(bytes);
    ASSERT_FALSE(undecodable);
    EXPECT_TRUE(to_string(undecodable.error()).starts_with("unexpected: error while deserializing MIR "))
        << to_string(undecodable.error());
  }
}

}  // namespace program_auditor_request_mir_test
}  // namespace program_auditor
