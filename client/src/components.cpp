/*
 * Starts the client's two actors, the dealer manager and the result manager, and connects them to
 * the router. The builder holds what both need until build() consumes it: it spawns each actor,
 * optionally records their handles, adds an acceptor for each to the router and returns the dealer
 * manager's handle.
 */
#include "client/components.h"

#include <utility>

#include "actask/spawn.h"

namespace client::components {

AcceptorHandle into_acceptor(actask::TaskSender<dealer::DealerManager> sender) {
  return dealer::DealerManager::into_acceptor(std::move(sender));
}

AcceptorHandle into_acceptor(actask::TaskSender<result::ResultManager> sender) {
  return result::ResultManager::into_acceptor(std::move(sender));
}

ComponentsBuilder::ComponentsBuilder(std::shared_ptr<vzk_runtime::services::transport::TransportService> transport,
                                     basic_types::PartyId party_id, std::size_t capacity,
                                     result::ComputeEventSender event_sender, dealer::api::Api api)
    : transport_(std::move(transport)),
      party_id_(std::move(party_id)),
      event_sender_(std::move(event_sender)),
      api_(std::move(api)),
      capacity_(capacity) {}

actask::TaskHandler<dealer::DealerManager> ComponentsBuilder::build_dealer_manager() {
  return actask::rt::create_spawn<dealer::DealerManager>(
      capacity_, [&](const actask::TaskHandler<dealer::DealerManager>& h) { return dealer::DealerManager(h.clone(), api_); });
}

actask::TaskHandler<result::ResultManager> ComponentsBuilder::build_result_manager() {
  return actask::rt::create_spawn<result::ResultManager>(
      capacity_, [&](const actask::TaskHandler<result::ResultManager>& h) {
        result::ResultManager manager(h.clone(), party_id_, transport_, event_sender_.clone(), api_.known_clusters(),
                                      api_.timeouts());
        // The run record must be taken before the manager is returned from this factory and handed
        // to the actor. build() reads result_runs_ once build_result_manager() is back.
        result_runs_ = manager.actor_runs();
        return manager;
      });
}

// Callable on an rvalue builder only. The result manager's handle is not returned, so a caller who
// needs it must pass keep; a null keep just skips the recording.
platform::Result<actask::TaskHandler<dealer::DealerManager>> ComponentsBuilder::build(
    vzk_runtime::router::VZKRouterBuilder& router, ActorEnds* keep) && {
  auto dealer_manager = build_dealer_manager();
  auto result_manager = build_result_manager();
  if (keep) {
    keep->keep(dealer_manager);
    keep->keep(result_manager);
    keep->runs = {api_.actor_runs(), result_runs_};
  }
  // add_acceptor consumes the router builder and gives it back, hence the assignment. The sender
  // is cloned because the handle itself is still to be returned.
  router = std::move(router).add_acceptor(into_acceptor(dealer_manager.sender.clone()));
  router = std::move(router).add_acceptor(into_acceptor(result_manager.sender.clone()));
  return dealer_manager;
}

}  // namespace client::components
