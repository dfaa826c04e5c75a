/*
 * Holds the checks, the timing rule and the log texts that operation actors share, along with the
 * coroutine that delivers an actor's outcome to the nodes. The functions keep no state: what they
 * need comes in as arguments.
 */
#include "client/managers/dealer/operation_actor.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/tracing.h"

namespace client::operation_actor {

bool is_party_of(const basic_types::PartyId& sender, std::span<const basic_types::PartyId> parties) {
  return std::find(parties.begin(), parties.end(), sender) != parties.end();
}

// Three senders count: the client itself, a listed party, and the default party id, under which
// the manager passes on a failure from before the actor ran. With parties A and B and own id C, a
// result from D is refused.
bool accepts_result_from(const basic_types::PartyId& sender, const basic_types::PartyId& own_party,
                         std::span<const basic_types::PartyId> parties) {
  return sender == own_party || sender == basic_types::PartyId() || is_party_of(sender, parties);
}

// A tenth of the bound, but not less than the floor: 60 s with a floor of 1 s gives 6 s, while 5 s
// gives 1 s.
Duration start_bound_repeat(Duration bound, Duration floor) { return std::max(bound / 10, floor); }

namespace detail {

void log_watchdog_failed(std::string_view failure_text, const std::string& error) {
  // The text is known only at run time, hence fmt::runtime; a malformed one throws. It is
  // formatted first and logged as an argument, so braces in the error are not read as
  // placeholders.
  TAVRIX_ERROR(kOperationActorTarget, "{}", fmt::format(fmt::runtime(failure_text), error));
}

void log_unexpected_party(const basic_types::PartyId& party) {
  TAVRIX_WARN(kOperationActorTarget, "Received message from unexpected party {}", to_string(party));
}

void log_timed_out(const std::string& actor) {
  TAVRIX_WARN(kOperationActorTarget, "Stopping {} because we timed out", actor);
}

void log_start_bound(const std::string& actor) {
  TAVRIX_WARN(kOperationActorTarget, "{} had no state-machine message from the nodes within its time-out", actor);
}

void log_late_message(const std::string& actor, const basic_types::PartyId& party) {
  TAVRIX_WARN(kOperationActorTarget, "{} ignores a state-machine message from {}: its values are already dealt", actor,
              to_string(party));
}

void log_repeated_message(const std::string& actor, const basic_types::PartyId& party) {
  TAVRIX_WARN(kOperationActorTarget, "{} ignores a repeated state-machine message from {}", actor, to_string(party));
}

// Everything is taken by value so that the coroutine frame owns it: the transport stays alive
// until the last delivery, even if the actor that started it has gone.
platform::Awaitable<void> send_in_background(
    std::shared_ptr<vzk_runtime::services::transport::TransportService> transport,
    std::vector<vzk_runtime::actions::report::Delivery> deliveries, std::string actor) {
  auto sending = vzk_runtime::actions::report::send_all(*transport, std::move(deliveries));
  auto sent = co_await std::move(sending);
  if (!sent) TAVRIX_WARN(kOperationActorTarget, "{} failed to send its outcome to the nodes: {}", actor, sent.error().to_string());
}

}  // namespace detail

}  // namespace client::operation_actor
