// The whole path of an operation: a client over our own transport against simulated nodes, each in
// a process of its own on loopback (U256SafePrime, degree 1), beside the operation's floor measured
// in the same run. Three operations, over 1, 100, 1,000, 10,000 and 100,000 values and 3, 5 and 10
// nodes:
//   store    `store_values` of that many named SecretIntegers;
//   retrieve `retrieve_value` of one stored array of that many SecretIntegers;
//   compute  `compute` of a program that sums that many SecretInteger inputs, all supplied (up to
//            10,000 inputs).
//
// The floor is what the client cannot avoid by its protocol, each part measured alone:
//   - the conversion as the operation makes it: for a store or a compute, the clear values to
//     every party's form, fed what the nodes send before it (an empty blinding-factor list under
//     every name from every node, since plain secret integers take none); for a retrieve, the
//     nodes' forms of the array back to the clear value, with the check that the shares lie on the
//     dealt polynomial;
//   - one SHA-512 pass over each message the client sends (each is signed: its signature hashes
//     it once);
//   - the bytes the client sends, written on one loopback Noise+Yamux stream between two of our
//     peers and read on the far side, then the bytes of the nodes' replies the client reads,
//     written back on the same stream and read to its end.
// The byte counts (the encoded messages handed to the transport and those it hands back) are taken
// once per cluster size and value count, before that row's figures, from an operation whose result
// is checked.
//
// An operation's figure is the client's call alone; the quote it pays with and fresh values are
// made before the clock starts. The summary prints each figure beside its floor, the fixed latency
// of an operation of one value, and the cost per value above it.
//
// With TAVRIX_BENCH_TRACE set, each timed operation also prints its rounds as the client's
// transport sees them: every message handed to it (with the time its send took, which for a
// request is until the node's acknowledgement) and every message it hands back, in milliseconds
// from the call's start; each timeline is headed by that start on the monotonic clock, against
// which marks taken in other processes can be lined up.
//
// The node program's path comes from the build (TAVRIX_NODE_SIM_EXE) or from the environment
// variable of the same name. `--benchmark_filter` picks rows, for example `nodes:5/values:10000/`.

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/uuid/string_generator.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "actask/spawn.h"
#include "actask/task_end.h"
#include "client/actor_ends.h"
#include "client/client.h"
#include "client/payment.h"
#include "client/time_scale.h"
#include "compiler_backend/program_mir.h"
#include "encoding/codec.h"
#include "libp2p/multistream.h"
#include "libp2p/upgrader.h"
#include "ludra_value/clear.h"
#include "ludra_value/clear_to_encrypted.h"
#include "ludra_value/encodable_with_p.h"
#include "ludra_value/encrypted_to_clear.h"
#include "node_processes.h"
#include "p2p_transport/from_peer_id.h"
#include "p2p_transport/keypair_utils.h"
#include "p2p_transport/p2p_transport.h"
#include "platform/runtime.h"
#include "platform/task.h"
#include "ratios.h"
#include "support/cluster.h"
#include "testing/conversion_fixture.h"
#include "testing/deterministic_rng.h"
#include "user_keypair/public_private_key.h"
#include "vzk_runtime/messages.h"
#include "vzk_runtime/router/router.h"
#include "vzk_runtime/services/cluster_discovery.h"
#include "vzk_runtime/services/transport.h"

