// Loopback throughput and round-trip latency of our libp2p stack (TCP, Noise, Yamux) beside the
// same exchanges between two js-libp2p peers, measured in the same run; and the throughput of the
// same stack over WebSocket (/ws) beside two js-libp2p peers over /ws and our plain-TCP figure.
//
// Throughput: 16 MiB sent on one stream and echoed back (so it crosses the connection twice).
// Round trip: 64 bytes written and echoed back on one open stream.
// The js-libp2p figures need testing/interop installed (scripts/setup); they are skipped otherwise.
//
// The limits beside them, in the same program: the same echo over plain TCP sockets with no
// security or multiplexing, libsodium's ChaCha20-Poly1305 sealing and opening the 16 MiB in
// Noise-sized messages on one core (every byte is sealed and opened once per side), and the
// 64-byte round trip over a plain Asio TCP connection. Beside them, for reference only, the same
// seal+open with OpenSSL's EVP cipher, which our Noise uses (the limit stays libsodium's).
//
// On a machine busy with other work the scheduler tends to put the echo's two threads on one core
// (each wakes the other), so its wall time becomes the sum of both sides' work. The CPU time of
// each side is printed as well: one core's seal+open against the busier side bounds what the
// echo can reach once the two sides run side by side.

#include <arpa/inet.h>
#include <pthread.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include "libp2p/multistream.h"
#include "libp2p/upgrader.h"
#include "libp2p/websocket.h"

namespace {

namespace asio = boost::asio;
using asio::awaitable;
using namespace libp2p;

// Measures echo throughput and round-trip time for our stack, for js-libp2p and for simpler
// baselines, and prints the ratios. On our side an echo server runs on its own thread while the
// benchmark thread drives the client's io_context through block_on; each connected pair is built
// on first use and then kept. The js peers are child processes that take line commands and time
// themselves. The baselines use plain sockets, libsodium, OpenSSL or Asio directly. Each benchmark
// adds its seconds to a file-level Figure, and main prints a comparison only when the figures it
// tests for have iterations.
const std::vector<std::string> kEcho{"/tavrix/echo/1.0.0"};
constexpr std::size_t kBulk = 16 * 1024 * 1024;
constexpr std::size_t kSmall = 64;

// Seconds per iteration of each benchmark, for the summary printed after the run.
struct Figure {
  // The mean is 0 while nothing has been added, so a benchmark that did not run never causes a
  // division by zero here. Adding 0.1 and 0.3 gives 0.2.
  double seconds = 0;
  std::int64_t iterations = 0;
  void add(double s) {
    seconds += s;
    ++iterations;
  }
  double mean() const { return iterations ? seconds / static_cast<double>(iterations) : 0; }
};
// These live outside the benchmark functions because main reads them at the end. The library may
// call a function several times while it looks for an iteration count that fills MinTime, and the
// samples of all those calls add up here.
Figure ours_bulk, js_bulk, ours_rtt, js_rtt, tcp_bulk, crypto_bulk, asio_rtt, ours_ws_bulk, js_ws_bulk, openssl_bulk;
// CPU seconds per iteration: the echo's client (the benchmark thread) and server sides, and the
// seal+open limit.
Figure ours_bulk_client_cpu, ours_bulk_server_cpu, crypto_bulk_cpu;

// The steady clock never goes backwards, so the difference of two readings cannot be negative.
double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Takes the clock as a parameter so that the benchmark thread can also read the CPU time of
// another thread, as it does with the server's.
double cpu_seconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double thread_cpu_seconds() { return cpu_seconds(CLOCK_THREAD_CPUTIME_ID); }

// Runs the context on the calling thread, one handler at a time, until the task has delivered its
// result. An exception from the task is rethrown in the completion handler and so leaves through
// run_one to the caller. Other handlers still queued on the context stay there until it is run
// again, so client-side background work advances only during such calls.
template <class T>
T block_on(asio::io_context& io, awaitable<T> task) {
  std::optional<T> out;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T v) {
    if (e) std::rethrow_exception(e);
    out.emplace(std::move(v));
  });
  // A context that ran out of work stays stopped. Without restart, run_one would return at once
  // without running anything and the loop below would spin forever.
  io.restart();
  while (!out) io.run_one();
  return std::move(*out);
}

// ---- our side: an echo server on its own thread, a client driven by the benchmark thread ----

