/*
 * Inlines a function call by replacing it with a renumbered copy of the function's body.
 * References to inputs, literals and arguments that resolve to main body operations are dropped
 * from the copy, and their users are pointed at those operations instead. The return operation,
 * when it is among the copied ones, takes the call's identifier, so existing users of the call
 * need no change. Operands are rewired only once the complete renaming is known, through one
 * visitor that knows the operand fields of each operation kind.
 */
#include "compiler_backend/function_preprocessor.h"

#include <algorithm>
#include <string>

#include "compiler_backend/operation_preprocessors.h"

namespace compiler_backend {

namespace {

// Calls `f` on each operand field that inlining rewires. A Reduce's `initial` is not among them.
template <class F>
void for_each_rewired_operand(Operation& operation, F&& f) {
  std::visit(
      [&f](auto& r) {
        using R = std::decay_t<decltype(r)>;
        // Records that have a `kKind` member are handled as the two-operand kinds.
        if constexpr (requires { R::kKind; }) {
          f(r.left);
          f(r.right);
        } else if constexpr (std::same_as<R, Reduce> || std::same_as<R, Map>) {
          f(r.inner);
        } else if constexpr (std::same_as<R, Unzip> || std::same_as<R, Reveal> || std::same_as<R, Not>) {
          f(r.this_);
        } else if constexpr (std::same_as<R, IfElse>) {
          f(r.this_);
          f(r.arg_0);
          f(r.arg_1);
        } else if constexpr (std::same_as<R, Cast>) {
          f(r.target);
        } else if constexpr (std::same_as<R, ArrayAccessor> || std::same_as<R, TupleAccessor>) {
          f(r.source);
        } else if constexpr (std::same_as<R, New>) {
          for (auto& element : r.elements) f(element);
        } else if constexpr (std::same_as<R, LudraFunctionCall>) {
          for (auto& arg : r.args) f(arg);
        } else {
          // Only kinds without rewired operands may arrive here. A new kind that no branch handles
          // fails to compile instead of keeping stale operands unnoticed.
          static_assert(std::same_as<R, InputReference> || std::same_as<R, LiteralReference> ||
                        std::same_as<R, LudraFunctionArgRef> || std::same_as<R, Random>);
        }
      },
      operation.record());
}

}  // namespace

void replace(Operation& operation, OperationId from, OperationId to) {
  for_each_rewired_operand(operation, [from, to](OperationId& operand) {
    if (operand == from) operand = to;
  });
}

void replace(New& record, OperationId from, OperationId to) {
  for (auto& element : record.elements) {
    if (element == from) element = to;
  }
}

void replace(LudraFunctionCall& record, OperationId from, OperationId to) {
  for (auto& arg : record.args) {
    if (arg == from) arg = to;
  }
}

// Each operand is looked up once, so a result is never renamed again: with 3 to 7 and 7 to 9 in
// the map, operand 3 becomes 7, whereas two successive `replace` calls would make it 9. An operand
// without an entry stays as it is.
void rename_operands(Operation& operation, const OperationIdMap& renaming) {
  for_each_rewired_operand(operation, [&renaming](OperationId& operand) {
    if (const auto it = renaming.find(operand); it != renaming.end()) operand = it->second;
  });
}

// An empty result tells the caller to bind the original arguments; otherwise the accessors take
// their place, in order.
std::vector<Operation> expand_call_arguments(PreprocessorContext& ctx, const std::vector<OperationId>& args) {
  if (args.empty()) return {};
  auto accessors = create_tuple_accessors(ctx, args.front());
  // A first argument that is not a pair of the main body is passed as it is.
  if (!accessors) return {};
  std::vector<Operation> out;
  out.reserve(accessors->size());
  for (auto& accessor : *accessors) out.emplace_back(std::move(accessor));
  return out;
}

// Maps identifiers of references inside the function to the main body operations that supply their
// values.
platform::Result<OperationIdMap, MIRPreprocessorError> function_input_index_map(const PreprocessorContext& ctx,
                                                                                OperationId function_id,
                                                                                std::vector<OperationId> args) {
  auto function = ctx.function(function_id);
  if (!function) return platform::fail(std::move(function.error()));
  const LudraFunction& f = **function;

  std::unordered_map<std::string, OperationId> parameters;
  // Pairing is by position and stops at the shorter list. A parameter left without an argument
  // causes an error only if the body refers to it.
  const std::size_t paired = std::min(f.args.size(), args.size());
  for (std::size_t i = 0; i < paired; ++i) parameters.insert_or_assign(f.args[i].name, args[i]);

  OperationIdMap index_map;
  for (const auto& [key, operation] : f.operations) {
    if (const auto* input = operation.get_if<InputReference>()) {
      // An input unknown to the context gets no entry, so its reference stays in the body and is
      // copied like any other operation. Literals follow the same rule.
      if (const auto it = ctx.input_references.find(input->refers_to); it != ctx.input_references.end()) {
        index_map.insert_or_assign(key, it->second);
      }
    } else if (const auto* literal = operation.get_if<LiteralReference>()) {
      if (const auto it = ctx.literal_references.find(literal->refers_to); it != ctx.literal_references.end()) {
        index_map.insert_or_assign(key, it->second);
      }
    } else if (const auto* argument = operation.get_if<LudraFunctionArgRef>()) {
      const auto it = parameters.find(argument->refers_to);
      // Unlike inputs and literals, an argument has no meaning outside the function, so an
      // unresolved one ends the inlining.
      if (it == parameters.end()) return platform::fail(MIRPreprocessorError::invalid_function_argument(argument->refers_to));
      index_map.insert_or_assign(key, it->second);
    }
  }
  return index_map;
}

PreprocessResult preprocess(LudraFunctionCall operation, PreprocessorContext& ctx) {
  auto function = ctx.function(operation.function_id);
  if (!function) return platform::fail(std::move(function.error()));
  // A copy, because operations are erased, renumbered and moved out below while the function
  // itself must stay intact for its other calls.
  OperationMap body = (*function)->operations;
  const OperationId return_id = (*function)->return_operation_id;

  std::vector<Operation> expanded = expand_call_arguments(ctx, operation.args);
  std::vector<OperationId> arguments;
  if (expanded.empty()) {
    arguments = std::move(operation.args);
  } else {
    arguments.reserve(expanded.size());
    // The accessors become the arguments, so the parameters bind to the members of the pair rather
    // than to the pair.
    for (const auto& accessor : expanded) arguments.push_back(accessor.id());
  }

  auto index_map = function_input_index_map(ctx, operation.function_id, std::move(arguments));
  if (!index_map) return platform::fail(std::move(index_map.error()));
  for (const auto& [from, to] : *index_map) body.erase(from);

  // In identifier order, so that the same program always lowers to the same identifiers.
  std::vector<OperationMap::iterator> ordered;
  ordered.reserve(body.size());
  for (auto it = body.begin(); it != body.end(); ++it) ordered.push_back(it);
  std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a->first < b->first; });

  OperationIdMap renaming;
  std::vector<Operation> kept;
  kept.reserve(body.size());
  for (const auto& entry : ordered) {
    const OperationId key = entry->first;
    Operation& body_operation = entry->second;
    // For a call with identifier 20, body operations 4 and 5, return operation 5 and next free
    // identifier 31, operation 4 becomes 31 and 5 becomes 20.
    const OperationId new_id = key == return_id ? operation.id : ctx.id_generator.next_id();
    renaming.insert_or_assign(body_operation.id(), new_id);
    body_operation.set_id(new_id);
    kept.push_back(std::move(body_operation));
  }
  // The erased references join the renaming too; without them, operands that named one would point
  // at an operation that no longer exists.
  for (const auto& [from, to] : *index_map) renaming.insert_or_assign(from, to);

  expanded.reserve(expanded.size() + kept.size());
  // This needs a second pass, since an operation may use one that was numbered after it. The
  // accessors already in `expanded` come first and are not renamed, as they are not part of the
  // function body.
  for (auto& body_operation : kept) {
    rename_operands(body_operation, renaming);
    expanded.push_back(std::move(body_operation));
  }
  return expanded;
}

}  // namespace compiler_backend
