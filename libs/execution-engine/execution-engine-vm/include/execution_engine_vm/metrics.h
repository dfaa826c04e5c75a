#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "execution_engine_vm/insertion_ordered_map.h"
#include "execution_engine_vm/metrics_result.h"
#include "execution_engine_vm/vm_state_message.h"
#include "jit_compiler/protocol_address.h"

namespace platform {
class Clock;
}  // namespace platform

namespace execution_engine_vm::metrics {

// Collects the timings, calls and rounds of one execution's protocols. Inconsistent events only
// warn (target "execution_engine_vm::metrics"); with the options disabled every event does nothing.
// Owned by one execution: no locking.
class Metrics {
 public:
  // `clock` must outlive the collector.
  Metrics(const platform::Clock& clock, MetricsOptions options, PreprocessingElementCounts preprocessing_elements);

  void execution_started();
  void execution_ended();

  void local_protocol_started(std::string_view name);
  void local_protocol_ended(std::string_view name);

  void online_protocol_started(std::string_view name, const jit_compiler::ProtocolAddress& address);
  void online_protocol_paused(const jit_compiler::ProtocolAddress& address);
  void online_protocol_resumed(const jit_compiler::ProtocolAddress& address);
  // Counts one round for every protocol that has a message in `messages` (the contents of the
  // round's outgoing messages, one per recipient, in send order).
  void online_protocol_round_ended(std::span<const VmStateMessage> messages);
  void online_protocol_ended(const jit_compiler::ProtocolAddress& address);

  // Online protocols are grouped by name; several addresses under one name are summed.
  [[nodiscard]] MetricsResult into_result() &&;

 private:
  [[nodiscard]] TimePoint now() const;

  const platform::Clock* clock_;
  MetricsResult result_;
  InsertionOrderedMap<jit_compiler::ProtocolAddress, OnlineProtocol> online_by_address_;
  std::optional<TimePoint> execution_started_at_;
  std::unordered_map<jit_compiler::ProtocolAddress, std::string> online_names_;
  MetricsOptions options_;
};

}  // namespace execution_engine_vm::metrics
