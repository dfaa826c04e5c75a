/*
 * Binds the prime-free factory interface to one safe prime chosen at compile time, so code holding
 * a StateMachineFactory can build machines without naming the prime's size. Initialisation sets up
 * the single sharer member, and the const builds then draw on it, so a build has to come after a
 * successful initialisation.
 */
#pragma once

// The factory for one prime, holding the cluster's sharer. Only `make_state_machine_factory` and
// code that looks at the sharer itself need it.

#include <cstdint>
#include <vector>

#include "basic_types/party_id.h"
#include "client/sm/state_machine_factory.h"
#include "math/modulus.h"
#include "platform/result.h"
#include "vzk_sm/secret_sharer_handle.h"

namespace client::sm {

template <math::SafePrime T>
class DefaultStateMachineFactory final : public StateMachineFactory {
 public:
  platform::Result<void, StateMachineFactoryError> initialize(basic_types::PartyId local_party,
                                                              std::uint64_t polynomial_degree,
                                                              std::vector<basic_types::PartyId> parties) override;
  [[nodiscard]] Built<StoreDealerMachine> build_store_value_dealer(Values values) const override;
  [[nodiscard]] Built<RetrieveDealerMachine> build_retrieve_value_dealer() const override;
  [[nodiscard]] Built<UpdateDealerMachine> build_update_value_dealer(Values values) const override;
  [[nodiscard]] Built<ComputeDealerMachine> build_compute_dealer(Values values) const override;
  [[nodiscard]] Built<ComputeResultMachine> build_compute_result() const override;

  // The sharer, once initialised.
  [[nodiscard]] const vzk_sm::SecretSharerHandle<T>& secret_sharer() const { return secret_sharer_; }

 private:
  // Default-constructed with the factory and set up by initialize; the builds are const, so they
  // cannot replace it.
  vzk_sm::SecretSharerHandle<T> secret_sharer_;
};

// The member bodies are not in this header, so a further prime type needs its own explicit
// instantiation or its builds fail to link.
extern template class DefaultStateMachineFactory<math::U64SafePrime>;
extern template class DefaultStateMachineFactory<math::U128SafePrime>;
extern template class DefaultStateMachineFactory<math::U256SafePrime>;

}  // namespace client::sm
