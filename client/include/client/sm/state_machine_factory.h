#pragma once

// Builds the client's operation machines for the cluster's prime without the caller naming the
// prime's size: chosen once from the prime's tag, initialised once with the parties, then asked
// for as many machines as the operation needs. The machines are seen through their prime-free
// interfaces; the factory for one prime is in default_state_machine_factory.h.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "basic_types/party_id.h"
#include "client/sm/values.h"
#include "ludra_value/decoding_error.h"
#include "math/encoded_modulo.h"
#include "platform/result.h"
#include "shamir/errors.h"
#include "state_machine/state_machine_error.h"
#include "vzk_sm/compute_dealer_state_machine_dyn.h"
#include "vzk_sm/compute_result_state_machine_dyn.h"
#include "vzk_sm/retrieve_dealer_state_machine_dyn.h"
#include "vzk_sm/value_dealer_state_machine_dyn.h"

namespace client::sm {

// The prime named is not one of the three safe primes.
struct NotSafePrime {
  friend bool operator==(const NotSafePrime&, const NotSafePrime&) = default;
};
inline std::string_view to_string(const NotSafePrime&) { return "not a safe prime"; }

class StateMachineFactoryError {
 public:
  struct AlreadyInitialized {};
  struct FactoryNotInitialized {};
  using Value = std::variant<AlreadyInitialized, shamir::ShamirError, FactoryNotInitialized,
                             ludra_value::DecodingError, state_machine::StateMachineError>;
  enum class Kind : std::uint8_t { AlreadyInitialized, Shamir, FactoryNotInitialized, Decoding, StateMachine };

  static StateMachineFactoryError already_initialized() { return StateMachineFactoryError(AlreadyInitialized{}); }
  static StateMachineFactoryError factory_not_initialized() {
    return StateMachineFactoryError(FactoryNotInitialized{});
  }
  StateMachineFactoryError(shamir::ShamirError e) : value_(std::move(e)) {}                 // NOLINT: conversion
  StateMachineFactoryError(ludra_value::DecodingError e) : value_(std::move(e)) {}          // NOLINT: conversion
  StateMachineFactoryError(state_machine::StateMachineError e) : value_(std::move(e)) {}    // NOLINT: conversion

  [[nodiscard]] Kind kind() const { return static_cast<Kind>(value_.index()); }
  [[nodiscard]] const Value& value() const { return value_; }
  // "already initialized", "shamir: <inner>", "not initialized", or the inner error's own text.
  [[nodiscard]] std::string to_string() const;
  // The case name, with the inner error's debug form in parentheses where there is one.
  [[nodiscard]] std::string debug_string() const;

 private:
  explicit StateMachineFactoryError(Value v) : value_(std::move(v)) {}
  Value value_;
};
inline std::string to_string(const StateMachineFactoryError& e) { return e.to_string(); }

using StoreDealerMachine = vzk_sm::sm::store_value::dealer::StoreDealerStateMachineDyn;
using UpdateDealerMachine = vzk_sm::sm::update_value::dealer::UpdateDealerStateMachineDyn;
using RetrieveDealerMachine = vzk_sm::sm::retrieve::dealer::RetrieveDealerStateMachineDyn;
using ComputeDealerMachine = vzk_sm::sm::compute::dealer::ComputeDealerStateMachineDyn;
using ComputeResultMachine = vzk_sm::sm::compute::result::ComputeResultStateMachineDyn;

template <class M>
using Built = platform::Result<std::unique_ptr<M>, StateMachineFactoryError>;

// One operation's factory. `initialize` needs the factory to itself; the builds only read it.
class StateMachineFactory {
 public:
  virtual ~StateMachineFactory() = default;

  // Once only: a second call fails with `AlreadyInitialized` and the first parties stand; a
  // failed call leaves the factory as it was.
  virtual platform::Result<void, StateMachineFactoryError> initialize(basic_types::PartyId local_party,
                                                                      std::uint64_t polynomial_degree,
                                                                      std::vector<basic_types::PartyId> parties) = 0;
  // Each build gives an independent machine in its initial state, holding the one shared sharer.
  [[nodiscard]] virtual Built<StoreDealerMachine> build_store_value_dealer(Values values) const = 0;
  [[nodiscard]] virtual Built<RetrieveDealerMachine> build_retrieve_value_dealer() const = 0;
  [[nodiscard]] virtual Built<UpdateDealerMachine> build_update_value_dealer(Values values) const = 0;
  [[nodiscard]] virtual Built<ComputeDealerMachine> build_compute_dealer(Values values) const = 0;
  [[nodiscard]] virtual Built<ComputeResultMachine> build_compute_result() const = 0;
};

// A new, uninitialised factory for the prime the tag names.
platform::Result<std::unique_ptr<StateMachineFactory>, NotSafePrime> make_state_machine_factory(
    const math::EncodedModulo& modulo);

}  // namespace client::sm
