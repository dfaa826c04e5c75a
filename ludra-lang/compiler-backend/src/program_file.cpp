/*
 * Converts a ProgramMIR to and from bytes through the encoding library, using one ConfigC in all
 * three methods so that written bytes, their reported size and the reader agree; a read failure
 * comes back as a platform error.
 */
#include "compiler_backend/program_file.h"

namespace compiler_backend {

platform::Result<ProgramMIR> ProgramMIR::from_bytes(std::span<const std::uint8_t> bytes) {
  auto program = encoding::deserialize<encoding::ConfigC, ProgramMIR>(bytes);
  if (!program) return platform::fail(platform::Error::from(program.error()));
  return std::move(*program);
}

std::vector<std::uint8_t> ProgramMIR::to_bytes() const {
  // The fixed-width form has no size limit, so writing cannot fail.
  auto bytes = encoding::serialize<encoding::ConfigC>(*this);
  return bytes ? std::move(*bytes) : std::vector<std::uint8_t>{};
}

std::size_t ProgramMIR::encoded_size() const {
  auto size = encoding::encoded_size<encoding::ConfigC>(*this);
  return size ? *size : 0;
}

}  // namespace compiler_backend
