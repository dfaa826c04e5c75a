/*
 * Checks a program in three phases, inputs, outputs and then operations, and gathers what it finds
 * in a ValidationContext. Two outcomes are kept apart: a problem in the program is reported
 * through the context and checking goes on, while a failed Result, such as an operand id that
 * cannot be found, ends the validation at once. Operations are dispatched by record type to an
 * overload of Rules, which looks up the operands in the program and compares their types with each
 * other or with the record's own type. Hash maps have no fixed iteration order, so issues are
 * raised from sorted or declaration-ordered lists.
 */
#include "compiler_backend/program_validation.h"

#include <algorithm>

#include "compiler_backend/validation_report.h"

namespace compiler_backend {

namespace {

using ludra_value::LudraType;
using ludra_value::LudraTypeKind;

using Status = platform::Result<void>;

// Searches program.operations, so an operand id has to be a key there. A missing id is a failure
// and not an issue, which is why callers pass the error on instead of reporting it.
platform::Result<const Operation*> lookup(const ProgramMIR& program, OperationId id) { return program.operation(id); }

// Reports the second element at its place when its type's underlying type differs from the first's.
template <class First, class Second>
platform::Result<ValidationResult> validate_same_underlying_type(const First& first, const Second& second,
                                                                 ValidationContext& ctx, const ProgramMIR& program) {
  if (ty(first).has_same_underlying_type(ty(second))) return ValidationResult::NoIssue;
  if (auto reported = report_incompatible_type(ctx, first, second, program); !reported) {
    return platform::fail(std::move(reported.error()));
  }
  return ValidationResult::IssueRecorded;
}

// The record's type is the expected one and the operand is the second element, so a mismatch is
// reported at the operand.
template <class Record>
platform::Result<ValidationResult> validate_operand_has_same_underlying_type(const Record& record, OperationId operand,
                                                                             ValidationContext& ctx,
                                                                             const ProgramMIR& program) {
  auto found = lookup(program, operand);
  if (!found) return platform::fail(std::move(found.error()));
  return validate_same_underlying_type(record, **found, ctx, program);
}

// Does not stop at the first mismatch: two wrong operands give two issues. A failed lookup does
// stop it. The result is IssueRecorded if at least one operand was reported.
template <class Record>
platform::Result<ValidationResult> validate_operands_have_same_underlying_type(const Record& record,
                                                                               ValidationContext& ctx,
                                                                               const ProgramMIR& program) {
  auto result = ValidationResult::NoIssue;
  for (const OperationId operand : operands(record)) {
    auto checked = validate_operand_has_same_underlying_type(record, operand, ctx, program);
    if (!checked) return platform::fail(std::move(checked.error()));
    if (*checked == ValidationResult::IssueRecorded) result = ValidationResult::IssueRecorded;
  }
  return result;
}

// Turns a check's result into a plain Status: a recorded issue counts as success here, so the
// calling rule carries on, and a failure keeps its error.
Status ignore_result(platform::Result<ValidationResult> r) {
  if (!r) return platform::fail(std::move(r.error()));
  return {};
}

// Public and secret forms of a type share a number, so Integer and SecretInteger both give 1 and
// match. Kinds outside the three families give 0, and the test against 0 keeps two of those, such
// as two arrays, from matching each other.
bool same_family(const LudraType& a, const LudraType& b) {
  const auto family = [](LudraTypeKind k) {
    switch (k) {
      case LudraTypeKind::Integer:
      case LudraTypeKind::SecretInteger: return 1;
      case LudraTypeKind::UnsignedInteger:
      case LudraTypeKind::SecretUnsignedInteger: return 2;
      case LudraTypeKind::Boolean:
      case LudraTypeKind::SecretBoolean: return 3;
      default: return 0;
    }
  };
  const int fa = family(a.kind());
  return fa != 0 && fa == family(b.kind());
}

// A rule's context: the program and the issues.
struct Rules {
  // Both members are references, so a Rules object must not outlive the program and context it was
  // built from; validate_operation creates one for each call.
  const ProgramMIR& program;
  ValidationContext& ctx;

  template <class Element>
  Status error(const Element& element, std::string message) {
    return report_error(ctx, element, std::move(message), program);
  }

