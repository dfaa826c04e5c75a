/*
 * Exercises the lookups and whole-program queries of ProgramMIR, and the texts of the errors its
 * recursion check gives. Each test fills the containers of a program directly, asks its questions
 * and compares the answers, so no file is read here. The recursion tests build their functions
 * with one helper, calling, which turns a list of callee ids into a body, so a call graph can be
 * written as a row of a table.
 */
#include <gtest/gtest.h>

#include "test_programs.h"

namespace compiler_backend {
namespace program_model_test {

using namespace test;

// Operation 4 does exist, but in the body of function 100, so its failed lookup proves that
// function bodies are not searched. A negative id fails the same way, with wording of its own in
// place of OperationId(4).
TEST(ProgramMIRTest, OperationLookupSeesOnlyTheMainBody) {
  ProgramMIR p = sample_program();
  LudraFunction f;
  f.id = op(100);
  add(f.operations, input_ref(4, "a", LudraType::new_secret_integer()));
  p.functions.push_back(f);

  auto found = p.operation(op(2));
  ASSERT_TRUE(found);
  EXPECT_TRUE((*found)->is<Reveal>());

  auto missing = p.operation(op(4));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "operation OperationId(4) not found in program MIR");
  EXPECT_EQ(p.operation(op(-1)).error().to_string(), "operation invalid operation ID not found in program MIR");
}

// Three entries have the indexes 0 to 2, so 2 is the last that succeeds and 3, equal to the size,
// is the first that fails.
TEST(ProgramMIRTest, SourceRefLookup) {
  ProgramMIR p;
  p.source_refs = {SourceRef{"a", 1, 0, 1}, SourceRef{"b", 2, 3, 4}, SourceRef{"c", 3, 5, 6}};
  auto last = p.source_ref(at(2));
  ASSERT_TRUE(last);
  EXPECT_EQ((*last)->file, "c");
  auto past = p.source_ref(at(3));
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().to_string(), "source ref with index 3 not found");
}

// f2 is a copy of f1 and shares its id, so the name alone shows which was returned. An unknown id
// gives a null pointer, not an error as the operation lookup does.
TEST(ProgramMIRTest, FunctionLookupTakesTheFirstMatch) {
  ProgramMIR p;
  LudraFunction f1;
  f1.id = op(1);
  f1.function = "first";
  LudraFunction f2 = f1;
  f2.function = "second";
  p.functions = {f1, f2};
  ASSERT_NE(p.function(op(1)), nullptr);
  EXPECT_EQ(p.function(op(1))->function, "first");
  EXPECT_EQ(p.function(op(2)), nullptr);
}

// With keys -1, 3 and 10 the first new id is 10 + 1 = 11, and the gaps below 10 are not filled. A
// program without operations starts at 0.
TEST(ProgramMIRTest, IdGeneratorStartsAfterTheGreatestKey) {
  ProgramMIR empty;
  EXPECT_EQ(empty.operation_id_generator().next_id(), op(0));

  ProgramMIR p;
  for (std::int64_t key : {-1, 3, 10}) add(p.operations, Random{op(key), LudraType::new_integer(), at(0)});
  auto gen = p.operation_id_generator();
  EXPECT_EQ(gen.next_id(), op(11));
  EXPECT_EQ(gen.next_id(), op(12));
}

// The count of 3 for a is two references in the main body plus one in the function. The literal
// and the function argument are also named a but are not counted. An input that is declared and
// not read has no entry at all, so callers cannot expect a zero for it.
TEST(ProgramMIRTest, CountsInputReadingsOverMainBodyAndFunctions) {
  ProgramMIR p;
  add(p.operations, input_ref(1, "a", LudraType::new_integer()));
  add(p.operations, input_ref(2, "a", LudraType::new_integer()));
  add(p.operations, LiteralReference{op(3), "a", LudraType::new_integer(), at(0)});
  LudraFunction f;
  add(f.operations, input_ref(1, "a", LudraType::new_integer()));
  add(f.operations, input_ref(2, "b", LudraType::new_integer()));
  add(f.operations, LudraFunctionArgRef{op(3), op(0), "a", LudraType::new_integer(), at(0)});
  p.functions.push_back(f);
  p.inputs.push_back(Input{LudraType::new_integer(), "p", "never_read", "", at(0)});

  const auto counts = p.count_inputs_readings();
  EXPECT_EQ(counts.size(), 2U);
  EXPECT_EQ(counts.at("a"), 3U);
  EXPECT_EQ(counts.at("b"), 1U);
  EXPECT_FALSE(counts.contains("never_read"));
}

