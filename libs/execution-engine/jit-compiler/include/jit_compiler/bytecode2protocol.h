#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "basic_types/unimplemented_error.h"
#include "jit_compiler/address_count.h"
#include "jit_compiler/bytecode.h"
#include "jit_compiler/bytecode_memory.h"
#include "jit_compiler/bytecode_memory_error.h"
#include "jit_compiler/protocol.h"
#include "jit_compiler/protocol_address.h"
#include "jit_compiler/protocols_model.h"
#include "ludra_value/ludra_type.h"
#include "platform/result.h"

namespace jit_compiler {

// The failure of the bytecode-to-protocol pass and of its builders.
class Bytecode2ProtocolError {
 public:
  enum class Kind : std::uint8_t {
    DuplicateTransformation,
    UnsupportedCompoundType,
    ResultantProtocolNotFound,
    AdapterNotFound,
    OperationNotSupported,
    BytecodeMemoryOverflow,
    ProtocolMemoryOverflow,
    SizeOf,
    NoCompoundType,
    UnimplementedError,
    Logic,
    OperationNotFound,
  };

  static Bytecode2ProtocolError duplicate_transformation() { return {Kind::DuplicateTransformation, std::monostate{}}; }
  static Bytecode2ProtocolError unsupported_compound_type() { return {Kind::UnsupportedCompoundType, std::monostate{}}; }
  static Bytecode2ProtocolError resultant_protocol_not_found() {
    return {Kind::ResultantProtocolNotFound, std::monostate{}};
  }
  static Bytecode2ProtocolError adapter_not_found() { return {Kind::AdapterNotFound, std::monostate{}}; }
  static Bytecode2ProtocolError operation_not_supported(std::string what) {
    return {Kind::OperationNotSupported, std::move(what)};
  }
  static Bytecode2ProtocolError no_compound_type() { return {Kind::NoCompoundType, std::monostate{}}; }
  // `what` is a static text.
  static Bytecode2ProtocolError logic(std::string_view what) { return {Kind::Logic, what}; }
  static Bytecode2ProtocolError operation_not_found(BytecodeAddress address) {
    return {Kind::OperationNotFound, address};
  }

  Bytecode2ProtocolError(BytecodeMemoryError e) : kind_(Kind::BytecodeMemoryOverflow), payload_(e) {}  // NOLINT
  Bytecode2ProtocolError(ProtocolMemoryError e) : kind_(Kind::ProtocolMemoryOverflow), payload_(e) {}  // NOLINT
  Bytecode2ProtocolError(AddressCountError e) : kind_(Kind::SizeOf), payload_(e) {}                    // NOLINT
  Bytecode2ProtocolError(basic_types::UnimplementedError e)                                            // NOLINT
      : kind_(Kind::UnimplementedError), payload_(std::move(e)) {}

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] std::string to_string() const;
  // The case name, with its payload in parentheses.
  [[nodiscard]] std::string debug_string() const;
  // `SizeOf` and `UnimplementedError`: the wrapped error's text.
  [[nodiscard]] std::optional<std::string> cause() const;

  friend bool operator==(const Bytecode2ProtocolError&, const Bytecode2ProtocolError&) = default;

 private:
  using Payload = std::variant<std::monostate, std::string, std::string_view, BytecodeMemoryError, ProtocolMemoryError,
                               AddressCountError, basic_types::UnimplementedError, BytecodeAddress>;
  Bytecode2ProtocolError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  Payload payload_;
};

inline std::string to_string(const Bytecode2ProtocolError& e) { return e.to_string(); }

template <class T>
using Bytecode2ProtocolResult = platform::Result<T, Bytecode2ProtocolError>;

// Hands out the heap addresses of protocol results in increasing order.
struct ProtocolAddressProvider {
  ProtocolAddress next_address;

  // The address of a result of the type; reserves 1 slot, 1 + size for an array, 3 for a tuple.
  Bytecode2ProtocolResult<ProtocolAddress> next_available_address(const ludra_value::LudraType& type);
};

// The state of one run of the pass.
class Bytecode2ProtocolContext {
 public:
  explicit Bytecode2ProtocolContext(const ProgramBytecode& bytecode);

  [[nodiscard]] const ProgramBytecode& bytecode() const { return bytecode_; }
  ProtocolsModel& model() { return model_; }
  ProtocolsModel into_model() && { return std::move(model_); }
  ProtocolAddressProvider& address_provider() { return address_provider_; }

  // The address at which the value is available in the type.
  [[nodiscard]] std::optional<ProtocolAddress> protocol_address(BytecodeAddress address,
                                                                const ludra_value::LudraType& type) const;
  [[nodiscard]] bool exist_protocol_of_type(BytecodeAddress address, const ludra_value::LudraType& type) const {
    return protocol_address(address, type).has_value();
  }
  // Reserves an address for the protocol's result, links it, stamps the protocol and stores it.
  Bytecode2ProtocolResult<ProtocolAddress> add_protocol(BytecodeAddress address, protocols::Protocol protocol);
  // A public value is linked as its share and (booleans apart) particle forms too.
  Bytecode2ProtocolResult<void> create_link_to_protocol(BytecodeAddress address, ProtocolAddress protocol_address,
                                                        const ludra_value::LudraType& type);
  [[nodiscard]] BytecodeAddress resolve_pointer(BytecodeAddress address) const;
  // Records that `standing` stands for `target`; returns the previous target.
  std::optional<BytecodeAddress> create_pointer(BytecodeAddress standing, BytecodeAddress target);