awaitable<void> echo(StreamPtr s) {
  std::vector<std::uint8_t> buf(64 * 1024);
  for (;;) {
    auto n = co_await s->read_some(buf);
    if (!n || *n == 0) break;
    if (!co_await s->write(std::span(buf).first(*n))) co_return;
  }
  // Reached at end of input or on a read error. Closing the write side tells the client that the
  // echo is complete, which is what lets its read to the end finish.
  co_await s->close_write();
}

awaitable<void> serve(std::shared_ptr<Connection> c) {
  for (;;) {
    auto s = co_await c->accept_protocol_stream(kEcho);
    if (!s) {
      // A failed accept ends the loop only when the connection itself is closed; otherwise one bad
      // stream would stop service for the others.
      if (c->is_closed()) co_return;
      continue;
    }
    // Each stream gets its own coroutine, which owns the stream, so the next accept starts without
    // waiting for this echo to end.
    asio::co_spawn(co_await asio::this_coro::executor, echo(std::move(s->stream)), asio::detached);
  }
}

awaitable<void> upgrade_and_serve(std::unique_ptr<TcpStream> raw, Keypair identity) {
  auto c = co_await upgrade_inbound(std::move(raw), std::move(identity));
  if (c) co_await serve(*c);
}

// The listener is borrowed through a plain pointer and must outlive this coroutine. The identity
// is copied for each connection because the loop needs it again; the loop ends at the first failed
// accept.
awaitable<void> accept_loop(TcpListener* listener, Keypair identity) {
  for (;;) {
    auto raw = co_await listener->accept();
    if (!raw) co_return;
    asio::co_spawn(co_await asio::this_coro::executor, upgrade_and_serve(std::move(*raw), identity), asio::detached);
  }
}

// Member order matters: each io_context is declared before the listener or connection that uses
// it, and is therefore destroyed after it. The server thread's lambda holds this, so the object
// must stay where it was built.
struct OurPair {
  asio::io_context server_io;
  // Keeps run from returning while the server has no pending work.
  asio::executor_work_guard<asio::io_context::executor_type> guard{server_io.get_executor()};
  std::thread server_thread;
  std::unique_ptr<TcpListener> listener;
  Keypair server_key = Keypair::generate();
  asio::io_context client_io;
  std::shared_ptr<Connection> connection;
  clockid_t server_clock{};

  OurPair() {
    listener = TcpListener::listen(server_io.get_executor(), *Multiaddr::from_string("/ip4/127.0.0.1/tcp/0")).value();
    // The accept loop is queued before the thread starts, so it first runs on the server thread
    // and run finds work at once.
    asio::co_spawn(server_io, accept_loop(listener.get(), server_key), asio::detached);
    server_thread = std::thread([this] { server_io.run(); });
    // Fetches the id of the server thread's CPU clock, which lets the benchmark thread read the
    // server's CPU time from outside.
    if (pthread_getcpuclockid(server_thread.native_handle(), &server_clock) != 0) server_clock = CLOCK_THREAD_CPUTIME_ID;
    // The listener was given port 0, so the port to dial is known only from its local address. The
    // p2p part added next names the peer expected there, by the server's public key.
    auto addr = listener->local_address();
    addr.push(Protocol::p2p(PeerId::from_public_key(server_key.public_key())));
    auto c = block_on(client_io, dial(client_io.get_executor(), addr, Keypair::generate()));
    if (!c) throw std::runtime_error(c.error().to_string());
    connection = *c;
  }
  ~OurPair() {
    connection->close();
    // Runs the handlers that are ready after close, without blocking for more.
    client_io.poll();
    asio::post(server_io, [this] { listener->close(); });
    guard.reset();
    // Makes run return even if coroutines are still suspended on the server, so the join below
    // does not depend on them finishing.
    server_io.stop();
    server_thread.join();
  }
};

// The throughput and round-trip benchmarks share this one connection. It is built on the first
// call, which both make before their timed loops, and not at all when neither is selected.
OurPair& ours() {
  static OurPair pair;
  return pair;
}

awaitable<void> serve_pending(PendingConnection pending, Keypair identity) {
  auto c = co_await upgrade_inbound(std::move(pending), std::move(identity));
  if (c) co_await serve(*c);
}

