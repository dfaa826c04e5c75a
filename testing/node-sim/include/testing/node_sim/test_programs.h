#pragma once

// Small programs for runs against simulated nodes, built with the program model. Their parties:
// "Dealer" supplies the inputs, "Result" receives the outputs.
//   linear.ludra.bin     secret inputs a, b; outputs sum = a + b, difference = a - b, triple = 3 * a
//   nonlinear.ludra.bin  secret inputs a, b; output product = a * b (two secrets: not linear)

#include <map>
#include <string>

#include "compiler_backend/program_mir.h"

namespace testing::node_sim {

// By file name.
std::map<std::string, compiler_backend::ProgramMIR> test_programs();

}  // namespace testing::node_sim
