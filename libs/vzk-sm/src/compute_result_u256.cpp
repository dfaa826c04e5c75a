/*
 * Instantiates the compute result's state and machine for U256SafePrime in one source.
 */
#include "compute_result_state_impl.h"

namespace vzk_sm::sm::compute::result {

template class ComputeResultState<math::U256SafePrime>;
template class DefaultComputeResultStateMachine<math::U256SafePrime>;

}  // namespace vzk_sm::sm::compute::result
