#pragma once

// The stop senders and statuses of a client's long-lived actors. The client keeps none of them and
// nothing in the system stops those actors; only a test that must end them before its runtime goes
// asks for them.

#include <vector>

#include "actask/task_handler.h"
#include "actask/task_status.h"
#include "platform/queue.h"
#include "platform/task_tracker.h"

namespace client {

struct ActorEnds {
  struct Actor {
    platform::queue::Sender<actask::StopSignal> stop;
    actask::TaskStatusHandler status;
  };
  std::vector<Actor> actors;  // in the order they were started
  // The runs of the operation actors the managers spawn; a run can outlast its manager, still
  // sending to the nodes.
  std::vector<platform::TaskTracker> runs;

  template <class T>
  void keep(const actask::TaskHandler<T>& handle) {
    actors.push_back({handle.stop_sender.clone(), handle.status_handler.clone()});
  }
};

}  // namespace client
