#pragma once

// Defines the client core's request of one kind to the dealer manager; included by the sources
// that compile them.

#include <utility>

#include "actask/task_sender.h"
#include "client/managers/dealer/manager.h"
#include "client/managers/dealer/requests.h"

#define TAVRIX_DEALER_REQUEST(Message)                                                               \
  Asked<messages::Message> request(const actask::TaskSender<DealerManager>& manager,                 \
                                   messages::Message message, actask::CallerLocation location) {    \
    return manager.clone().send_and_receive(std::move(message), location);                           \
  }
