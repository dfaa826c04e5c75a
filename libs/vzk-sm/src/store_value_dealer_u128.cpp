/*
 * Instantiates the value dealer for storing values under U128SafePrime.
 */
#include "value_dealer_state_impl.h"

namespace vzk_sm::sm {

template class ValueDealerState<StoreValueOperation, math::U128SafePrime>;
template class DefaultValueDealerStateMachine<StoreValueOperation, math::U128SafePrime>;

}  // namespace vzk_sm::sm
