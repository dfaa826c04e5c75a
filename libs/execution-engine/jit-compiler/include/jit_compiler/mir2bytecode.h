#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "compiler_backend/literal_value.h"
#include "compiler_backend/operation.h"
#include "compiler_backend/program_mir.h"
#include "jit_compiler/address_count.h"
#include "jit_compiler/bytecode.h"
#include "jit_compiler/bytecode_memory.h"
#include "jit_compiler/bytecode_memory_error.h"
#include "platform/result.h"

namespace jit_compiler {

// The failure of the MIR-to-bytecode pass.
class MIR2BytecodeError {
 public:
  enum class Kind : std::uint8_t {
    PartyNotFound,
    LiteralNotFound,
    InputNotFound,
    InputsNotExist,
    InputNotReferenced,
    OperationNotFound,
    MemoryAllocation,
    LiteralValueParsingFailed,
    AddressNotAvailable,
    BytecodeElementNotCreated,
    OperationNotSupported,
    AddressCount,
    ArrayAccessorOffset,
    TupleAccessorOffset,
    TupleAccessorIncompatibleType,
    RedundantLoad,
    UnsupportedInputType,
    OperationCycle,
  };

  struct ElementNotCreated {
    std::string kind;
    std::string cause;
    friend bool operator==(const ElementNotCreated&, const ElementNotCreated&) = default;
  };

  static MIR2BytecodeError party_not_found(std::string name) { return {Kind::PartyNotFound, std::move(name)}; }
  static MIR2BytecodeError literal_not_found(std::string name) { return {Kind::LiteralNotFound, std::move(name)}; }
  static MIR2BytecodeError input_not_found(std::string name) { return {Kind::InputNotFound, std::move(name)}; }
  static MIR2BytecodeError inputs_not_exist(std::vector<std::string> names) {
    return {Kind::InputsNotExist, std::move(names)};
  }
  static MIR2BytecodeError input_not_referenced(std::string name) {
    return {Kind::InputNotReferenced, std::move(name)};
  }
  static MIR2BytecodeError operation_not_found(compiler_backend::OperationId id) {
    return {Kind::OperationNotFound, id};
  }
  static MIR2BytecodeError address_not_available(std::string what) {
    return {Kind::AddressNotAvailable, std::move(what)};
  }
  static MIR2BytecodeError bytecode_element_not_created(std::string kind, std::string cause) {
    return {Kind::BytecodeElementNotCreated, ElementNotCreated{std::move(kind), std::move(cause)}};
  }
  // `what` is a static text naming the MIR kind.
  static MIR2BytecodeError operation_not_supported(std::string_view what) {
    return {Kind::OperationNotSupported, what};
  }
  static MIR2BytecodeError array_accessor_offset() { return {Kind::ArrayAccessorOffset, std::monostate{}}; }
  static MIR2BytecodeError tuple_accessor_offset() { return {Kind::TupleAccessorOffset, std::monostate{}}; }
  static MIR2BytecodeError tuple_accessor_incompatible_type() {
    return {Kind::TupleAccessorIncompatibleType, std::monostate{}};
  }
  static MIR2BytecodeError redundant_load(std::string name) { return {Kind::RedundantLoad, std::move(name)}; }
  // `what` is a static text.
  static MIR2BytecodeError unsupported_input_type(std::string_view what) {
    return {Kind::UnsupportedInputType, what};
  }
  static MIR2BytecodeError operation_cycle(compiler_backend::OperationId id) { return {Kind::OperationCycle, id}; }

  MIR2BytecodeError(BytecodeMemoryError e) : kind_(Kind::MemoryAllocation), payload_(e) {}  // NOLINT: conversion
  MIR2BytecodeError(compiler_backend::LiteralValueError e)  // NOLINT: conversion
      : kind_(Kind::LiteralValueParsingFailed), payload_(std::move(e)) {}
  MIR2BytecodeError(AddressCountError e) : kind_(Kind::AddressCount), payload_(e) {}  // NOLINT: conversion

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const BytecodeMemoryError* memory_error() const { return std::get_if<BytecodeMemoryError>(&payload_); }
  [[nodiscard]] const compiler_backend::OperationId* operation_id() const {
    return std::get_if<compiler_backend::OperationId>(&payload_);
  }

  [[nodiscard]] std::string to_string() const;
  // The case name, with its payload in parentheses.
  [[nodiscard]] std::string debug_string() const;
  // The wrapped error's text for `MemoryAllocation` and `LiteralValueParsingFailed`.
  [[nodiscard]] std::optional<std::string> cause() const;

  friend bool operator==(const MIR2BytecodeError&, const MIR2BytecodeError&) = default;

 private:
  using Payload = std::variant<std::monostate, std::string, std::string_view, std::vector<std::string>,
                               compiler_backend::OperationId, BytecodeMemoryError,
                               compiler_backend::LiteralValueError, AddressCountError, ElementNotCreated>;
  MIR2BytecodeError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  Payload payload_;
};

inline std::string to_string(const MIR2BytecodeError& e) { return e.to_string(); }
inline std::string debug_string(const MIR2BytecodeError& e) { return e.debug_string(); }

template <class T>
using MIR2BytecodeResult = platform::Result<T, MIR2BytecodeError>;

// What lowering one MIR operation gives: operations to append, the first standing for the result, or
// the address of a value already in memory.
struct LoweredOperation {
  struct MemoryIndirection {
    compiler_backend::OperationId id;
    BytecodeAddress address;
  };
  std::variant<std::vector<bytecode::Operation>, MemoryIndirection> lowered;

