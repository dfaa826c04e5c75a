/*
 * Instantiates the value dealer for updating stored values under U256SafePrime.
 */
#include "value_dealer_state_impl.h"

namespace vzk_sm::sm {

template class ValueDealerState<UpdateValueOperation, math::U256SafePrime>;
template class DefaultValueDealerStateMachine<UpdateValueOperation, math::U256SafePrime>;

}  // namespace vzk_sm::sm