namespace {

using namespace std::chrono_literals;
using bench::support::ClientSide;
using bench::support::Cluster;
using bench::support::kDegree;
using bench::support::run_within;
using bench::support::Traffic;
using bench::support::Trace;
using bench::support::Uuid;
using P = math::U256SafePrime;
using Clock = std::chrono::steady_clock;

const std::vector<std::size_t> kValueCounts{1, 100, 1'000, 10'000, 100'000};
const std::vector<std::size_t> kNodeCounts{3, 5, 10};
const char* const kArrayName = "array";
constexpr std::size_t kMaxComputeInputs = 10'000;
const std::vector<std::string> kSink{"/tavrix/bench-sink/1.0.0"};

enum class Op { store, retrieve, compute };
const char* op_name(Op op) {
  switch (op) {
    case Op::store:
      return "store";
    case Op::retrieve:
      return "retrieve";
    case Op::compute:
      return "compute";
  }
  return "?";
}

std::string row_name(Op op, bool floor, std::size_t nodes, std::size_t values) {
  return fmt::format("{}{}/nodes:{}/values:{}", op_name(op), floor ? "_floor" : "", nodes, values);
}

ludra_value::ClearValue secret(std::uint64_t v) {
  return ludra_value::ClearValue::new_secret_integer(ludra_value::LudraInt(static_cast<std::int64_t>(v)));
}

// Fresh secret integers, full 64-bit range, under fixed names.
client::sm::Values fresh_values(std::uint64_t seed, std::size_t count, const char* prefix = "value ") {
  testing::support::DeterministicRng rng(seed);
  client::sm::Values values;
  values.reserve(count);
  for (std::size_t i = 0; i < count; ++i) values.emplace(fmt::format("{}{}", prefix, i), secret(rng.next_u64()));
  return values;
}

// One array of fresh secret integers under kArrayName.
client::sm::Values fresh_array(std::uint64_t seed, std::size_t count) {
  testing::support::DeterministicRng rng(seed);
  std::vector<ludra_value::ClearValue> elements;
  elements.reserve(count);
  for (std::size_t i = 0; i < count; ++i) elements.push_back(secret(rng.next_u64()));
  auto array = ludra_value::ClearValue::new_array(ludra_value::LudraType::new_secret_integer(), std::move(elements));
  if (!array) throw std::runtime_error("array: type error");
  client::sm::Values values;
  values.emplace(kArrayName, std::move(*array));
  return values;
}

// The program of `inputs` secret inputs "x0".. supplied by "Dealer", with their sum as the one
// output "sum" for "Result" (twice the input when there is one).
compiler_backend::ProgramMIR sum_program(std::size_t inputs) {
  using namespace compiler_backend;
  const auto secret_type = ludra_value::LudraType::new_secret_integer();
  const SourceRefIndex at(0);
  ProgramMIR p;
  p.source_files.emplace("sum.py", "sum = x0 + x1 + ...\n");
  p.source_refs.push_back(SourceRef{"sum.py", 1, 0, 1});
  p.parties.push_back(Party{"Dealer", at});
  p.parties.push_back(Party{"Result", at});
  std::int64_t next = 1;
  auto add = [&](auto record) {
    const OperationId key = record.id;
    p.operations.insert_or_assign(key, Operation(std::move(record)));
  };
  OperationId total(0);
  for (std::size_t i = 0; i < inputs; ++i) {
    const auto name = fmt::format("x{}", i);
    p.inputs.push_back(Input{secret_type, "Dealer", name, "", at});
    const OperationId read(next++);
    add(InputReference{read, name, secret_type, at});
    if (i == 0) {
      total = read;
      // A program must compute something: one input is added to itself.
      if (inputs == 1) {
        const OperationId sum(next++);
        add(Addition{sum, read, read, secret_type, at});
        total = sum;
      }
    } else {
      const OperationId sum(next++);
      add(Addition{sum, total, read, secret_type, at});
      total = sum;
    }
  }
  p.outputs.push_back(Output{"sum", total, "Result", secret_type, at});
  return p;
}

// ---- the floor's stream: two of our peers on loopback ----

namespace asio = boost::asio;

// Large payloads are written a megabyte at a time, as the transport writes a large message.
constexpr std::size_t kChunk = 1024 * 1024;
// The most read back on one stream.
constexpr std::uint64_t kMaxAnswer = 4 * 1024 * 1024;

template <class T>
T block_on(asio::io_context& io, asio::awaitable<T> task) {
  std::optional<T> out;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T v) {
    if (e) std::rethrow_exception(e);
    out.emplace(std::move(v));
  });
  io.restart();
  while (!out) io.run_one();
  return std::move(*out);
}

