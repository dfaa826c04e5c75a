/*
 * Rewrites compound operations into simpler ones: comparisons become LessThan with an optional
 * Not, and array operations become element accessors, function calls and New records. Each
 * preprocess overload takes one record and returns its replacements, drawing fresh identifiers
 * from ctx.id_generator. One replacement takes over the identifier of the original, so operations
 * that refer to it need no change. The overloads read ctx.program to learn the source's type but
 * do not insert into it; storing the replacements is left to the caller.
 */
#include "compiler_backend/operation_preprocessors.h"

#include <fmt/format.h>

namespace compiler_backend {

using ludra_value::LudraType;

// Returns a pointer into the functions map, so it is valid as long as that entry stays in place.
// An unknown id is an error, not a null pointer.
platform::Result<const LudraFunction*, MIRPreprocessorError> PreprocessorContext::function(OperationId id) const {
  const auto it = functions.find(id);
  if (it == functions.end()) return platform::fail(MIRPreprocessorError::missing_function(id));
  return &it->second;
}

namespace {

// The main-body operation `id`; the lookup's own message says nothing the caller can use.
platform::Result<const Operation*, MIRPreprocessorError> main_body_operation(const PreprocessorContext& ctx,
                                                                            OperationId id) {
  auto found = ctx.program.operation(id);
  if (!found) return platform::fail(MIRPreprocessorError::operation_not_found());
  return *found;
}

// not (left < right), the Not taking over the comparison's identifier.
template <class R>
std::vector<Operation> negated_less_than(R operation, OperationId left, OperationId right, PreprocessorContext& ctx) {
  // The comparison needs an identifier of its own because the Not keeps the original one. With
  // original 5 and next identifier 10, the result is Not 5 reading 10, then LessThan 10.
  const OperationId less_than_id = ctx.id_generator.next_id();
  std::vector<Operation> out;
  out.reserve(2);
  // The type is copied here and moved in the next record; swapping the two statements without
  // swapping that would give the Not a moved-from type.
  out.emplace_back(Not{operation.id, less_than_id, operation.ty, operation.source_ref_index});
  out.emplace_back(LessThan{less_than_id, left, right, std::move(operation.ty), operation.source_ref_index});
  return out;
}

}  // namespace

// Makes one accessor per element of the array that source produces, in index order, each with a
// fresh identifier and the array's inner type. An empty array gives an empty list and no error, so
// callers decide what that means. A source that is absent or not an array is an error, found
// before an identifier is drawn.
platform::Result<std::vector<ArrayAccessor>, MIRPreprocessorError> create_array_accessors(PreprocessorContext& ctx,
                                                                                          OperationId source) {
  auto found = main_body_operation(ctx, source);
  if (!found) return platform::fail(std::move(found.error()));
  const Operation& operation = **found;
  const auto array = operation.ty().as_array();
  if (!array) {
    return platform::fail(
        MIRPreprocessorError::unexpected_type(fmt::format("expected Array, found {}", operation.ty().to_string())));
  }
  std::vector<ArrayAccessor> accessors;
  // The size comes from a program file; grow with the accessors made rather than trusting it up front.
  for (std::uint64_t index = 0; index < array->size; ++index) {
    accessors.push_back(
        ArrayAccessor{ctx.id_generator.next_id(), index, source, array->inner_type, operation.source_ref_index()});
  }
  return accessors;
}

// Splits a tuple into its two halves, left first. The left identifier is drawn before the right
// one, which keeps the numbering the same from run to run.
platform::Result<std::vector<TupleAccessor>, MIRPreprocessorError> create_tuple_accessors(PreprocessorContext& ctx,
                                                                                          OperationId source) {
  auto found = main_body_operation(ctx, source);
  if (!found) return platform::fail(std::move(found.error()));
  const Operation& operation = **found;
  const auto tuple = operation.ty().as_tuple();
  if (!tuple) {
    return platform::fail(
        MIRPreprocessorError::unexpected_type(fmt::format("expected tuple, found {}", operation.ty().to_string())));
  }
  std::vector<TupleAccessor> accessors;
  accessors.reserve(2);
  const OperationId left_id = ctx.id_generator.next_id();
  accessors.push_back(TupleAccessor{left_id, TupleIndex::Left, source, tuple->left_type, operation.source_ref_index()});
  const OperationId right_id = ctx.id_generator.next_id();
  accessors.push_back(
      TupleAccessor{right_id, TupleIndex::Right, source, tuple->right_type, operation.source_ref_index()});
  return accessors;
}

// Dispatches on the record held by the operation. The types listed here have to agree with
// has_pass in the visitor: a type accepted there but not here would end the run with
// not_preprocessable.
PreprocessResult preprocess(Operation operation, PreprocessorContext& ctx) {
  return std::visit(
      [&ctx](auto&& record) -> PreprocessResult {
        using R = std::decay_t<decltype(record)>;
        if constexpr (std::same_as<R, Reduce> || std::same_as<R, Map> || std::same_as<R, Unzip> ||
                      std::same_as<R, Zip> || std::same_as<R, LessOrEqualThan> || std::same_as<R, GreaterThan> ||
                      std::same_as<R, GreaterOrEqualThan> || std::same_as<R, LudraFunctionCall>) {
          return preprocess(std::move(record), ctx);
        } else {
          return platform::fail(MIRPreprocessorError::not_preprocessable());
        }
      },
      std::move(operation.record()));
}

// Swapping the operands is enough: a > b is the same as b < a. The single replacement keeps the
// original identifier, so the generator is not needed.
PreprocessResult preprocess(GreaterThan operation, PreprocessorContext&) {
  std::vector<Operation> out;
  out.emplace_back(
      LessThan{operation.id, operation.right, operation.left, std::move(operation.ty), operation.source_ref_index});
  return out;
}

PreprocessResult preprocess(LessOrEqualThan operation, PreprocessorContext& ctx) {
  // a <= b becomes not (b < a), hence the swap. Both operands are copied out first because the
  // call below moves the operation, and the order in which arguments are evaluated is not fixed.
  const OperationId left = operation.right;
  const OperationId right = operation.left;
  return negated_less_than(std::move(operation), left, right, ctx);
}

PreprocessResult preprocess(GreaterOrEqualThan operation, PreprocessorContext& ctx) {
  // a >= b becomes not (a < b), so the operands keep their places.
  const OperationId left = operation.left;
  const OperationId right = operation.right;
  return negated_less_than(std::move(operation), left, right, ctx);
}

// Calls the function once per element and collects the results in a New that stands for the Map.
// For Map 5 over two elements, with identifiers from 10 on, the accessors are 10 and 11, the calls
// 12 and 13, and New 5 holds {12, 13}. An empty array gives a New without elements.
PreprocessResult preprocess(Map operation, PreprocessorContext& ctx) {
  auto accessors = create_array_accessors(ctx, operation.inner);
  if (!accessors) return platform::fail(std::move(accessors.error()));
  std::vector<Operation> calls;
  std::vector<OperationId> results;
  calls.reserve(accessors->size());
  results.reserve(accessors->size());
  for (const auto& accessor : *accessors) {
    const OperationId call_id = ctx.id_generator.next_id();
    // The declared return type is the whole array's; inlining discards it.
    calls.emplace_back(
        LudraFunctionCall{call_id, operation.function_id, operation.ty, operation.source_ref_index, {accessor.id}});
    results.push_back(call_id);
  }
  std::vector<Operation> out;
  // One New, plus an accessor and a call for each element: five operations for an array of two.
  out.reserve(1 + 2 * accessors->size());
  out.emplace_back(New{operation.id, std::move(operation.ty), std::move(results), operation.source_ref_index});
  for (auto& accessor : *accessors) out.emplace_back(std::move(accessor));
  for (auto& call : calls) out.push_back(std::move(call));
  return out;
}

// Folds from the left as a chain of calls, each taking the running value first and the element
// second. The last call stands for the Reduce.
PreprocessResult preprocess(Reduce operation, PreprocessorContext& ctx) {
  auto accessors = create_array_accessors(ctx, operation.inner);
  if (!accessors) return platform::fail(std::move(accessors.error()));
  if (accessors->empty()) {
    // Nothing would carry the Reduce's identifier and its users would read a missing operation.
    return platform::fail(MIRPreprocessorError::malformed_model("reduce over an empty array"));
  }
  std::vector<OperationId> call_ids;
  call_ids.reserve(accessors->size());
  // Starts at 1 because the last call reuses the Reduce's identifier, which leaves one fresh
  // identifier fewer than there are elements. For Reduce 5 over accessors 10, 11 and 12 the list
  // is {13, 14, 5}.
  for (std::size_t i = 1; i < accessors->size(); ++i) call_ids.push_back(ctx.id_generator.next_id());
  call_ids.push_back(operation.id);

  std::vector<Operation> out;
  out.reserve(2 * accessors->size());
  // With those numbers the calls are 13(initial, 10), 14(13, 11) and 5(14, 12).
  OperationId running = operation.initial;
  for (std::size_t i = 0; i < accessors->size(); ++i) {
    out.emplace_back(LudraFunctionCall{call_ids[i], operation.function_id, operation.ty, operation.source_ref_index,
                                       {running, (*accessors)[i].id}});
    running = call_ids[i];
  }
  // Moved last, because the calls above still read the accessors' identifiers.
  for (auto& accessor : *accessors) out.emplace_back(std::move(accessor));
  return out;
}

PreprocessResult preprocess(Zip operation, PreprocessorContext& ctx) {
  auto left = create_array_accessors(ctx, operation.left);
  if (!left) return platform::fail(std::move(left.error()));
  auto right = create_array_accessors(ctx, operation.right);
  if (!right) return platform::fail(std::move(right.error()));

  // The shorter array decides the number of pairs: lengths 3 and 2 give two, and the index stays
  // within both lists.
  const std::size_t pairs_count = std::min(left->size(), right->size());
  std::vector<Operation> pairs;
  std::vector<OperationId> pair_ids;
  pairs.reserve(pairs_count);
  pair_ids.reserve(pairs_count);
  for (std::size_t i = 0; i < pairs_count; ++i) {
    const ArrayAccessor& l = (*left)[i];
    const ArrayAccessor& r = (*right)[i];
    const OperationId pair_id = ctx.id_generator.next_id();
    // The pair's type is built from the element types, and building it can fail, so the error is
    // passed on before the pair is made.
    auto pair_type = LudraType::new_tuple(l.ty, r.ty);
    if (!pair_type) return platform::fail(MIRPreprocessorError::unexpected_type(to_string(pair_type.error())));
    pairs.emplace_back(New{pair_id, std::move(*pair_type), {l.id, r.id}, operation.source_ref_index});
    pair_ids.push_back(pair_id);
  }
  std::vector<Operation> out;
  out.reserve(1 + pairs.size() + left->size() + right->size());
  out.emplace_back(New{operation.id, std::move(operation.ty), std::move(pair_ids), operation.source_ref_index});
  for (auto& pair : pairs) out.push_back(std::move(pair));
  for (auto& accessor : *left) out.emplace_back(std::move(accessor));
  for (auto& accessor : *right) out.emplace_back(std::move(accessor));
  return out;
}

// Reads both halves of every element and gathers them into two arrays, which a final New joins
// into the tuple that carries the original identifier. The declared type is checked first, since
// the element types of the halves are taken from it.
PreprocessResult preprocess(Unzip operation, PreprocessorContext& ctx) {
  static constexpr std::string_view kExpected = "expected type for unzip was Tuple<Array<?>,Array<?>>, found ";
  const auto tuple = operation.ty.as_tuple();
  if (!tuple) {
    return platform::fail(
        MIRPreprocessorError::unexpected_type(fmt::format("{}{}", kExpected, operation.ty.debug_string())));
  }
  const auto left_array = tuple->left_type.as_array();
  const auto right_array = tuple->right_type.as_array();
  if (!left_array || !right_array) {
    return platform::fail(MIRPreprocessorError::unexpected_type(fmt::format(
        "{}Tuple<{}, {}>", kExpected, tuple->left_type.debug_string(), tuple->right_type.debug_string())));
  }

  auto accessors = create_array_accessors(ctx, operation.this_);
  if (!accessors) return platform::fail(std::move(accessors.error()));

  std::vector<Operation> lefts;
  std::vector<Operation> rights;
  std::vector<OperationId> left_ids;
  std::vector<OperationId> right_ids;
  lefts.reserve(accessors->size());
  rights.reserve(accessors->size());
  left_ids.reserve(accessors->size());
  right_ids.reserve(accessors->size());
  for (const auto& accessor : *accessors) {
    const OperationId l = ctx.id_generator.next_id();
    lefts.emplace_back(
        TupleAccessor{l, TupleIndex::Left, accessor.id, left_array->inner_type, operation.source_ref_index});
    left_ids.push_back(l);
    const OperationId r = ctx.id_generator.next_id();
    rights.emplace_back(
        TupleAccessor{r, TupleIndex::Right, accessor.id, right_array->inner_type, operation.source_ref_index});
    right_ids.push_back(r);
  }
  // The arrays get their identifiers after the elements. Their types are copied from the tuple
  // here, before operation.ty is moved into the outer New below.
  const OperationId left_new = ctx.id_generator.next_id();
  New left{left_new, tuple->left_type, std::move(left_ids), operation.source_ref_index};
  const OperationId right_new = ctx.id_generator.next_id();
  New right{right_new, tuple->right_type, std::move(right_ids), operation.source_ref_index};

  std::vector<Operation> out;
  // Three New records, plus an accessor and two halves for each element: nine operations for an
  // array of two.
  out.reserve(3 + 3 * accessors->size());
  out.emplace_back(New{operation.id, std::move(operation.ty), {left_new, right_new}, operation.source_ref_index});
  out.emplace_back(std::move(left));
  out.emplace_back(std::move(right));
  for (auto& l : lefts) out.push_back(std::move(l));
  for (auto& r : rights) out.push_back(std::move(r));
  for (auto& accessor : *accessors) out.emplace_back(std::move(accessor));
  return out;
}

}  // namespace compiler_backend
