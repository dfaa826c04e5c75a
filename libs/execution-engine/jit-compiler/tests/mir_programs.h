#pragma once

// Small MIR programs for the compiler tests.

#include <cstdint>
#include <string>
#include <utility>

#include "compiler_backend/program_mir.h"

namespace jit_compiler::test {

namespace cb = compiler_backend;
using ludra_value::LudraType;

inline cb::OperationId op(std::int64_t v) { return cb::OperationId(v); }
inline LudraType array_of(LudraType inner, std::uint64_t size) { return *LudraType::new_array(std::move(inner), size); }
inline LudraType tuple_of(LudraType left, LudraType right) {
  return *LudraType::new_tuple(std::move(left), std::move(right));
}

// A program of one party "p" built operation by operation.
struct ProgramBuilder {
  cb::ProgramMIR program;

  ProgramBuilder() { program.parties.push_back(cb::Party{"p", cb::SourceRefIndex(0)}); }

  // Declares the input and adds the operation `id` that references it.
  ProgramBuilder& input(std::int64_t id, std::string name, LudraType type) {
    program.inputs.push_back(cb::Input{type, "p", name, "", cb::SourceRefIndex(0)});
    return add(cb::InputReference{op(id), std::move(name), std::move(type), cb::SourceRefIndex(id)});
  }
  ProgramBuilder& literal(std::string name, std::string value, LudraType type = LudraType::new_integer()) {
    program.literals.push_back(cb::Literal{std::move(name), std::move(value), std::move(type)});
    return *this;
  }
  ProgramBuilder& output(std::string name, std::int64_t id, LudraType type, std::string party = "p") {
    program.outputs.push_back(cb::Output{std::move(name), op(id), std::move(party), std::move(type), cb::SourceRefIndex(0)});
    return *this;
  }
  template <class R>
  ProgramBuilder& add(R record) {
    const auto id = cb::id(record);
    program.operations.insert_or_assign(id, cb::Operation(std::move(record)));
    return *this;
  }
  ProgramBuilder& addition(std::int64_t id, std::int64_t l, std::int64_t r, LudraType type = LudraType::new_secret_integer()) {
    return add(cb::Addition{op(id), op(l), op(r), std::move(type), cb::SourceRefIndex(id)});
  }
  ProgramBuilder& not_(std::int64_t id, std::int64_t x, LudraType type = LudraType::new_secret_boolean()) {
    return add(cb::Not{op(id), op(x), std::move(type), cb::SourceRefIndex(id)});
  }
  ProgramBuilder& reveal(std::int64_t id, std::int64_t x, LudraType type = LudraType::new_integer()) {
    return add(cb::Reveal{op(id), op(x), std::move(type), cb::SourceRefIndex(id)});
  }
  ProgramBuilder& random(std::int64_t id, LudraType type) {
    return add(cb::Random{op(id), std::move(type), cb::SourceRefIndex(id)});
  }
  ProgramBuilder& if_else(std::int64_t id, std::int64_t c, std::int64_t a0, std::int64_t a1,
                          LudraType type = LudraType::new_secret_integer()) {
    return add(cb::IfElse{op(id), op(c), op(a0), op(a1), std::move(type), cb::SourceRefIndex(id)});
  }
  ProgramBuilder& new_(std::int64_t id, std::vector<std::int64_t> elements, LudraType type) {
    std::vector<cb::OperationId> ids;
    for (auto e : elements) ids.push_back(op(e));
    return add(cb::New{op(id), std::move(type), std::move(ids), cb::SourceRefIndex(id)});
  }
  ProgramBuilder& array_accessor(std::int64_t id, std::int64_t source, std::uint64_t index, LudraType type) {
    return add(cb::ArrayAccessor{op(id), index, op(source), std::move(type), cb::SourceRefIndex(id)});
  }
  ProgramBuilder& tuple_accessor(std::int64_t id, std::int64_t source, cb::TupleIndex index, LudraType type) {
    return add(cb::TupleAccessor{op(id), index, op(source), std::move(type), cb::SourceRefIndex(id)});
  }
  ProgramBuilder& literal_ref(std::int64_t id, std::string name, LudraType type = LudraType::new_integer()) {
    return add(cb::LiteralReference{op(id), std::move(name), std::move(type), cb::SourceRefIndex(id)});
  }
};

}  // namespace jit_compiler::test