// The overload for the general Listener: it hands over a pending connection, which serve_pending
// upgrades, where the TCP one hands over a raw stream.
awaitable<void> accept_loop(Listener* listener, Keypair identity) {
  for (;;) {
    auto pending = co_await listener->accept();
    if (!pending) co_return;
    asio::co_spawn(co_await asio::this_coro::executor, serve_pending(std::move(*pending), identity), asio::detached);
  }
}

// The same pair over /ws.
struct OurWsPair {
  asio::io_context server_io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{server_io.get_executor()};
  std::thread server_thread;
  std::shared_ptr<Transport> transport = websocket::make_transport({}).value();
  std::unique_ptr<Listener> listener;
  Keypair server_key = Keypair::generate();
  asio::io_context client_io;
  std::shared_ptr<Connection> connection;

  OurWsPair() {
    listener = transport->listen(server_io.get_executor(), *Multiaddr::from_string("/ip4/127.0.0.1/tcp/0/ws")).value();
    asio::co_spawn(server_io, accept_loop(listener.get(), server_key), asio::detached);
    server_thread = std::thread([this] { server_io.run(); });
    auto addr = listener->local_address();
    addr.push(Protocol::p2p(PeerId::from_public_key(server_key.public_key())));
    auto c = block_on(client_io, dial(transport, client_io.get_executor(), addr, Keypair::generate()));
    if (!c) throw std::runtime_error(c.error().to_string());
    connection = *c;
  }
  ~OurWsPair() {
    connection->close();
    client_io.poll();
    asio::post(server_io, [this] { listener->close(); });
    guard.reset();
    server_io.stop();
    server_thread.join();
  }
};

OurWsPair& ours_ws() {
  static OurWsPair pair;
  return pair;
}

// Built once: each run of a benchmark would otherwise fill 16 MiB of fresh memory before timing.
const std::vector<std::uint8_t>& bulk_input() {
  static const std::vector<std::uint8_t> data(kBulk, 0x5a);
  return data;
}

// Writes and reads at the same time. If the client wrote all 16 MiB before reading, the echoed
// bytes would fill the flow-control window, the server would stop reading, and both sides would
// wait for each other.
awaitable<bool> bulk_echo(Connection& c, const std::vector<std::uint8_t>& data) {
  auto s = co_await c.open_protocol_stream(kEcho);
  if (!s) co_return false;
  Stream& stream = *s->stream;
  // The pointers are parameters because those are copied into the coroutine frame. Captures would
  // live in the lambda object, which a detached coroutine can outlive.
  auto writer = [](Stream* st, const std::vector<std::uint8_t>* d) -> awaitable<void> {
    co_await st->write(*d);
    // Ends the server's read loop, which then closes its own side and so ends the read below.
    co_await st->close_write();
  };
  asio::co_spawn(co_await asio::this_coro::executor, writer(&stream, &data), asio::detached);
  auto back = co_await read_to_end(stream, data.size());
  co_return back && back->size() == data.size();
}

void BM_OursThroughput(benchmark::State& state) {
  auto& p = ours();
  const auto& data = bulk_input();
  for (auto _ : state) {
    // The timed part includes opening a new stream and agreeing on its protocol, since bulk_echo
    // does both on every call.
    const auto start = now_seconds();
    const auto client_start = thread_cpu_seconds();
    const auto server_start = cpu_seconds(p.server_clock);
    if (!block_on(p.client_io, bulk_echo(*p.connection, data))) state.SkipWithError("echo failed");
    ours_bulk.add(now_seconds() - start);
    ours_bulk_client_cpu.add(thread_cpu_seconds() - client_start);
    ours_bulk_server_cpu.add(cpu_seconds(p.server_clock) - server_start);
  }
  // Counts the 16 MiB once although they cross the connection twice. The other throughput
  // benchmarks count the same way, so the rates can be compared.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBulk));
}

void BM_OursWsThroughput(benchmark::State& state) {
  auto& p = ours_ws();
  const auto& data = bulk_input();
  for (auto _ : state) {
    auto start = now_seconds();
    if (!block_on(p.client_io, bulk_echo(*p.connection, data))) state.SkipWithError("echo failed");
    ours_ws_bulk.add(now_seconds() - start);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBulk));
}

