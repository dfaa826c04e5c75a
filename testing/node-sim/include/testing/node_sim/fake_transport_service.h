#pragma once

// The client's transport service over simulated nodes, without a network: every message goes
// through the message codec both ways, a message to the client's own party is handed back through
// the client's acceptors as the transport does, and each node's answers reach those acceptors with
// the node as sender. How each party takes the client's messages is set per party.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "basic_types/party_message.h"
#include "platform/clock.h"
#include "testing/node_sim/node_sim.h"
#include "vzk_runtime/manager/acceptor.h"
#include "vzk_runtime/messages.h"
#include "vzk_runtime/services/transport.h"

namespace testing::node_sim {

using vzk_runtime::services::transport::SendResult;

enum class Mode {
  Ok,      // delivered and acknowledged
  Fail,    // not delivered; the send fails with "transport: failed to send message"
  Silent,  // acknowledged but never handed to the node, which so never answers
  Delay,   // delivered and acknowledged after the party's delay on the clock
  Hold,    // delivered and acknowledged when the test releases it (also for the client's own party)
};

class FakeTransportService final : public vzk_runtime::services::transport::TransportService {
 public:
  using AcceptorHandle = std::shared_ptr<vzk_runtime::manager::Acceptor<basic_types::PartyMessage<TransportMessage>>>;

  FakeTransportService(PartyId own_party, std::shared_ptr<platform::Clock> clock);
  ~FakeTransportService() override;

  // The node answers the messages to its party; a party with no node takes messages unanswered.
  void add_node(std::shared_ptr<NodeSim> node);
  // The client's acceptors, in the router's order.
  void set_client_acceptors(std::vector<AcceptorHandle> acceptors);
  void set_mode(const PartyId& party, Mode mode, platform::Clock::Duration delay = {});
  // Delivers and acknowledges every held message to the party; returns how many there were.
  std::size_t release(const PartyId& party);
  // Messages to the party that are held now.
  [[nodiscard]] std::size_t held(const PartyId& party) const;

  // The codec's bytes of each message delivered to the party (the client's own included), in order.
  [[nodiscard]] std::vector<std::vector<std::uint8_t>> received(const PartyId& party) const;

  platform::Awaitable<SendResult> send_many(std::vector<Delivery> messages) override;
  platform::Awaitable<SendResult> send_one(PartyId party, const TransportMessage& message) override;

  // Hands a message from `from` to the client, as a node's message would arrive (for tests that
  // speak for a node themselves).
  platform::Awaitable<void> deliver_to_client(PartyId from, TransportMessage message);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace testing::node_sim
