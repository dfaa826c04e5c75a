/*
 * Instantiates the value dealer for updating stored values under U128SafePrime.
 */
#include "value_dealer_state_impl.h"

namespace vzk_sm::sm {

template class ValueDealerState<UpdateValueOperation, math::U128SafePrime>;
template class DefaultValueDealerStateMachine<UpdateValueOperation, math::U128SafePrime>;

}  // namespace vzk_sm::sm