void BM_OursRoundTrip(benchmark::State& state) {
  auto& p = ours();
  // Opened once, before timing, so the loop measures only messages on a stream that is already
  // agreed.
  auto s = block_on(p.client_io, p.connection->open_protocol_stream(kEcho));
  if (!s) {
    state.SkipWithError("cannot open a stream");
    return;
  }
  std::vector<std::uint8_t> msg(kSmall, 0x33), back(kSmall);
  auto round_trip = [](Stream* st, std::vector<std::uint8_t>* m, std::vector<std::uint8_t>* b) -> awaitable<bool> {
    if (!co_await st->write(*m)) co_return false;
    // read_exact waits for all 64 bytes, since an echo may arrive in pieces.
    co_return (co_await read_exact(*st, *b)).has_value();
  };
  for (auto _ : state) {
    auto start = now_seconds();
    if (!block_on(p.client_io, round_trip(s->stream.get(), &msg, &back))) state.SkipWithError("round trip failed");
    ours_rtt.add(now_seconds() - start);
  }
  // Lets the server's echo coroutine for this stream see the end of input and finish; the
  // connection stays open for later use.
  block_on(p.client_io, s->stream->close_write());
}

// ---- js-libp2p reference: peer A measures against peer B ----

std::filesystem::path interop_dir() {
  // The environment variable wins, then the working directory. Otherwise the path is taken from
  // the program's own location: a program in /src/build/bench gives
  // /src/build/bench/../../testing/interop, which is /src/testing/interop.
  if (const char* env = std::getenv("TAVRIX_INTEROP_DIR")) return env;
  if (std::filesystem::exists("testing/interop/echo_peer.mjs")) return std::filesystem::absolute("testing/interop");
  auto exe = std::filesystem::read_symlink("/proc/self/exe");
  return exe.parent_path() / "../../testing/interop";
}

class JsPeer {
 public:
  explicit JsPeer(bool websocket = false) {
    int to_child[2], from_child[2];
    // With O_CLOEXEC the original pipe ends vanish at exec, while the copies made by dup2 stay
    // open. Otherwise the child would hold the write end of its own stdin and never see it close.
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) return;
    auto dir = interop_dir();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], STDIN_FILENO);
      dup2(from_child[1], STDOUT_FILENO);
      if (chdir(dir.c_str()) != 0) _exit(127);
      if (websocket) {
        execlp("node", "node", "--experimental-websocket", "echo_peer.mjs", "ws", static_cast<char*>(nullptr));
      } else {
        execlp("node", "node", "echo_peer.mjs", static_cast<char*>(nullptr));
      }
      // Reached only when exec fails. _exit skips the exit handlers and buffered output inherited
      // from the parent, which then sees the pipe close.
      _exit(127);
    }
    // Without closing these copies, the parent would keep its own reading pipe open and never see
    // end of file if the child died.
    close(to_child[0]);
    close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
    for (;;) {
      auto line = read_line();
      if (!line) return;
      // "listen " is seven characters, so "listen X" stores X. Lines other than this and "ready"
      // are ignored.
      if (line->rfind("listen ", 0) == 0) address_ = line->substr(7);
      if (*line == "ready") break;
    }
  }
  ~JsPeer() {
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    // A pid of -1 must not reach kill, which would signal every process this one may signal.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return !address_.empty(); }
  const std::string& address() const { return address_; }
  // Commands and answers go strictly one for one: the next line read is taken as the answer to the
  // command just sent.
  std::optional<std::string> ask(const std::string& command) {
    std::string line = command + "\n";
    if (write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return std::nullopt;
    return read_line();
  }

 private:
  std::optional<std::string> read_line() {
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
  // Bytes read but not yet handed out; one read may bring several lines or part of one.
  std::string buffer_;
  std::string address_;
};

// Both processes run the same script. Commands go to a, and b's address is passed along as the
// target.
struct JsPair {
  JsPeer a, b;
};

JsPair& js() {
  static JsPair pair;
  return pair;
}

JsPair& js_ws() {
  // The two temporaries initialise the members directly, with no copy. A copied JsPeer would close
  // the same descriptors and kill the same child a second time.
  static JsPair pair{JsPeer(true), JsPeer(true)};
  return pair;
}

// Each iteration is timed by the js peer itself (manual time), so process start-up is excluded.
void js_throughput(benchmark::State& state, JsPair& p, Figure& figure) {
  if (!p.a.ok() || !p.b.ok()) {
    state.SkipWithError("js-libp2p peers unavailable (run scripts/setup)");
    return;
  }
  for (auto _ : state) {
    auto answer = p.a.ask(fmt::format("throughput {} {}", p.b.address(), kBulk));
    if (!answer || answer->rfind("throughput ", 0) != 0) {
      state.SkipWithError(answer ? answer->c_str() : "no answer");
      return;
    }
    // The peer answers with a rate in bytes per second, which is turned back into the time for 16
    // MiB: "throughput 33554432" gives 16777216 / 33554432 = 0.5 s.
    double seconds = static_cast<double>(kBulk) / std::stod(answer->substr(11));
    state.SetIterationTime(seconds);
    figure.add(seconds);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBulk));
}

void BM_JsThroughput(benchmark::State& state) { js_throughput(state, js(), js_bulk); }
void BM_JsWsThroughput(benchmark::State& state) { js_throughput(state, js_ws(), js_ws_bulk); }

void BM_JsRoundTrip(benchmark::State& state) {
  auto& p = js();
  if (!p.a.ok() || !p.b.ok()) {
    state.SkipWithError("js-libp2p peers unavailable (run scripts/setup)");
    return;
  }
  constexpr int kBatch = 200;
  for (auto _ : state) {
    auto answer = p.a.ask(fmt::format("rtt {} {} {}", p.b.address(), kBatch, kSmall));
    if (!answer || answer->rfind("rtt ", 0) != 0) {
      state.SkipWithError(answer ? answer->c_str() : "no answer");
      return;
    }
    // The peer answers in microseconds, and the value is used as the time of one round trip,
    // without dividing by kBatch: "rtt 250" gives 0.00025 s.
    double seconds = std::stod(answer->substr(4)) * 1e-6;
    state.SetIterationTime(seconds);
    js_rtt.add(seconds);
  }
}

// ---- limits: plain TCP echo, the AEAD on one core, plain Asio ping-pong ----

// A listening loopback socket; returns its fd and port.
std::pair<int, std::uint16_t> listen_loopback() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) return {-1, 0};
  // The socket was bound to port 0, so the port chosen by the system has to be read back.
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return {fd, ntohs(addr.sin_port)};
}