  template <BinaryKind K>
  Status same_underlying_operands(const BinaryRecord<K>& r) {
    return ignore_result(validate_operands_have_same_underlying_type(r, ctx, program));
  }

  Status operator()(const Addition& r) { return same_underlying_operands(r); }
  Status operator()(const Subtraction& r) { return same_underlying_operands(r); }
  Status operator()(const Multiplication& r) { return same_underlying_operands(r); }
  Status operator()(const Division& r) { return same_underlying_operands(r); }
  Status operator()(const Modulo& r) { return same_underlying_operands(r); }

  // A type mismatch recorded by the first check does not end the rule, so one Power record can
  // yield mismatch issues as well as an invalid-operand issue for each side.
  Status operator()(const Power& r) {
    if (auto ok = same_underlying_operands(r); !ok) return ok;
    auto left = lookup(program, r.left);
    if (!left) return platform::fail(std::move(left.error()));
    auto right = lookup(program, r.right);
    if (!right) return platform::fail(std::move(right.error()));
    // A secret base or exponent must come straight from an input or a literal.
    for (const auto& [operand, position] : {std::pair{*left, "left"}, std::pair{*right, "right"}}) {
      // For example, a secret left operand computed by an Addition is reported as "left", while
      // the same type read through an InputReference passes.
      if (!operand->ty().is_public() && !operand->is<InputReference>() && !operand->is<LiteralReference>()) {
        if (auto ok = report_invalid_operand(ctx, r, *operand, position, program); !ok) return ok;
      }
    }
    return {};
  }

  // The two sides follow different rules. The left operand must share the result's underlying
  // type; the right one is not compared with the result but must be a public unsigned integer, so
  // a secret amount or a signed one is reported as "right".
  template <BinaryKind K>
  Status shift(const BinaryRecord<K>& r) {
    if (auto ok = ignore_result(validate_operand_has_same_underlying_type(r, r.left, ctx, program)); !ok) return ok;
    auto amount = lookup(program, r.right);
    if (!amount) return platform::fail(std::move(amount.error()));
    const LudraType& t = (*amount)->ty();
    if (!(t.is_unsigned_integer() && t.is_public())) return report_invalid_operand(ctx, r, **amount, "right", program);
    return {};
  }
  Status operator()(const LeftShift& r) { return shift(r); }
  Status operator()(const RightShift& r) { return shift(r); }

  // The operands are compared with each other and not with the record, because the result is a
  // boolean whatever they are. A mismatch is reported at the right operand, and the result type is
  // still checked afterwards.
  template <BinaryKind K>
  Status comparison(const BinaryRecord<K>& r) {
    auto left = lookup(program, r.left);
    if (!left) return platform::fail(std::move(left.error()));
    auto right = lookup(program, r.right);
    if (!right) return platform::fail(std::move(right.error()));
    if (auto ok = ignore_result(validate_same_underlying_type(**left, **right, ctx, program)); !ok) return ok;
    const bool any_secret = (*left)->ty().is_secret() || (*right)->ty().is_secret();
    // One secret operand is enough to expect a secret boolean, unless public_output_only(r) holds.
    // So Integer with SecretInteger under LessThan expects a secret boolean when
    // public_output_only(r) is false, and two public integers expect a plain one.
    const LudraType expected = any_secret && !public_output_only(r) ? LudraType::new_secret_boolean()
                                                                    : LudraType::new_boolean();
    if (r.ty != expected) return report_unexpected_type(ctx, expected, r, program);
    return {};
  }
  Status operator()(const LessThan& r) { return comparison(r); }
  Status operator()(const GreaterThan& r) { return comparison(r); }
  Status operator()(const PublicOutputEquality& r) { return comparison(r); }

