#pragma once

// Small MIR programs for the compiler tests. The builders are defined out of line: the case tables
// that use them stay cheap to compile.

#include <cstdint>
#include <string>
#include <vector>

#include "compiler_backend/program_mir.h"

namespace jit_compiler::test {

namespace cb = compiler_backend;
using ludra_value::LudraType;

cb::OperationId op(std::int64_t v);
LudraType array_of(LudraType inner, std::uint64_t size);
LudraType tuple_of(LudraType left, LudraType right);

// A program of one party "p" built operation by operation; each operation's source reference index
// is its id.
struct ProgramBuilder {
  cb::ProgramMIR program;

  ProgramBuilder();

  // Declares the input and adds the operation `id` that references it.
  ProgramBuilder& input(std::int64_t id, std::string name, LudraType type);
  ProgramBuilder& literal(std::string name, std::string value, LudraType type = LudraType::new_integer());
  ProgramBuilder& output(std::string name, std::int64_t id, LudraType type, std::string party = "p");
  ProgramBuilder& add(cb::Operation operation);
  ProgramBuilder& addition(std::int64_t id, std::int64_t l, std::int64_t r,
                           LudraType type = LudraType::new_secret_integer());
  ProgramBuilder& not_(std::int64_t id, std::int64_t x, LudraType type = LudraType::new_secret_boolean());
  ProgramBuilder& reveal(std::int64_t id, std::int64_t x, LudraType type = LudraType::new_integer());
  ProgramBuilder& random(std::int64_t id, LudraType type);
  ProgramBuilder& if_else(std::int64_t id, std::int64_t c, std::int64_t a0, std::int64_t a1,
                          LudraType type = LudraType::new_secret_integer());
  ProgramBuilder& new_(std::int64_t id, std::vector<std::int64_t> elements, LudraType type);
  ProgramBuilder& array_accessor(std::int64_t id, std::int64_t source, std::uint64_t index, LudraType type);
  ProgramBuilder& tuple_accessor(std::int64_t id, std::int64_t source, cb::TupleIndex index, LudraType type);
  ProgramBuilder& literal_ref(std::int64_t id, std::string name, LudraType type = LudraType::new_integer());
};

}  // namespace jit_compiler::test
