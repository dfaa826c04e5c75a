#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "compiler_backend/literal_value.h"
#include "compiler_backend/program_mir.h"

namespace compiler_backend {

struct ProgramContractError {
  enum class Kind { PartyNotFound, PartyOutOfBound, MultiPartiesProgram, NoParties, LiteralValueParsingFailed };

  Kind kind = Kind::NoParties;
  std::string party;                          // PartyNotFound: the name sought
  std::optional<LiteralValueError> literal;   // LiteralValueParsingFailed: the cause

  static ProgramContractError party_not_found(std::string name) { return {Kind::PartyNotFound, std::move(name), {}}; }
  static ProgramContractError party_out_of_bound() { return {Kind::PartyOutOfBound, {}, {}}; }
  static ProgramContractError multi_parties_program() { return {Kind::MultiPartiesProgram, {}, {}}; }
  static ProgramContractError no_parties() { return {Kind::NoParties, {}, {}}; }
  ProgramContractError(Kind k, std::string p, std::optional<LiteralValueError> l)
      : kind(k), party(std::move(p)), literal(std::move(l)) {}
  ProgramContractError(LiteralValueError e)  // NOLINT: conversion from the literal error
      : kind(Kind::LiteralValueParsingFailed), literal(std::move(e)) {}

  friend bool operator==(const ProgramContractError&, const ProgramContractError&) = default;
};

// "party {} not found", "party out of bound", "multi-parties programs are not supported", "program is
// not using any party", "failed parsing a literal value: {}".
std::string to_string(const ProgramContractError& e);
std::string debug_string(const ProgramContractError& e);

// What a program promises to the outside: its parties, the inputs each supplies, the outputs each
// receives, and its literal values.
class ProgramContract {
 public:
  struct Input {
    std::string name;
    ludra_value::LudraType type;
    std::size_t party_index = 0;
    std::size_t readings = 0;  // InputReference operations reading it, over every body
    friend bool operator==(const Input&, const Input&) = default;
  };
  struct Output {
    std::string name;
    ludra_value::LudraType type;
    std::size_t party_index = 0;
    friend bool operator==(const Output&, const Output&) = default;
  };
  struct Literal {
    std::string name;
    ludra_value::LiteralValue value;
    friend bool operator==(const Literal&, const Literal&) = default;
  };

  template <class T>
  using Result = platform::Result<T, ProgramContractError>;

  std::vector<Party> parties;
  std::vector<Input> inputs;
  std::vector<Output> outputs;
  std::vector<Literal> literals;

  static Result<ProgramContract> from_program_mir(const ProgramMIR& program);
  static Result<std::vector<Input>> build_inputs(const ProgramMIR& program, const std::vector<Party>& parties);
  static Result<std::vector<Output>> build_outputs(const std::vector<compiler_backend::Output>& outputs,
                                                   const std::vector<Party>& parties);
  static Result<std::vector<Literal>> build_literals(const std::vector<compiler_backend::Literal>& literals);
  static Result<std::size_t> try_party_index(const std::vector<Party>& parties, std::string_view name);

  [[nodiscard]] std::span<const Input> inputs_iter() const { return inputs; }
  // The inputs with a secret type, in order.
  [[nodiscard]] std::vector<const Input*> input_secrets_iter() const;
  [[nodiscard]] std::unordered_map<std::string, ludra_value::LudraType> input_types() const;
  [[nodiscard]] std::unordered_map<std::string, ludra_value::LudraType> output_types() const;
  [[nodiscard]] Result<std::unordered_map<std::string_view, std::vector<const Input*>>> inputs_by_party_name() const;
  [[nodiscard]] Result<std::unordered_map<std::string_view, std::vector<const Output*>>> outputs_by_party_name() const;
  // The distinct parties that supply inputs (receive outputs); NoParties when there are none.
  [[nodiscard]] Result<std::vector<const Party*>> input_parties() const;
  [[nodiscard]] Result<std::vector<const Party*>> output_parties() const;

  friend bool operator==(const ProgramContract&, const ProgramContract&) = default;
};

}  // namespace compiler_backend
