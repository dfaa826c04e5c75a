#pragma once

#include <cstddef>
#include <utility>

#include "actask/envelope.h"
#include "actask/errors.h"
#include "actask/task_sender.h"
#include "actask/task_status.h"
#include "platform/queue.h"
#include "platform/result.h"

namespace actask {

inline constexpr std::size_t kStopQueueCapacity = 100;

// A request to end the actor's message loop; carries nothing.
struct StopSignal {};

// The caller side of one actor: its sender, a producer end of its stop queue and a view of its
// status. Cloning gives further ends of the same channels.
template <class T>
struct TaskHandler {
  TaskSender<T> sender;
  platform::queue::Sender<StopSignal> stop_sender;
  TaskStatusHandler status_handler;

  // Never waits. A full stop queue or a finished actor gives SendError::Empty.
  platform::Result<void, SendError> stop() {
    if (stop_sender.try_send(StopSignal{})) return {};
    return platform::fail(SendError::empty());
  }

  [[nodiscard]] TaskHandler clone() const {
    return TaskHandler{sender.clone(), stop_sender.clone(), status_handler.clone()};
  }
};

// The actor side, owned by the actor's run loop for the actor's whole life.
template <class T>
struct TaskHandlerReceiver {
  platform::queue::Receiver<BoxedEnvelope<T>> receiver;
  platform::queue::Receiver<StopSignal> stop_receiver;
  TaskStatusReporter status_reporter;
};

// Makes an actor's message queue (of `capacity`), stop queue and status channel.
template <class T>
std::pair<TaskHandler<T>, TaskHandlerReceiver<T>> task_channel(std::size_t capacity) {
  auto [queue_tx, queue_rx] = platform::queue::channel<BoxedEnvelope<T>>(capacity);
  auto [stop_tx, stop_rx] = platform::queue::channel<StopSignal>(kStopQueueCapacity);
  auto [reporter, handler] = new_task_status_pair();
  TaskHandler<T> handle{TaskSender<T>(EnvelopeSender<T>(std::move(queue_tx))), std::move(stop_tx), std::move(handler)};
  TaskHandlerReceiver<T> actor_side{std::move(queue_rx), std::move(stop_rx), std::move(reporter)};
  return {std::move(handle), std::move(actor_side)};
}

}  // namespace actask
