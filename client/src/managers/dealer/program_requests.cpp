// The requests of the program, computation, query and price-quote operations.

#include "request_definition.h"

namespace client::dealer {

TAVRIX_DEALER_REQUEST(ScheduleStoreProgram)
TAVRIX_DEALER_REQUEST(ScheduleCompute)
TAVRIX_DEALER_REQUEST(ScheduleQueryPoolStatus)
TAVRIX_DEALER_REQUEST(ScheduleProveSecretExists)
TAVRIX_DEALER_REQUEST(ScheduleQuoteRequest)

}  // namespace client::dealer