// A function named `name` with id `id` whose body calls each of `callees` (by call, Map or Reduce).
LudraFunction calling(std::int64_t id, std::string name, std::vector<std::int64_t> callees, int how = 0) {
  LudraFunction f;
  f.id = op(id);
  f.function = std::move(name);
  // The calls need distinct ids, because add replaces an earlier operation that has the same key.
  std::int64_t next = 1;
  for (auto callee : callees) {
    switch (how) {
      case 0: add(f.operations, LudraFunctionCall{op(next), op(callee), LudraType::new_integer(), at(0), {}}); break;
      case 1: add(f.operations, Map{op(next), op(callee), op(0), LudraType::new_integer(), at(0)}); break;
      default: add(f.operations, Reduce{op(next), op(callee), op(0), op(0), LudraType::new_integer(), at(0)}); break;
    }
    ++next;
  }
  return f;
}

TEST(ProgramMIRTest, RecursionCheck) {
  struct Case {
    const char* label;
    std::vector<LudraFunction> functions;
    std::optional<MIRProgramMalformed> expected;
  };
  // Every cycle is expected to name f, the function listed first. The diamond passes although h is
  // reached from both f and g: being visited twice is not recursion, only returning to a function
  // still being explored is.
  const std::vector<Case> cases = {
      {"no functions", {}, std::nullopt},
      {"mutual", {calling(1, "f", {2}), calling(2, "g", {1})}, MIRProgramMalformed::function_recursion("f")},
      {"self", {calling(1, "f", {1})}, MIRProgramMalformed::function_recursion("f")},
      {"self through reduce", {calling(1, "f", {1}, 2)}, MIRProgramMalformed::function_recursion("f")},
      {"missing through map", {calling(1, "f", {9}, 1)}, MIRProgramMalformed::missing_function()},
      {"diamond", {calling(1, "f", {3}), calling(2, "g", {3}), calling(3, "h", {})}, std::nullopt},
      {"chain", {calling(1, "f", {2}), calling(2, "g", {3}), calling(3, "h", {})}, std::nullopt},
      {"cycle of three", {calling(1, "f", {2}), calling(2, "g", {3}), calling(3, "h", {1})},
       MIRProgramMalformed::function_recursion("f")},
  };
  for (const auto& c : cases) {
    ProgramMIR p;
    p.functions = c.functions;
    const auto result = p.check_function_recursion();
    if (!c.expected) {
      EXPECT_TRUE(result) << c.label;
    } else {
      // Must end the test on failure, since error() is read on the next line.
      ASSERT_FALSE(result) << c.label;
      EXPECT_EQ(result.error(), *c.expected) << c.label;
    }
  }
}

// No function 77 exists, so the check would report a missing function if it followed calls from
// the main body.
TEST(ProgramMIRTest, RecursionCheckIgnoresTheMainBodyAndSurvivesLongChains) {
  ProgramMIR p;
  add(p.operations, LudraFunctionCall{op(1), op(77), LudraType::new_integer(), at(0), {}});
  EXPECT_TRUE(p.check_function_recursion());

  // A long chain of calls, each function explored once.
  constexpr std::int64_t kDepth = 3000;
  // Function 0 calls 1, and so on up to 2998 calling 2999. The last one calls nothing, since a
  // call to 3000 would be a missing function.
  for (std::int64_t i = 0; i < kDepth; ++i) {
    p.functions.push_back(calling(i, fmt::format("f{}", i), i + 1 < kDepth ? std::vector<std::int64_t>{i + 1}
                                                                         : std::vector<std::int64_t>{}));
  }
  EXPECT_TRUE(p.check_function_recursion());
}

// The debug text quotes the function name and escapes the quote inside it, while the plain text
// leaves the name out.
TEST(MIRProgramMalformedTest, Texts) {
  const auto recursion = MIRProgramMalformed::function_recursion("a\"b");
  EXPECT_EQ(to_string(recursion), "program malformed: recursion is not allowed");
  EXPECT_EQ(debug_string(recursion), R"(FunctionRecursion("a\"b"))");
  const auto missing = MIRProgramMalformed::missing_function();
  EXPECT_EQ(to_string(missing), "program malformed: missing called function");
  EXPECT_EQ(debug_string(missing), "MissingFunction");
}

}  // namespace program_model_test
}  // namespace compiler_backend
