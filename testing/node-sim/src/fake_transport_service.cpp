/*
 * Carries a client's messages to simulated nodes within one process and brings their answers back,
 * encoding and decoding each one on the way. A send is encoded, goes through the mode set for its
 * party, and reaches the node as bytes; the node's answers then go to the client's acceptors or on
 * to another node. The coroutines and the service share one Shared object, whose mutex guards its
 * maps and lists. Nodes and acceptors have to be registered before traffic starts: a message for a
 * party with no node is recorded and dropped, yet the send reports success.
 */
#include "testing/node_sim/fake_transport_service.h"

#include <mutex>
#include <string>
#include <utility>

#include "encoding/codec.h"
#include "platform/oneshot.h"
#include "platform/tracing.h"

namespace testing::node_sim {
namespace {

constexpr std::string_view kTransportTarget = "testing::node_sim::transport";

using vzk_runtime::services::transport::TransportError;
using Bytes = std::vector<std::uint8_t>;

}  // namespace

// The coroutines hold this by shared_ptr, so a send that is still waiting keeps it alive after the
// service is gone. The party, the clock and the codec are fixed at construction and are read
// without the lock.
struct FakeTransportService::Shared {
  Shared(PartyId own, std::shared_ptr<platform::Clock> c) : own_party(std::move(own)), clock(std::move(c)) {}

  struct Setting {
    Mode mode = Mode::Ok;
    platform::Clock::Duration delay{};
  };

  const PartyId own_party;
  const std::shared_ptr<platform::Clock> clock;
  const encoding::MessageCodec codec{};

  // Guards the members declared below it. It must not be held across a co_await: the coroutines
  // copy out or store what they need in a short block and let go before they wait.
  mutable std::mutex mutex;
  std::map<PartyId, std::shared_ptr<NodeSim>> nodes;
  std::vector<AcceptorHandle> acceptors;
  std::map<PartyId, Setting> settings;
  // Bytes as they reached each party, noted before decoding, so a message that cannot be read, or
  // has no node to read it, still shows up here. The client's own party is a key like the others.
  std::map<PartyId, std::vector<Bytes>> received;
  std::map<PartyId, std::vector<platform::oneshot::Sender<bool>>> holds;

  // Gives a copy, so a later set_mode does not change a send that has already read its setting. A
  // party without an entry gets Mode::Ok and no delay.
  Setting setting_of(const PartyId& party) {
    std::lock_guard lock(mutex);
    auto it = settings.find(party);
    return it == settings.end() ? Setting{} : it->second;
  }

  void record(const PartyId& party, const Bytes& bytes) {
    std::lock_guard lock(mutex);
    received[party].push_back(bytes);
  }

