/*
 * Reduces records of the program model to the parts the bytecode keeps, and defines their wire
 * form. The `from` functions make the reduced copies; the `encode` and `decode` overloads then
 * write and read them field by field with no tags or names, so each pair has to agree on the
 * fields and their order.
 */
#pragma once

#include <cstdint>
#include <string>

#include "compiler_backend/program_mir.h"
#include "compiler_backend/source_ref.h"
#include "encoding/serialize.h"
#include "platform/result.h"

namespace jit_compiler {

// Records the bytecode program copies from the program model.

struct SourceRefIndex {
  std::uint64_t value = 0;
  // Copies the raw number; whether it falls inside a list of source references is not checked
  // here.
  static SourceRefIndex from(compiler_backend::SourceRefIndex index) { return {index.value()}; }
  friend bool operator==(const SourceRefIndex&, const SourceRefIndex&) = default;
};

struct Party {
  std::string name;
  SourceRefIndex source_ref_index;
  static Party from(const compiler_backend::Party& party) {
    return {party.name, SourceRefIndex::from(party.source_ref_index)};
  }
  friend bool operator==(const Party&, const Party&) = default;
};

// The bytecode keeps no source text or positions.
struct SourceFiles {
  // Takes any source map type, since the argument is ignored and the result is empty.
  template <class SourceMap>
  static SourceFiles from(const SourceMap&) {
    return {};
  }
  friend bool operator==(const SourceFiles&, const SourceFiles&) = default;
};

struct SourceRef {
  static SourceRef from(const compiler_backend::SourceRef&) { return {}; }
  // With no fields to compare, any two values are equal.
  friend bool operator==(const SourceRef&, const SourceRef&) = default;
};

template <encoding::WireWriter W>
void encode(W& w, const SourceRefIndex& i) {
  w.put_u64(i.value);
}
template <encoding::WireReader R>
platform::Result<void, encoding::DecodeError> decode(R& r, SourceRefIndex& out) {
  return r.get(out.value);
}
template <encoding::WireWriter W>
void encode(W& w, const Party& p) {
  // The name goes first, then the index, the order in which `decode` reads them.
  w.put_str(p.name);
  encode(w, p.source_ref_index);
}
template <encoding::WireReader R>
platform::Result<void, encoding::DecodeError> decode(R& r, Party& out) {
  // A failed name read returns before the index is touched; if the index fails instead, `out`
  // already holds the new name.
  if (auto ok = r.get(out.name); !ok) return ok;
  return decode(r, out.source_ref_index);
}
template <encoding::WireWriter W>
void encode(W&, const SourceFiles&) {}
template <encoding::WireReader R>
platform::Result<void, encoding::DecodeError> decode(R&, SourceFiles&) {
  return {};
}
template <encoding::WireWriter W>
void encode(W&, const SourceRef&) {}
template <encoding::WireReader R>
platform::Result<void, encoding::DecodeError> decode(R&, SourceRef&) {
  // Consumes nothing from the reader, matching the empty `encode`, so it succeeds even at the end
  // of the input.
  return {};
}

}  // namespace jit_compiler