  // The family check comes first and ends the rule when it reports. After it, secrecy must carry
  // over: Integer compared with SecretInteger is accepted as one family, but a public result type
  // is then reported, and two public operands with a result that is not public are reported too.
  Status operator()(const Equals& r) {
    auto left = lookup(program, r.left);
    if (!left) return platform::fail(std::move(left.error()));
    auto right = lookup(program, r.right);
    if (!right) return platform::fail(std::move(right.error()));
    const LudraType& lt = (*left)->ty();
    const LudraType& rt = (*right)->ty();
    if (!same_family(lt, rt)) return error(r, "equals operation is not supported for the given types");
    if ((lt.is_secret() || rt.is_secret()) && r.ty.is_public()) {
      return error(r, "private output equality output type is not secret with private inputs");
    }
    if (lt.is_public() && rt.is_public() && !r.ty.is_public()) {
      return error(r, "private output equality output type is not public with both public inputs");
    }
    return {};
  }

  Status operator()(const TruncPr& r) {
    if (!r.ty.is_secret()) return error(r, "probabilistic truncation output type is not secret (use >> instead)");
    return {};
  }

  Status operator()(const InnerProduct& r) {
    auto left = lookup(program, r.left);
    if (!left) return platform::fail(std::move(left.error()));
    auto right = lookup(program, r.right);
    if (!right) return platform::fail(std::move(right.error()));
    const auto la = (*left)->ty().as_array();
    const auto ra = (*right)->ty().as_array();
    // This one ends the rule, since the checks below read the size and inner type of both array
    // views.
    if (!la || !ra) return error(r, "inner product is not applied to array types");
    // Size, primitive inner types and matching inner types are separate checks, and an issue from
    // one does not skip the next. Arrays of 3 and 4 elements with a tuple inside give at least two
    // issues.
    if (la->size != ra->size) {
      if (auto ok = error(r, "inner product of mismatched array sizes"); !ok) return ok;
    }
    if (!la->inner_type.is_primitive() || !ra->inner_type.is_primitive()) {
      if (auto ok = error(r, "inner product of invalid array inner types"); !ok) return ok;
    }
    if (!la->inner_type.has_same_underlying_type(ra->inner_type)) {
      return error(r, "inner product of mismatched array inner types");
    }
    return {};
  }

  Status operator()(const Not& r) {
    auto operand = lookup(program, r.this_);
    if (!operand) return platform::fail(std::move(operand.error()));
    const LudraType& t = (*operand)->ty();
    if (r.ty != t && !t.is_boolean() && !t.is_secret_boolean()) {
      return error(r, "not operation is not supported for the given type");
    }
    return {};
  }

  // The input is checked before the output and each report returns, so one Reveal yields at most
  // one issue.
  Status operator()(const Reveal& r) {
    auto operand = lookup(program, r.this_);
    if (!operand) return platform::fail(std::move(operand.error()));
    const LudraType& t = (*operand)->ty();
    if (t.is_public()) return error(r, fmt::format("reveal input type is public: {}", t.debug_string()));
    if (!r.ty.is_public()) return error(r, fmt::format("reveal output type is not public: {}", r.ty.debug_string()));
    return {};
  }

  Status operator()(const ArrayAccessor& r) {
    auto source = lookup(program, r.source);
    if (!source) return platform::fail(std::move(source.error()));
    const auto array = (*source)->ty().as_array();
    if (!array) return error(r, "array accessor does not refer to an array type");
    // Indexes start at zero: with size 3, indexes 0 to 2 pass and 3 is reported. The type check
    // below still runs, because the inner type does not depend on the index.
    if (r.index >= array->size) {
      if (auto ok = error(r, "array accessor out of bounds"); !ok) return ok;
    }
    if (r.ty != array->inner_type) return error(r, "invalid array accessor type");
    return {};
  }

  Status operator()(const TupleAccessor& r) {
    auto source = lookup(program, r.source);
    if (!source) return platform::fail(std::move(source.error()));
    const auto tuple = (*source)->ty().as_tuple();
    if (!tuple) return error(r, "tuple accessor does not refer to an tuple type");
    const LudraType& member = r.index == TupleIndex::Left ? tuple->left_type : tuple->right_type;
    // This is exact type equality and not the looser underlying-type comparison, so an accessor
    // that differs from the member just in being secret is reported.
    if (r.ty != member) return error(r, "invalid tuple accessor type");
    return {};
  }

