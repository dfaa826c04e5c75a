/*
 * Instantiates the compute result's state and machine for U64SafePrime in one source.
 */
#include "compute_result_state_impl.h"

namespace vzk_sm::sm::compute::result {

template class ComputeResultState<math::U64SafePrime>;
template class DefaultComputeResultStateMachine<math::U64SafePrime>;

}  // namespace vzk_sm::sm::compute::result
