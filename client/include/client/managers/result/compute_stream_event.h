#pragma once

// What the result side tells the client about computations in which it is a result party, through
// one bounded channel that the client reads.

#include <string>
#include <unordered_map>
#include <utility>
#include <variant>

#include <boost/uuid/uuid.hpp>

#include "ludra_value/clear.h"
#include "platform/queue.h"
#include "platform/result.h"
#include "vzk_runtime/actions/compute/errors.h"

namespace client::result {

using Uuid = boost::uuids::uuid;
using ComputeOutputs = std::unordered_map<std::string, ludra_value::ClearValue>;

struct ComputeStreamEvent {
  // A node announced the computation.
  struct Scheduled {
    Uuid compute_id{};
  };
  // The outputs, rebuilt. The result side puts only the success form.
  struct Finished {
    platform::Result<std::pair<Uuid, ComputeOutputs>, vzk_runtime::ComputeError> outcome;
  };
  // The computation ended without outputs for this client: it failed or timed out on the result
  // side, or a node reported an error. Put at most once per computation, and never after Finished.
  struct Failed {
    Uuid compute_id{};
    vzk_runtime::ComputeError error;
  };
  std::variant<Scheduled, Finished, Failed> value;
};

inline constexpr std::size_t kComputeEventCapacity = 4000;

using ComputeEventSender = platform::queue::Sender<ComputeStreamEvent>;
using ComputeEventReceiver = platform::queue::Receiver<ComputeStreamEvent>;

}  // namespace client::result
