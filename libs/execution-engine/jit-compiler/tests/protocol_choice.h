#pragma once

// Runs the protocol pass operation by operation and reports what it chose for the last one.

#include <string>

#include "jit_compiler/bytecode2protocol.h"
#include "mir_programs.h"

namespace jit_compiler::test {

struct Choice {
  std::string record;    // name of the protocol at the greatest address
  std::string type;      // its type
  int adapters = 0;      // particle-to-share adapters added on the way
  std::string error;     // the pass's error text, when it failed
};

Choice choose(const ProgramBuilder& program);

template <class R>
cb::Operation binary(std::int64_t id, std::int64_t l, std::int64_t r, LudraType type) {
  return R{op(id), op(l), op(r), std::move(type), cb::SourceRefIndex(static_cast<std::uint64_t>(id))};
}

std::string not_supported(const std::string& text);

}  // namespace jit_compiler::test
