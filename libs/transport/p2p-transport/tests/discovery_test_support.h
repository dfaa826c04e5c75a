#pragma once

// A transport built but not spawned, whose own queue the test holds: handlers are fed events
// directly and whatever they put back on the queue can be inspected and dispatched by hand.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "testing/deterministic_rng.h"
#include "transport_actor_support.h"

namespace p2p_transport::test {

inline RandomSource seeded_source(std::uint64_t seed) {
  auto rng = std::make_shared<testing::support::DeterministicRng>(seed);
  return [rng] { return rng->next_u64(); };
}

template <class R>
actask::Reply<R> make_reply(platform::oneshot::Receiver<R>& receiver) {
  auto [tx, rx] = platform::oneshot::channel<R>();
  receiver = std::move(rx);
  return actask::Reply<R>(std::move(tx), "test", actask::CallerLocation::current());
}

// Answers a query the test takes back out of the transport, so that the requester shows which
// reply travelled with it.
inline const discovery::error::QueryFailure& taken_by_test() {
  static const auto marker = discovery::error::QueryFailure::internal("taken by the test");
  return marker;
}

inline bool answered_by_test(platform::oneshot::Receiver<QueryAnswer>& answer) {
  auto got = answer.try_recv();
  return got && !got->has_value() && got->error() == taken_by_test();
}

// Takes the first query parked in `parked` out, answers it with the marker and gives its count.
template <class Map>
std::uint64_t take_back(Map& parked) {
  auto node = parked.extract(parked.begin());
  std::move(node.mapped().reply).send(platform::fail(taken_by_test()));
  return node.mapped().retries;
}

// Built transport plus its mailbox; lives inside a Harness, which must outlive it.
struct FedTransport {
  actask::TaskHandlerReceiver<P2PTransport> mailbox;
  std::optional<P2PTransport> transport;
  platform::Runtime* rt = nullptr;
  std::shared_ptr<platform::VirtualClock> clock;

  FedTransport() = default;
  FedTransport(const FedTransport&) = delete;
  FedTransport& operator=(const FedTransport&) = delete;
  // The network is closed and joined as the run loop would close it, the clock moving meanwhile:
  // a dial still under way (a lookup's candidate, say) would otherwise outlive the runtime, parked
  // on the clock. The swarm handle is then waited for, so that none is left when the runtime goes.
  ~FedTransport() {
    if (!transport) return;
    auto closed = std::make_shared<std::atomic<bool>>(false);
    auto close = [](P2PTransport* t, std::shared_ptr<std::atomic<bool>> done) -> platform::Awaitable<void> {
      co_await t->close_network();
      done->store(true);
    };
    platform::spawn_on(*rt, close(&*transport, closed)).detach();
    if (!eventually([&] {
          if (closed->load()) return true;
          clock->advance_to_next();
          return false;
        })) {
      // Tearing down under a running close would free what it still uses.
      ADD_FAILURE() << "the fed transport's network did not close";
      std::abort();
    }
    std::weak_ptr<libp2p::Swarm> swarm = transport->swarm;
    transport.reset();
    const bool ended = eventually([&] {
      if (swarm.expired()) return true;
      clock->advance_to_next();
      return false;
    });
    if (!ended) ADD_FAILURE() << "the fed transport's swarm outlives it";
  }

  static std::unique_ptr<FedTransport> make(Harness& h, const std::string& name, P2pPeerType type = P2pPeerType::Client,
                                            RandomSource random = {}) {
    auto fed = std::make_unique<FedTransport>();
    fed->rt = &h.rt;
    fed->clock = h.clock;
    auto [handle, receiver] = actask::task_channel<P2PTransport>(100);
    fed->mailbox = std::move(receiver);
    auto builder = P2PTransport::builder()
                       .private_key(key_for(name))
                       .bootnodes({})
                       .handler(std::move(handle))
                       .transport_sender(platform::queue::channel<ReceiveTransportMessage>(10).first)
                       .peer_type(type);
    if (random) builder = std::move(builder).random_source(std::move(random));
    auto built = std::move(builder).build();
    if (!built) {
      ADD_FAILURE() << built.error().to_string();
      return nullptr;
    }
    fed->transport.emplace(std::move(*built));
    return fed;
  }

  P2PTransport& operator*() { return *transport; }
  P2PTransport* operator->() { return &*transport; }

  // The next envelope the handlers put on the actor's own queue, if any.
  std::optional<actask::BoxedEnvelope<P2PTransport>> queued() { return mailbox.receiver.try_recv(); }

  // Handles a queued envelope as the run loop would.
  P2PTransport::HandleResult dispatch(actask::BoxedEnvelope<P2PTransport> envelope) {
    auto result = run_on(*rt, actask::dispatch_envelope(std::move(envelope), *transport), "dispatch envelope");
    if (!result) return platform::fail(platform::Error("dispatch did not finish"));
    return std::move(*result);
  }

  // Sends a query as a requester would, with the attempt count given, and handles it at once.
  platform::oneshot::Receiver<QueryAnswer> query(const std::string& key, std::uint64_t retries = 0) {
    platform::oneshot::Receiver<QueryAnswer> answer;
    auto sent = transport->self_sender().envelope_sender().send_with_response_reply_retry(
        retries, DiscoveryQuery{key}, make_reply(answer));
    EXPECT_TRUE(sent.has_value());
    auto envelope = queued();
    EXPECT_TRUE(envelope.has_value());
    if (envelope) {
      EXPECT_TRUE(dispatch(std::move(*envelope)).has_value());
    }
    return answer;
  }

  // Every event the Kademlia member has queued, handled in order.
  void drain_kademlia() {
    while (auto event = transport->behaviour->kad_behaviour->poll_event()) {
      EXPECT_TRUE(transport->handle_kademlia_event(std::move(*event)).has_value());
    }
  }
};

}  // namespace p2p_transport::test
