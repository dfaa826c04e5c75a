/*
 * Instantiates the value dealer for updating stored values under U64SafePrime.
 */
#include "value_dealer_state_impl.h"

namespace vzk_sm::sm {

template class ValueDealerState<UpdateValueOperation, math::U64SafePrime>;
template class DefaultValueDealerStateMachine<UpdateValueOperation, math::U64SafePrime>;

}  // namespace vzk_sm::sm
