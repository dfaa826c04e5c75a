/*
 * Builds small programs for the lowering tests through chained calls that append declarations or
 * store operations by id. Nothing is checked against the rest of the program, so tests can
 * describe missing operands, unknown parties or cycles. The chained calls return a reference to
 * the builder, so a chain begun on a temporary has to be copied into a variable to outlive its
 * statement.
 */
#include "mir_programs.h"

#include <utility>

namespace jit_compiler::test {

namespace {
// Reuses the operation's id as its source reference index; ids are expected to be non-negative, as
// a negative one would wrap to a huge index.
cb::SourceRefIndex at(std::int64_t id) { return cb::SourceRefIndex(static_cast<std::uint64_t>(id)); }
}  // namespace

cb::OperationId op(std::int64_t v) { return cb::OperationId(v); }
// Dereferences the factory's result unchecked, so the type must be one it accepts.
LudraType array_of(LudraType inner, std::uint64_t size) { return *LudraType::new_array(std::move(inner), size); }
LudraType tuple_of(LudraType left, LudraType right) { return *LudraType::new_tuple(std::move(left), std::move(right)); }

// Party p must exist from the start because every input added through the builder belongs to it.
ProgramBuilder::ProgramBuilder() { program.parties.push_back(cb::Party{"p", cb::SourceRefIndex(0)}); }

ProgramBuilder& ProgramBuilder::input(std::int64_t id, std::string name, LudraType type) {
  // The name and type are copied here because the reference below still needs them. Calling this
  // twice with one name declares the input twice and adds two references.
  program.inputs.push_back(cb::Input{type, "p", name, "", cb::SourceRefIndex(0)});
  return add(cb::InputReference{op(id), std::move(name), std::move(type), at(id)});
}
ProgramBuilder& ProgramBuilder::literal(std::string name, std::string value, LudraType type) {
  program.literals.push_back(cb::Literal{std::move(name), std::move(value), std::move(type)});
  return *this;
}
ProgramBuilder& ProgramBuilder::output(std::string name, std::int64_t id, LudraType type, std::string party) {
  // Neither the operation nor the party has to exist yet, or at all.
  program.outputs.push_back(cb::Output{std::move(name), op(id), std::move(party), std::move(type), cb::SourceRefIndex(0)});
  return *this;
}
ProgramBuilder& ProgramBuilder::add(cb::Operation operation) {
  // Read before the move, since the operation may be emptied by the time the map call evaluates
  // its other argument.
  const auto id = operation.id();
  // A second operation with the same id replaces the first.
  program.operations.insert_or_assign(id, std::move(operation));
  return *this;
}
ProgramBuilder& ProgramBuilder::addition(std::int64_t id, std::int64_t l, std::int64_t r, LudraType type) {
  return add(cb::Addition{op(id), op(l), op(r), std::move(type), at(id)});
}
ProgramBuilder& ProgramBuilder::not_(std::int64_t id, std::int64_t x, LudraType type) {
  return add(cb::Not{op(id), op(x), std::move(type), at(id)});
}
ProgramBuilder& ProgramBuilder::reveal(std::int64_t id, std::int64_t x, LudraType type) {
  return add(cb::Reveal{op(id), op(x), std::move(type), at(id)});
}
ProgramBuilder& ProgramBuilder::random(std::int64_t id, LudraType type) {
  return add(cb::Random{op(id), std::move(type), at(id)});
}
ProgramBuilder& ProgramBuilder::if_else(std::int64_t id, std::int64_t c, std::int64_t a0, std::int64_t a1,
                                        LudraType type) {
  return add(cb::IfElse{op(id), op(c), op(a0), op(a1), std::move(type), at(id)});
}
ProgramBuilder& ProgramBuilder::new_(std::int64_t id, std::vector<std::int64_t> elements, LudraType type) {
  std::vector<cb::OperationId> ids;
  for (auto e : elements) ids.push_back(op(e));
  return add(cb::New{op(id), std::move(type), std::move(ids), at(id)});
}
ProgramBuilder& ProgramBuilder::array_accessor(std::int64_t id, std::int64_t source, std::uint64_t index,
                                               LudraType type) {
  // The record takes the index before the source, the reverse of this method's parameters.
  return add(cb::ArrayAccessor{op(id), index, op(source), std::move(type), at(id)});
}
ProgramBuilder& ProgramBuilder::tuple_accessor(std::int64_t id, std::int64_t source, cb::TupleIndex index,
                                               LudraType type) {
  return add(cb::TupleAccessor{op(id), index, op(source), std::move(type), at(id)});
}
ProgramBuilder& ProgramBuilder::literal_ref(std::int64_t id, std::string name, LudraType type) {
  return add(cb::LiteralReference{op(id), std::move(name), std::move(type), at(id)});
}

}  // namespace jit_compiler::test
