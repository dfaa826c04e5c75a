#pragma once

// The four settings every operation actor is built with.

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "actask/task_handler.h"
#include "basic_types/party_id.h"
#include "vzk_runtime/services/transport.h"

namespace vzk_runtime::actions::config {

// `Transport` is the shared transport service the actor reports through.
template <class Task, class Transport>
struct ActionConfigOf {
  // The actor's own handle; it stops itself through it.
  actask::TaskHandler<Task> handler;
  std::shared_ptr<Transport> transport;
  // The client's own party.
  basic_types::PartyId party_id;
  // The action's parties in ascending byte order; a party given twice stays twice.
  std::vector<basic_types::PartyId> parties;

  static ActionConfigOf make(actask::TaskHandler<Task> handler, std::shared_ptr<Transport> transport,
                             basic_types::PartyId party_id, std::vector<basic_types::PartyId> parties) {
    std::stable_sort(parties.begin(), parties.end());
    return ActionConfigOf{std::move(handler), std::move(transport), std::move(party_id), std::move(parties)};
  }
};

template <class Task>
using ActionConfig = ActionConfigOf<Task, services::transport::TransportService>;

}  // namespace vzk_runtime::actions::config
