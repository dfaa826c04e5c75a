/*
 * Writes programs as bytes and reads them back through overloaded encode and decode templates that
 * work with whichever writer or reader is passed in. A program goes out as a fixed sequence of
 * lists, each a count followed by its elements, and nested records recurse through the same
 * overloads. For most records one field visitor serves both directions, so the order of its
 * arguments is the layout. Decoding stops at the first error and passes it up. Nothing here checks
 * that identifiers or source indexes refer to something that exists.
 */
#pragma once

// The compact binary form of a program and of every record it holds. The same functions serve the
// program file (fixed-width configuration) and any message that embeds a program.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "compiler_backend/program_mir.h"
#include "encoding/serialize.h"

namespace compiler_backend {

namespace file_form {

// A reader reserves room for at most this many bytes worth of elements from a declared count;
// beyond that, storage grows as elements actually arrive.
inline constexpr std::size_t kMaxReserveBytes = 1024 * 1024;

template <class T>
std::size_t capped_reserve(std::size_t count) {
  // The cap is in elements, not bytes: with a 64-byte T it is 1048576 / 64 = 16384, so a declared
  // count of a million reserves 16384 slots and a count of 10 reserves 10.
  return std::min(count, kMaxReserveBytes / sizeof(T));
}

using DecodeResult = platform::Result<void, encoding::DecodeError>;

template <encoding::WireReader R, class... Fields>
DecodeResult decode_fields(R& r, Fields&... fields) {
  // Starts as success, which is also the answer for an empty field list. The && fold runs left to
  // right, so fields are read in argument order; after a failure the earlier fields keep their new
  // values and the later ones are untouched.
  DecodeResult result;
  // Stops at the first field that fails to decode.
  static_cast<void>(((result = decode(r, fields), result.has_value()) && ...));
  return result;
}

// A list: the count is checked against the remaining input before any room is reserved.
template <encoding::WireReader R, class T>
DecodeResult decode_list(R& r, std::vector<T>& out, std::size_t min_element_size) {
  auto n = r.len(min_element_size);
  if (!n) return platform::fail(std::move(n.error()));
  // Reached only once the count is accepted, so a rejected count leaves the old contents in place.
  // A failing element, by contrast, leaves the elements decoded before it in `out`.
  out.clear();
  out.reserve(capped_reserve<T>(*n));
  for (std::size_t i = 0; i < *n; ++i) {
    T element{};
    if (auto ok = decode(r, element); !ok) return ok;
    out.push_back(std::move(element));
  }
  return {};
}

template <encoding::WireWriter W, class T>
void encode_list(W& w, const std::vector<T>& list) {
  w.put_len(list.size());
  for (const auto& element : list) encode(w, element);
}

}  // namespace file_form

// Identifiers: the wrapped integer alone.
template <encoding::WireWriter W>
void encode(W& w, OperationId id) {
  w.put_i64(id.value());
}
template <encoding::WireReader R>
file_form::DecodeResult decode(R& r, OperationId& out) {
  auto v = r.i64();
  if (!v) return platform::fail(std::move(v.error()));
  // Takes whatever integer was read, -1 included, so a decoded identifier can be the invalid one.
  out = OperationId(*v);
  return {};
}
template <encoding::WireWriter W>
void encode(W& w, SourceRefIndex index) {
  w.put_u64(index.value());
}
template <encoding::WireReader R>
file_form::DecodeResult decode(R& r, SourceRefIndex& out) {
  auto v = r.u64();
  if (!v) return platform::fail(std::move(v.error()));
  out = SourceRefIndex(*v);
  return {};
}

template <encoding::WireWriter W>
void encode(W& w, TupleIndex index) {
  // The enumerator's numeric value is what gets stored, so renumbering TupleIndex changes the
  // form. Decoding admits two variants, which ties the values to 0 and 1.
  w.put_variant(static_cast<std::uint32_t>(index));
}
template <encoding::WireReader R>
file_form::DecodeResult decode(R& r, TupleIndex& out) {
  auto index = r.variant(2);
  if (!index) return platform::fail(std::move(index.error()));
  out = static_cast<TupleIndex>(*index);
  return {};
}

// Lists of identifiers: count, then 8 bytes (fixed width) per identifier.
template <encoding::WireWriter W>
void encode(W& w, const std::vector<OperationId>& ids) {
  file_form::encode_list(w, ids);
}
template <encoding::WireReader R>
file_form::DecodeResult decode(R& r, std::vector<OperationId>& out) {
  // The minimum is per element: in fixed width, 24 remaining bytes can hold at most 3 identifiers,
  // while a variable-length integer may take a single byte.
  return file_form::decode_list(r, out, R::config::variable_length ? 1 : 8);
}

// The two-operand records: id, left, right, type, source position.
template <encoding::WireWriter W, BinaryKind K>
void encode(W& w, const BinaryRecord<K>& rec) {
  encode(w, rec.id);
  encode(w, rec.left);
  encode(w, rec.right);
  encode(w, rec.ty);
  encode(w, rec.source_ref_index);
}
template <encoding::WireReader R, BinaryKind K>
file_form::DecodeResult decode(R& r, BinaryRecord<K>& out) {
  // This order is written out separately from the one in encode, so a change to either has to be
  // made in both.
  return file_form::decode_fields(r, out.id, out.left, out.right, out.ty, out.source_ref_index);
}

namespace file_form {
// Hands the fields of a structural record to `f` in file order.
template <class Rec, class F>
auto visit_fields(Rec& rec, F&& f) {
  using T = std::remove_const_t<Rec>;
  // Rec is const when encoding and mutable when decoding, hence the comparison on T with const
  // removed. Reordering the arguments of a branch changes reading and writing together and makes
  // existing files unreadable. The order need not be uniform: a function call puts its args after
  // the source position.
  if constexpr (std::same_as<T, Reduce>) {
    return f(rec.id, rec.function_id, rec.inner, rec.initial, rec.ty, rec.source_ref_index);
  } else if constexpr (std::same_as<T, Map>) {
    return f(rec.id, rec.function_id, rec.inner, rec.ty, rec.source_ref_index);
  } else if constexpr (std::same_as<T, Unzip> || std::same_as<T, Reveal> || std::same_as<T, Not>) {
    return f(rec.id, rec.this_, rec.ty, rec.source_ref_index);
  } else if constexpr (std::same_as<T, Cast>) {
    return f(rec.id, rec.to, rec.target, rec.ty, rec.source_ref_index);
  } else if constexpr (std::same_as<T, InputReference> || std::same_as<T, LiteralReference>) {
    return f(rec.id, rec.refers_to, rec.ty, rec.source_ref_index);
  } else if constexpr (std::same_as<T, LudraFunctionArgRef>) {
    return f(rec.id, rec.function_id, rec.refers_to, rec.ty, rec.source_ref_index);
  } else if constexpr (std::same_as<T, LudraFunctionCall>) {
    return f(rec.id, rec.function_id, rec.return_type, rec.source_ref_index, rec.args);
  } else if constexpr (std::same_as<T, ArrayAccessor> || std::same_as<T, TupleAccessor>) {
    return f(rec.id, rec.index, rec.source, rec.ty, rec.source_ref_index);
  } else if constexpr (std::same_as<T, New>) {
    return f(rec.id, rec.ty, rec.elements, rec.source_ref_index);
  } else if constexpr (std::same_as<T, Random>) {
    return f(rec.id, rec.ty, rec.source_ref_index);
  } else if constexpr (std::same_as<T, IfElse>) {
    return f(rec.id, rec.this_, rec.arg_0, rec.arg_1, rec.ty, rec.source_ref_index);
  } else {
    static_assert(sizeof(T) == 0, "not a structural record");
  }
}
}  // namespace file_form

template <encoding::WireWriter W, StructuralRecord Rec>
void encode(W& w, const Rec& rec) {
  file_form::visit_fields(rec, [&w](const auto&... fields) { (encode(w, fields), ...); });
}
template <encoding::WireReader R, StructuralRecord Rec>
file_form::DecodeResult decode(R& r, Rec& out) {
  return file_form::visit_fields(out, [&r](auto&&... fields) { return file_form::decode_fields(r, fields...); });
}

// An operation: its 4-byte kind number, then its record.
template <encoding::WireWriter W>
void encode(W& w, const Operation& op) {
  // Decoding uses this number as a position in OperationRecord, so the order of the alternatives
  // there is part of the form; inserting one in the middle renumbers those after it.
  w.put_variant(op.kind_index());
  std::visit([&w](const auto& rec) { encode(w, rec); }, op.record());
}

namespace file_form {
template <encoding::WireReader R, std::size_t I>
DecodeResult decode_kind(R& r, Operation& out) {
  std::variant_alternative_t<I, OperationRecord> rec;
  // Decodes into a local record, so `out` keeps its previous operation when this fails.
  if (auto ok = decode(r, rec); !ok) return ok;
  out = Operation(std::move(rec));
  return {};
}
template <encoding::WireReader R, std::size_t... I>
constexpr auto kind_decoders(std::index_sequence<I...>) {
  return std::array<DecodeResult (*)(R&, Operation&), sizeof...(I)>{&decode_kind<R, I>...};
}
}  // namespace file_form

template <encoding::WireReader R>
file_form::DecodeResult decode(R& r, Operation& out) {
  auto index = r.variant(kOperationKindCount);
  if (!index) return platform::fail(std::move(index.error()));
  static constexpr auto kDecoders = file_form::kind_decoders<R>(std::make_index_sequence<kOperationKindCount>{});
  // The lookup has no range check of its own; it depends on the bound handed to variant() above.
  return kDecoders[*index](r, out);
}

// Maps of operations: count, then key and operation per entry in the map's own order. Reading keeps
// the later of two entries with the same key.
template <encoding::WireWriter W>
void encode(W& w, const OperationMap& ops) {
  w.put_len(ops.size());
  // The iteration order of an unordered map is unspecified, so two equal maps may encode to
  // different bytes. Compare decoded programs rather than their encodings.
  for (const auto& [key, op] : ops) {
    encode(w, key);
    encode(w, op);
  }
}
template <encoding::WireReader R>
file_form::DecodeResult decode(R& r, OperationMap& out) {
  // Smallest entry: a key, a kind number and a Random of a primitive type.
  constexpr std::size_t kMinEntry = R::config::variable_length ? 4 : 8 + 4 + 8 + 4 + 8;
  // In fixed width the minimum is 8 + 4 + 8 + 4 + 8 = 32 bytes, so a count of 10 needs 320 bytes
  // still to come.
  auto n = r.len(kMinEntry);
  if (!n) return platform::fail(std::move(n.error()));
  out.clear();
  out.reserve(file_form::capped_reserve<std::pair<const OperationId, Operation>>(*n));
  for (std::size_t i = 0; i < *n; ++i) {
    OperationId key;
    if (auto ok = decode(r, key); !ok) return ok;
    // Random is a mere placeholder; decoding replaces it with a record of the kind read.
    Operation op = Random{};
    if (auto ok = decode(r, op); !ok) return ok;
    // With repeated keys the map ends up smaller than the declared count.
    out.insert_or_assign(key, std::move(op));
  }
  return {};
}

namespace file_form {
// Hands the fields of a program record to `f` in declaration order.
template <class Rec, class F>
auto visit_program_fields(Rec& rec, F&& f) {
  using T = std::remove_const_t<Rec>;
  if constexpr (std::same_as<T, Party>) {
    return f(rec.name, rec.source_ref_index);
  } else if constexpr (std::same_as<T, Input>) {
    return f(rec.type, rec.party, rec.name, rec.doc, rec.source_ref_index);
  } else if constexpr (std::same_as<T, Literal>) {
    return f(rec.name, rec.value, rec.type);
  } else if constexpr (std::same_as<T, Output>) {
    return f(rec.name, rec.operation_id, rec.party, rec.type, rec.source_ref_index);
  } else if constexpr (std::same_as<T, SourceRef>) {
    return f(rec.file, rec.lineno, rec.offset, rec.length);
  } else if constexpr (std::same_as<T, LudraFunctionArg>) {
    return f(rec.name, rec.type, rec.source_ref_index);
  } else if constexpr (std::same_as<T, LudraFunction>) {
    return f(rec.id, rec.args, rec.function, rec.operations, rec.return_operation_id, rec.return_type,
             rec.source_ref_index);
  } else {
    static_assert(sizeof(T) == 0, "not a program record");
  }
}
}  // namespace file_form

// Keeps this pair of overloads apart from the one for structural records. A type added here also
// needs a branch in visit_program_fields, or the static_assert there fires.
template <class T>
concept ProgramRecord = std::same_as<T, Party> || std::same_as<T, Input> || std::same_as<T, Literal> ||
                        std::same_as<T, Output> || std::same_as<T, SourceRef> || std::same_as<T, LudraFunctionArg> ||
                        std::same_as<T, LudraFunction>;

template <encoding::WireWriter W, ProgramRecord Rec>
void encode(W& w, const Rec& rec) {
  file_form::visit_program_fields(rec, [&w](const auto&... fields) {
    ([&] {
      using F = std::decay_t<decltype(fields)>;
      // The argument list is the one field type singled out, going straight to encode_list;
      // reading needs no such branch because a decode overload for that vector follows.
      if constexpr (std::same_as<F, std::vector<LudraFunctionArg>>) {
        file_form::encode_list(w, fields);
      } else {
        encode(w, fields);
      }
    }(), ...);
  });
}

template <encoding::WireReader R>
file_form::DecodeResult decode(R& r, std::vector<LudraFunctionArg>& out) {
  return file_form::decode_list(r, out, R::config::variable_length ? 3 : 8 + 4 + 8);
}

template <encoding::WireReader R, ProgramRecord Rec>
file_form::DecodeResult decode(R& r, Rec& out) {
  return file_form::visit_program_fields(out, [&r](auto&&... fields) { return file_form::decode_fields(r, fields...); });
}

template <encoding::WireWriter W>
void encode(W& w, const ProgramMIR& p) {
  // No tags or section lengths separate the lists, so this sequence must match the one in decode
  // exactly.
  file_form::encode_list(w, p.functions);
  file_form::encode_list(w, p.parties);
  file_form::encode_list(w, p.inputs);
  file_form::encode_list(w, p.literals);
  file_form::encode_list(w, p.outputs);
  encode(w, p.operations);
  encoding::encode(w, p.source_files);
  file_form::encode_list(w, p.source_refs);
}

template <encoding::WireReader R>
file_form::DecodeResult decode(R& r, ProgramMIR& out) {
  // Least encoded size of each record, so that a false count fails before anything is reserved.
  constexpr bool kVar = R::config::variable_length;
  constexpr std::size_t kText = kVar ? 1 : 8;
  constexpr std::size_t kType = kVar ? 1 : 4;
  constexpr std::size_t kId = kVar ? 1 : 8;
  // Filled in locally and moved out at the end, so a failure partway leaves the caller's program
  // unchanged.
  ProgramMIR p;
  // The three kText terms are the name and the counts of the argument list and operation map,
  // which take the same room when empty. In fixed width that gives 8 + 24 + 8 + 4 + 8 = 52 bytes.
  if (auto ok = file_form::decode_list(r, p.functions, kId + kText + kText + kText + kId + kType + kId); !ok) return ok;
  if (auto ok = file_form::decode_list(r, p.parties, kText + kId); !ok) return ok;
  if (auto ok = file_form::decode_list(r, p.inputs, kType + 3 * kText + kId); !ok) return ok;
  if (auto ok = file_form::decode_list(r, p.literals, 2 * kText + kType); !ok) return ok;
  if (auto ok = file_form::decode_list(r, p.outputs, 2 * kText + kId + kType + kId); !ok) return ok;
  if (auto ok = decode(r, p.operations); !ok) return ok;
  if (auto ok = encoding::decode(r, p.source_files); !ok) return ok;
  // The 12 covers the line number, offset and length at 4 bytes each, giving 20 bytes with the
  // file name's length in fixed width.
  if (auto ok = file_form::decode_list(r, p.source_refs, kText + (kVar ? 3 : 12)); !ok) return ok;
  out = std::move(p);
  return {};
}

}  // namespace compiler_backend
