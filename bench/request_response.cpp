// "/transport-message/1" round trips per second, 1 KiB requests one after another on one
// connection: two of our swarms with the request-response behaviour, beside two js-libp2p peers
// (testing/interop/request_response_peer.mjs) doing the same in the same run. The js figure needs
// testing/interop installed (scripts/setup); it is skipped otherwise.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "libp2p/network_behaviour.h"
#include "libp2p/request_response.h"
#include "libp2p/swarm.h"
#include "p2p_transport/transport_message_codec.h"

#include "js_peer.h"

namespace {

using bench_support::interop_dir;
using bench_support::JsPeer;

namespace asio = boost::asio;
namespace rr = libp2p::request_response;
using asio::awaitable;
using Behaviour = rr::Behaviour<p2p_transport::TransportMessageCodec>;
using Request = rr::Request<p2p_transport::TransportValueRequest, p2p_transport::TransportValueResponse>;
using Response = rr::Response<p2p_transport::TransportValueResponse>;

// Both benchmarks use this size: here as the length of the payload vector, for the js peer as an
// argument of its command. Message framing comes on top of it.
constexpr std::size_t kRequestBytes = 1024;
// Each rate stays 0 until its benchmark gets through, which is how main knows whether there are
// two figures to compare.
double ours_per_second = 0;
double js_per_second = 0;

// One end of the connection. The behaviour is built on the swarm, so it is declared after it and
// destroyed before it.
struct Side {
  std::shared_ptr<libp2p::Swarm> swarm;
  std::unique_ptr<Behaviour> behaviour;
};

Side make_side(asio::io_context &io) {
  Side s;
  s.swarm = libp2p::Swarm::create(io.get_executor(), libp2p::Keypair::generate());
  s.behaviour = std::make_unique<Behaviour>(
      s.swarm, std::vector<std::pair<p2p_transport::TransportMessageProtocol, rr::ProtocolSupport>>{
                   {p2p_transport::TransportMessageProtocol{}, rr::ProtocolSupport::Full}});
  return s;
}

// Runs the loop until `done`, handing every event to `on_event`.
template <class F, class D>
void drive(asio::io_context &io, Side &a, Side &b, F on_event, D done) {
  // The condition is tested before blocking in run_one. After each handler both sides are polled
  // until empty, since one handler can leave several events ready.
  while (!done()) {
    io.run_one();
    for (Side *s : {&a, &b}) {
      while (auto ev = libp2p::poll_next(*s->swarm, *s->behaviour)) {
        // Only alternative 1 holds a Behaviour::Event; other events are taken off and dropped.
        if (ev->index() == 1) on_event(*s, std::get<1>(*ev));
      }
    }
  }
}

// Both swarms run on this one thread and loop, so a round trip includes the work of both ends.
void BM_OursRoundTrips(benchmark::State &state) {
  asio::io_context io;
  Side a = make_side(io);
  Side b = make_side(io);
  // Port 0 lets the system pick a free port, so the real address has to be read back below.
  if (!b.swarm->listen(*libp2p::Multiaddr::from_string("/ip4/127.0.0.1/tcp/0"))) {
    state.SkipWithError("cannot listen");
    return;
  }
  std::optional<libp2p::Multiaddr> addr;
  // The condition also does the work here: it stores the first listen address in addr as soon as
  // there is one.
  drive(io, a, b, [](Side &, Behaviour::Event &) {}, [&] {
    auto l = b.swarm->listen_addresses();
    if (!l.empty()) addr = l.front();
    return addr.has_value();
  });
  // Requests name only the peer id, so the address must be known before the first one is sent.
  a.behaviour->add_address(b.swarm->local_peer_id(), *addr);
  const p2p_transport::TransportValueRequest request{std::vector<std::uint8_t>(kRequestBytes, 7)};
  std::size_t answered = 0;
  // Serves both ends: `s` is the side the event came from, so a request is answered by the side
  // that received it.
  auto on_event = [&](Side &s, Behaviour::Event &ev) {
    if (auto *r = std::get_if<Request>(&ev)) {
      (void)s.behaviour->send_response(std::move(r->channel), p2p_transport::TransportValueResponse{});
    } else if (std::holds_alternative<Response>(ev)) {
      ++answered;
    } else if (std::holds_alternative<rr::OutboundFailure>(ev)) {
      // Without this the awaited count would not be reached and drive would keep looping.
      throw std::runtime_error("request failed");
    }
  };
  // The first exchange opens the connection.
  a.behaviour->send_request(b.swarm->local_peer_id(), request);
  drive(io, a, b, on_event, [&] { return answered == 1; });
  std::int64_t total = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // One request is in flight at a time: with answered at 1 after the warm-up, the first
    // iteration waits for exactly 2.
    const std::size_t want = answered + 1;
    a.behaviour->send_request(b.swarm->local_peer_id(), request);
    drive(io, a, b, on_event, [&] { return answered == want; });
    ++total;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ours_per_second = static_cast<double>(total) / seconds;
  state.counters["round_trips_per_s"] = ours_per_second;
  a.swarm->shutdown();
  b.swarm->shutdown();
  // Runs the handlers that are ready after the shutdown, without blocking, while both sides still
  // exist.
  io.poll();
}



void BM_JsRoundTrips(benchmark::State &state) {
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
  (void)sender.ask(fmt::format("rr-bench {} 20 {}", *target, kRequestBytes));  // warm-up and connection
  for (auto _ : state) {
    auto answer = sender.ask(fmt::format("rr-bench {} 500 {}", *target, kRequestBytes));
    // A good answer is "rr " followed by the rate, which is parsed from the fourth character on.
    if (!answer || answer->rfind("rr ", 0) != 0) {
      state.SkipWithError(("js-libp2p run failed: " + answer.value_or("no answer")).c_str());
      return;
    }
    js_per_second = std::stod(answer->substr(3));
    // The peer's own rate sets the time: at 2,500 round trips per second an iteration counts as
    // 0.2 s. An iteration is thus 500 round trips here, against one in BM_OursRoundTrips.
    state.SetIterationTime(500.0 / js_per_second);
  }
  state.counters["round_trips_per_s"] = js_per_second;
}

}  // namespace

// Wall time, because the loop also waits on sockets, which CPU time would leave out.
BENCHMARK(BM_OursRoundTrips)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_JsRoundTrips)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(3);

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Either rate is still 0 if its benchmark was filtered out or failed early; the check also
  // avoids dividing by zero.
  if (ours_per_second > 0 && js_per_second > 0) {
    fmt::print("\n\"/transport-message/1\" round trips per second (1 KiB): ours {:.0f}, js-libp2p {:.0f}: {:.1f}x "
               "(goal: 3x)\n",
               ours_per_second, js_per_second, ours_per_second / js_per_second);
  }
  return 0;
}
