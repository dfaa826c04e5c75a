#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "basic_types/ordered.h"
#include "basic_types/party_id.h"
#include "encoding/serialize.h"
#include "platform/result.h"

namespace basic_types {

// Binds a stored program's party names to real parties: each input party name to the one party
// that supplies its inputs, each output party name to the parties that receive its outputs.
// Nothing checks the names against the program; a party may be bound to several names.
class ProgramBindings {
 public:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  using InputMap = std::unordered_map<std::string, PartyId, NameHash, std::equal_to<>>;
  using OutputMap = std::unordered_map<std::string, std::vector<PartyId>, NameHash, std::equal_to<>>;

  ProgramBindings() = default;
  explicit ProgramBindings(std::string program_id) : program_id_(std::move(program_id)) {}

  // Binds the name to the party, replacing an earlier binding of the same name.
  void add_input_party(std::string name, PartyId party);
  // Appends the party to the name's list; duplicates stay.
  void add_output_party(std::string name, PartyId party);

  [[nodiscard]] const std::string& program_id() const { return program_id_; }
  [[nodiscard]] std::optional<PartyId> input_party(std::string_view name) const;
  [[nodiscard]] std::optional<std::vector<PartyId>> output_parties_by_name(std::string_view name) const;

  // The lists below follow the maps' iteration order, which means nothing: sort if order matters.
  [[nodiscard]] std::vector<std::string_view> input_bindings() const;
  [[nodiscard]] std::vector<std::string_view> output_bindings() const;
  // One party per input name (a party bound to two names appears twice).
  [[nodiscard]] std::vector<PartyId> input_parties() const;
  // Every output name's list joined, duplicates kept.
  [[nodiscard]] std::vector<PartyId> output_parties() const;

  [[nodiscard]] const InputMap& input_map() const { return input_bindings_; }
  [[nodiscard]] const OutputMap& output_map() const { return output_bindings_; }

  friend bool operator==(const ProgramBindings&, const ProgramBindings&) = default;

  // The program id, then both maps in ascending name order (each output list in its own order).
  template <encoding::WireWriter W>
  friend void encode(W& w, const ProgramBindings& b) {
    w.put_str(b.program_id_);
    ordered_map(w, b.input_bindings_);
    ordered_map(w, b.output_bindings_);
  }
  // A name that appears twice keeps its last binding.
  template <encoding::WireReader R>
  friend platform::Result<void, encoding::DecodeError> decode(R& r, ProgramBindings& out) {
    if (auto ok = r.get(out.program_id_); !ok) return ok;
    if (auto ok = r.get(out.input_bindings_); !ok) return ok;
    return r.get(out.output_bindings_);
  }

 private:
  std::string program_id_;
  InputMap input_bindings_;
  OutputMap output_bindings_;
};

}  // namespace basic_types
