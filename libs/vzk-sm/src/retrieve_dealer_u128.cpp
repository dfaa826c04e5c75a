/*
 * Instantiates the retrieve dealer's state and machine for U128SafePrime in one source.
 */
#include "retrieve_dealer_state_impl.h"

namespace vzk_sm::sm::retrieve::dealer {

template class RetrieveDealerState<math::U128SafePrime>;
template class DefaultRetrieveDealerStateMachine<math::U128SafePrime>;

}  // namespace vzk_sm::sm::retrieve::dealer