// Reads the size of the answer (8 bytes, little-endian), then the stream to its end, then writes
// an answer of that size and closes.
asio::awaitable<void> sink(libp2p::StreamPtr s) {
  std::vector<std::uint8_t> head(8);
  if (!co_await libp2p::read_exact(*s, head)) co_return;
  std::uint64_t answer_size = 0;
  for (std::size_t i = 0; i < 8; ++i) answer_size |= std::uint64_t{head[i]} << (8 * i);
  std::vector<std::uint8_t> buf(256 * 1024);
  for (;;) {
    auto n = co_await s->read_some(buf);
    if (!n) co_return;
    if (*n == 0) break;
  }
  const std::vector<std::uint8_t> answer(std::min<std::uint64_t>(answer_size, kChunk), 0xa5);
  for (std::uint64_t left = answer_size; left > 0;) {
    const auto n = std::min<std::uint64_t>(left, kChunk);
    if (!co_await s->write(std::span(answer.data(), n))) co_return;
    left -= n;
  }
  co_await s->close_write();
}

asio::awaitable<void> serve(std::shared_ptr<libp2p::Connection> c) {
  for (;;) {
    auto s = co_await c->accept_protocol_stream(kSink);
    if (!s) {
      if (c->is_closed()) co_return;
      continue;
    }
    asio::co_spawn(co_await asio::this_coro::executor, sink(std::move(s->stream)), asio::detached);
  }
}

asio::awaitable<void> upgrade_and_serve(std::unique_ptr<libp2p::TcpStream> raw, libp2p::Keypair identity) {
  auto c = co_await libp2p::upgrade_inbound(std::move(raw), std::move(identity));
  if (c) co_await serve(*c);
}

asio::awaitable<void> accept_loop(libp2p::TcpListener* listener, libp2p::Keypair identity) {
  for (;;) {
    auto raw = co_await listener->accept();
    if (!raw) co_return;
    asio::co_spawn(co_await asio::this_coro::executor, upgrade_and_serve(std::move(*raw), identity), asio::detached);
  }
}

// The far peer runs on its own thread, as a node does in its own process.
struct PeerPair {
  asio::io_context server_io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{server_io.get_executor()};
  std::thread server_thread;
  std::unique_ptr<libp2p::TcpListener> listener;
  libp2p::Keypair server_key = libp2p::Keypair::generate();
  asio::io_context client_io;
  std::shared_ptr<libp2p::Connection> connection;

  PeerPair() {
    listener = libp2p::TcpListener::listen(server_io.get_executor(),
                                           *libp2p::Multiaddr::from_string("/ip4/127.0.0.1/tcp/0"))
                   .value();
    asio::co_spawn(server_io, accept_loop(listener.get(), server_key), asio::detached);
    server_thread = std::thread([this] { server_io.run(); });
    auto addr = listener->local_address();
    addr.push(libp2p::Protocol::p2p(libp2p::PeerId::from_public_key(server_key.public_key())));
    auto c = block_on(client_io, libp2p::dial(client_io.get_executor(), addr, libp2p::Keypair::generate()));
    if (!c) {
      stop_server();
      throw std::runtime_error("dial: " + c.error().to_string());
    }
    connection = *c;
  }

  // A new connection once the old one has ended.
  void redial_if_closed() {
    if (!connection->is_closed()) return;
    auto addr = listener->local_address();
    addr.push(libp2p::Protocol::p2p(libp2p::PeerId::from_public_key(server_key.public_key())));
    auto c = block_on(client_io, libp2p::dial(client_io.get_executor(), addr, libp2p::Keypair::generate()));
    if (c) connection = *c;
  }

  ~PeerPair() {
    connection->close();
    client_io.poll();
    stop_server();
  }

  void stop_server() {
    asio::post(server_io, [this] { listener->close(); });
    guard.reset();
    server_io.stop();
    server_thread.join();
  }