// A single write may take only part of the data, so this repeats until all of it is written. It
// returns false on the first call that makes no progress.
bool write_all(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const auto k = ::write(fd, p, n);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// 16 MiB written by one thread and read back by another, echoed by a server thread; blocking
// sockets with 64 KiB reads, as a plain program would do it.
void BM_TcpEchoThroughput_Limit(benchmark::State& state) {
  auto [lfd, port] = listen_loopback();
  if (lfd < 0) {
    state.SkipWithError("cannot listen");
    return;
  }
  std::thread server([lfd = lfd] {
    for (;;) {
      // Connections are served one after another. The thread ends when accept fails, which the
      // shutdown of the listening socket after the timed loop brings about.
      const int c = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::vector<std::uint8_t> buf(64 * 1024);
      for (;;) {
        const auto n = ::read(c, buf.data(), buf.size());
        // A read of 0 means the client has shut down its writing side; closing the connection then
        // ends the client's read loop.
        if (n <= 0 || !write_all(c, buf.data(), static_cast<std::size_t>(n))) break;
      }
      ::close(c);
    }
  });
  const std::vector<std::uint8_t> data(kBulk, 0x5a);
  std::vector<std::uint8_t> back(64 * 1024);
  for (auto _ : state) {
    // Each iteration also pays for a new connection and a new writer thread, since both are made
    // inside the timed part.
    const auto start = now_seconds();
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      state.SkipWithError("cannot connect");
      ::close(fd);
      break;
    }
    // With blocking sockets, one thread that wrote everything before reading would stall once the
    // buffers in both directions were full.
    std::thread writer([&] {
      write_all(fd, data.data(), data.size());
      shutdown(fd, SHUT_WR);
    });
    std::size_t got = 0;
    for (;;) {
      const auto n = ::read(fd, back.data(), back.size());
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    // The writer must be finished with the descriptor before it is closed.
    writer.join();
    ::close(fd);
    if (got != kBulk) state.SkipWithError("short echo");
    tcp_bulk.add(now_seconds() - start);
  }
  // On Linux, shutting down a listening socket wakes a thread blocked in accept, which close alone
  // does not do; without it the join could wait forever.
  shutdown(lfd, SHUT_RDWR);
  ::close(lfd);
  server.join();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBulk));
}