 private:
  ProtocolsModel model_;
  ProtocolAddressProvider address_provider_;
  const ProgramBytecode& bytecode_;
  std::unordered_map<BytecodeAddress, std::unordered_map<ludra_value::LudraType, ProtocolAddress>> links_;
  std::unordered_map<BytecodeAddress, BytecodeAddress> pointers_;
};

// The pass from bytecode to protocols.
struct Bytecode2Protocol {
  static Bytecode2ProtocolResult<ProtocolsModel> transform(const ProgramBytecode& bytecode);
  static Bytecode2ProtocolResult<void> create_input_memory_scheme(Bytecode2ProtocolContext& context);
  static Bytecode2ProtocolResult<void> transform_operation(Bytecode2ProtocolContext& context,
                                                           const bytecode::Operation& operation);
  // The value at the address in the requested type, assembling or converting it when no protocol
  // yields it in that type yet.
  static Bytecode2ProtocolResult<ProtocolAddress> adapted_protocol(Bytecode2ProtocolContext& context,
                                                                   BytecodeAddress address,
                                                                   const ludra_value::LudraType& type);
  static Bytecode2ProtocolResult<void> load_input(Bytecode2ProtocolContext& context, const bytecode::Load& load);
  static Bytecode2ProtocolResult<void> load_literal(Bytecode2ProtocolContext& context,
                                                    const bytecode::LiteralRef& reference);
};

// The per-operation protocol choices. Each returns a protocol still at the default address.
namespace bytecode2protocol {

struct Not {
  static Bytecode2ProtocolResult<protocols::Protocol> transform(Bytecode2ProtocolContext& context,
                                                                const bytecode::Not& op);
};
struct Random {
  static Bytecode2ProtocolResult<protocols::Protocol> transform(Bytecode2ProtocolContext& context,
                                                                const bytecode::Random& op);
};
struct Reveal {
  static Bytecode2ProtocolResult<protocols::Protocol> transform(Bytecode2ProtocolContext& context,
                                                                const bytecode::Reveal& op);
};
struct IfElse {
  static Bytecode2ProtocolResult<protocols::Protocol> transform(Bytecode2ProtocolContext& context,
                                                                const bytecode::IfElse& op);
};
// Arithmetic, comparisons and inner products: each chooses its protocol from the operand types.
#define TAVRIX_B2P_TRANSFORM(NAME)                                                                     \
  struct NAME {                                                                                        \
    static Bytecode2ProtocolResult<protocols::Protocol> transform(Bytecode2ProtocolContext& context,   \
                                                                  const bytecode::NAME& op);           \
  };
TAVRIX_B2P_TRANSFORM(Addition)
TAVRIX_B2P_TRANSFORM(Subtraction)
TAVRIX_B2P_TRANSFORM(Multiplication)
TAVRIX_B2P_TRANSFORM(Power)
TAVRIX_B2P_TRANSFORM(Division)
TAVRIX_B2P_TRANSFORM(Modulo)
TAVRIX_B2P_TRANSFORM(TruncPr)
TAVRIX_B2P_TRANSFORM(LeftShift)
TAVRIX_B2P_TRANSFORM(RightShift)
TAVRIX_B2P_TRANSFORM(Equals)
TAVRIX_B2P_TRANSFORM(LessThan)
TAVRIX_B2P_TRANSFORM(PublicOutputEquality)
TAVRIX_B2P_TRANSFORM(InnerProduct)
#undef TAVRIX_B2P_TRANSFORM

// Presents a value held as a particle as a share.
struct ParticleToShare {
  static bool is_applicable(const Bytecode2ProtocolContext& context, BytecodeAddress address,
                            const ludra_value::LudraType& type);
  static Bytecode2ProtocolResult<protocols::Protocol> apply(const Bytecode2ProtocolContext& context,
                                                            BytecodeAddress address, ludra_value::LudraType type);
};

// Assemble an array or a tuple from its parts, each requested in the element type; used when a
// consumer asks for a compound value in a type no protocol yields.
struct NewArrayProtocol {
  static Bytecode2ProtocolResult<protocols::Protocol> transform(Bytecode2ProtocolContext& context,
                                                                BytecodeAddress address,
                                                                ludra_value::LudraType element_type, std::uint64_t size);
};
struct NewTupleProtocol {
  static Bytecode2ProtocolResult<protocols::Protocol> transform(Bytecode2ProtocolContext& context,
                                                                BytecodeAddress address, ludra_value::LudraType left_type,
                                                                ludra_value::LudraType right_type);
};

}  // namespace bytecode2protocol

}  // namespace jit_compiler