  // Sends `data` on a fresh stream and reads an answer of `answer_size` bytes to the stream's end;
  // true when the answer had that size.
  bool exchange(const std::vector<std::uint8_t>& data, std::uint64_t answer_size) {
    auto run = [](libp2p::Connection* c, const std::vector<std::uint8_t>* d,
                  std::uint64_t expected) -> asio::awaitable<bool> {
      auto s = co_await c->open_protocol_stream(kSink);
      if (!s) co_return false;
      std::vector<std::uint8_t> head(8);
      for (std::size_t i = 0; i < 8; ++i) head[i] = static_cast<std::uint8_t>(expected >> (8 * i));
      if (!co_await s->stream->write(head)) co_return false;
      for (std::size_t at = 0; at < d->size(); at += kChunk) {
        const auto n = std::min<std::size_t>(d->size() - at, kChunk);
        if (!co_await s->stream->write(std::span(d->data() + at, n))) co_return false;
      }
      if (!co_await s->stream->close_write()) co_return false;
      std::vector<std::uint8_t> buf(256 * 1024);
      std::uint64_t got = 0;
      for (;;) {
        auto n = co_await s->stream->read_some(buf);
        if (!n) co_return false;
        if (*n == 0) break;
        got += *n;
      }
      co_return got == expected;
    };
    // The nodes' replies come as one message each; an answer of more than a few of them is read
    // on further streams, as the client reads them.
    const std::vector<std::uint8_t> none;
    std::uint64_t left = answer_size;
    bool first = true;
    do {
      const auto piece = std::min<std::uint64_t>(left, kMaxAnswer);
      if (!block_on(client_io, run(connection.get(), first ? &data : &none, piece))) return false;
      left -= piece;
      first = false;
    } while (left > 0);
    return true;
  }
};

// ---- the rows ----

// What one row needs besides the cluster: the traffic of one operation, and for a retrieve the
// stored array's id and the nodes' forms of it.
struct Row {
  Traffic traffic;
  std::optional<Uuid> store_id;
  client::sm::Values stored;
  std::optional<basic_types::PartyJar<ludra_value::EncodedValue>> forms;
};

struct Setup {
  std::optional<Cluster> cluster;
  std::optional<ClientSide> side;
  std::optional<PeerPair> peers;
  std::size_t nodes = 0;
  std::map<std::size_t, std::string> sum_programs;  // by input count, for the current cluster
  std::map<std::tuple<Op, std::size_t, std::size_t>, Row> rows;
  std::map<std::tuple<Op, std::size_t, std::size_t>, std::string> failures;
  std::uint64_t next_seed = 1;
};
Setup* setup = nullptr;

// The cluster of `nodes` nodes and a client for it, started once the first row of that size runs.
void use_cluster(std::size_t nodes) {
  if (setup->nodes == nodes && setup->side) return;
  setup->side.reset();
  setup->cluster.reset();
  setup->sum_programs.clear();
  setup->nodes = nodes;
  setup->cluster.emplace();
  setup->cluster->start(nodes);
  setup->side.emplace();
  setup->side->start(setup->cluster->tcp_addresses());
  if (!setup->peers) setup->peers.emplace();
}

const std::string& sum_program_id(std::size_t inputs) {
  auto at = setup->sum_programs.find(inputs);
  if (at != setup->sum_programs.end()) return at->second;
  auto stored = setup->side->store_program(fmt::format("sum{}", inputs), sum_program(inputs).to_bytes());
  if (!stored) throw std::runtime_error(stored.error());
  return setup->sum_programs.emplace(inputs, std::move(*stored)).first->second;
}

// Fresh inputs of an operation, and its receipt.
struct Prepared {
  client::sm::Values values;
  vzk_runtime::PaymentReceipt receipt;
};

