/*
 * Holds the non-template parts of the cluster fixture. The acceptor passes dealer messages to the
 * routing and refuses the rest, while each schedule builder signs a request with the given
 * credentials and wraps it as a compute-manager message for a node.
 */
#include "node_cluster_fixture.h"

namespace client_test {

platform::Awaitable<platform::Result<void, RoutingAcceptor::Error>> RoutingAcceptor::accept(Inbound message) {
  const auto* dealer = message.message.get_if<TransportMessage::Dealer>();
  // The refused message travels back inside the error, so it is not lost to whoever offered it.
  if (!dealer) co_return platform::fail(Error::not_matched(std::move(message)));
  co_await routing_->handle(PartyMessage<vzk_runtime::DealerManagerMessage>(message.party, *dealer));
  co_return platform::Result<void, Error>{};
}

TransportMessage Operation<StoreValueDealer>::schedule(const vzk_runtime::UserCredentials& creds, const Uuid& id,
                                                       const vzk_runtime::InputTypes& inputs) {
  auto signed_request = vzk_runtime::AuthenticationMessage<vzk_runtime::ScheduleStoreValue>::create(
      creds, {id, inputs, {}, {}});
  EXPECT_TRUE(signed_request);
  return TransportMessage(vzk_runtime::ComputeManagerMessage::schedule(std::move(*signed_request)));
}

TransportMessage Operation<UpdateValueDealer>::schedule(const vzk_runtime::UserCredentials& creds, const Uuid& id,
                                                       const vzk_runtime::InputTypes& inputs) {
  Uuid stored{};
  // The update names the same store id for any action: 0xee in the first byte, zeros after it.
  stored.data[0] = 0xee;
  auto signed_request = vzk_runtime::AuthenticationMessage<vzk_runtime::ScheduleUpdateValue>::create(
      creds, {id, inputs, stored, {}});
  EXPECT_TRUE(signed_request);
  return TransportMessage(vzk_runtime::ComputeManagerMessage::schedule(std::move(*signed_request)));
}

}  // namespace client_test
