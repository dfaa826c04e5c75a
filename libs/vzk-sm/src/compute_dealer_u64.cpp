/*
 * Instantiates the compute dealer's state and machine for U64SafePrime in one source.
 */
#include "compute_dealer_state_impl.h"

namespace vzk_sm::sm::compute::dealer {

template class ComputeDealerState<math::U64SafePrime>;
template class DefaultComputeDealerStateMachine<math::U64SafePrime>;

}  // namespace vzk_sm::sm::compute::dealer
