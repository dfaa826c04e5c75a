/*
 * Creates the state machines of the client's operations for one of three prime sizes.
 * make_state_machine_factory picks the template instance for the encoded modulus, initialize()
 * gives it a secret sharer, and the build methods then make machines that share it. That order is
 * required: before initialize() succeeds, each build method returns an error.
 */
#include "client/sm/state_machine_factory.h"

#include <utility>

#include <fmt/format.h>

#include "client/sm/default_state_machine_factory.h"
#include "vzk_sm/compute_dealer_state.h"
#include "vzk_sm/compute_result_state.h"
#include "vzk_sm/retrieve_dealer_state.h"
#include "vzk_sm/value_dealer_state.h"

namespace client::sm {

// The visitor has one overload per kind of error, so a new kind in value_ does not compile until
// it gets a text here and in debug_string().
std::string StateMachineFactoryError::to_string() const {
  struct Text {
    std::string operator()(const AlreadyInitialized&) const { return "already initialized"; }
    std::string operator()(const shamir::ShamirError& e) const { return "shamir: " + shamir::to_string(e); }
    std::string operator()(const FactoryNotInitialized&) const { return "not initialized"; }
    std::string operator()(const ludra_value::DecodingError& e) const { return e.to_string(); }
    std::string operator()(const state_machine::StateMachineError& e) const { return e.to_string(); }
  };
  return std::visit(Text{}, value_);
}

// Unlike to_string(), this names the kind around the inner error's own debug text, as in
// Decoding(...).
std::string StateMachineFactoryError::debug_string() const {
  struct Debug {
    std::string operator()(const AlreadyInitialized&) const { return "AlreadyInitialized"; }
    std::string operator()(const shamir::ShamirError& e) const {
      return fmt::format("Shamir({})", shamir::debug_string(e));
    }
    std::string operator()(const FactoryNotInitialized&) const { return "FactoryNotInitialized"; }
    std::string operator()(const ludra_value::DecodingError& e) const {
      return fmt::format("Decoding({})", e.debug_string());
    }
    std::string operator()(const state_machine::StateMachineError& e) const {
      return fmt::format("StateMachine({})", e.debug_string());
    }
  };
  return std::visit(Debug{}, value_);
}

template <math::SafePrime T>
platform::Result<void, StateMachineFactoryError> DefaultStateMachineFactory<T>::initialize(
    basic_types::PartyId local_party, std::uint64_t polynomial_degree, std::vector<basic_types::PartyId> parties) {
  // A second call is refused rather than replacing the sharer, so the machines of one factory all
  // work with the same party, degree and party list.
  if (secret_sharer_) return platform::fail(StateMachineFactoryError::already_initialized());
  auto created = shamir::ShamirSecretSharer<T>::create(std::move(local_party), polynomial_degree, std::move(parties));
  // secret_sharer_ is still empty at this point, so a failed call leaves the factory as it was and
  // initialize() may be tried again.
  if (!created) return platform::fail(StateMachineFactoryError(std::move(created.error())));
  // Shared and const: each machine holds a reference of its own, so it can outlive the factory,
  // and none can change the sharer under another.
  secret_sharer_ = std::make_shared<const shamir::ShamirSecretSharer<T>>(std::move(*created));
  return {};
}

// The values are moved into the machine's state, so each call needs its own set. The update and
// compute dealers below work the same way.
template <math::SafePrime T>
Built<StoreDealerMachine> DefaultStateMachineFactory<T>::build_store_value_dealer(Values values) const {
  using namespace vzk_sm::sm::store_value::dealer;
  if (!secret_sharer_) return platform::fail(StateMachineFactoryError::factory_not_initialized());
  return std::make_unique<DefaultStoreDealerStateMachine<T>>(StoreDealerState<T>(std::move(values), secret_sharer_));
}

// Retrieving starts from no values of the client's, so the state needs the sharer alone.
template <math::SafePrime T>
Built<RetrieveDealerMachine> DefaultStateMachineFactory<T>::build_retrieve_value_dealer() const {
  using namespace vzk_sm::sm::retrieve::dealer;
  if (!secret_sharer_) return platform::fail(StateMachineFactoryError::factory_not_initialized());
  return std::make_unique<DefaultRetrieveDealerStateMachine<T>>(RetrieveDealerState<T>(secret_sharer_));
}

template <math::SafePrime T>
Built<UpdateDealerMachine> DefaultStateMachineFactory<T>::build_update_value_dealer(Values values) const {
  using namespace vzk_sm::sm::update_value::dealer;
  if (!secret_sharer_) return platform::fail(StateMachineFactoryError::factory_not_initialized());
  return std::make_unique<DefaultUpdateDealerStateMachine<T>>(UpdateDealerState<T>(std::move(values), secret_sharer_));
}

template <math::SafePrime T>
Built<ComputeDealerMachine> DefaultStateMachineFactory<T>::build_compute_dealer(Values values) const {
  using namespace vzk_sm::sm::compute::dealer;
  if (!secret_sharer_) return platform::fail(StateMachineFactoryError::factory_not_initialized());
  return std::make_unique<DefaultComputeDealerStateMachine<T>>(ComputeDealerState<T>(std::move(values), secret_sharer_));
}

// The ComputeResult actor's machine: like the retrieve dealer it begins without values, as the
// outputs come in from the nodes.
template <math::SafePrime T>
Built<ComputeResultMachine> DefaultStateMachineFactory<T>::build_compute_result() const {
  using namespace vzk_sm::sm::compute::result;
  if (!secret_sharer_) return platform::fail(StateMachineFactoryError::factory_not_initialized());
  return std::make_unique<DefaultComputeResultStateMachine<T>>(ComputeResultState<T>(secret_sharer_));
}

// The template's members are defined in this source, so other sources can link only against the
// instances listed here. A further prime size needs a line here and a case in the switch below.
template class DefaultStateMachineFactory<math::U64SafePrime>;
template class DefaultStateMachineFactory<math::U128SafePrime>;
template class DefaultStateMachineFactory<math::U256SafePrime>;

// The factory comes back uninitialized, and the caller must call initialize() before building.
platform::Result<std::unique_ptr<StateMachineFactory>, NotSafePrime> make_state_machine_factory(
    const math::EncodedModulo& modulo) {
  switch (modulo) {
    case math::EncodedModulo::U64SafePrime:
      return std::make_unique<DefaultStateMachineFactory<math::U64SafePrime>>();
    case math::EncodedModulo::U128SafePrime:
      return std::make_unique<DefaultStateMachineFactory<math::U128SafePrime>>();
    case math::EncodedModulo::U256SafePrime:
      return std::make_unique<DefaultStateMachineFactory<math::U256SafePrime>>();
    // A modulus of any other kind is answered with an error, so a caller gets either a usable
    // pointer or NotSafePrime, not a null factory.
    default:
      return platform::fail(NotSafePrime{});
  }
}

}  // namespace client::sm