// Sealing then opening 16 MiB in the largest Noise transport messages, nonce counting as Noise does.
void BM_AeadSealOpen_Limit(benchmark::State& state) {
  if (sodium_init() < 0) {
    state.SkipWithError("libsodium unavailable");
    return;
  }
  // The authentication tag takes 16 of the 65535 bytes, leaving 65519 for plain text. 16 MiB then
  // needs 257 messages: 256 full ones and a last one of 4352 bytes.
  constexpr std::size_t kPlain = 65535 - crypto_aead_chacha20poly1305_ietf_ABYTES;
  std::uint8_t key[crypto_aead_chacha20poly1305_ietf_KEYBYTES];
  randombytes_buf(key, sizeof key);
  std::vector<std::uint8_t> plain(kPlain, 0x5a), sealed(65535), opened(kPlain);
  std::uint64_t counter = 0;
  for (auto _ : state) {
    const auto start = now_seconds();
    const auto cpu_start = thread_cpu_seconds();
    for (std::size_t done = 0; done < kBulk; done += kPlain) {
      const std::size_t n = std::min(kPlain, kBulk - done);
      std::uint8_t nonce[crypto_aead_chacha20poly1305_ietf_NPUBBYTES] = {};
      // The 12-byte nonce is four zero bytes followed by the 8-byte counter in the machine's byte
      // order. The counter carries on across iterations, so no nonce repeats under this key.
      std::memcpy(nonce + 4, &counter, sizeof counter);
      ++counter;
      unsigned long long sealed_len = 0, opened_len = 0;
      crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data(), &sealed_len, plain.data(), n, nullptr, 0, nullptr,
                                                nonce, key);
      if (crypto_aead_chacha20poly1305_ietf_decrypt(opened.data(), &opened_len, nullptr, sealed.data(), sealed_len,
                                                    nullptr, 0, nonce, key) != 0) {
        state.SkipWithError("open failed");
        return;
      }
      // Keeps the compiler from treating the opened bytes as unused and dropping work.
      benchmark::DoNotOptimize(opened.data());
    }
    crypto_bulk.add(now_seconds() - start);
    crypto_bulk_cpu.add(thread_cpu_seconds() - cpu_start);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBulk));
}

// The same seal+open through OpenSSL's EVP ChaCha20-Poly1305, one kept context per direction and
// only the nonce set for each message, as our Noise cipher state does.
void BM_OpenSslAeadSealOpen(benchmark::State& state) {
  constexpr std::size_t kPlain = 65535 - 16;
  // Fetched once, so the lookup of the algorithm stays out of the timed loop.
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  EVP_CIPHER_CTX* seal = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* open = EVP_CIPHER_CTX_new();
  std::uint8_t key[32];
  randombytes_buf(key, sizeof key);
  // The key is set only here. The calls in the loop pass null for cipher and key, which keeps both
  // and changes just the nonce.
  if (cipher == nullptr || seal == nullptr || open == nullptr ||
      EVP_CipherInit_ex2(seal, cipher, key, nullptr, 1, nullptr) != 1 ||
      EVP_CipherInit_ex2(open, cipher, key, nullptr, 0, nullptr) != 1) {
    // No return is needed: after a skip the timed loop does not run its body, and the free calls
    // below accept null.
    state.SkipWithError("OpenSSL's ChaCha20-Poly1305 unavailable");
  }
  std::vector<std::uint8_t> plain(kPlain, 0x5a), sealed(65535), opened(kPlain);
  std::uint64_t counter = 0;
  for (auto _ : state) {
    const auto start = now_seconds();
    for (std::size_t done = 0; done < kBulk; done += kPlain) {
      const int n = static_cast<int>(std::min(kPlain, kBulk - done));
      std::uint8_t nonce[12] = {};
      std::memcpy(nonce + 4, &counter, sizeof counter);
      ++counter;
      int len = 0;
      // The tag goes straight after the encrypted bytes. For a full message that is 65519 + 16 =
      // 65535, exactly the size of sealed.
      std::uint8_t* tag = sealed.data() + n;
      OSSL_PARAM get[] = {OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, tag, 16), OSSL_PARAM_construct_end()};
      // The order is fixed: the tag can be fetched only after the final call has completed the
      // encryption.
      bool ok = EVP_CipherInit_ex2(seal, nullptr, nullptr, nonce, 1, nullptr) == 1 &&
                EVP_CipherUpdate(seal, sealed.data(), &len, plain.data(), n) == 1 &&
                EVP_CipherFinal_ex(seal, tag, &len) == 1 && EVP_CIPHER_CTX_get_params(seal, get) == 1;
      std::uint8_t expected[16];
      std::memcpy(expected, tag, sizeof expected);
      OSSL_PARAM set[] = {OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, expected, 16),
                          OSSL_PARAM_construct_end()};
      // The expected tag has to be set before the final call, because that call compares it and
      // fails on a mismatch. Once ok is false, the remaining steps are skipped.
      ok = ok && EVP_CipherInit_ex2(open, nullptr, nullptr, nonce, 0, nullptr) == 1 &&
           EVP_CIPHER_CTX_set_params(open, set) == 1 &&
           EVP_CipherUpdate(open, opened.data(), &len, sealed.data(), n) == 1 &&
           EVP_CipherFinal_ex(open, opened.data() + n, &len) == 1;
      if (!ok) {
        state.SkipWithError("open failed");
        break;
      }
      benchmark::DoNotOptimize(opened.data());
    }
    openssl_bulk.add(now_seconds() - start);
  }
  EVP_CIPHER_CTX_free(seal);
  EVP_CIPHER_CTX_free(open);
  EVP_CIPHER_free(cipher);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBulk));
}

