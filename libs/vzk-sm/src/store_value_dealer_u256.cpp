/*
 * Instantiates the value dealer for storing values under U256SafePrime.
 */
#include "value_dealer_state_impl.h"

namespace vzk_sm::sm {

template class ValueDealerState<StoreValueOperation, math::U256SafePrime>;
template class DefaultValueDealerStateMachine<StoreValueOperation, math::U256SafePrime>;

}  // namespace vzk_sm::sm
