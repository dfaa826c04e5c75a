#pragma once

// The client core's requests to the dealer manager. Queuing a request and awaiting its answer
// instantiates the manager's envelope for that request; each is compiled once, beside the manager,
// so a unit that only asks needs the request records, not the manager.

#include "actask/caller_location.h"
#include "actask/task_sender.h"
#include "client/managers/dealer/messages.h"
#include "platform/asio.h"
#include "platform/result.h"

namespace client::dealer {

class DealerManager;

// The answer to request M, or why none came: the queue refused it or the reply slot was released
// unanswered.
template <class M>
using Asked = platform::Awaitable<platform::Result<typename M::Response, actask::RequestError>>;

// Each queues its request on a clone of `manager` without waiting, then awaits the answer.
// `location` names the caller in the log line of a reply slot released unanswered.
Asked<messages::ScheduleStoreValue> request(const actask::TaskSender<DealerManager>& manager,
                                            messages::ScheduleStoreValue message,
                                            actask::CallerLocation location = actask::CallerLocation::current());
Asked<messages::ScheduleUpdateValue> request(const actask::TaskSender<DealerManager>& manager,
                                             messages::ScheduleUpdateValue message,
                                             actask::CallerLocation location = actask::CallerLocation::current());
Asked<messages::ScheduleRetrieveValue> request(const actask::TaskSender<DealerManager>& manager,
                                               messages::ScheduleRetrieveValue message,
                                               actask::CallerLocation location = actask::CallerLocation::current());
Asked<messages::ScheduleDeleteValues> request(const actask::TaskSender<DealerManager>& manager,
                                              messages::ScheduleDeleteValues message,
                                              actask::CallerLocation location = actask::CallerLocation::current());
Asked<messages::ScheduleStoreProgram> request(const actask::TaskSender<DealerManager>& manager,
                                              messages::ScheduleStoreProgram message,
                                              actask::CallerLocation location = actask::CallerLocation::current());
Asked<messages::ScheduleCompute> request(const actask::TaskSender<DealerManager>& manager,
                                         messages::ScheduleCompute message,
                                         actask::CallerLocation location = actask::CallerLocation::current());
Asked<messages::ScheduleStoreEncryptedBlob> request(
    const actask::TaskSender<DealerManager>& manager, messages::ScheduleStoreEncryptedBlob message,
    actask::CallerLocation location = actask::CallerLocation::current());
Asked<messages::ScheduleRetrievePermissions> request(
    const actask::TaskSender<DealerManager>& manager, messages::ScheduleRetrievePermissions message,
    actask::CallerLocation location = actask::CallerLocation::current());
Asked<messages::ScheduleUpdatePermissions> request(
    const actask::TaskSender<DealerManager>& manager, messages::ScheduleUpdatePermissions message,
    actask::CallerLocation location = actask::CallerLocation::current());
Asked<messages::ScheduleQueryPoolStatus> request(const actask::TaskSender<DealerManager>& manager,
                                                 messages::ScheduleQueryPoolStatus message,
                                                 actask::CallerLocation location = actask::CallerLocation::current());
Asked<messages::ScheduleProveSecretExists> request(
    const actask::TaskSender<DealerManager>& manager, messages::ScheduleProveSecretExists message,
    actask::CallerLocation location = actask::CallerLocation::current());
Asked<messages::ScheduleQuoteRequest> request(const actask::TaskSender<DealerManager>& manager,
                                              messages::ScheduleQuoteRequest message,
                                              actask::CallerLocation location = actask::CallerLocation::current());

}  // namespace client::dealer