// 64 bytes out and back over a plain Asio TCP connection, the echo side on its own thread as ours.
void BM_AsioRoundTrip_Limit(benchmark::State& state) {
  using asio::ip::tcp;
  asio::io_context server_io;
  tcp::acceptor acceptor(server_io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  // The lambda is passed without being called, so co_spawn keeps it, and the reference it
  // captures, alive while the coroutine runs.
  asio::co_spawn(server_io, [&acceptor]() -> awaitable<void> {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    // Turns off Nagle's algorithm, which could hold back a small message to join it with later
    // data. The client sets the same option.
    socket.set_option(tcp::no_delay(true));
    std::uint8_t buf[kSmall];
    for (;;) {
      auto [e1, n] = co_await asio::async_read(socket, asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
      if (e1) co_return;
      auto [e2, m] = co_await asio::async_write(socket, asio::buffer(buf, n), asio::as_tuple(asio::use_awaitable));
      if (e2) co_return;
    }
  }, asio::detached);
  std::thread server_thread([&] { server_io.run(); });
  asio::io_context client_io;
  tcp::socket socket(client_io);
  // A blocking connect; the listening socket already exists, so the system can complete it before
  // the server coroutine has accepted.
  socket.connect(acceptor.local_endpoint());
  socket.set_option(tcp::no_delay(true));
  std::vector<std::uint8_t> msg(kSmall, 0x33), back(kSmall);
  auto round_trip = [](tcp::socket* s, std::vector<std::uint8_t>* m, std::vector<std::uint8_t>* b) -> awaitable<bool> {
    auto [e1, n1] = co_await asio::async_write(*s, asio::buffer(*m), asio::as_tuple(asio::use_awaitable));
    if (e1) co_return false;
    auto [e2, n2] = co_await asio::async_read(*s, asio::buffer(*b), asio::as_tuple(asio::use_awaitable));
    co_return !e2;
  };
  for (auto _ : state) {
    const auto start = now_seconds();
    if (!block_on(client_io, round_trip(&socket, &msg, &back))) state.SkipWithError("round trip failed");
    asio_rtt.add(now_seconds() - start);
  }
  // Closing the client makes the server's read fail, which ends its coroutine. The server context
  // then has no work left and run returns, so this must come before the join.
  socket.close();
  server_thread.join();
}

// The echo side runs on its own thread, so wall time is the measure.
BENCHMARK(BM_OursThroughput)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
// The peers report their own times, so the library uses those, with a fixed number of iterations.
BENCHMARK(BM_JsThroughput)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_OursWsThroughput)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_JsWsThroughput)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_OursRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
// Each iteration asks for 200 round trips, so 20 iterations ask for 4000.
BENCHMARK(BM_JsRoundTrip)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_TcpEchoThroughput_Limit)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_AeadSealOpen_Limit)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_AsioRoundTrip_Limit)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_OpenSslAeadSealOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  constexpr double kMiB = 1024.0 * 1024.0;
  // Converts a mean time into MiB per second: 0.1 s for 16 MiB gives 160. It returns 0 when there
  // is no time to divide by.
  auto rate = [](const Figure& f) { return f.mean() > 0 ? kBulk / f.mean() / kMiB : 0.0; };
  if (ours_bulk.iterations && js_bulk.iterations) {
    fmt::print("throughput (16 MiB echoed, one stream): ours {:.1f} MiB/s, js-libp2p {:.1f} MiB/s, ratio {:.2f}\n",
               rate(ours_bulk), rate(js_bulk), rate(ours_bulk) / rate(js_bulk));
  }
  // Needs three figures, because /ws is compared both with js over /ws and with our own plain TCP.
  if (ours_ws_bulk.iterations && js_ws_bulk.iterations && ours_bulk.iterations) {
    fmt::print(
        "throughput over /ws (16 MiB echoed, one stream): ours {:.1f} MiB/s, js-libp2p {:.1f} MiB/s, ratio {:.2f} "
        "(goal: >= 3); ours over TCP {:.1f} MiB/s, /ws to TCP {:.2f} (goal: >= 0.8)\n",
        rate(ours_ws_bulk), rate(js_ws_bulk), rate(ours_ws_bulk) / rate(js_ws_bulk), rate(ours_bulk),
        rate(ours_ws_bulk) / rate(ours_bulk));
  }
  if (ours_rtt.iterations && js_rtt.iterations) {
    fmt::print("round trip ({} bytes): ours {:.1f} us, js-libp2p {:.1f} us, ratio {:.3f}\n", kSmall,
               ours_rtt.mean() * 1e6, js_rtt.mean() * 1e6, ours_rtt.mean() / js_rtt.mean());
  }
  if (ours_bulk.iterations && tcp_bulk.iterations && crypto_bulk.iterations) {
    // The slower of the two bounds the echo. With 2000 MiB/s for TCP and 1000 for the cipher the
    // limit is 1000, and 700 for ours prints as 0.70.
    const double limit = std::min(rate(tcp_bulk), rate(crypto_bulk));
    fmt::print(
        "throughput limit: plain TCP echo {:.1f} MiB/s, ChaCha20-Poly1305 seal+open {:.1f} MiB/s; ours {:.1f} MiB/s "
        "= {:.2f} of the limit (goal: >= 0.7)\n",
        rate(tcp_bulk), rate(crypto_bulk), rate(ours_bulk), rate(ours_bulk) / limit);
  }
  if (ours_bulk.iterations && openssl_bulk.iterations) {
    fmt::print("for reference: OpenSSL's ChaCha20-Poly1305 seal+open (our Noise cipher) {:.1f} MiB/s; ours = {:.2f} of it\n",
               rate(openssl_bulk), rate(ours_bulk) / rate(openssl_bulk));
  }
  if (ours_bulk_client_cpu.iterations && crypto_bulk_cpu.iterations) {
    // The two sides can run in parallel, so the one with more CPU time sets the pace. With 40 ms
    // for the client, 50 ms for the server and 30 ms for seal+open, the printed share is 30 / 50 =
    // 0.60.
    const double busier = std::max(ours_bulk_client_cpu.mean(), ours_bulk_server_cpu.mean());
    fmt::print(
        "CPU per 16 MiB echo: client {:.1f} ms, echo server {:.1f} ms, wall {:.1f} ms; seal+open on one core {:.1f} ms "
        "= {:.2f} of the busier side\n",
        ours_bulk_client_cpu.mean() * 1e3, ours_bulk_server_cpu.mean() * 1e3, ours_bulk.mean() * 1e3,
        crypto_bulk_cpu.mean() * 1e3, crypto_bulk_cpu.mean() / busier);
  }
  // These are times and not rates, so here a smaller ratio is better.
  if (ours_rtt.iterations && asio_rtt.iterations) {
    fmt::print("round trip ({} bytes): ours {:.1f} us, plain Asio TCP {:.1f} us, ratio {:.2f} (goal: <= 1.5)\n", kSmall,
               ours_rtt.mean() * 1e6, asio_rtt.mean() * 1e6, ours_rtt.mean() / asio_rtt.mean());
  }
  return 0;
}
