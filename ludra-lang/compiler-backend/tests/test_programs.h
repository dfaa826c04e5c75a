#pragma once

// Small builders shared by the tests of this library.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "compiler_backend/program_mir.h"

namespace compiler_backend {

// Failure messages show operations by their debug text rather than their bytes.
inline void PrintTo(const Operation& operation, std::ostream* os) { *os << operation.debug_string(); }

}  // namespace compiler_backend

namespace compiler_backend::test {

using ludra_value::LudraType;

inline OperationId op(std::int64_t v) { return OperationId(v); }
inline SourceRefIndex at(std::uint64_t v) { return SourceRefIndex(v); }

inline LudraType array_of(LudraType inner, std::uint64_t size) { return *LudraType::new_array(std::move(inner), size); }
inline LudraType tuple_of(LudraType left, LudraType right) {
  return *LudraType::new_tuple(std::move(left), std::move(right));
}

inline InputReference input_ref(std::int64_t id, std::string name, LudraType type, std::uint64_t src = 0) {
  return InputReference{op(id), std::move(name), std::move(type), at(src)};
}

template <class R>
void add(OperationMap& ops, R record) {
  const OperationId key = compiler_backend::id(record);
  ops.insert_or_assign(key, Operation(std::move(record)));
}

// The program of the 238-byte sample file: party p, secret input a read by operation 1, operation 2
// revealing it, and output o of operation 2 for p.
inline ProgramMIR sample_program() {
  ProgramMIR p;
  p.parties.push_back(Party{"p", at(0)});
  p.inputs.push_back(Input{LudraType::new_secret_integer(), "p", "a", "", at(0)});
  p.outputs.push_back(Output{"o", op(2), "p", LudraType::new_integer(), at(0)});
  add(p.operations, input_ref(1, "a", LudraType::new_secret_integer()));
  add(p.operations, Reveal{op(2), op(1), LudraType::new_integer(), at(0)});
  return p;
}

}  // namespace compiler_backend::test
