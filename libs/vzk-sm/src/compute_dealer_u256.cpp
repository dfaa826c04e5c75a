/*
 * Instantiates the compute dealer's state and machine for U256SafePrime in one source.
 */
#include "compute_dealer_state_impl.h"

namespace vzk_sm::sm::compute::dealer {

template class ComputeDealerState<math::U256SafePrime>;
template class DefaultComputeDealerStateMachine<math::U256SafePrime>;

}  // namespace vzk_sm::sm::compute::dealer
