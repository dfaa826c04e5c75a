/*
 * Times a program run and counts protocol activity, then hands everything over as one
 * MetricsResult. Local protocols are timed by name directly in the result, while online protocols
 * are tracked by address in a side map and folded into per-name entries by into_result. An online
 * protocol is started, paused and resumed around its rounds, and ended; its started_at is set only
 * while its clock runs, and these calls test it to detect a wrong order. A detected mistake is
 * logged as a warning instead of failing the run. When the options disable metrics, the recording
 * methods return before reading the clock.
 */
#include "execution_engine_vm/metrics.h"

#include <type_traits>
#include <unordered_set>
#include <utility>

#include "encoding/codec.h"
#include "platform/clock.h"
#include "platform/tracing.h"

namespace execution_engine_vm::metrics {

namespace {

constexpr const char* kTarget = "execution_engine_vm::metrics";

// now() returns the clock's value unconverted and Duration::elapsed subtracts two of them, so both
// names must denote the same type.
static_assert(std::is_same_v<TimePoint, platform::Clock::TimePoint>);

}  // namespace

// Only the clock's address is kept, so the clock must outlive this object.
Metrics::Metrics(const platform::Clock& clock, MetricsOptions options,
                 PreprocessingElementCounts preprocessing_elements)
    : clock_(&clock), result_(MetricsResult::create(std::move(preprocessing_elements), options)), options_(options) {}

TimePoint Metrics::now() const { return clock_->now(); }

void Metrics::execution_started() {
  if (!options_.enabled) return;
  execution_started_at_ = now();
}

void Metrics::execution_ended() {
  if (!options_.enabled) return;
  if (!execution_started_at_) {
    TAVRIX_WARN(kTarget, "Metrics: execution ended without having started");
    return;
  }
  // The start time is kept, so a second call measures again from the same start and replaces the
  // duration.
  result_.execution_duration = Duration::elapsed(*execution_started_at_, now());
}

void Metrics::local_protocol_started(std::string_view name) {
  if (!options_.enabled) return;
  result_.local_protocols.entry(std::string(name)).started_at = now();
}

void Metrics::local_protocol_ended(std::string_view name) {
  if (!options_.enabled) return;
  LocalProtocol* protocol = result_.local_protocols.find(std::string(name));
  if (protocol == nullptr) {
    TAVRIX_WARN(kTarget, "Metrics: no local protocol found with name {}", name);
    return;
  }
  if (!protocol->started_at) {
    TAVRIX_WARN(kTarget, "Metrics: local protocol {} ended without having started", name);
    return;
  }
  protocol->calls += 1;
  protocol->total_duration = protocol->total_duration.update(Duration::elapsed(*protocol->started_at, now()));
  // Without this reset, a second end with no new start would be counted as another call instead of
  // reaching the warning above.
  protocol->started_at.reset();
}

void Metrics::online_protocol_started(std::string_view name, const jit_compiler::ProtocolAddress& address) {
  if (!options_.enabled) return;
  // Stored before the started check, so an address in online_by_address_ also has a name for
  // into_result; the latest name wins if the address is started again.
  online_names_.insert_or_assign(address, std::string(name));
  OnlineProtocol& protocol = online_by_address_.entry(address);
  if (protocol.started_at) {
    TAVRIX_WARN(kTarget, "Metrics: online protocol with address {} started without having been ended",
                jit_compiler::to_string(address));
    return;
  }
  protocol.started_at = now();
}

void Metrics::online_protocol_paused(const jit_compiler::ProtocolAddress& address) {
  if (!options_.enabled) return;
  OnlineProtocol* protocol = online_by_address_.find(address);
  if (protocol == nullptr) {
    TAVRIX_WARN(kTarget, "Metrics: no online protocol found with address {}", jit_compiler::to_string(address));
    return;
  }
  if (!protocol->started_at) {
    TAVRIX_WARN(kTarget, "Metrics: online protocol with address {} paused without having started or resumed",
                jit_compiler::to_string(address));
    return;
  }
  // Adds just the stretch since the last start or resume, so waiting time is left out: 2 ms
  // running, 10 ms paused and 3 ms running make 5 ms of active time.
  protocol->active_time = protocol->active_time.plus(Duration::elapsed(*protocol->started_at, now()));
  protocol->started_at.reset();
}

void Metrics::online_protocol_resumed(const jit_compiler::ProtocolAddress& address) {
  if (!options_.enabled) return;
  OnlineProtocol* protocol = online_by_address_.find(address);
  if (protocol == nullptr) {
    TAVRIX_WARN(kTarget, "Metrics: no online protocol found with address {}", jit_compiler::to_string(address));
    return;
  }
  if (protocol->started_at) {
    TAVRIX_WARN(kTarget, "Metrics: online protocol with address {} resumed without having been paused",
                jit_compiler::to_string(address));
    return;
  }
  protocol->started_at = now();
}

// Counts one round for each known, paused protocol that occurs in the messages. It must run
// between pause and resume, because a protocol whose clock is running gets a warning and no round.
void Metrics::online_protocol_round_ended(std::span<const VmStateMessage> messages) {
  if (!options_.enabled) return;
  // Shared by all messages of this call: an address that occurs again, in the same batch or a
  // later one, adds neither a second round nor a second warning.
  std::unordered_set<jit_compiler::ProtocolAddress> seen;
  for (const VmStateMessage& message : messages) {
    const auto* batch = message.get_if<VmStateMessage::ProtocolMessages>();
    if (batch == nullptr) continue;
    // Sized at most once per message, and only when one of its addresses is counted.
    std::optional<platform::Result<std::uint64_t, encoding::codec::EncodeError>> size;
    for (const StateMachineProtocolMessage& protocol_message : *batch) {
      const jit_compiler::ProtocolAddress& address = protocol_message.address;
      if (!seen.insert(address).second) continue;
      OnlineProtocol* protocol = online_by_address_.find(address);
      if (protocol == nullptr) {
        TAVRIX_WARN(kTarget, "Metrics: no online protocol found with address {}", jit_compiler::to_string(address));
        continue;
      }
      if (protocol->started_at) {
        TAVRIX_WARN(kTarget, "Metrics: online protocol with address {} round ended without the protocol being paused",
                    jit_compiler::to_string(address));
        continue;
      }
      if (options_.round_size_calculation) {
        // Measures the whole message, not one protocol's share: two addresses first seen in a
        // 120-byte message add 120 bytes each.
        if (!size) size = encoding::codec::MessageCodec().encoded_size(message);
        // The optional tells whether the size was tried, the Result inside whether it worked. A
        // failure is therefore kept for the rest of the batch, and the affected protocols get no
        // round either.
        if (!*size) {
          TAVRIX_WARN(kTarget, "Metrics: failed getting serialized message size for online protocol with address {}",
                      jit_compiler::to_string(address));
          continue;
        }
        protocol->total_round_data_size += **size;
      }
      protocol->rounds += 1;
    }
  }
}

void Metrics::online_protocol_ended(const jit_compiler::ProtocolAddress& address) {
  if (!options_.enabled) return;
  OnlineProtocol* protocol = online_by_address_.find(address);
  if (protocol == nullptr) {
    TAVRIX_WARN(kTarget, "Metrics: no online protocol found with address {}", jit_compiler::to_string(address));
    return;
  }
  if (!protocol->started_at) {
    TAVRIX_WARN(kTarget, "Metrics: online protocol with address {} ended without having started or resumed",
                jit_compiler::to_string(address));
    return;
  }
  protocol->calls += 1;
  protocol->active_time = protocol->active_time.plus(Duration::elapsed(*protocol->started_at, now()));
  // The last stretch has to be in active_time before this line, as min and max compare complete
  // calls. Clearing it afterwards lets the next call at this address begin at zero.
  protocol->total_duration = protocol->total_duration.update(protocol->active_time);
  protocol->active_time = {};
  protocol->started_at.reset();
}

// Callable on an rvalue only, because it moves the collected result out and leaves this object
// spent.
MetricsResult Metrics::into_result() && {
  MetricsResult out = std::move(result_);
  InsertionOrderedMap<std::string, OnlineProtocol> online;
  for (const auto& [address, protocol] : online_by_address_) {
    auto name = online_names_.find(address);
    if (name == online_names_.end()) {
      TAVRIX_WARN(kTarget, "Metrics: no online protocol found with address {}", jit_compiler::to_string(address));
      continue;
    }
    OnlineProtocol& entry = online.entry(name->second);
    // Two addresses with the same name and 2 and 3 rounds become one entry with 5. A call that has
    // not ended adds no call or duration, since the merge ignores active_time and started_at.
    entry = OnlineProtocol::merge(entry, protocol);
  }
  out.online_protocols = std::move(online);
  return out;
}

}  // namespace execution_engine_vm::metrics
