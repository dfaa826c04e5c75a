// Kademlia lookups (get_closest_peers of random keys) on twenty loopback nodes of ours, beside the
// same on twenty js-libp2p nodes (testing/interop/kad_bench_peer.mjs) in the same run: requests
// sent per lookup (hops) and time per lookup.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "libp2p/kad.h"
#include "libp2p/swarm.h"

namespace {

namespace asio = boost::asio;
using namespace libp2p;
using namespace libp2p::kad;

// Times Kademlia closest-peer lookups on a network of nodes inside this process and on a js-libp2p
// network in a child process, then prints the two side by side. Our benchmark builds its network
// once, starts a query on one node and polls that node until the query's final report arrives. The
// js benchmark sends a line command to the child and parses the figures in the answer. Both add
// their finished lookups to file-level sums, which main reads after the run; it prints the
// comparison only when both sides have at least one.
constexpr std::size_t kNodes = 20;

// Sums over lookups, with means that are 0 when nothing was added. For example, add(4, 0.002) and
// add(6, 0.004) give a mean of 5 requests and 0.003 s.
struct Figure {
  double requests = 0;
  double seconds = 0;
  std::size_t lookups = 0;
  void add(double r, double s) {
    requests += r;
    seconds += s;
    ++lookups;
  }
  [[nodiscard]] double mean_requests() const { return lookups ? requests / static_cast<double>(lookups) : 0; }
  [[nodiscard]] double mean_seconds() const { return lookups ? seconds / static_cast<double>(lookups) : 0; }
};
Figure ours_figure;
Figure js_figure;

// The shared pointers are taken by value, so the coroutine keeps both objects alive until
// next_event yields nothing.
asio::awaitable<void> pump(std::shared_ptr<Swarm> swarm, std::shared_ptr<Kademlia> kad) {
  while (auto ev = co_await swarm->next_event()) kad->on_swarm_event(*ev);
}

// The final report of query `id`, waiting at most `limit`.
std::optional<OutboundQueryProgressed> wait_last(Kademlia& kad, QueryId id,
                                                 std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Empties the queue before sleeping. Events that do not match are consumed and dropped, so two
    // waits on the same node at once could swallow each other's reports.
    while (auto ev = kad.poll_event()) {
      auto* p = std::get_if<OutboundQueryProgressed>(&*ev);
      if (p && p->id == id && p->step.last) return std::move(*p);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  return std::nullopt;
}

// The pool is declared first and so destroyed last, after the nodes that were given its executor.
struct OurNetwork {
  asio::thread_pool pool{4};
  std::vector<std::shared_ptr<Swarm>> swarms;
  std::vector<std::shared_ptr<Kademlia>> kads;
  bool ok = true;

  OurNetwork() {
    for (std::size_t i = 0; i < kNodes; ++i) {
      auto swarm = Swarm::create(pool.get_executor(), Keypair::generate());
      KademliaConfig config;
      config.protocol = "/vzk/kad/0.1.0";
      config.mode = Mode::Server;
      auto kad = Kademlia::create(swarm, config);
      // Port 0 lets the system pick a free port; the address to share is read back through
      // listen_addresses.
      if (!swarm->listen(*Multiaddr::from_string("/ip4/127.0.0.1/tcp/0"))) ok = false;
      asio::co_spawn(pool, pump(swarm, kad), [](std::exception_ptr) {});
      swarms.push_back(std::move(swarm));
      kads.push_back(std::move(kad));
    }
    // As the js network: everyone knows the first node, which knows everyone; then each
    // bootstraps.
    for (std::size_t i = 1; i < kNodes; ++i) {
      // Starts at 1 so that node 0 is not told about itself. After the 19 passes node 0 has been
      // given 19 addresses and each other node one.
      kads[0]->add_address(swarms[i]->local_peer_id(), swarms[i]->listen_addresses().at(0));
      kads[i]->add_address(swarms[0]->local_peer_id(), swarms[0]->listen_addresses().at(0));
    }
    for (std::size_t i = 0; i < kNodes; ++i) {
      auto id = kads[i]->bootstrap();
      if (!id || !wait_last(*kads[i], *id)) ok = false;
    }
  }
  ~OurNetwork() {
    // The pump coroutines are outstanding work on the pool, and join waits for such work, so the
    // nodes are shut down before it.
    for (auto& k : kads) k->shutdown();
    for (auto& s : swarms) s->shutdown();
    pool.join();
  }
};

void BM_OursClosestPeers(benchmark::State& state) {
  static OurNetwork net;
  if (!net.ok) {
    state.SkipWithError("network did not start");
    return;
  }
  std::size_t turn = 0;
  for (auto _ : state) {
    // Takes the nodes in turn: lookups 0, 20 and 40 all start at node 0, and 100 iterations give
    // each node five.
    auto& kad = *net.kads[turn++ % kNodes];
    const auto start = std::chrono::steady_clock::now();
    const auto id = kad.get_closest_peers(PeerId::random().to_bytes());
    auto done = wait_last(kad, id);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!done || !std::holds_alternative<GetClosestPeersOk>(done->result)) {
      state.SkipWithError("lookup failed");
      return;
    }
    ours_figure.add(static_cast<double>(done->stats.requests), took.count());
  }
  state.counters["requests"] = ours_figure.mean_requests();
}

std::filesystem::path interop_dir() {
  if (const char* env = std::getenv("TAVRIX_INTEROP_DIR")) return env;
  if (std::filesystem::exists("testing/interop/kad_bench_peer.mjs")) return std::filesystem::absolute("testing/interop");
  auto exe = std::filesystem::read_symlink("/proc/self/exe");
  return exe.parent_path() / "../../testing/interop";
}

// The js network in a child process, driven over its stdin and stdout.
class JsNetwork {
 public:
  JsNetwork() {
    int to_child[2], from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) return;
    auto dir = interop_dir();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], STDIN_FILENO);
      dup2(from_child[1], STDOUT_FILENO);
      if (chdir(dir.c_str()) != 0) _exit(127);
      execlp("node", "node", "kad_bench_peer.mjs", static_cast<char*>(nullptr));
      _exit(127);
    }
    // The parent must drop its copies of the child's ends. While it held the write end of
    // from_child, read would never report end of file after the child died, and the wait for
    // "ready" would hang.
    close(to_child[0]);
    close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
    for (;;) {
      auto line = read_line();
      if (!line) return;
      if (*line == "ready") {
        ready_ = true;
        return;
      }
    }
  }
  ~JsNetwork() {
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    // The guard matters: kill with a pid of -1 would signal every process this one may signal.
    // waitpid then reaps the child.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  [[nodiscard]] bool ok() const { return ready_; }
  std::optional<std::string> ask(const std::string& command) {
    std::string line = command + "\n";
    if (write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return std::nullopt;
    return read_line();
  }

 private:
  std::optional<std::string> read_line() {
    // Serves a buffered line first and reads only when there is none. Bytes after the newline stay
    // in buffer_ for the next call.
    for (;;) {
      auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        auto line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      char chunk[4096];
      auto n = read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool ready_ = false;
  std::string buffer_;
};

// Each iteration is one lookup timed by the js process itself (manual time).
void BM_JsClosestPeers(benchmark::State& state) {
  static JsNetwork js;
  if (!js.ok()) {
    state.SkipWithError("js-libp2p network unavailable (run scripts/setup)");
    return;
  }
  for (auto _ : state) {
    auto answer = js.ask("lookups 1");
    std::istringstream words(answer.value_or(""));
    std::string tag;
    double requests = 0, micros = 0;
    int failed = 0;
    // An answer of "lookups 12 3500 0" is read as 12 requests, 3500 microseconds (0.0035 s) and no
    // failures.
    words >> tag >> requests >> micros >> failed;
    if (tag != "lookups") {
      state.SkipWithError(answer ? answer->c_str() : "no answer");
      return;
    }
    // Such a lookup counts in the library's reported time but is not added to js_figure, so the
    // printed means cover finished lookups only.
    if (failed > 0) {
      // A lookup js could not finish in 20 s counts at that bound.
      state.SetIterationTime(20.0);
      continue;
    }
    state.SetIterationTime(micros * 1e-6);
    js_figure.add(requests, micros * 1e-6);
  }
  state.counters["requests"] = js_figure.mean_requests();
}

}  // namespace

// The lookup runs on the pool's threads while the benchmark thread mostly sleeps, so wall time is
// measured instead of its CPU time.
BENCHMARK(BM_OursClosestPeers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);
BENCHMARK(BM_JsClosestPeers)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (ours_figure.lookups && js_figure.lookups) {
    fmt::print("closest peers on {} nodes: requests per lookup ours {:.1f}, js-libp2p {:.1f} (goal: ours <= js)\n", kNodes,
               ours_figure.mean_requests(), js_figure.mean_requests());
    fmt::print("closest peers on {} nodes: time per lookup ours {:.2f} ms, js-libp2p {:.2f} ms, ratio {:.3f} (goal: <= 0.333)\n",
               kNodes, ours_figure.mean_seconds() * 1e3, js_figure.mean_seconds() * 1e3,
               ours_figure.mean_seconds() / js_figure.mean_seconds());
  }
  return 0;
}
