/*
 * Instantiates the retrieve dealer's state and machine for U64SafePrime in one source.
 */
#include "retrieve_dealer_state_impl.h"

namespace vzk_sm::sm::retrieve::dealer {

template class RetrieveDealerState<math::U64SafePrime>;
template class DefaultRetrieveDealerStateMachine<math::U64SafePrime>;

}  // namespace vzk_sm::sm::retrieve::dealer
