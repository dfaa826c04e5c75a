#pragma once

// A node's part of a program run on shares: the linear operations only (inputs, literals, sums,
// differences, and products with at least one public factor), each evaluated on this node's own
// forms. Anything else needs a protocol between the nodes and is refused.

#include <optional>
#include <string>

#include "compiler_backend/program_mir.h"
#include "math/encoded_modulo.h"
#include "platform/result.h"
#include "vzk_sm/message_payloads.h"

namespace testing::node_sim::detail {

// The first operation of the program that is outside the linear subset, named ("Reveal is not
// supported"); nothing when every operation is inside it.
std::optional<std::string> unsupported_operation(const compiler_backend::ProgramMIR& program);

// This node's forms of the program's outputs, by output name, from its forms of the inputs:
// secret results as Shamir shares, public ones as public values. Fails with a text on an
// operation outside the subset, a missing or unsupported input, or a malformed program.
platform::Result<vzk_sm::EncodedValues, std::string> evaluate_linear(const compiler_backend::ProgramMIR& program,
                                                                     const vzk_sm::EncodedValues& inputs,
                                                                     math::EncodedModulo prime);

}  // namespace testing::node_sim::detail