  // The element types are compared with the type of the first element, by exact equality. For
  // elements of types Integer, Integer and SecretInteger, the issue names element 2. Each
  // differing element gets its own issue.
  Status validate_array(const New& r, const LudraType::ArrayView& array) {
    // Must come before the call to front() below, which is undefined on an empty vector.
    if (r.elements.empty()) return error(r, "malformed array new operation: expected at least one element");
    // The compiler lays out one part per element: a count other than the size would give a value
    // of another shape than the one declared.
    if (r.elements.size() != array.size) {
      if (auto ok = error(r, fmt::format("malformed array new operation: expected {} elements, got {}", array.size,
                                         r.elements.size()));
          !ok) {
        return ok;
      }
    }
    auto first = lookup(program, r.elements.front());
    if (!first) return platform::fail(std::move(first.error()));
    // The reference points into the program's operation map, not into the local result, and the
    // map is const here, so it stays valid through the loop.
    const LudraType& expected = (*first)->ty();
    for (std::size_t i = 0; i < r.elements.size(); ++i) {
      auto element = lookup(program, r.elements[i]);
      if (!element) return platform::fail(std::move(element.error()));
      if ((*element)->ty() != expected) {
        auto ok = error(r, fmt::format("malformed array new operation: expected all elements to have type {}, but "
                                       "element {} has type {}",
                                       expected.to_string(), i, (*element)->ty().to_string()));
        if (!ok) return ok;
      }
    }
    return {};
  }

  Status validate_tuple(const New& r, const LudraType::TupleView& tuple) {
    // Guards the reads of elements[0] and elements[1], so this report has to end the rule.
    if (r.elements.size() < 2) {
      return error(r, fmt::format("malformed tuple new operation: expected two elements, got {}", r.elements.size()));
    }
    auto first = lookup(program, r.elements[0]);
    if (!first) return platform::fail(std::move(first.error()));
    auto second = lookup(program, r.elements[1]);
    if (!second) return platform::fail(std::move(second.error()));
    const auto expected_left = tuple.left_type.kind();
    const auto expected_right = tuple.right_type.kind();
    const auto got_left = (*first)->ty().kind();
    const auto got_right = (*second)->ty().kind();
    // One issue covers both positions: the message lists the expected and found kinds as pairs, so
    // a tuple wrong on both sides is still reported once.
    if (expected_left != got_left || expected_right != got_right) {
      return error(r, fmt::format("malformed tuple new operation: expected tuple input types ({}, {}), got ({}, {})",
                                  expected_left, expected_right, got_left, got_right));
    }
    return {};
  }

  // The declared type decides which layout applies, not the elements. A type that is neither an
  // array nor a tuple is reported without looking at the elements.
  Status operator()(const New& r) {
    if (auto array = r.ty.as_array()) return validate_array(r, *array);
    if (auto tuple = r.ty.as_tuple()) return validate_tuple(r, *tuple);
    return error(r, "malformed new operation: not a compound type");
  }

  // arg_0 and arg_1 are the branches and this_ is the condition. The secrecy and condition checks
  // end the rule when they report. The branch checks do not: a mismatch in the first branch is
  // recorded and the second is still compared with the result type.
  Status operator()(const IfElse& r) {
    auto first = lookup(program, r.arg_0);
    if (!first) return platform::fail(std::move(first.error()));
    auto second = lookup(program, r.arg_1);
    if (!second) return platform::fail(std::move(second.error()));
    if (r.ty.is_public() && ((*first)->ty().is_secret() || (*second)->ty().is_secret())) {
      return error(r, "if-else: output type is not secret while at least one of its branches is");
    }
    auto condition = lookup(program, r.this_);
    if (!condition) return platform::fail(std::move(condition.error()));
    const LudraType& c = (*condition)->ty();
    if (!c.is_boolean() && !c.is_secret_boolean()) return error(r, "if-else: condition type has to be a boolean");
    if (auto ok = ignore_result(validate_same_underlying_type(r, **first, ctx, program)); !ok) return ok;
    return ignore_result(validate_same_underlying_type(r, **second, ctx, program));
  }