Prepared prepare_op(Op op, std::size_t count) {
  auto& side = *setup->side;
  Prepared p;
  switch (op) {
    case Op::store: {
      p.values = fresh_values(setup->next_seed++, count);
      auto receipt = side.pay(client::Operation{client::Operation::StoreValues{p.values, 1}});
      if (!receipt) throw std::runtime_error(receipt.error());
      p.receipt = std::move(*receipt);
      break;
    }
    case Op::retrieve: {
      auto receipt = side.pay(client::Operation{client::Operation::RetrieveValue{}});
      if (!receipt) throw std::runtime_error(receipt.error());
      p.receipt = std::move(*receipt);
      break;
    }
    case Op::compute: {
      const auto& program = sum_program_id(count);
      p.values = fresh_values(setup->next_seed++, count, "x");
      auto receipt = side.pay(client::Operation{client::Operation::Compute{program, p.values}});
      if (!receipt) throw std::runtime_error(receipt.error());
      p.receipt = std::move(*receipt);
      break;
    }
  }
  return p;
}

// Runs the operation; throws on a failure.
void run_op(Op op, std::size_t count, Prepared p, const Row* row) {
  auto& side = *setup->side;
  switch (op) {
    case Op::store: {
      auto stored = side.store(std::move(p.values), p.receipt);
      if (!stored) throw std::runtime_error(stored.error());
      return;
    }
    case Op::retrieve: {
      auto back = side.retrieve(*row->store_id, kArrayName, p.receipt);
      if (!back) throw std::runtime_error(back.error());
      benchmark::DoNotOptimize(back);
      return;
    }
    case Op::compute: {
      auto computed = side.compute(sum_program_id(count), std::move(p.values), p.receipt);
      if (!computed) throw std::runtime_error(computed.error());
      return;
    }
  }
}

// The row's cluster, and the row counted once: its operation's traffic and, for a retrieve, the
// stored array (checked back) and the nodes' forms of it.
Row& use_row(Op op, std::size_t nodes, std::size_t count) {
  use_cluster(nodes);
  const auto key = std::make_tuple(op, nodes, count);
  if (auto at = setup->rows.find(key); at != setup->rows.end()) return at->second;
  if (auto failed = setup->failures.find(key); failed != setup->failures.end()) throw std::runtime_error(failed->second);
  try {
    Row row;
    auto& side = *setup->side;
    if (op == Op::retrieve) {
      row.stored = fresh_array(setup->next_seed++, count);
      auto receipt = side.pay(client::Operation{client::Operation::StoreValues{row.stored, 1}});
      if (!receipt) throw std::runtime_error(receipt.error());
      auto stored = side.store(row.stored, *receipt);
      if (!stored) throw std::runtime_error(stored.error());
      row.store_id = *stored;
      // The nodes keep what the client dealt: the same conversion, for a sharer of as many parties.
      const auto sharer = testing::support::conversion::make_sharer<P>(nodes, kDegree);
      auto forms = ludra_value::ludra_values_clear_to_ludra_values_encrypted<P>(row.stored, sharer, {});
      if (!forms) throw std::runtime_error("conversion failed");
      basic_types::PartyJar<ludra_value::EncodedValue> jar(nodes);
      for (auto& [party, values] : std::move(*forms).into_elements()) {
        auto encoded = ludra_value::EncodableWithP<P>::encode(values);
        if (!encoded) throw std::runtime_error("encoding failed");
        (void)jar.add_element(party, std::move(encoded->at(kArrayName)));
      }
      row.forms.emplace(std::move(jar));
    }
    auto p = prepare_op(op, count);
    side.counting->count(true);
    if (op == Op::retrieve) {
      auto back = side.retrieve(*row.store_id, kArrayName, p.receipt);
      side.counting->count(false);
      if (!back) throw std::runtime_error(back.error());
      if (!(*back == row.stored.at(kArrayName))) throw std::runtime_error("the retrieved array differs from the stored one");
    } else {
      run_op(op, count, std::move(p), &row);
      side.counting->count(false);
    }
    row.traffic = side.counting->traffic();
    fmt::print("{} of {} values on {} nodes: {} bytes in {} messages sent, {} bytes received\n", op_name(op), count,
               nodes, row.traffic.sent_bytes(), row.traffic.sent.size(), row.traffic.received);
    return setup->rows.emplace(key, std::move(row)).first->second;
  } catch (const std::exception& e) {
    setup->side->counting->count(false);
    setup->failures.emplace(key, e.what());
    throw;
  }
}

