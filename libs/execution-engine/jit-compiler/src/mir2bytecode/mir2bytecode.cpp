/*
 * Lowers a MIR program to bytecode in which each value has an address. Parties, inputs and
 * literals are registered first, then the operations are put in an order where operands precede
 * their users, and outputs are resolved last. `MIR2BytecodeContext` is the shared state: it holds
 * the growing bytecode and the maps from names and operation ids to indexes or addresses. Lowering
 * an operation gives either new bytecode operations or, for accessors, just the address of a value
 * already in memory. The first error stops the whole transform.
 */
#include "jit_compiler/mir2bytecode.h"

#include <algorithm>
#include <optional>
#include <ranges>
#include <unordered_set>

#include <fmt/format.h>

namespace jit_compiler {

namespace cb = compiler_backend;
using ludra_value::LudraType;

// The index is the list's size before the push, so the two steps must stay in this order. If a
// name comes twice, both parties are stored but the name keeps the first index.
void MIR2BytecodeContext::add_party(Party party) {
  party_indexes_.try_emplace(party.name, bytecode_.parties.size());
  bytecode_.parties.push_back(std::move(party));
}

// Follows the pattern of `add_party`: the literal's position is recorded before it is appended,
// and `literal_address` later uses that position as an address.
void MIR2BytecodeContext::add_literal(bytecode::Literal literal) {
  literal_indexes_.try_emplace(literal.name, bytecode_.literals().size());
  bytecode_.add_literal(std::move(literal));
}

MIR2BytecodeResult<std::size_t> MIR2BytecodeContext::party_id(std::string_view name) const {
  auto it = party_indexes_.find(std::string(name));
  if (it == party_indexes_.end()) return platform::fail(MIR2BytecodeError::party_not_found(std::string(name)));
  return it->second;
}

MIR2BytecodeResult<void> MIR2BytecodeContext::add_input(bytecode::Input input) {
  // The name is copied out first because `input` is moved into the bytecode, which then decides
  // the address.
  std::string name = input.name;
  auto address = bytecode_.add_input(std::move(input));
  if (!address) return platform::fail(MIR2BytecodeError(address.error()));
  input_addresses_.insert_or_assign(std::move(name), *address);
  return {};
}

// An unknown name is not an error here; `transform_input_reference` turns the empty result into
// one.
std::optional<BytecodeAddress> MIR2BytecodeContext::input_address(std::string_view name) const {
  auto it = input_addresses_.find(std::string(name));
  if (it == input_addresses_.end()) return std::nullopt;
  return it->second;
}

MIR2BytecodeResult<BytecodeAddress> MIR2BytecodeContext::literal_address(const cb::LiteralReference& reference) const {
  auto it = literal_indexes_.find(reference.refers_to);
  if (it == literal_indexes_.end()) return platform::fail(MIR2BytecodeError::literal_not_found(reference.refers_to));
  return BytecodeAddress(it->second, AddressType::Literals);
}

// One MIR operation may add several bytecode operations under the same id. `try_emplace` keeps the
// first address, which is the head of the value. For a loaded array of two integers placed from
// address 5, the `New` is at 5 and the loads at 6 and 7, and the id maps to 5.
void MIR2BytecodeContext::add_operation(cb::OperationId id, bytecode::Operation operation) {
  const BytecodeAddress address = next_address();
  bytecode_.add_operation(std::move(operation).with_address(address));
  operation_addresses_.try_emplace(id, address);
}

// Binds the id to an existing address and adds nothing to the bytecode. An id that already has an
// address keeps it.
void MIR2BytecodeContext::resolve_memory_indirection(cb::OperationId id, BytecodeAddress address) {
  operation_addresses_.try_emplace(id, address);
}

// Returns where the value really lies, not where it was last copied. If the id maps to 9, where a
// `Get` reads from 4, and 4 holds a `Load`, the result is 4. The accessors depend on this, as they
// need the head of the value to count from.
MIR2BytecodeResult<BytecodeAddress> MIR2BytecodeContext::operation_address(cb::OperationId id) const {
  auto it = operation_addresses_.find(id);
  if (it == operation_addresses_.end()) return platform::fail(MIR2BytecodeError::operation_not_found(id));
  BytecodeAddress address = it->second;
  // Every `Get` reads a value placed before it, so the walk ends.
  while (true) {
    auto op = bytecode_.operation(address);
    if (!op) return platform::fail(MIR2BytecodeError(op.error()));
    // The lookup can succeed and still give a null pointer, which is reported as a missing
    // operation.
    if (*op == nullptr) return platform::fail(MIR2BytecodeError::operation_not_found(id));
    const auto* get = (*op)->get_if<bytecode::Get>();
    if (get == nullptr) return address;
    address = get->source;
  }
}

namespace {

// Memory follows the declared types, and a few bytes of file can declare an array of millions of
// elements. The slots that inputs, literals, operations and outputs declare may be at most a small
// multiple of the file's size, with a floor for small programs over large values.
constexpr std::uint64_t kSlotsPerFileByte = 4;
// The floor is 65536 slots, which applies up to a file size of 16384 bytes. A file of 100000 bytes
// may declare 400000.
constexpr std::uint64_t kMinSlotBudget = std::uint64_t{1} << 16;

MIR2BytecodeResult<void> check_declared_slots(const cb::ProgramMIR& program) {
  const std::uint64_t bytes = program.encoded_size();
  const std::uint64_t budget = std::max(kMinSlotBudget, bytes * kSlotsPerFileByte);
  std::uint64_t declared = 0;
  std::optional<AddressCountError> overflow;
  // Adds a type to the running total only if it fits in what is left, so `declared` never exceeds
  // `budget` and the subtraction cannot wrap. With a budget of 65536 and 65000 declared, a type of
  // 600 slots is refused because 536 remain.
  const auto fits = [&](const LudraType& type) {
    auto slots = address_count(type);
    if (!slots) overflow = slots.error();
    if (!slots || *slots > budget - declared) return false;
    declared += *slots;
    return true;
  };
  bool within = true;
  // Once `within` is false, `fits` is not called again, so `overflow` can only come from the type
  // that ended the check.
  for (const auto& input : program.inputs) within = within && fits(input.type);
  for (const auto& literal : program.literals) within = within && fits(literal.type);
  for (const auto& [id, operation] : program.operations) within = within && fits(operation.ty());
  for (const auto& output : program.outputs) within = within && fits(output.type);
  if (within) return {};
  // A type whose slots cannot be counted is reported as a memory error, apart from one that is
  // merely over the budget.
  if (overflow) return platform::fail(MIR2BytecodeError(BytecodeMemoryError(*overflow)));
  return platform::fail(MIR2BytecodeError::bytecode_element_not_created(
      "Program", fmt::format("it declares more than {} memory slots, the most for a program file of {} bytes", budget,
                             bytes)));
}

}  // namespace

// The order of the steps matters: inputs look up their party, operations look up inputs and
// literals, and outputs look up operations, so each group must be registered before the next one
// uses it. The slot check comes before everything else, so that an oversized program is refused
// before memory is filled for it.
MIR2BytecodeResult<ProgramBytecode> MIR2Bytecode::transform(const cb::ProgramMIR& program) {
  if (auto ok = check_declared_slots(program); !ok) return platform::fail(std::move(ok.error()));
  std::vector<SourceRef> refs;
  refs.reserve(program.source_refs.size());
  for (const auto& r : program.source_refs) refs.push_back(SourceRef::from(r));
  auto bytecode =
      ProgramBytecode{}.with_source_files(SourceFiles::from(program.source_files)).with_source_refs(std::move(refs));
  auto context = MIR2BytecodeContext{}.with_bytecode(std::move(bytecode));

  for (const auto& party : program.parties) context.add_party(Party::from(party));
  for (const auto& input : program.inputs) {
    auto transformed = transform_input(context, input);
    if (!transformed) return platform::fail(std::move(transformed.error()));
    if (auto ok = context.add_input(std::move(*transformed)); !ok) return platform::fail(std::move(ok.error()));
  }
  for (const auto& literal : program.literals) {
    auto transformed = transform_literal(literal);
    if (!transformed) return platform::fail(std::move(transformed.error()));
    context.add_literal(std::move(*transformed));
  }

  auto plan = create_plan(program);
  if (!plan) return platform::fail(std::move(plan.error()));
  for (const cb::Operation* operation : *plan) {
    const cb::OperationId id = operation->id();
    // The plan can list an operation more than once, for example when two outputs name it. The
    // first entry lowers it, and later ones are skipped here so that it is not computed again.
    if (context.has_address(id)) continue;
    auto lowered = transform_operation(context, *operation);
    if (!lowered) return platform::fail(std::move(lowered.error()));
    if (auto* ops = std::get_if<std::vector<bytecode::Operation>>(&lowered->lowered)) {
      for (auto& op : *ops) context.add_operation(id, std::move(op));
    } else {
      // An accessor ends here: its id becomes another name for a slot that is already filled.
      const auto& indirection = std::get<LoweredOperation::MemoryIndirection>(lowered->lowered);
      context.resolve_memory_indirection(indirection.id, indirection.address);
    }
  }

  for (const auto& output : program.outputs) {
    auto transformed = transform_output(context, output);
    if (!transformed) return platform::fail(std::move(transformed.error()));
    if (auto placed = context.bytecode().add_output(std::move(*transformed)); !placed)
      return platform::fail(MIR2BytecodeError(placed.error()));
  }
  return std::move(context).into_bytecode();
}

MIR2BytecodeResult<bytecode::Input> MIR2Bytecode::transform_input(const MIR2BytecodeContext& context,
                                                                   const cb::Input& input) {
  auto party = context.party_id(input.party);
  if (!party) return platform::fail(std::move(party.error()));
  return bytecode::Input::create(*party, input.name, input.type, SourceRefIndex::from(input.source_ref_index));
}

MIR2BytecodeResult<bytecode::Literal> MIR2Bytecode::transform_literal(const cb::Literal& literal) {
  auto value = cb::LiteralValueExt::from_str(literal.value, literal.type);
  if (!value) return platform::fail(MIR2BytecodeError(std::move(value.error())));
  return bytecode::Literal{literal.name, std::move(*value), literal.type};
}

MIR2BytecodeResult<bytecode::Output> MIR2Bytecode::transform_output(const MIR2BytecodeContext& context,
                                                                     const cb::Output& output) {
  auto party = context.party_id(output.party);
  if (!party) return platform::fail(std::move(party.error()));
  auto source = context.operation_address(output.operation_id);
  // The lookup error is wrapped so that the message says an output failed, with the original text
  // as its cause.
  if (!source) return platform::fail(MIR2BytecodeError::bytecode_element_not_created("Output", source.error().to_string()));
  return bytecode::Output::create(*party, output.name, *source, output.type,
                                  SourceRefIndex::from(output.source_ref_index));
}

// Orders the operations for lowering. Input references come first, in the order the program
// declares its inputs, followed by a depth-first walk from the outputs that places operands before
// their users. Operations that no output reaches are left out, except input references. The walk
// uses its own stack instead of recursion, so a long chain of operations does not exhaust the call
// stack.
MIR2BytecodeResult<std::vector<const cb::Operation*>> MIR2Bytecode::create_plan(const cb::ProgramMIR& program) {
  std::vector<const cb::Operation*> plan;
  std::unordered_set<cb::OperationId> visited;
  std::unordered_map<std::string, const cb::Operation*> references;

  for (const auto& [id, operation] : program.operations) {
    const auto* reference = operation.get_if<cb::InputReference>();
    if (reference == nullptr) continue;
    // An input may have only one reference, so a second one to the same name is refused.
    if (!references.emplace(reference->refers_to, &operation).second)
      return platform::fail(MIR2BytecodeError::redundant_load(reference->refers_to));
    visited.insert(operation.id());
  }
  for (const auto& input : program.inputs) {
    // `extract` removes the reference it finds. A declared input without one fails here, and
    // whatever remains after the loop refers to inputs the program does not declare.
    auto node = references.extract(input.name);
    if (node.empty()) return platform::fail(MIR2BytecodeError::input_not_referenced(input.name));
    plan.push_back(node.mapped());
  }
  if (!references.empty()) {
    std::vector<std::string> names;
    // The map is unordered, so the order of the names in this error is not fixed.
    for (const auto& [name, _] : references) names.push_back(name);
    return platform::fail(MIR2BytecodeError::inputs_not_exist(std::move(names)));
  }

  // An operation held under another key than its own id is not the one asked for: taking it would
  // mark another id as done and ask for this one again, without end.
  auto lookup = [&program](cb::OperationId id) -> MIR2BytecodeResult<const cb::Operation*> {
    auto found = program.operation(id);
    if (!found || (*found)->id() != id) return platform::fail(MIR2BytecodeError::operation_not_found(id));
    return *found;
  };

  std::vector<const cb::Operation*> stack;
  // Pushed in reverse so that the first output is on top and is planned first. An output that is
  // itself an input reference is already in the plan.
  for (const auto& output : std::views::reverse(program.outputs)) {
    if (visited.contains(output.operation_id)) continue;
    auto operation = lookup(output.operation_id);
    if (!operation) return platform::fail(std::move(operation.error()));
    stack.push_back(*operation);
  }

  // Operations pushed back to wait for their operands. Everything above a waiting operation on the
  // stack is one of its transitive operands, so an operand that is itself waiting closes a cycle.
  std::unordered_set<cb::OperationId> waiting;
  std::vector<const cb::Operation*> pending;
  while (!stack.empty()) {
    const cb::Operation* operation = stack.back();
    stack.pop_back();
    pending.clear();
    const auto incoming = operation->incoming_operations();
    for (const auto& id : std::views::reverse(incoming)) {
      if (visited.contains(id)) continue;
      auto dependency = lookup(id);
      if (!dependency) return platform::fail(std::move(dependency.error()));
      pending.push_back(*dependency);
    }
    // With no operand left to plan, the operation can be placed. It may have been on the stack
    // twice, in which case it is appended again; `transform` skips the repeat.
    if (pending.empty()) {
      visited.insert(operation->id());
      waiting.erase(operation->id());
      plan.push_back(operation);
      continue;
    }
    // Marked before its operands are checked, so an operation that uses itself is found as a cycle
    // too. Without this check, a cycle would push the same operations forever.
    waiting.insert(operation->id());
    for (const auto* dependency : pending) {
      if (waiting.contains(dependency->id())) return platform::fail(MIR2BytecodeError::operation_cycle(dependency->id()));
    }
    // Goes back below its operands and is looked at again once they are done. If A needs B and C,
    // the stack becomes A, C, B, and the plan gets B, C, A.
    stack.push_back(operation);
    // `pending` runs from the last operand to the first, which leaves the first on top.
    stack.insert(stack.end(), pending.begin(), pending.end());
  }
  return plan;
}

// Picks the lowering by record type at compile time. The kinds named below with an error have no
// lowering, and the last branch calls the `from_mir` overload for the type, so a new record type
// needs either a branch or an overload to compile.
MIR2BytecodeResult<LoweredOperation> MIR2Bytecode::transform_operation(const MIR2BytecodeContext& context,
                                                                       const cb::Operation& operation) {
  return std::visit(
      [&context](const auto& record) -> MIR2BytecodeResult<LoweredOperation> {
        using R = std::decay_t<decltype(record)>;
        if constexpr (std::same_as<R, cb::InputReference>) {
          return transform_input_reference(context, record);
        } else if constexpr (std::same_as<R, cb::ArrayAccessor>) {
          return from_array_accessor(context, record);
        } else if constexpr (std::same_as<R, cb::TupleAccessor>) {
          return from_tuple_accessor(context, record);
        } else if constexpr (std::same_as<R, cb::Reduce>) {
          return platform::fail(MIR2BytecodeError::operation_not_supported("reduce"));
        } else if constexpr (std::same_as<R, cb::Map>) {
          return platform::fail(MIR2BytecodeError::operation_not_supported("map"));
        } else if constexpr (std::same_as<R, cb::Unzip>) {
          return platform::fail(MIR2BytecodeError::operation_not_supported("unzip"));
        } else if constexpr (std::same_as<R, cb::Zip>) {
          return platform::fail(MIR2BytecodeError::operation_not_supported("zip"));
        } else if constexpr (std::same_as<R, cb::LessOrEqualThan>) {
          return platform::fail(MIR2BytecodeError::operation_not_supported("less or equal than"));
        } else if constexpr (std::same_as<R, cb::GreaterThan>) {
          return platform::fail(MIR2BytecodeError::operation_not_supported("greater than"));
        } else if constexpr (std::same_as<R, cb::GreaterOrEqualThan>) {
          return platform::fail(MIR2BytecodeError::operation_not_supported("greater or equal than"));
        } else if constexpr (std::same_as<R, cb::Cast>) {
          return platform::fail(MIR2BytecodeError::operation_not_supported("cast"));
        } else if constexpr (std::same_as<R, cb::LudraFunctionArgRef>) {
          return platform::fail(MIR2BytecodeError::operation_not_supported("ludra function arg ref"));
        } else if constexpr (std::same_as<R, cb::LudraFunctionCall>) {
          return platform::fail(MIR2BytecodeError::operation_not_supported("ludra function call"));
        } else {
          return from_mir(context, record);
        }
      },
      operation.record());
}

// Loads with the type declared on the reference, starting at the address that `add_input` stored
// for the name.
MIR2BytecodeResult<LoweredOperation> MIR2Bytecode::transform_input_reference(const MIR2BytecodeContext& context,
                                                                             const cb::InputReference& reference) {
  auto address = context.input_address(reference.refers_to);
  if (!address) return platform::fail(MIR2BytecodeError::input_not_found(reference.refers_to));
  auto ops = create_input_load_operations(*address, reference.ty, SourceRefIndex::from(reference.source_ref_index));
  if (!ops) return platform::fail(std::move(ops.error()));
  return LoweredOperation::operations(std::move(*ops));
}

// Walks the type from the head down, parts in order, and emits a `New` for each array or tuple and
// a `Load` for each primitive. A tuple of an array of two integers and an integer, at address 3,
// gives a `New` for 3, a `New` for 4 and loads from 5, 6 and 7. The accessors below count on this
// layout.
MIR2BytecodeResult<std::vector<bytecode::Operation>> MIR2Bytecode::create_input_load_operations(
    BytecodeAddress address, const LudraType& type, SourceRefIndex source_ref_index) {
  // One operation per slot: a type declared larger than any pool is refused before the walk.
  auto slots = address_count(type);
  if (!slots) return platform::fail(MIR2BytecodeError(BytecodeMemoryError(slots.error())));
  if (*slots > kMaxPoolSlots) return platform::fail(MIR2BytecodeError(BytecodeMemoryError(AddressCountError{})));

  std::vector<bytecode::Operation> ops;
  std::vector<const LudraType*> stack{&type};
  BytecodeAddress current = address;
  while (!stack.empty()) {
    const LudraType* t = stack.back();
    stack.pop_back();
    if (auto array = t->as_array()) {
      ops.emplace_back(bytecode::New{source_ref_index, *t, {}});
      // All elements have the same type, so the same pointer is pushed once per element. An array
      // of size zero pushes nothing and leaves just its `New`.
      stack.insert(stack.end(), array->size, &array->inner_type);
    } else if (auto tuple = t->as_tuple()) {
      ops.emplace_back(bytecode::New{source_ref_index, *t, {}});
      // The right side is pushed first so that the left is popped first and directly follows the
      // tuple's head.
      stack.push_back(&tuple->right_type);
      stack.push_back(&tuple->left_type);
    } else if (t->is_primitive()) {
      ops.emplace_back(bytecode::Load{source_ref_index, *t, current, {}});
    } else {
      return platform::fail(MIR2BytecodeError::unsupported_input_type("new compound type"));
    }
    // The address advances after a `New` as well, because the head of a compound value takes up an
    // input slot of its own.
    auto next = current.next();
    if (!next) return platform::fail(MIR2BytecodeError(next.error()));
    current = *next;
  }
  return ops;
}

namespace {

// A failed lookup or an empty slot counts as not being a `New`, so callers need no error path.
bool is_new(const MIR2BytecodeContext& context, BytecodeAddress a) {
  auto op = context.bytecode().operation(a);
  return op && *op != nullptr && (*op)->get_if<bytecode::New>() != nullptr;
}

// Whether the parts of the compound value at `head` lie in place, as a loaded input lays out its
// nested arrays and tuples, rather than as one `Get` per part.
bool parts_in_place(const MIR2BytecodeContext& context, BytecodeAddress head) {
  // Looks only at the first part. A loaded array of integers has a `Load` there and gives false,
  // which does no harm: each part then takes one slot, and the plain offset is already right.
  auto first = head.next();
  return first && is_new(context, head) && is_new(context, *first);
}

// An accessor counts its way from the head of a value laid out part by part (a loaded input, a
// `New`). A value that one operation computes whole (an if-else of arrays, a literal) has no parts
// behind it: counting from it would read unrelated values.
bool laid_out_in_parts(const MIR2BytecodeContext& context, BytecodeAddress head) { return is_new(context, head); }

MIR2BytecodeError not_in_parts(std::string_view kind) {
  return MIR2BytecodeError::bytecode_element_not_created(std::string(kind),
                                                         "its source is not laid out part by part");
}

}  // namespace

// Finds the element's address without emitting an operation. Parts start one slot after the head.
// When each part takes one slot, element 2 is at offset 3; when the parts are nested values in
// place, the index is scaled by the size of an element.
MIR2BytecodeResult<LoweredOperation> MIR2Bytecode::from_array_accessor(const MIR2BytecodeContext& context,
                                                                       const cb::ArrayAccessor& accessor) {
  auto source = context.operation_address(accessor.source);
  if (!source) return platform::fail(std::move(source.error()));
  if (!laid_out_in_parts(context, *source)) return platform::fail(not_in_parts("ArrayAccessor"));
  std::uint64_t offset = 0;
  if (__builtin_add_overflow(accessor.index, std::uint64_t{1}, &offset))
    return platform::fail(MIR2BytecodeError::array_accessor_offset());
  if (parts_in_place(context, *source)) {
    auto type = context.bytecode().memory_element_type(*source);
    if (!type) return platform::fail(MIR2BytecodeError(type.error()));
    if (auto array = type->as_array()) {
      auto stride = address_count(array->inner_type);
      if (!stride) return platform::fail(MIR2BytecodeError(BytecodeMemoryError(stride.error())));
      // For an array of pairs of integers, an element takes 3 slots: its head and two values.
      // Element 2 is then at 2 * 3 + 1 = 7, behind the array's head and two whole pairs. Both
      // steps are checked for overflow.
      std::uint64_t scaled = 0;
      if (__builtin_mul_overflow(accessor.index, *stride, &scaled) || __builtin_add_overflow(scaled, 1, &offset))
        return platform::fail(MIR2BytecodeError::array_accessor_offset());
    }
  }
  auto element = source->advance(offset);
  if (!element) return platform::fail(MIR2BytecodeError(element.error()));
  // The slot found may hold a `Get`; `operation_address` follows it when the element is used.
  return LoweredOperation::memory_indirection(accessor.id, *element);
}

// Works like the array accessor, but the left part directly follows the head in either layout, so
// only the right part may need its offset computed.
MIR2BytecodeResult<LoweredOperation> MIR2Bytecode::from_tuple_accessor(const MIR2BytecodeContext& context,
                                                                       const cb::TupleAccessor& accessor) {
  auto source = context.operation_address(accessor.source);
  if (!source) return platform::fail(std::move(source.error()));
  if (!laid_out_in_parts(context, *source)) return platform::fail(not_in_parts("TupleAccessor"));
  std::uint64_t offset = accessor.index == cb::TupleIndex::Left ? 1 : 2;
  if (accessor.index == cb::TupleIndex::Right && parts_in_place(context, *source)) {
    auto type = context.bytecode().memory_element_type(*source);
    if (!type) return platform::fail(MIR2BytecodeError(type.error()));
    if (auto tuple = type->as_tuple()) {
      // The right part starts after the head and the whole left part. If the left is an array of
      // three integers, it takes 4 slots and the right part is at offset 5, not 2.
      auto left = address_count(tuple->left_type);
      if (!left) return platform::fail(MIR2BytecodeError(BytecodeMemoryError(left.error())));
      if (__builtin_add_overflow(*left, 1, &offset)) return platform::fail(MIR2BytecodeError(BytecodeMemoryError::overflow()));
    }
  }
  auto element = source->advance(offset);
  if (!element) return platform::fail(MIR2BytecodeError(element.error()));
  return LoweredOperation::memory_indirection(accessor.id, *element);
}

}  // namespace jit_compiler
