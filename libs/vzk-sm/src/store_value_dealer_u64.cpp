/*
 * Instantiates the value dealer for storing values under U64SafePrime.
 */
#include "value_dealer_state_impl.h"

namespace vzk_sm::sm {

template class ValueDealerState<StoreValueOperation, math::U64SafePrime>;
template class DefaultValueDealerStateMachine<StoreValueOperation, math::U64SafePrime>;

}  // namespace vzk_sm::sm
