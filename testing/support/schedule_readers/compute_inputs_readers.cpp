// The readers of the two records that carry programs and typed values, apart from the others: each
// of the two alone is costly to compile.

#include "compiler_backend/program_file.h"
#include "compiler_backend/program_mir.h"
#include "testing/schedule_readers.h"

namespace vzk_runtime {

platform::Result<void, encoding::DecodeError> decode(encoding::Reader<encoding::ConfigC>& r, SetValues& out) {
  return r.get(out.values);
}

platform::Result<void, encoding::DecodeError> decode(encoding::Reader<encoding::ConfigC>& r,
                                                     StoreProgramMessageBody& out) {
  compiler_backend::ProgramMIR program;
  if (auto ok = r.get(program); !ok) return ok;
  out = StoreProgramMessageBody(std::move(program));
  return {};
}

}  // namespace vzk_runtime
