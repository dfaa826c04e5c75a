// Sends answered per second through the transport actor: a dialer client's actor sends 1 KiB
// messages to our node's actor on one connection, 64 in flight, each answered once the node's
// ack is back. Beside it, in the same run: the same exchanges straight on two swarms with the
// request-response behaviour (no actor), and two js-libp2p peers (testing/interop, skipped when
// not installed) doing the same with 64 in flight.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "actask/spawn.h"
#include "libp2p/network_behaviour.h"
#include "libp2p/request_response.h"
#include "libp2p/swarm.h"
#include "p2p_transport/from_peer_id.h"
#include "p2p_transport/keypair_utils.h"
#include "p2p_transport/p2p_transport.h"
#include "p2p_transport/transport_message_codec.h"
#include "platform/runtime.h"
#include "platform/task.h"

#include "js_peer.h"

namespace {

using bench_support::interop_dir;
using bench_support::JsPeer;

namespace asio = boost::asio;
namespace rr = libp2p::request_response;
using p2p_transport::P2PTransport;
using transport_provider::ReceiveTransportMessage;
using transport_provider::SendTransportMessage;

// The batch must divide evenly by the number in flight, since each share gets kBatch / kInFlight
// sends: 2048 / 64 = 32. With a remainder the shares would add up to less than kBatch, and the
// check after each batch would report unanswered sends.
constexpr std::size_t kPayload = 1024;
constexpr std::size_t kInFlight = 64;
constexpr std::size_t kBatch = 2048;  // sends per iteration

// Sends per second, left here by the benchmarks for main to compare. Zero means that the benchmark
// was filtered out, skipped or completed no batch. The library may call a benchmark function
// several times while it settles on an iteration count, so each call overwrites the figure and the
// last one stands.
double actor_per_second = 0;
double raw_per_second = 0;
double js_per_second = 0;

// Blocks the calling thread until the body ends on the runtime or the bound passes. A late body is
// not cancelled: it runs on detached, and the shared pointer keeps the promise alive for its
// set_value after this function has returned.
template <class T>
std::optional<T> wait(platform::Runtime& rt, platform::Awaitable<T> body, std::chrono::seconds bound) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  auto task = [](platform::Awaitable<T> b, std::shared_ptr<std::promise<T>> p) -> platform::Awaitable<void> {
    p->set_value(co_await std::move(b));
  };
  platform::spawn_on(rt, task(std::move(body), promise)).detach();
  if (future.wait_for(bound) != std::future_status::ready) return std::nullopt;
  return future.get();
}

// True only if the actor gave an answer and that answer reports success, so a lost answer and a
// refused send count alike as failures.
platform::Awaitable<bool> send_one(actask::TaskSender<P2PTransport> sender, basic_types::PartyId to) {
  // Named first: GCC 12 frees an aggregate temporary inside a co_await expression twice.
  SendTransportMessage message{std::move(to), std::vector<std::uint8_t>(kPayload, 7), std::nullopt};
  auto answer = co_await std::move(sender).send_and_receive_retry(std::move(message));
  co_return answer && *answer;
}

// Sends one after another, each starting only once the former is answered, so a share never has
// more than one message in flight. The sender is cloned for each send because send_one consumes
// the one it gets.
platform::Awaitable<std::size_t> send_share(actask::TaskSender<P2PTransport> sender, basic_types::PartyId to,
                                            std::size_t count) {
  std::size_t ok = 0;
  for (std::size_t i = 0; i < count; ++i) ok += co_await send_one(sender.clone(), to);
  co_return ok;
}

// `kBatch` sends, `kInFlight` at a time; the number answered with success.
platform::Awaitable<std::size_t> send_batch(actask::TaskSender<P2PTransport> sender, basic_types::PartyId to) {
  std::vector<platform::JoinHandle<std::size_t>> shares;
  // Concurrency comes from the number of tasks: 64 shares, each with one send at a time, make 64
  // in flight, and 64 x 32 = 2048 sends in all. A share that ends early is not replaced, so fewer
  // are in flight at the tail of a batch.
  for (std::size_t k = 0; k < kInFlight; ++k) shares.push_back(platform::spawn(send_share(sender.clone(), to, kBatch / kInFlight)));
  std::size_t ok = 0;
  for (auto& s : shares) {
    auto n = co_await s.join();
    // A share whose task did not end normally adds nothing, which leaves the sum below kBatch and
    // so fails the batch.
    if (n) ok += *n;
  }
  co_return ok;
}