  static LoweredOperation operations(std::vector<bytecode::Operation> ops) { return {std::move(ops)}; }
  static LoweredOperation memory_indirection(compiler_backend::OperationId id, BytecodeAddress address) {
    return {MemoryIndirection{id, address}};
  }
};

// The state of one run of the pass.
class MIR2BytecodeContext {
 public:
  MIR2BytecodeContext with_bytecode(ProgramBytecode bytecode) && {
    bytecode_ = std::move(bytecode);
    return std::move(*this);
  }
  [[nodiscard]] const ProgramBytecode& bytecode() const { return bytecode_; }
  ProgramBytecode& bytecode() { return bytecode_; }
  ProgramBytecode into_bytecode() && { return std::move(bytecode_); }

  // Parties and literals are indexed by name as they are added, so that each lookup is one probe;
  // of two with one name the first is found, as a scan from the front would find it.
  void add_party(Party party);
  void add_literal(bytecode::Literal literal);
  [[nodiscard]] MIR2BytecodeResult<std::size_t> party_id(std::string_view name) const;
  [[nodiscard]] BytecodeAddress next_address() const {
    return BytecodeAddress(bytecode_.operations_count(), AddressType::Heap);
  }
  MIR2BytecodeResult<void> add_input(bytecode::Input input);
  [[nodiscard]] std::optional<BytecodeAddress> input_address(std::string_view name) const;
  [[nodiscard]] MIR2BytecodeResult<BytecodeAddress> literal_address(
      const compiler_backend::LiteralReference& reference) const;
  // Places the operation at `next_address`; the id keeps the first address it was given.
  void add_operation(compiler_backend::OperationId id, bytecode::Operation operation);
  void resolve_memory_indirection(compiler_backend::OperationId id, BytecodeAddress address);
  [[nodiscard]] bool has_address(compiler_backend::OperationId id) const { return operation_addresses_.contains(id); }
  // The heap address of the operation's value, through any `Get`s standing for it.
  [[nodiscard]] MIR2BytecodeResult<BytecodeAddress> operation_address(compiler_backend::OperationId id) const;

 private:
  ProgramBytecode bytecode_;
  std::unordered_map<std::string, BytecodeAddress> input_addresses_;
  std::unordered_map<std::string, std::size_t> party_indexes_;
  std::unordered_map<std::string, std::size_t> literal_indexes_;
  std::unordered_map<compiler_backend::OperationId, BytecodeAddress> operation_addresses_;
};

// The pass from a validated MIR program to bytecode.
struct MIR2Bytecode {
  static MIR2BytecodeResult<ProgramBytecode> transform(const compiler_backend::ProgramMIR& program);

  static MIR2BytecodeResult<bytecode::Input> transform_input(const MIR2BytecodeContext& context,
                                                              const compiler_backend::Input& input);
  static MIR2BytecodeResult<bytecode::Literal> transform_literal(const compiler_backend::Literal& literal);
  static MIR2BytecodeResult<bytecode::Output> transform_output(const MIR2BytecodeContext& context,
                                                                const compiler_backend::Output& output);
  // Every operation an output needs, each after the operations it reads; input references first.
  static MIR2BytecodeResult<std::vector<const compiler_backend::Operation*>> create_plan(
      const compiler_backend::ProgramMIR& program);
  static MIR2BytecodeResult<LoweredOperation> transform_operation(const MIR2BytecodeContext& context,
                                                                  const compiler_backend::Operation& operation);
  static MIR2BytecodeResult<LoweredOperation> transform_input_reference(
      const MIR2BytecodeContext& context, const compiler_backend::InputReference& reference);
  // A `New` per compound part and a `Load` per scalar slot, in layout order.
  static MIR2BytecodeResult<std::vector<bytecode::Operation>> create_input_load_operations(
      BytecodeAddress address, const ludra_value::LudraType& type, SourceRefIndex source_ref_index);
  static MIR2BytecodeResult<LoweredOperation> from_array_accessor(const MIR2BytecodeContext& context,
                                                                  const compiler_backend::ArrayAccessor& accessor);
  static MIR2BytecodeResult<LoweredOperation> from_tuple_accessor(const MIR2BytecodeContext& context,
                                                                  const compiler_backend::TupleAccessor& accessor);
};

// Lowering of the MIR kinds that become bytecode operations of the same name.
MIR2BytecodeResult<LoweredOperation> from_mir(const MIR2BytecodeContext& context,
                                              const compiler_backend::LiteralReference& op);
MIR2BytecodeResult<LoweredOperation> from_mir(const MIR2BytecodeContext& context, const compiler_backend::Random& op);
MIR2BytecodeResult<LoweredOperation> from_mir(const MIR2BytecodeContext& context, const compiler_backend::New& op);
MIR2BytecodeResult<LoweredOperation> from_mir(const MIR2BytecodeContext& context, const compiler_backend::Not& op);
MIR2BytecodeResult<LoweredOperation> from_mir(const MIR2BytecodeContext& context, const compiler_backend::Reveal& op);
MIR2BytecodeResult<LoweredOperation> from_mir(const MIR2BytecodeContext& context, const compiler_backend::IfElse& op);
// The thirteen two-operand kinds.
template <compiler_backend::BinaryKind K>
MIR2BytecodeResult<LoweredOperation> from_mir(const MIR2BytecodeContext& context,
                                              const compiler_backend::BinaryRecord<K>& op);

}  // namespace jit_compiler
