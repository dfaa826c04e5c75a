/*
 * Spawns a pair of actors around one shared record: the receiver, which gets the responders, and
 * the mock; the returned handle owns both handlers.
 */
#include "actask/substitute.h"

#include <memory>
#include <utility>

#include "actask/catalogue.h"
#include "actask/spawn.h"

namespace actask {

MockTaskHandler MockTask::spawn(Responders responders) {
  auto state = std::make_shared<SharedRecord>();
  TaskHandler<MockReceiverTask> receiver = rt::create_spawn<MockReceiverTask>(
      kMockActorCapacity, [&](const TaskHandler<MockReceiverTask>& own) {
        // Moves the responders out through a reference capture, so this factory must run once
        // only.
        return MockReceiverTask{std::move(responders), state, own.sender.clone()};
      });
  TaskHandler<MockTask> mock =
      rt::create_spawn<MockTask>(kMockActorCapacity, [&](const TaskHandler<MockTask>&) { return MockTask{state}; });
  return MockTaskHandler{std::move(mock), std::move(receiver)};
}

}  // namespace actask
