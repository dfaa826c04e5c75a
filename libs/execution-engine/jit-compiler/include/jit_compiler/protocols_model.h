#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "jit_compiler/bytecode.h"
#include "jit_compiler/program_records.h"
#include "jit_compiler/protocol.h"
#include "jit_compiler/protocol_address.h"
#include "ludra_value/ludra_type.h"

namespace jit_compiler {

// Where an input lies: its name and the slots of its type.
struct InputMemoryAllocation {
  std::string input;
  std::size_t sizeof_ = 0;
};

// Where an output's value lies, and in which type (its private parts as shares).
struct OutputMemoryAllocation {
  ProtocolAddress address;
  ludra_value::LudraType ty;
};

// The body of a compiled program: its protocols by address, and where its inputs and outputs lie.
struct ProtocolsModel {
  std::vector<bytecode::Literal> literals;
  std::vector<SourceRef> source_refs;
  SourceFiles source_files;
  std::map<ProtocolAddress, InputMemoryAllocation> input_memory_scheme;
  std::map<std::string, OutputMemoryAllocation> output_memory_scheme;
  std::map<ProtocolAddress, protocols::Protocol> protocols;

  // Memory slots the protocols use: the greatest protocol address plus the slots of its result.
  [[nodiscard]] std::uint64_t memory_size() const;

  static ProtocolsModel create(SourceFiles source_files, std::vector<SourceRef> source_refs) {
    ProtocolsModel model;
    model.source_files = source_files;
    model.source_refs = std::move(source_refs);
    return model;
  }
};

}  // namespace jit_compiler
