/*
 * Builds small programs by hand, passes them to preprocess_program and inspects the operations
 * that come back. The checks follow identifiers: outputs and later operations refer to results by
 * number, so whatever replaces an operation must end under the number it had, while helper
 * operations take fresh ones. Two tests look at the shape of the result, one pins the exact
 * numbering, and one covers inputs read inside function bodies. The last runs programs that must
 * be refused and compares both error kind and text.
 */
#include <gtest/gtest.h>

#include "compiler_backend/preprocessing_visitor.h"
#include "compiler_backend/validation_context.h"
#include "test_programs.h"

namespace compiler_backend {
namespace preprocessing_visitor_test {

using namespace test;

const LudraType SI = LudraType::new_secret_integer();
const LudraType SB = LudraType::new_secret_boolean();

// Kinds the program compiler takes as they are.
bool is_lowered_kind(const Operation& o) {
  // The test is by exclusion: a kind not named here counts as accepted. A new kind that has to be
  // lowered must be added to this list, or a leftover of it would pass unnoticed.
  return !(o.is<Reduce>() || o.is<Map>() || o.is<Unzip>() || o.is<Zip>() || o.is<LessOrEqualThan>() ||
           o.is<GreaterThan>() || o.is<GreaterOrEqualThan>() || o.is<LudraFunctionArgRef>() ||
           o.is<LudraFunctionCall>());
}

// Function 10, double(x) = x + x.
LudraFunction double_function() {
  // Body identifiers 1 and 2 are local to the function and also occur in the main bodies that call
  // it, so inlining has to renumber them. Both operands of the addition name the argument
  // reference, so after inlining both must name the caller's argument.
  LudraFunction f;
  f.id = op(10);
  f.function = "double";
  f.args = {{"x", SI, at(0)}};
  add(f.operations, LudraFunctionArgRef{op(1), op(10), "x", SI, at(0)});
  add(f.operations, Addition{op(2), op(1), op(1), SI, at(0)});
  f.return_operation_id = op(2);
  f.return_type = SI;
  return f;
}

// Party p supplies an array of 3 and two integers; receives the doubled array and b >= c.
ProgramMIR comparison_and_map_program() {
  const LudraType arr = array_of(SI, 3);
  ProgramMIR p;
  p.source_refs.push_back(SourceRef{"main.py", 1, 0, 1});
  p.parties.push_back(Party{"p", at(0)});
  p.inputs = {Input{arr, "p", "xs", "", at(0)}, Input{SI, "p", "b", "", at(0)}, Input{SI, "p", "c", "", at(0)}};
  add(p.operations, input_ref(1, "xs", arr));
  // Applies function 10 to each element of operation 1. An output names identifier 2, as another
  // names 5 for the comparison, so both numbers must still exist after lowering.
  add(p.operations, Map{op(2), op(10), op(1), arr, at(0)});
  add(p.operations, input_ref(3, "b", SI));
  add(p.operations, input_ref(4, "c", SI));
  add(p.operations, GreaterOrEqualThan{op(5), op(3), op(4), SB, at(0)});
  p.outputs = {Output{"doubled", op(2), "p", arr, at(0)}, Output{"ge", op(5), "p", SB, at(0)}};
  p.functions.push_back(double_function());
  return p;
}

TEST(PreprocessingVisitorTest, LowersToAcceptedKindsAndValidates) {
  const ProgramMIR original = comparison_and_map_program();
  auto ok = original.validate();
  ASSERT_FALSE(ok);  // as written, validation refuses map and greater-or-equal

  auto lowered = preprocess_program(original);
  ASSERT_TRUE(lowered) << lowered.error().to_string();
  // The map key and the identifier stored in the operation must stay equal; renumbering one
  // without the other would break lookups by key.
  for (const auto& [key, operation] : lowered->operations) {
    EXPECT_TRUE(is_lowered_kind(operation)) << operation.debug_string();
    EXPECT_EQ(key, operation.id());
  }
  // Outputs still name operations, now the New of the doubled elements and the Not.
  ASSERT_TRUE(lowered->operation(op(2)));
  const auto* doubled = (*lowered->operation(op(2)))->get_if<New>();
  ASSERT_NE(doubled, nullptr);
  ASSERT_EQ(doubled->elements.size(), 3U);
  // Follows each element back to its source: element i is an addition, its two operands are one
  // and the same operation, and that one reads index i of array 1. Comparing the index with i also
  // shows that element order is kept.
  for (std::size_t i = 0; i < 3; ++i) {
    const auto* sum = (*lowered->operation(doubled->elements[i]))->get_if<Addition>();
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(sum->left, sum->right);
    const auto* element = (*lowered->operation(sum->left))->get_if<ArrayAccessor>();
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->index, i);
    EXPECT_EQ(element->source, op(1));
  }
  // b >= c holds exactly when b < c does not, so the outermost operation is a negation and takes
  // over identifier 5, which the output names.
  ASSERT_TRUE((*lowered->operation(op(5)))->is<Not>());

