#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "compiler_backend/mir_program_malformed.h"
#include "compiler_backend/operation.h"
#include "compiler_backend/operation_id_generator.h"
#include "compiler_backend/source_ref.h"
#include "platform/error.h"
#include "platform/result.h"

namespace compiler_backend {

class ProgramContract;
struct ProgramContractError;
class ValidationContext;

// A party that provides inputs or receives outputs.
struct Party {
  std::string name;
  SourceRefIndex source_ref_index;

  friend bool operator==(const Party&, const Party&) = default;
};

struct Input {
  ludra_value::LudraType type;
  std::string party;  // name of the party that supplies it
  std::string name;   // by which InputReference operations refer to it
  std::string doc;
  SourceRefIndex source_ref_index;

  friend bool operator==(const Input&, const Input&) = default;
};

// A constant: `value` is the value written out, parsed against `type` when the contract is built.
struct Literal {
  std::string name;
  std::string value;
  ludra_value::LudraType type;

  friend bool operator==(const Literal&, const Literal&) = default;
};

struct Output {
  std::string name;
  OperationId operation_id;  // the operation whose result is output
  std::string party;         // name of the party that receives it
  ludra_value::LudraType type;
  SourceRefIndex source_ref_index;

  friend bool operator==(const Output&, const Output&) = default;
};

struct LudraFunctionArg {
  std::string name;
  ludra_value::LudraType type;
  SourceRefIndex source_ref_index;

  friend bool operator==(const LudraFunctionArg&, const LudraFunctionArg&) = default;
};

using OperationMap = std::unordered_map<OperationId, Operation>;

struct LudraFunction {
  OperationId id;
  std::vector<LudraFunctionArg> args;
  std::string function;  // the function's name
  OperationMap operations;
  OperationId return_operation_id;
  ludra_value::LudraType return_type;
  SourceRefIndex source_ref_index;

  friend bool operator==(const LudraFunction&, const LudraFunction&) = default;

  // One step of the recursion check: explores the functions this one calls.
  [[nodiscard]] platform::Result<void, MIRProgramMalformed> detect_recursion(
      const class ProgramMIR& program, std::unordered_set<OperationId>& path,
      std::unordered_set<OperationId>& done) const;
};

// Element interfaces of the program records.
inline std::string_view name(const Party& p) { return p.name; }
inline std::string_view name(const Input& i) { return i.name; }
inline std::string_view name(const Output& o) { return o.name; }
inline const ludra_value::LudraType& ty(const Input& i) { return i.type; }
inline const ludra_value::LudraType& ty(const Output& o) { return o.type; }
inline const ludra_value::LudraType& ty(const LudraFunctionArg& a) { return a.type; }
inline const ludra_value::LudraType& ty(const LudraFunction& f) { return f.return_type; }
inline SourceRefIndex source_ref_index(const Party& p) { return p.source_ref_index; }
inline SourceRefIndex source_ref_index(const Input& i) { return i.source_ref_index; }
inline SourceRefIndex source_ref_index(const Output& o) { return o.source_ref_index; }
inline SourceRefIndex source_ref_index(const LudraFunctionArg& a) { return a.source_ref_index; }
inline SourceRefIndex source_ref_index(const LudraFunction& f) { return f.source_ref_index; }
inline std::string_view party(const Output& o) { return o.party; }

// A compiled program: its functions, parties, inputs, literals, outputs, the operations of its main
// body, and the sources it came from.
class ProgramMIR {
 public:
  std::vector<LudraFunction> functions;
  std::vector<Party> parties;
  std::vector<Input> inputs;
  std::vector<Literal> literals;
  std::vector<Output> outputs;
  OperationMap operations;
  std::map<std::string, std::string> source_files;  // file name to text, in byte order of the name
  std::vector<SourceRef> source_refs;

  friend bool operator==(const ProgramMIR&, const ProgramMIR&) = default;

  // Reads a program file. Bytes after a complete program are ignored.
  static platform::Result<ProgramMIR> from_bytes(std::span<const std::uint8_t> bytes);
  // The program file form.
  [[nodiscard]] std::vector<std::uint8_t> to_bytes() const;
  // The size of that form, counted without writing it.
  [[nodiscard]] std::size_t encoded_size() const;

  // An operation of the main body (not of function bodies).
  [[nodiscard]] platform::Result<const Operation*> operation(OperationId id) const;
  [[nodiscard]] platform::Result<const SourceRef*> source_ref(SourceRefIndex index) const;
  // The first function with this identifier, or null.
  [[nodiscard]] const LudraFunction* function(OperationId id) const;

  // Starts after the greatest identifier of the main body (0 when it is empty).
  [[nodiscard]] OperationIdGenerator operation_id_generator() const;

  // How many InputReference operations read each input name, over the main body and every function.
  [[nodiscard]] std::unordered_map<std::string, std::size_t> count_inputs_readings() const;
  static void count_readings(std::unordered_map<std::string, std::size_t>& counts, const OperationMap& operations);

  // Fails when functions call each other in a cycle or call a function that does not exist.
  [[nodiscard]] platform::Result<void, MIRProgramMalformed> check_function_recursion() const;

  [[nodiscard]] platform::Result<ProgramContract, ProgramContractError> contract() const;
  [[nodiscard]] platform::Result<ValidationContext> validate() const;
};

}  // namespace compiler_backend