  // Returns a shared owner, which keeps the node alive while on_message runs outside this lock.
  std::shared_ptr<NodeSim> node_of(const PartyId& party) {
    std::lock_guard lock(mutex);
    auto it = nodes.find(party);
    return it == nodes.end() ? nullptr : it->second;
  }
};

namespace {

using Shared = FakeTransportService::Shared;

// Offers a message to the client's acceptors in order, as the router does. The client's queues are
// not waited on: what none takes is logged and dropped.
platform::Awaitable<void> offer_to_client(std::shared_ptr<Shared> shared, PartyId from, Bytes bytes) {
  shared->record(shared->own_party, bytes);
  auto message = shared->codec.decode<TransportMessage>(bytes);
  if (!message) {
    TAVRIX_WARN(kTransportTarget, "Client cannot decode a message from {}: {}", to_string(from), message.error().to_string());
    co_return;
  }
  // A copy of the list, so that the loop can wait on acceptors while set_client_acceptors replaces
  // the original.
  std::vector<FakeTransportService::AcceptorHandle> acceptors;
  {
    std::lock_guard lock(shared->mutex);
    acceptors = shared->acceptors;
  }
  basic_types::PartyMessage<TransportMessage> inbound(std::move(from), std::move(*message));
  for (const auto& acceptor : acceptors) {
    auto accepting = acceptor->accept(std::move(inbound));
    auto accepted = co_await std::move(accepting);
    if (accepted) co_return;
    // The message was moved into the acceptor. Only a not-matched error hands it back for the next
    // one to try; after another error there is nothing left to offer.
    auto* back = accepted.error().as_not_matched();
    if (!back) {
      TAVRIX_WARN(kTransportTarget, "Client failed to take a message: {}", accepted.error().to_string());
      co_return;
    }
    inbound = std::move(back->message);
  }
  TAVRIX_WARN(kTransportTarget, "No acceptor of the client took a message from {}", to_string(inbound.party));
}

// A node's answers: to the client through its acceptors, to another node straight to it.
platform::Awaitable<void> hand_to_node(std::shared_ptr<Shared> shared, PartyId from, PartyId to, Bytes bytes) {
  shared->record(to, bytes);
  auto node = shared->node_of(to);
  if (!node) co_return;
  auto message = shared->codec.decode<TransportMessage>(bytes);
  if (!message) {
    TAVRIX_WARN(kTransportTarget, "Node {} cannot decode a message: {}", to_string(to), message.error().to_string());
    co_return;
  }
  // on_message has finished, and let go of the node's lock, before the first answer is delivered,
  // so an answer may lead back to the same node.
  for (auto& [next, answer] : node->on_message(from, *message)) {
    auto encoded = shared->codec.encode(answer);
    if (!encoded) {
      TAVRIX_WARN(kTransportTarget, "Node {} cannot encode its answer: {}", to_string(to), encoded.error().to_string());
      // One answer that fails to encode is left out; the ones after it still go.
      continue;
    }
    if (next == shared->own_party) {
      co_await offer_to_client(shared, to, std::move(*encoded));
    } else {
      // Depth first: everything this answer sets off at the other node is delivered before the
      // next answer in the list.
      co_await hand_to_node(shared, to, std::move(next), std::move(*encoded));
    }
  }
}

platform::Awaitable<SendResult> send(std::shared_ptr<Shared> shared, PartyId party, TransportMessage message) {
  auto encoded = shared->codec.encode(message);
  // Encoding comes before the mode, so a message that cannot be encoded fails even for a silent or
  // held party.
  if (!encoded) co_return platform::fail(TransportError(encoded.error().to_string()));
  const auto setting = shared->setting_of(party);
  // Of the modes only Hold matters for the client's own party; its copy is offered to the
  // acceptors under the others.
  if (party == shared->own_party) {
    // The client's own copy can be held back, so that a test sees what waits for it.
    if (setting.mode == Mode::Hold) {
      auto [release, released] = platform::oneshot::channel<bool>();
      {
        std::lock_guard lock(shared->mutex);
        shared->holds[party].push_back(std::move(release));
      }
      if (!co_await released.recv()) co_return platform::fail(TransportError("failed to send message"));
    }
    co_await offer_to_client(shared, shared->own_party, std::move(*encoded));
    co_return SendResult{};
  }
  switch (setting.mode) {
    case Mode::Fail:
      co_return platform::fail(TransportError("failed to send message"));
    case Mode::Delay:
      co_await shared->clock->sleep_for(setting.delay);
      break;
    case Mode::Hold: {
      auto [release, released] = platform::oneshot::channel<bool>();
      {
        // The block gives the lock back before the wait below. release() needs the same lock to
        // reach this sender, so waiting with it held would block both.
        std::lock_guard lock(shared->mutex);
        shared->holds[party].push_back(std::move(release));
      }
      auto answer = co_await released.recv();
      if (!answer) co_return platform::fail(TransportError("failed to send message"));
      break;
    }
    case Mode::Silent:
      // The sender sees success and the bytes are on record, but the node does not get the
      // message.
      shared->record(party, *encoded);
      co_return SendResult{};
    case Mode::Ok:
      break;
  }
  co_await hand_to_node(shared, shared->own_party, std::move(party), std::move(*encoded));
  co_return SendResult{};
}

}  // namespace

FakeTransportService::FakeTransportService(PartyId own_party, std::shared_ptr<platform::Clock> clock)
    : shared_(std::make_shared<Shared>(std::move(own_party), std::move(clock))) {}

FakeTransportService::~FakeTransportService() = default;

void FakeTransportService::add_node(std::shared_ptr<NodeSim> node) {
  std::lock_guard lock(shared_->mutex);
  // A second node for the same party replaces the first.
  const PartyId party = node->party();
  shared_->nodes[party] = std::move(node);
}

void FakeTransportService::set_client_acceptors(std::vector<AcceptorHandle> acceptors) {
  std::lock_guard lock(shared_->mutex);
  shared_->acceptors = std::move(acceptors);
}

void FakeTransportService::set_mode(const PartyId& party, Mode mode, platform::Clock::Duration delay) {
  std::lock_guard lock(shared_->mutex);
  shared_->settings[party] = Shared::Setting{mode, delay};
}

// Takes the party's whole list out under the lock and wakes the sends after it, so a resumed send
// can lock the mutex itself. With three sends held it returns 3, and a second call straight after
// returns 0.
std::size_t FakeTransportService::release(const PartyId& party) {
  std::vector<platform::oneshot::Sender<bool>> released;
  {
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->holds.find(party);
    if (it == shared_->holds.end()) return 0;
    released = std::move(it->second);
    shared_->holds.erase(it);
  }
  for (auto& sender : released) (void)std::move(sender).send(true);
  return released.size();
}

// Worth checking before release(), which wakes only the sends that have already reached their
// hold.
std::size_t FakeTransportService::held(const PartyId& party) const {
  std::lock_guard lock(shared_->mutex);
  auto it = shared_->holds.find(party);
  return it == shared_->holds.end() ? 0 : it->second.size();
}

std::vector<std::vector<std::uint8_t>> FakeTransportService::received(const PartyId& party) const {
  std::lock_guard lock(shared_->mutex);
  auto it = shared_->received.find(party);
  return it == shared_->received.end() ? std::vector<Bytes>{} : it->second;
}

// Each send owns its party and message by value, so the list does not have to outlive this call.
platform::Awaitable<SendResult> FakeTransportService::send_many(std::vector<Delivery> messages) {
  std::vector<platform::Awaitable<SendResult>> sends;
  sends.reserve(messages.size());
  for (auto& [party, message] : messages) sends.push_back(send(shared_, std::move(party), std::move(message)));
  return vzk_runtime::services::transport::join_in_list_order(std::move(sends));
}

// The message is copied into the coroutine during this call, so the caller's reference is not
// needed afterwards.
platform::Awaitable<SendResult> FakeTransportService::send_one(PartyId party, const TransportMessage& message) {
  return send(shared_, std::move(party), message);
}

// Skips the modes: a held or failing client party still gets this message. It is encoded here and
// decoded again in offer_to_client, like a node's answer.
platform::Awaitable<void> FakeTransportService::deliver_to_client(PartyId from, TransportMessage message) {
  auto encoded = shared_->codec.encode(message);
  if (!encoded) {
    TAVRIX_WARN(kTransportTarget, "Cannot encode a message from {}: {}", to_string(from), encoded.error().to_string());
    // A coroutine that does nothing, so that the caller can await the result in either case.
    return []() -> platform::Awaitable<void> { co_return; }();
  }
  return offer_to_client(shared_, std::move(from), std::move(*encoded));
}

}  // namespace testing::node_sim