  auto validated = lowered->validate();
  ASSERT_TRUE(validated) << validated.error().to_string_chain();
  // A result holding a report is not yet a pass, since the report may list issues. The message
  // after << is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(validated->is_successful()) << issue_text(validated->issues().front());
}

TEST(PreprocessingVisitorTest, InlinedBodiesReadTheMainBodysInputs) {
  // g(x) = x * a, with input a read in the main body under two references: the lower one is used.
  LudraFunction g;
  // Body operation 2 reads the input directly instead of taking it as an argument. It gets no copy
  // when g is inlined; its uses are pointed at a reference in the main body.
  g.id = op(20);
  g.args = {{"x", SI, at(0)}};
  add(g.operations, LudraFunctionArgRef{op(1), op(20), "x", SI, at(0)});
  add(g.operations, input_ref(2, "a", SI));
  add(g.operations, Multiplication{op(3), op(1), op(2), SI, at(0)});
  g.return_operation_id = op(3);

  ProgramMIR p;
  p.functions.push_back(g);
  // Reference 6 is added before 4 and is also the call's argument. Taking the first one added, or
  // reusing the argument, would give 6 * 6 instead of the expected 6 * 4.
  add(p.operations, input_ref(6, "a", SI));
  add(p.operations, input_ref(4, "a", SI));
  add(p.operations, LudraFunctionCall{op(5), op(20), SI, at(0), {op(6)}});

  auto lowered = preprocess_program(p);
  ASSERT_TRUE(lowered) << lowered.error().to_string();
  // The three are the references 4 and 6 and the product, which keeps the call's number 5. A
  // fourth would mean that the argument reference or the body's own input reference had been
  // copied.
  EXPECT_EQ(lowered->operations.size(), 3U);
  EXPECT_EQ(lowered->operations.at(op(5)), Operation(Multiplication{op(5), op(6), op(4), SI, at(0)}));
}

TEST(PreprocessingVisitorTest, CallsInsideInlinedBodiesAreInlinedInTurn) {
  // quad(x) = double(double(x)).
  LudraFunction quad;
  quad.id = op(11);
  quad.args = {{"y", SI, at(0)}};
  add(quad.operations, LudraFunctionArgRef{op(1), op(11), "y", SI, at(0)});
  // The first call takes the argument and the second takes the first call's result, so the order
  // of the two additions can be read from the operands.
  add(quad.operations, LudraFunctionCall{op(2), op(10), SI, at(0), {op(1)}});
  add(quad.operations, LudraFunctionCall{op(3), op(10), SI, at(0), {op(2)}});
  quad.return_operation_id = op(3);

  ProgramMIR p;
  p.functions = {double_function(), quad};
  add(p.operations, input_ref(1, "a", SI));
  add(p.operations, LudraFunctionCall{op(2), op(11), SI, at(0), {op(1)}});

  auto lowered = preprocess_program(p);
  ASSERT_TRUE(lowered) << lowered.error().to_string();
  // Identifier 2 belonged to the call of quad and passes to the call of double that yields its
  // result, then to that call's addition. The inner addition has a fresh number, so it is found
  // through the outer operand rather than by a fixed identifier.
  const auto* outer = lowered->operations.at(op(2)).get_if<Addition>();
  ASSERT_NE(outer, nullptr);
  ASSERT_EQ(outer->left, outer->right);
  const auto* inner = lowered->operations.at(outer->left).get_if<Addition>();
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->left, op(1));
  EXPECT_EQ(inner->right, op(1));
  // The input and two additions remain; neither calls nor argument references are left over.
  EXPECT_EQ(lowered->operations.size(), 3U);
}

