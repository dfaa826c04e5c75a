/*
 * Instantiates the compute dealer's state and machine for U128SafePrime in one source.
 */
#include "compute_dealer_state_impl.h"

namespace vzk_sm::sm::compute::dealer {

template class ComputeDealerState<math::U128SafePrime>;
template class DefaultComputeDealerStateMachine<math::U128SafePrime>;

}  // namespace vzk_sm::sm::compute::dealer