// Takes and drops inbound messages until the channel closes. The node's queue holds 4000 items,
// fewer than two batches (4096), so it needs a reader for as long as the benchmark runs.
platform::Awaitable<bool> drain(platform::queue::Receiver<ReceiveTransportMessage> inbound) {
  for (;;) {
    auto item = co_await inbound.recv();
    if (!item) co_return true;
  }
}

// An actor that does not answer gives the same empty list as one that has no address yet; the
// caller just asks again.
platform::Awaitable<std::vector<libp2p::Multiaddr>> listen_addresses(actask::TaskSender<P2PTransport> sender) {
  auto a = co_await std::move(sender).send_and_receive(p2p_transport::ListenAddressesRequest{});
  co_return a ? *a : std::vector<libp2p::Multiaddr>{};
}

// Asks the actor to stop, then waits for its end, as the request alone does not show that it is
// done. The result is always true and exists because wait needs a value to put in its promise.
platform::Awaitable<bool> stop_and_wait(actask::TaskHandler<P2PTransport> handle) {
  (void)handle.stop();
  (void)co_await handle.status_handler.wait_stopped();
  co_return true;
}

void BM_TransportActorSends(benchmark::State& state) {
  platform::Runtime rt{2};
  auto entered = rt.enter();
  // Makes an actor whose key comes from its name, so that others can work out its peer id from the
  // same seed. The receiving end of its queue goes out through `inbound`, and `configure` sets
  // what differs between node and client.
  auto spawn = [&](const std::string& name, std::size_t capacity,
                   std::function<p2p_transport::P2PTransportBuilder(p2p_transport::P2PTransportBuilder)> configure,
                   std::optional<platform::queue::Receiver<ReceiveTransportMessage>>& inbound) {
    auto [tx, rx] = platform::queue::channel<ReceiveTransportMessage>(capacity);
    inbound.emplace(std::move(rx));
    auto key = p2p_transport::PrivateKey::seed("bench-" + name);
    return actask::rt::try_create_spawn<P2PTransport>(4000, [&](const actask::TaskHandler<P2PTransport>& h) {
      auto b = P2PTransport::builder().transport_sender(std::move(tx)).handler(h.clone()).private_key(key).bootnodes({});
      return configure(std::move(b)).build();
    });
  };
  // Declared here so that the client's receiver, which nobody reads, stays open until the
  // benchmark returns; the node's is moved into drain.
  std::optional<platform::queue::Receiver<ReceiveTransportMessage>> node_inbound, client_inbound;
  auto node = spawn("node", 4000, [](p2p_transport::P2PTransportBuilder b) {
    return std::move(b)
        .connection_mode(p2p_transport::ConnectionMode::direct("127.0.0.1:0"))
        .peer_type(p2p_transport::P2pPeerType::Node);
  }, node_inbound);
  if (!node) {
    state.SkipWithError(("node: " + node.error().to_string()).c_str());
    return;
  }
  platform::spawn_on(rt, drain(std::move(*node_inbound))).detach();
  std::vector<libp2p::Multiaddr> listening;
  // The node listens on port 0, so the system picks the port and it must be asked for. Up to 200
  // tries with 10 ms between them allow about 2 s of pauses, besides the time the questions take.
  for (int i = 0; i < 200 && listening.empty(); ++i) {
    listening = wait(rt, listen_addresses(node->sender.clone()), std::chrono::seconds(5)).value_or(listening);
    if (listening.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (listening.empty()) {
    state.SkipWithError("the node does not listen");
    return;
  }
  // Must be the seed that spawn builds for the name "node"; another one would give a peer id that
  // the listening node does not have.
  auto node_peer = p2p_transport::keypair_utils::create_peer_id_from_private_key(p2p_transport::PrivateKey::seed("bench-node"));
  const std::string boot = listening.front().to_string() + "/p2p/" + node_peer->to_base58();
  auto client = spawn("client", 16, [&](p2p_transport::P2PTransportBuilder b) { return std::move(b).bootnodes({boot}); },
                      client_inbound);
  if (!client) {
    state.SkipWithError(("client: " + client.error().to_string()).c_str());
    return;
  }
  const auto to = p2p_transport::from_peer_id(*node_peer);
  // The first send waits for the bootnode connection.
  if (!wait(rt, send_one(client->sender.clone(), to), std::chrono::seconds(30)).value_or(false)) {
    state.SkipWithError("the first send was not answered");
    return;
  }
  std::int64_t total = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto ok = wait(rt, send_batch(client->sender.clone(), to), std::chrono::seconds(120));
    // A batch that timed out or fell short ends the run and is not added to the total, so the rate
    // counts full batches only.
    if (!ok || *ok != kBatch) {
      state.SkipWithError(fmt::format("{} of {} sends answered", ok.value_or(0), kBatch).c_str());
      break;
    }
    total += static_cast<std::int64_t>(kBatch);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  actor_per_second = static_cast<double>(total) / seconds;
  state.counters["sends_per_s"] = actor_per_second;
  (void)wait(rt, stop_and_wait(client->clone()), std::chrono::seconds(10));
  (void)wait(rt, stop_and_wait(node->clone()), std::chrono::seconds(10));
}

// The same exchanges on two bare swarms, pumped by this thread.
using Behaviour = rr::Behaviour<p2p_transport::TransportMessageCodec>;
using Request = rr::Request<p2p_transport::TransportValueRequest, p2p_transport::TransportValueResponse>;
using Response = rr::Response<p2p_transport::TransportValueResponse>;

// The behaviour is built on the swarm; declared second, it is destroyed first.
struct Side {
  std::shared_ptr<libp2p::Swarm> swarm;
  std::unique_ptr<Behaviour> behaviour;
};

Side make_side(asio::io_context& io) {
  Side s;
  s.swarm = libp2p::Swarm::create(io.get_executor(), libp2p::Keypair::generate());
  s.behaviour = std::make_unique<Behaviour>(
      s.swarm, std::vector<std::pair<p2p_transport::TransportMessageProtocol, rr::ProtocolSupport>>{
                   {p2p_transport::TransportMessageProtocol{}, rr::ProtocolSupport::Full}});
  return s;
}

// Blocks for one handler, then polls both sides until neither has an event left, since one handler
// can make several events ready. Only the variant's second alternative, the behaviour's own event,
// reaches on_event. `done` is tested between such rounds, not after each event.
template <class F, class D>
void drive(asio::io_context& io, Side& a, Side& b, F on_event, D done) {
  while (!done()) {
    io.run_one();
    for (Side* s : {&a, &b}) {
      while (auto ev = libp2p::poll_next(*s->swarm, *s->behaviour)) {
        if (ev->index() == 1) on_event(*s, std::get<1>(*ev));
      }
    }
  }
}

void BM_RawSwarmSends(benchmark::State& state) {
  asio::io_context io;
  Side a = make_side(io);
  Side b = make_side(io);
  if (!b.swarm->listen(*libp2p::Multiaddr::from_string("/ip4/127.0.0.1/tcp/0"))) {
    state.SkipWithError("cannot listen");
    return;
  }
  std::optional<libp2p::Multiaddr> addr;
  drive(io, a, b, [](Side&, Behaviour::Event&) {}, [&] {
    auto l = b.swarm->listen_addresses();
    if (!l.empty()) addr = l.front();
    return addr.has_value();
  });
  // The dialer has no other way here to learn where the listener is, so this comes before the
  // first request.
  a.behaviour->add_address(b.swarm->local_peer_id(), *addr);
  const p2p_transport::TransportValueRequest request{std::vector<std::uint8_t>(kPayload, 7)};
  std::size_t answered = 0;
  std::size_t sent = 0;
  // The total number of requests allowed so far, not the number per batch. Sent never passes it,
  // so answered can meet it exactly and the tests for equality below hold.
  std::size_t limit = 1;
  // Never reset: a failure in the opening exchange also ends the first timed iteration, which
  // reports it.
  bool failed = false;
  auto top_up = [&] {
    while (sent < limit && sent - answered < kInFlight) {
      a.behaviour->send_request(b.swarm->local_peer_id(), request);
      ++sent;
    }
  };
  // Both sides share this handler; `s` is the side the event came from, so a request is answered
  // by the swarm that received it. Each response frees a slot, which top_up fills at once.
  auto on_event = [&](Side& s, Behaviour::Event& ev) {
    if (auto* r = std::get_if<Request>(&ev)) {
      (void)s.behaviour->send_response(std::move(r->channel), p2p_transport::TransportValueResponse{});
    } else if (std::holds_alternative<Response>(ev)) {
      ++answered;
      top_up();
    } else if (std::holds_alternative<rr::OutboundFailure>(ev)) {
      failed = true;
    }
  };
  top_up();  // the first exchange opens the connection
  drive(io, a, b, on_event, [&] { return answered == 1 || failed; });
  std::int64_t total = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // In the first iteration the limit goes from 1 to 2049. With one request sent and answered,
    // top_up sends 64 more, then each answer releases another until 2049 are sent, and the loop
    // ends when the last 64 are answered.
    limit += kBatch;
    top_up();
    drive(io, a, b, on_event, [&] { return answered == limit || failed; });
    if (failed) {
      state.SkipWithError("a request failed");
      break;
    }
    total += static_cast<std::int64_t>(kBatch);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  raw_per_second = static_cast<double>(total) / seconds;
  state.counters["sends_per_s"] = raw_per_second;
  a.swarm->shutdown();
  b.swarm->shutdown();
  // Runs the handlers that the shutdowns made ready, without waiting for more.
  io.poll();
}



void BM_JsPeerSends(benchmark::State& state) {
  auto dir = interop_dir();
  if (!dir) {
    state.SkipWithError("js-libp2p peers unavailable (run scripts/setup)");
    return;
  }
  JsPeer sender(*dir), receiver(*dir);
  auto target = receiver.ready();
  if (!sender.ready() || !target) {
    state.SkipWithError("js-libp2p peers did not start");
    return;
  }
  (void)sender.ask(fmt::format("rr-bench {} 256 {} {}", *target, kPayload, kInFlight));  // warm-up and connection
  for (auto _ : state) {
    auto answer = sender.ask(fmt::format("rr-bench {} {} {} {}", *target, kBatch, kPayload, kInFlight));
    if (!answer || answer->rfind("rr ", 0) != 0) {
      state.SkipWithError(("js-libp2p run failed: " + answer.value_or("no answer")).c_str());
      return;
    }
    // The answer is "rr " and a rate, so the number starts at index 3. The peer measures the rate
    // itself, and the iteration's time is derived from it: "rr 8192" gives 2048 / 8192 = 0.25 s,
    // without the cost of passing the command and answer.
    js_per_second = std::stod(answer->substr(3));
    state.SetIterationTime(static_cast<double>(kBatch) / js_per_second);
  }
  state.counters["sends_per_s"] = js_per_second;
}

}  // namespace

// Wall-clock time, because the actors work on the runtime's threads while this one mostly waits;
// its CPU time would say little.
BENCHMARK(BM_TransportActorSends)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_RawSwarmSends)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_JsPeerSends)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Both rates must be there, or the ratio would have no meaning or divide by zero. The goals are
  // only printed: missing one does not change the exit code.
  if (actor_per_second > 0 && raw_per_second > 0) {
    fmt::print("\nsends answered per second (1 KiB, {} in flight, one connection): transport actor {:.0f}, raw swarm "
               "{:.0f}: {:.2f}x raw (goal: >= 0.7x)\n",
               kInFlight, actor_per_second, raw_per_second, actor_per_second / raw_per_second);
  }
  if (actor_per_second > 0 && js_per_second > 0) {
    fmt::print("sends answered per second: transport actor {:.0f}, js-libp2p {:.0f}: {:.2f}x js-libp2p (goal: >= 3x)\n",
               actor_per_second, js_per_second, actor_per_second / js_per_second);
  }
  return 0;
}
