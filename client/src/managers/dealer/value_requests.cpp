// The requests of the operations on stored values and their permissions.

#include "request_definition.h"

namespace client::dealer {

TAVRIX_DEALER_REQUEST(ScheduleStoreValue)
TAVRIX_DEALER_REQUEST(ScheduleUpdateValue)
TAVRIX_DEALER_REQUEST(ScheduleRetrieveValue)
TAVRIX_DEALER_REQUEST(ScheduleDeleteValues)
TAVRIX_DEALER_REQUEST(ScheduleStoreEncryptedBlob)
TAVRIX_DEALER_REQUEST(ScheduleRetrievePermissions)
TAVRIX_DEALER_REQUEST(ScheduleUpdatePermissions)

}  // namespace client::dealer
