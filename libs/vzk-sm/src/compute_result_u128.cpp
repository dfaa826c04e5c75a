/*
 * Instantiates the compute result's state and machine for U128SafePrime in one source.
 */
#include "compute_result_state_impl.h"

namespace vzk_sm::sm::compute::result {

template class ComputeResultState<math::U128SafePrime>;
template class DefaultComputeResultStateMachine<math::U128SafePrime>;

}  // namespace vzk_sm::sm::compute::result