void operation(benchmark::State& state, Op op, std::size_t nodes, std::size_t count) {
  try {
    const Row& row = use_row(op, nodes, count);
    for (auto _ : state) {
      try {
        auto p = prepare_op(op, count);
        Trace::get().begin();
        const auto start = Clock::now();
        run_op(op, count, std::move(p), &row);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        Trace::get().mark("end");
        Trace::get().print(row_name(op, false, nodes, count));
      } catch (const std::exception& e) {
        fmt::print(stderr, "{}: {}\n", row_name(op, false, nodes, count), e.what());
        state.SkipWithError(e.what());
        return;
      }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

// The floor of the row's operation, its parts timed apart and summed.
void floor(benchmark::State& state, Op op, std::size_t nodes, std::size_t count) {
  try {
    const Row& row = use_row(op, nodes, count);
    namespace conversion = testing::support::conversion;
    const auto sharer = conversion::make_sharer<P>(nodes, kDegree);
    std::optional<ludra_value::BlindingFactors<P>> factors;
    if (op != Op::retrieve) {
      std::unordered_map<std::string, std::size_t> counts;
      const char* prefix = op == Op::compute ? "x" : "value ";
      for (std::size_t i = 0; i < count; ++i) counts.emplace(fmt::format("{}{}", prefix, i), 0);
      conversion::Rng rng(3);
      factors.emplace(conversion::blinding_factors<P>(sharer, counts, rng));
    }
    const auto& sent = row.traffic.sent;
    const std::vector<std::uint8_t> bytes(row.traffic.sent_bytes(), 0x5a);
    double conversion_ms = 0;
    double hash_ms = 0;
    double stream_ms = 0;
    for (auto _ : state) {
      try {
        client::sm::Values values;
        std::optional<ludra_value::BlindingFactors<P>> copy;
        std::optional<basic_types::PartyJar<ludra_value::EncodedValue>> forms;
        if (op == Op::retrieve) {
          forms = row.forms;
        } else {
          values = fresh_values(setup->next_seed++, count, op == Op::compute ? "x" : "value ");
          copy = factors;
        }
        const auto start = Clock::now();
        if (op == Op::retrieve) {
          auto clear = ludra_value::ludra_value_encrypted_to_ludra_value_clear<P>(std::move(*forms), sharer,
                                                                                 ludra_value::ShareCheck::dealt_degree);
          if (!clear) throw std::runtime_error("recovery failed");
          benchmark::DoNotOptimize(clear);
        } else {
          auto converted =
              ludra_value::ludra_values_clear_to_ludra_values_encrypted<P>(std::move(values), sharer, std::move(*copy));
          if (!converted) throw std::runtime_error("conversion failed");
          benchmark::DoNotOptimize(converted);
        }
        const auto converted = Clock::now();
        std::uint64_t offset = 0;
        for (const auto n : sent) {
          unsigned char digest[crypto_hash_sha512_BYTES];
          crypto_hash_sha512(digest, bytes.data() + offset, n);
          benchmark::DoNotOptimize(digest);
          offset += n;
        }
        const auto hashed = Clock::now();
        // Now and then one of our loopback streams ends early; the floor takes the exchange that
        // got through, timed from its own start.
        auto exchanged = hashed;
        bool carried = false;
        for (int attempt = 0; attempt < 3 && !carried; ++attempt) {
          if (attempt > 0) setup->peers->redial_if_closed();
          exchanged = Clock::now();
          carried = setup->peers->exchange(bytes, row.traffic.received);
        }
        if (!carried) throw std::runtime_error("the stream lost bytes");
        const auto done = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>((hashed - start) + (done - exchanged)).count());
        conversion_ms += std::chrono::duration<double, std::milli>(converted - start).count();
        hash_ms += std::chrono::duration<double, std::milli>(hashed - converted).count();
        stream_ms += std::chrono::duration<double, std::milli>(done - exchanged).count();
      } catch (const std::exception& e) {
        fmt::print(stderr, "{}: {}\n", row_name(op, true, nodes, count), e.what());
        state.SkipWithError(e.what());
        return;
      }
    }
    // Each part's time per iteration.
    state.counters["conversion_ms"] = benchmark::Counter(conversion_ms, benchmark::Counter::kAvgIterations);
    state.counters["sha512_ms"] = benchmark::Counter(hash_ms, benchmark::Counter::kAvgIterations);
    state.counters["stream_ms"] = benchmark::Counter(stream_ms, benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

// Fewer iterations where one takes long.
std::int64_t iterations_for(std::size_t count) {
  if (count >= 100'000) return 1;
  if (count >= 10'000) return 3;
  return 10;
}

void register_rows() {
  for (const auto nodes : kNodeCounts) {
    for (const auto count : kValueCounts) {
      for (const Op op : {Op::store, Op::retrieve, Op::compute}) {
        // The nodes' programs of 100,000 inputs take longer than the operation's time-out.
        if (op == Op::compute && count > kMaxComputeInputs) continue;
        for (const bool is_floor : {false, true}) {
          auto* b = benchmark::RegisterBenchmark(row_name(op, is_floor, nodes, count).c_str(),
                                                 [=](benchmark::State& s) {
                                                   if (is_floor) {
                                                     floor(s, op, nodes, count);
                                                   } else {
                                                     operation(s, op, nodes, count);
                                                   }
                                                 });
          b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(iterations_for(count))->Repetitions(3);
        }
      }
    }
  }
}

// Per operation and cluster size: each figure beside its floor, the fixed latency (one value) and
// the cost per value above it.
void print_table(const bench::RatioReporter& reporter) {
  fmt::print("{:<9} {:>5} {:>8} {:>11} {:>11} {:>7} {:>14} {:>14}\n", "operation", "nodes", "values", "ours ms",
             "floor ms", "ratio", "us/value ours", "us/value floor");
  for (const Op op : {Op::store, Op::retrieve, Op::compute}) {
    for (const auto nodes : kNodeCounts) {
      const auto one = reporter.seconds(row_name(op, false, nodes, 1));
      const auto one_floor = reporter.seconds(row_name(op, true, nodes, 1));
      for (const auto count : kValueCounts) {
        const auto ours = reporter.seconds(row_name(op, false, nodes, count));
        const auto ref = reporter.seconds(row_name(op, true, nodes, count));
        if (!ours || !ref) continue;
        std::string per_value = "-";
        std::string per_value_floor = "-";
        if (count > 1 && one && one_floor) {
          per_value = fmt::format("{:.2f}", (*ours - *one) * 1e6 / static_cast<double>(count - 1));
          per_value_floor = fmt::format("{:.2f}", (*ref - *one_floor) * 1e6 / static_cast<double>(count - 1));
        }
        fmt::print("{:<9} {:>5} {:>8} {:>11.3f} {:>11.3f} {:>7.2f} {:>14} {:>14}\n", op_name(op), nodes, count,
                   *ours * 1e3, *ref * 1e3, *ours / *ref, per_value, per_value_floor);
      }
    }
  }
  fmt::print("\n");
  for (const Op op : {Op::store, Op::retrieve, Op::compute}) {
    reporter.print_ratio(fmt::format("{} 10,000 SecretIntegers on 5 node processes", op_name(op)),
                         row_name(op, false, 5, 10'000), row_name(op, true, 5, 10'000), "<= 2");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  Setup s;
  setup = &s;
  register_rows();
  bench::RatioReporter reporter;
  const int rc = bench::run(argc, argv, reporter);
  print_table(reporter);
  // The client first, then the stream's peers, then the nodes.
  s.side.reset();
  s.peers.reset();
  s.cluster.reset();
  setup = nullptr;
  return rc != 0 ? rc : (s.failures.empty() ? 0 : 1);
}
