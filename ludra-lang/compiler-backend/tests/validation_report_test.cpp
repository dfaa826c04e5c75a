/*
 * Tests how validation issues are collected, turned into plain texts and printed against the
 * program's source. The report functions look up source positions in the program and push issues
 * into a ValidationContext, which is then either consumed by into_texts or rendered by print_to. A
 * report whose position cannot be found returns an error and leaves the context as it was.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "compiler_backend/validation_report.h"
#include "test_programs.h"

namespace compiler_backend {
namespace validation_report_test {

using namespace test;

TEST(ValidationContextTest, TextsJoinLabelsAndBracketNotes) {
  const SourceRef at_a{"a.py", 1, 0, 1};
  struct Case {
    std::vector<IssueMessage> messages;
    const char* text;
  };
  // A label gets a colon in front only if text precedes it, while a note brings its space and
  // brackets even when it comes first. So a note C followed by a label A gives " (C): A", with the
  // leading space kept.
  const Case cases[] = {
      {{IssueLabel{"A", at_a}, IssueLabel{"B", at_a}, IssueNote{"C"}}, "A: B (C)"},
      {{IssueNote{"C"}}, " (C)"},
      {{IssueNote{"C"}, IssueLabel{"A", at_a}}, " (C): A"},
      {{}, ""},
  };
  ValidationContext ctx;
  EXPECT_TRUE(ctx.is_successful());
  // An issue without messages is still stored and yields an empty text, so texts and issues stay
  // in step.
  for (const auto& c : cases) ctx.push(Issue{c.messages, at_a});
  EXPECT_FALSE(ctx.is_successful());
  std::vector<std::string> expected;
  for (const auto& c : cases) expected.emplace_back(c.text);
  EXPECT_EQ(std::move(ctx).into_texts(), expected);
  EXPECT_TRUE(ValidationContext{}.into_texts().empty());
}

TEST(ValidationReportTest, ReportTexts) {
  ProgramMIR p;
  p.source_refs = {SourceRef{"m.py", 1, 0, 2}, SourceRef{"m.py", 2, 5, 3}};
  ValidationContext ctx;
  const LessThan lt{op(1), op(2), op(3), LudraType::new_secret_boolean(), at(1)};
  ASSERT_TRUE(report_unexpected_type(ctx, LudraType::new_boolean(), lt, p));
  // The output is at entry 0 and its operand at entry 1, so the place of the issue shows which one
  // was used.
  const Output out{"o", op(1), "p", array_of(LudraType::new_integer(), 2), at(0)};
  const Operation operand = Random{op(1), array_of(LudraType::new_boolean(), 2), at(1)};
  ASSERT_TRUE(report_incompatible_type(ctx, out, operand, p));
  // The expected type is written in the short array form here and the found type in the long one,
  // whereas the incompatible-type report above uses the long form for both.
  ASSERT_TRUE(report_unexpected_type(ctx, array_of(LudraType::new_integer(), 2), out, p));
  ASSERT_EQ(ctx.issues().size(), 3U);
  EXPECT_EQ(ctx.issues()[1].source_ref, p.source_refs[1]);  // at the operand
  EXPECT_EQ(ctx.issues()[2].source_ref, p.source_refs[0]);
  EXPECT_EQ(std::move(ctx).into_texts(),
            (std::vector<std::string>{
                "expected `Boolean`, found `SecretBoolean`",
                "expected `Array { inner_type: Integer, size: 2 }`, found `Array { inner_type: Boolean, size: 2 }`",
                "expected `Array [Integer:2]`, found `Array { inner_type: Integer, size: 2 }`"}));
}

TEST(ValidationReportTest, FailedLookupRecordsNothing) {
  ProgramMIR p;
  // Leaves the indexes 0 to 6, so the record's position 7 is the first that fails.
  p.source_refs.resize(7);
  ValidationContext ctx;
  const Not record{op(1), op(2), LudraType::new_integer(), at(7)};
  auto reported = report_error(ctx, record, "message", p);
  ASSERT_FALSE(reported);
  EXPECT_EQ(reported.error().to_string(), "source ref with index 7 not found");
  // The operand's place is looked up second: a bad element index is named first.
  const Operation operand = Random{op(2), LudraType::new_integer(), at(9)};
  auto invalid = report_invalid_operand(ctx, record, operand, "right", p);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().to_string(), "source ref with index 7 not found");
  // Neither failed report may leave a partial issue behind.
  EXPECT_TRUE(ctx.is_successful());
}

TEST(ValidationReportTest, PrintRendersIssuesAgainstTheSources) {
  ProgramMIR p;
  p.source_files = {{"main.py", "x = 1\ny = \xC3\xA9 + x\n"}};
  // Character offset 10 is the "+" on the second line (the accented letter is one character).
  p.source_refs = {SourceRef{"main.py", 2, 10, 1}, SourceRef{"gone.py", 1, 0, 1}};
  ValidationContext ctx;
  ctx.push(Issue{{IssueLabel{"first", p.source_refs[0]}, IssueNote{"early"}, IssueNote{"late"}}, p.source_refs[0]});
  ctx.push(Issue{{}, p.source_refs[0]});  // skipped
  ctx.push(Issue{{IssueLabel{"elsewhere", p.source_refs[1]}}, p.source_refs[1]});

  std::ostringstream out;
  ASSERT_TRUE(print_to(out, p, ctx, /*color=*/false));
  const std::string text = out.str();
  const std::string expected =
      "error[3]: program validation failed\n"
      "  --> main.py:2:5\n"
      "   | main.py:2:5\n"
      " 2 | y = \xC3\xA9 + x\n"
      "   |     ^ first\n"
      "   = note: late\n"
      "error[3]: program validation failed\n"
      "  --> gone.py\n"
      "   | gone.py: elsewhere (source unavailable: Failed to fetch source 'gone.py')\n";
  EXPECT_EQ(text, expected);

  // Colour is on unless it is turned off, and the same context can be printed again because
  // printing does not consume it.
  std::ostringstream coloured;
  ASSERT_TRUE(print_to(coloured, p, ctx));
  EXPECT_NE(coloured.str().find("\x1b[31mfirst\x1b[0m"), std::string::npos);
  EXPECT_NE(coloured.str().find("\x1b[36mlate\x1b[0m"), std::string::npos);

  // A context without issues prints nothing, not even a heading.
  std::ostringstream nothing;
  ASSERT_TRUE(print_to(nothing, p, ValidationContext{}));
  EXPECT_TRUE(nothing.str().empty());

  // A stream that is already broken must make print_to return a failure, so lost output does not
  // go unnoticed.
  std::ostringstream broken;
  broken.setstate(std::ios::badbit);
  EXPECT_FALSE(print_to(broken, p, ctx));
}

}  // namespace validation_report_test
}  // namespace compiler_backend
