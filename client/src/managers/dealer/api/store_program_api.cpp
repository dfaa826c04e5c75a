/*
 * Launches the storing of a program after validating it locally. An invalid program is refused
 * before any discovery or messaging; a valid one leads to cluster discovery, a dealer actor that
 * receives the program, and a schedule message to the parties. The message holds the program's
 * name, the action id and the receipt, but not the program itself. The reply channel is used
 * directly for a refusal and otherwise travels into the dealer.
 */
#include "client/managers/dealer/api/store_program_api.h"

#include <optional>
#include <utility>

#include "client/managers/dealer/api/schedule_steps.h"
#include "compiler_backend/validation_context.h"

namespace client::dealer::api {

namespace {
// The refusal of a program that does not validate; none for one that does.
std::optional<vzk_runtime::StoreProgramError> validation_refusal(const compiler_backend::ProgramMIR& program) {
  // Two kinds of failure are kept apart: an error here means that validation could not produce a
  // report, while an unsuccessful report means that it ran and found faults, whose texts are
  // handed to the caller.
  auto report = program.validate();
  if (!report) return vzk_runtime::StoreProgramError::ProgramValidationFailed("validation: " + report.error().to_string());
  if (!report->is_successful()) return vzk_runtime::StoreProgramError::InvalidProgram(std::move(*report).into_texts());
  return std::nullopt;
}
}  // namespace

StoreProgramApi::StoreProgramApi(std::shared_ptr<Transport> transport,
                                 std::shared_ptr<ClusterDescriptorConsumerService> cluster_discovery,
                                 std::shared_ptr<KnownClusters> known, platform::TaskTracker actor_runs,
                                 OperationTimeouts timeouts)
    : transport_(std::move(transport)),
      cluster_discovery_(std::move(cluster_discovery)),
      known_(std::move(known)),
      actor_runs_(std::move(actor_runs)),
      timeouts_(timeouts) {}

// action_id is held by reference across suspension points, so its owner must wait for the call to
// finish.
platform::Awaitable<platform::Result<void, StoreProgramApi::Error>> StoreProgramApi::schedule(const Uuid& action_id,
                                                                                              Request request,
                                                                                              Reply reply) const {
  // Has to come before discovery, which takes the reply away, and before the program is moved into
  // the dealer.
  if (auto refused = validation_refusal(request.program)) {
    // The refusal is copied for the reply channel first and moved into the return value
    // afterwards; the other order would send a moved-from error.
    std::move(reply).send(platform::fail(*refused));
    co_return platform::fail(std::move(*refused));
  }
  auto fetched = co_await fetch_discovery_result<Uuid, Error>(
      cluster_discovery_, known_, request.cluster_id, std::move(reply),
      [](const std::string& text) { return Error::DealerInitialization(text); });
  if (!fetched) co_return platform::fail(std::move(fetched.error()));
  // Copied so that the send step can consume its list while the dealer step reads the cluster.
  std::vector<basic_types::PartyId> parties = fetched->cluster.parties;
  // The program leaves the request here, whereas the credentials are copied and the name stays
  // behind for the message.
  auto spawned = co_await schedule_dealer(fetched->cluster, action_id, request.party_id, std::move(request.program),
                                          request.user_credentials, std::move(fetched->reply));
  if (!spawned) co_return spawned;
  co_return co_await schedule_compute_nodes(std::move(parties), action_id, std::move(request.program_name),
                                            request.user_credentials, std::move(request.receipt));
}

platform::Awaitable<platform::Result<void, StoreProgramApi::Error>> StoreProgramApi::schedule_dealer(
    const ClusterDiscoveryResult& cluster, Uuid action_id, basic_types::PartyId party_id,
    compiler_backend::ProgramMIR program, vzk_runtime::UserCredentials credentials, Reply reply) const {
  // Good for a single call, since program, credentials and reply are moved out. It also reads the
  // cluster by reference from the suspended schedule call.
  auto build = [&](const actask::TaskHandler<StoreProgramDealer>& handler, Reply taken) {
    auto config = StoreProgramDealer::Config::make(handler.clone(), transport_, party_id, cluster.parties);
    return StoreProgramDealer(action_id, std::move(config), std::move(taken), std::move(program),
                              std::move(credentials), timeouts_);
  };
  co_return co_await spawn_operation_actor<StoreProgramDealer, Error>(
      registry_, action_id, std::move(reply), actor_runs_, build,
      [](const std::string& text) { return Error::DealerInitialization(text); });
}

platform::Awaitable<platform::Result<void, StoreProgramApi::Error>> StoreProgramApi::schedule_compute_nodes(
    std::vector<basic_types::PartyId> parties, Uuid action_id, std::string program_name,
    const vzk_runtime::UserCredentials& credentials, vzk_runtime::PaymentReceipt receipt) const {
  // In this record the program name comes first and the action id second.
  vzk_runtime::ScheduleStoreProgram record{std::move(program_name), action_id, std::move(receipt)};
  // Runs only after the dealer has been spawned, so an error from here concerns authentication or
  // sending, not the actor's start.
  co_return co_await send_signed_schedule<Error>(
      *transport_, std::move(parties), credentials,
      std::move(record), "store program",
      action_id, [](vzk_runtime::AuthenticationError e) { return Error::DealerAuthentication(std::move(e)); },
      [](const auto&) { return Error::ComputeScheduling(); });
}

}  // namespace client::dealer::api