TEST(PreprocessingVisitorTest, ReplacementsAreVisitedInTheOrderTheirPassReturnedThem) {
  // h(x) = x * x + x: inlining draws one identifier per call, so the numbering shows the call order.
  LudraFunction h;
  // The product is the only body operation that needs a fresh number: the argument reference is
  // replaced by the caller's argument, and the final addition takes the call's number.
  h.id = op(10);
  h.args = {{"x", SI, at(0)}};
  add(h.operations, LudraFunctionArgRef{op(1), op(10), "x", SI, at(0)});
  add(h.operations, Multiplication{op(2), op(1), op(1), SI, at(0)});
  add(h.operations, Addition{op(3), op(2), op(1), SI, at(0)});
  h.return_operation_id = op(3);

  ProgramMIR p;
  p.functions.push_back(h);
  add(p.operations, input_ref(1, "xs", array_of(SI, 2)));
  add(p.operations, Map{op(2), op(10), op(1), array_of(SI, 2), at(0)});

  // Map: accessors 3, 4 and calls 5, 6; call 5 is inlined first and draws 7, then call 6 draws 8.
  auto lowered = preprocess_program(p);
  ASSERT_TRUE(lowered) << lowered.error().to_string();
  // Fresh numbers start at 3, after the highest identifier in the main body, although function h
  // is itself numbered 10. Tracing call 5 with argument 3: its product becomes 7 = 3 * 3 and its
  // sum becomes 5 = 7 + 3. Visiting call 6 first would swap 7 and 8.
  const std::vector<std::pair<std::int64_t, Operation>> expected = {
      {2, New{op(2), array_of(SI, 2), {op(5), op(6)}, at(0)}},
      {3, ArrayAccessor{op(3), 0, op(1), SI, at(0)}},
      {4, ArrayAccessor{op(4), 1, op(1), SI, at(0)}},
      {5, Addition{op(5), op(7), op(3), SI, at(0)}},
      {6, Addition{op(6), op(8), op(4), SI, at(0)}},
      {7, Multiplication{op(7), op(3), op(3), SI, at(0)}},
      {8, Multiplication{op(8), op(4), op(4), SI, at(0)}},
  };
  // The extra one is input reference 1, which stays as it was and is not listed.
  EXPECT_EQ(lowered->operations.size(), expected.size() + 1);
  for (const auto& [key, operation] : expected) {
    ASSERT_TRUE(lowered->operations.contains(op(key))) << key;
    EXPECT_EQ(lowered->operations.at(op(key)), operation);
  }
}

TEST(PreprocessingVisitorTest, Failures) {
  LudraFunction a;
  a.id = op(30);
  a.function = "a";
  add(a.operations, LudraFunctionCall{op(1), op(31), SI, at(0), {}});
  // Copied from a and then given its own body, so that 30 calls 31 and 31 calls 30.
  LudraFunction b = a;
  b.id = op(31);
  b.function = "b";
  b.operations.clear();
  add(b.operations, LudraFunctionCall{op(1), op(30), SI, at(0), {}});

  ProgramMIR recursive;
  recursive.functions = {a, b};
  // The main body calls neither function, so the cycle has to be found among the program's
  // functions and not while inlining calls from the main body.
  add(recursive.operations, Random{op(1), SI, at(0)});

  ProgramMIR empty_reduce;
  empty_reduce.functions.push_back(double_function());
  // The length 0 is in the array's type. Operand 2 is a single integer, yet the reduction is
  // refused instead of yielding that integer.
  add(empty_reduce.operations, Random{op(1), array_of(SI, 0), at(0)});
  add(empty_reduce.operations, Random{op(2), SI, at(0)});
  add(empty_reduce.operations, Reduce{op(3), op(10), op(1), op(2), SI, at(0)});

  ProgramMIR missing;
  add(missing.operations, LudraFunctionCall{op(1), op(99), SI, at(0), {}});

  struct Case {
    const char* label;
    ProgramMIR program;
    MIRPreprocessorError::Kind kind;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"functions calling each other", recursive, MIRPreprocessorError::Kind::Malformed,
       "program malformed: recursion is not allowed"},
      {"reduce over an empty array", empty_reduce, MIRPreprocessorError::Kind::MalformedModel,
       "program mir is malformed: reduce over an empty array"},
      {"call of a missing function", missing, MIRPreprocessorError::Kind::MissingFunction,
       "missing function with id OperationId(99)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto lowered = preprocess_program(c.program);
    ASSERT_FALSE(lowered);
    EXPECT_EQ(lowered.error().kind(), c.kind);
    // Kind and text are both compared because Malformed and MalformedModel have nearly the same
    // wording.
    EXPECT_EQ(lowered.error().to_string(), c.text);
  }
}

}  // namespace preprocessing_visitor_test
}  // namespace compiler_backend