  // Kinds with nothing to check.
  Status operator()(const InputReference&) { return {}; }
  Status operator()(const LiteralReference&) { return {}; }
  Status operator()(const Random&) { return {}; }
};

// Record kinds for which Rules has no overload. A kind added to the operation variant needs either
// an overload there or an entry here, or the visit in validate_operation will not compile.
template <class R>
concept Unsupported = std::same_as<R, Reduce> || std::same_as<R, Map> || std::same_as<R, Unzip> ||
                      std::same_as<R, Zip> || std::same_as<R, LessOrEqualThan> ||
                      std::same_as<R, GreaterOrEqualThan> || std::same_as<R, Cast> ||
                      std::same_as<R, LudraFunctionArgRef> || std::same_as<R, LudraFunctionCall>;

}  // namespace

// An unsupported kind gives a failure and not an issue, so the whole validation stops at the first
// such operation and later operations are not examined.
platform::Result<void> validate_operation(const Operation& operation, ValidationContext& ctx,
                                          const ProgramMIR& program) {
  Rules rules{program, ctx};
  return std::visit(
      [&](const auto& record) -> Status {
        using R = std::decay_t<decltype(record)>;
        // The branch must be chosen at compile time: with an ordinary if, rules(record) would be
        // instantiated for the unsupported kinds as well and find no overload.
        if constexpr (Unsupported<R>) {
          return platform::fail(platform::Error::format("operation {} is not supported", operation.debug_string()));
        } else {
          return rules(record);
        }
      },
      operation.record());
}

// Returns the names that are both read in these operations and declared in defined. A reference to
// an undeclared name is reported, once for each reference, and left out of the result.
platform::Result<std::unordered_set<std::string>> check_referenced_inputs(
    const ProgramMIR& program, const OperationMap& operations,
    const std::unordered_map<std::string, const Input*>& defined, ValidationContext& ctx) {
  std::unordered_set<std::string> referenced;
  std::vector<const InputReference*> references;
  for (const auto& [key, op] : operations) {
    if (const auto* reference = op.get_if<InputReference>()) references.push_back(reference);
  }
  // A stable order of issues for the same program.
  std::sort(references.begin(), references.end(), [](const auto* a, const auto* b) { return a->id < b->id; });
  for (const auto* reference : references) {
    if (auto input = defined.find(reference->refers_to); input != defined.end()) {
      // Inserted before the type comparison, so an input read with the wrong type is not reported
      // as unused as well.
      referenced.insert(reference->refers_to);
      // The input is loaded as declared and read as the reference says: the two must agree.
      if (reference->ty != input->second->type) {
        auto ok = report_error(ctx, *reference,
                               fmt::format("input {} is declared as {} but read as {}", reference->refers_to,
                                           input->second->type.to_string(), reference->ty.to_string()),
                               program);
        if (!ok) return platform::fail(std::move(ok.error()));
      }
    } else {
      auto ok = report_error(ctx, *reference, fmt::format("input {} is used, but it is not defined", reference->refers_to),
                             program);
      if (!ok) return platform::fail(std::move(ok.error()));
    }
  }
  return referenced;
}

// Runs in three steps that depend on each other: group the declarations and fix one per name,
// check the references in the program and in its functions against those, then report names that
// nobody read. The last step needs the merged references, or an input read just inside a function
// would be called unused.
platform::Result<void> validate_inputs(const ProgramMIR& program, ValidationContext& ctx) {
  // Inputs grouped by name, groups in order of first declaration.
  std::vector<std::string> names;
  // Holds pointers into program.inputs, which stay good because the program is const for the whole
  // call. The separate names list exists because iterating this map would give the groups in no
  // fixed order.
  std::unordered_map<std::string, std::vector<const Input*>> groups;
  for (const auto& input : program.inputs) {
    auto& group = groups[input.name];
    // The group is empty just when operator[] has created it, so each name is listed once.
    if (group.empty()) names.push_back(input.name);
    group.push_back(&input);
  }
  std::unordered_map<std::string, const Input*> defined;
  for (const auto& name : names) {
    const auto& group = groups.at(name);
    // The last declaration stands for a repeated name: its type is the one references are checked
    // against. Three declarations of one name give a single issue, placed at the last, saying it
    // is repeated 3 times.
    const Input* last = group.back();
    if (group.size() >= 2) {
      auto ok = report_error(ctx, *last, fmt::format("input {} is repeated {} times", name, group.size()), program);
      if (!ok) return ok;
    }
    defined.emplace(name, last);
  }

  auto referenced = check_referenced_inputs(program, program.operations, defined, ctx);
  if (!referenced) return platform::fail(std::move(referenced.error()));
  for (const auto& function : program.functions) {
    auto in_function = check_referenced_inputs(program, function.operations, defined, ctx);
    if (!in_function) return platform::fail(std::move(in_function.error()));
    referenced->merge(*in_function);
  }

  for (const auto& name : names) {
    if (referenced->contains(name)) continue;
    auto ok = report_error(ctx, *defined.at(name), fmt::format("input {} is not used", name), program);
    if (!ok) return ok;
  }
  return {};
}

// An output whose operation id is not found is a failure that ends the validation, while a type
// mismatch is recorded and the next output is checked.
platform::Result<void> validate_outputs(const ProgramMIR& program, ValidationContext& ctx) {
  for (const auto& output : program.outputs) {
    auto op = program.operation(output.operation_id);
    if (!op) return platform::fail(std::move(op.error()));
    auto same = validate_same_underlying_type(output, **op, ctx, program);
    if (!same) return platform::fail(std::move(same.error()));
    // Any two compound types share an underlying type; an output is read with its declared shape,
    // so that shape must be its value's.
    if (*same == ValidationResult::NoIssue && output.type != (*op)->ty()) {
      if (auto ok = report_incompatible_type(ctx, output, **op, program); !ok) return ok;
    }
  }
  return {};
}

// The compiler finds an operation by its key and knows it by its id: a record held under another
// key than its own id would never be found as done.
platform::Result<void> validate_keys(const ProgramMIR& program, const OperationMap& operations,
                                     ValidationContext& ctx) {
  // Collected first and sorted afterwards because the map has no fixed order. A record with id 5
  // stored under key 7 becomes the pair of 7 and that record.
  std::vector<std::pair<OperationId, const Operation*>> misplaced;
  for (const auto& [key, op] : operations) {
    if (key != op.id()) misplaced.emplace_back(key, &op);
  }
  // Sorted by key and not by record id: keys are unique in a map, while two misplaced records may
  // carry the same id.
  std::sort(misplaced.begin(), misplaced.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [key, op] : misplaced) {
    auto ok = report_error(
        ctx, *op,
        fmt::format("malformed program: operation {} is held under the key {}", op->id().value(), key.value()),
        program);
    if (!ok) return ok;
  }
  return {};
}

// Keys are checked first, in the program and then in each function, so their issues precede those
// from the rules. A misplaced record does not stop the rules from running over program.operations.
platform::Result<void> validate_operations(const ProgramMIR& program, ValidationContext& ctx) {
  if (auto ok = validate_keys(program, program.operations, ctx); !ok) return ok;
  for (const auto& function : program.functions) {
    if (auto ok = validate_keys(program, function.operations, ctx); !ok) return ok;
  }
  // In identifier order, so that the same program gives its issues in the same order.
  std::vector<const Operation*> ordered;
  ordered.reserve(program.operations.size());
  for (const auto& [key, op] : program.operations) ordered.push_back(&op);
  std::sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) { return a->id() < b->id(); });
  for (const Operation* op : ordered) {
    if (auto ok = validate_operation(*op, ctx, program); !ok) return ok;
  }
  return {};
}

// Success means that the checks ran to the end, not that the program is valid: the caller must
// look at the issues in the returned context. Issues found in one phase do not prevent the next.
// When a phase fails, the context is dropped with the issues gathered so far, and the error names
// the phase.
platform::Result<ValidationContext> ProgramMIR::validate() const {
  ValidationContext ctx;
  if (auto ok = validate_inputs(*this, ctx); !ok) return platform::fail(std::move(ok.error()).context("inputs validation"));
  if (auto ok = validate_outputs(*this, ctx); !ok) {
    return platform::fail(std::move(ok.error()).context("outputs validation"));
  }
  if (auto ok = validate_operations(*this, ctx); !ok) {
    return platform::fail(std::move(ok.error()).context("operations validation"));
  }
  return ctx;
}

}  // namespace compiler_backend
