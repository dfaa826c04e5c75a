/*
 * Instantiates the retrieve dealer's state and machine for U256SafePrime in one source.
 */
#include "retrieve_dealer_state_impl.h"

namespace vzk_sm::sm::retrieve::dealer {

template class RetrieveDealerState<math::U256SafePrime>;
template class DefaultRetrieveDealerStateMachine<math::U256SafePrime>;

}  // namespace vzk_sm::sm::retrieve::dealer
