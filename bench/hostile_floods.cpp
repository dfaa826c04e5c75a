// The client's memory under the floods a hostile peer can send it, at full size, each against a
// fresh cluster of three simulated node processes and a fresh client in a process of its own:
//   requests      concurrent 16 MiB requests on one connection, from a stranger to a listening
//                 client and from a cluster member to a client in the default dialer mode;
//   connections   idle incoming connections, each from a new identity;
//   providers     Kademlia provider records, 1,500 addresses each, from many identities;
//   router        64 KiB payloads from one member behind a first message slow to decode;
//   tiny-lists    messages of lists of empty elements (party ids, problem texts, ring tuples);
//   discover      a provider of the cluster's key whose discover answer is 450 MB long;
//   announcements invented computation announcements from one member, while the client runs a
//                 computation of its own whose events must all arrive.
// Per flood the client stores and retrieves a value once it is under way and once it is over; the
// table gives the client process's peak resident memory (its VmHWM, reset once the client is up)
// beside the outcome of each. The hostile side runs in this process, or in the hostile member's.
//
// `bench_hostile_floods [flood name]...` runs the floods named (by their first column; all but
// announcements-sustained, a slow flood past the sizes, when none is named). Run one at a time when memory is short: the hostile senders hold little, but a
// flood that breaks its bound can take gigabytes in the client.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "libp2p/kad_message.h"
#include "libp2p/multiaddr.h"
#include "libp2p/tcp.h"
#include "libp2p/upgrader.h"
#include "libp2p/varint.h"
#include "ludra_value/clear.h"
#include "support/cluster.h"
#include "testing/node_sim/test_programs.h"
#include "vzk_runtime/cluster_descriptor.h"

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using bench::support::ClientSide;
using bench::support::Cluster;
using node_sim_test::NodeProcess;
using Uuid = boost::uuids::uuid;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kRequestBytes = 16 * kMiB;
constexpr std::size_t kNodes = 3;
const char* const kClientSeed = "hostile-floods-client";
const char* const kSeedPrefix = "hostile-floods-node-";
const std::vector<std::string> kTransportProtocol{"/transport-message/1"};
const std::vector<std::string> kDiscoverProtocol{"/discover-message/1"};
const std::vector<std::string> kKadProtocol{"/vzk/kad/0.1.0"};

// ---- the client process ----

std::uint64_t status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.starts_with(prefix)) return std::stoull(line.substr(prefix.size()));
  }
  return 0;
}

ludra_value::ClearValue secret(std::int64_t v) { return ludra_value::ClearValue::new_secret_integer(ludra_value::LudraInt(v)); }

// A store of one value and its retrieve, checked: "ok" or what went wrong.
std::string store_and_retrieve(ClientSide& side, std::int64_t value) {
  client::sm::Values values;
  values.emplace("flooded", secret(value));
  auto receipt = side.pay(client::Operation{client::Operation::StoreValues{values, 1}});
  if (!receipt) return receipt.error();
  auto stored = side.store(values, *receipt);
  if (!stored) return stored.error();
  auto retrieve_receipt = side.pay(client::Operation{client::Operation::RetrieveValue{}});
  if (!retrieve_receipt) return retrieve_receipt.error();
  auto back = side.retrieve(*stored, "flooded", *retrieve_receipt);
  if (!back) return back.error();
  if (!(*back == values.at("flooded"))) return "the retrieved value differs from the stored one";
  return "ok";
}

// A computation of the client's own (it deals the inputs and receives the outputs): "ok" once its
// scheduled and finished events have both come through the event channel, else what was missing.
// Events of other computations met on the way are taken and set aside, as an application would.
std::string own_computation(ClientSide& side, std::optional<std::string>& program_id) {
  if (!program_id) {
    const auto programs = testing::node_sim::test_programs();
    auto stored = side.store_program("linear", programs.at("linear.ludra.bin").to_bytes());
    if (!stored) return stored.error();
    program_id = *stored;
  }
  client::sm::Values values;
  values.emplace("a", secret(20));
  values.emplace("b", secret(22));
  auto receipt = side.pay(client::Operation{client::Operation::Compute{*program_id, values}});
  if (!receipt) return receipt.error();
  auto id = side.compute(*program_id, values, *receipt);
  if (!id) return id.error();
  bool scheduled = false;
  bool finished = false;
  auto wait = [](client::result::ComputeEventReceiver* events, Uuid id, bool* scheduled,
                 bool* finished) -> platform::Awaitable<bool> {
    while (!(*scheduled && *finished)) {
      auto event = co_await events->recv();
      if (!event) co_return false;
      if (const auto* s = std::get_if<client::result::ComputeStreamEvent::Scheduled>(&event->value)) {
        if (s->compute_id == id) *scheduled = true;
      } else if (const auto* f = std::get_if<client::result::ComputeStreamEvent::Finished>(&event->value)) {
        if (f->outcome && f->outcome->first == id) *finished = true;
      } else if (const auto* e = std::get_if<client::result::ComputeStreamEvent::Failed>(&event->value)) {
        if (e->compute_id == id) *finished = true;
      }
    }
    co_return true;
  };
  (void)bench::support::run_within(wait(&*side.events, *id, &scheduled, &finished), 60s);
  if (scheduled && finished) return "ok";
  return fmt::format("computation {}: {}{}", boost::uuids::to_string(*id), scheduled ? "" : "no scheduled event ",
                     finished ? "" : "no finished event");
}

// `--client listen|dial BOOTNODE...`: prints its ready line, then answers one line per command:
// `op N` (store N and retrieve it), `compute`, `reset` (the peak memory starts again), `hwm`.
int client_main(int argc, char** argv) {
  if (argc < 3) return 2;
  const bool listen = std::string(argv[2]) == "listen";
  std::vector<std::string> bootnodes(argv + 3, argv + argc);
  ClientSide side;
  bench::support::ClientOptions options;
  options.seed = kClientSeed;
  options.name = "hostile-floods";
  if (listen) options.listen = "127.0.0.1:0";
  try {
    side.start(bootnodes, options);
  } catch (const std::exception& e) {
    std::cerr << "client: " << e.what() << "\n";
    return 1;
  }
  std::vector<std::string> addresses;
  if (listen) addresses = side.listen_addresses();
  std::cout << nlohmann::json{{"id", side.client->party_id().to_base58()}, {"addresses", addresses}}.dump() << std::endl;
  std::optional<std::string> program_id;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    nlohmann::json answer;
    if (command == "op") {
      std::int64_t value = 0;
      in >> value;
      const auto start = std::chrono::steady_clock::now();
      answer["op"] = store_and_retrieve(side, value);
      answer["seconds"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } else if (command == "compute") {
      answer["compute"] = own_computation(side, program_id);
    } else if (command == "reset") {
      const int fd = ::open("/proc/self/clear_refs", O_WRONLY);
      answer["reset"] = fd >= 0 && ::write(fd, "5", 1) == 1;
      if (fd >= 0) ::close(fd);
    } else if (command == "hwm") {
      answer["hwm_kib"] = status_kib("VmHWM");
      answer["rss_kib"] = status_kib("VmRSS");
    }
    std::cout << answer.dump() << std::endl;
  }
  std::cout.flush();
  ::_exit(0);
}

// ---- the hostile peer: our own libp2p, on a thread of its own ----

struct Hostile {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  std::thread thread;

  Hostile() : thread([this] { io.run(); }) {}
  ~Hostile() {
    guard.reset();
    io.stop();
    thread.join();
  }
};

std::vector<std::uint8_t> varint(std::uint64_t n) {
  std::vector<std::uint8_t> out;
  do {
    std::uint8_t b = n & 0x7f;
    n >>= 7;
    if (n) b |= 0x80;
    out.push_back(b);
  } while (n);
  return out;
}

// Writes one frame of `length` bytes, repeating `chunk`, on the stream, then closes its side.
asio::awaitable<bool> write_long_frame(libp2p::Stream& s, std::uint64_t length, const std::vector<std::uint8_t>& chunk,
                                       std::function<void(std::size_t)> wrote = {}) {
  if (!co_await s.write(varint(length))) co_return false;
  for (std::uint64_t left = length; left > 0;) {
    const auto n = std::min<std::uint64_t>(left, chunk.size());
    if (!co_await s.write(std::span(chunk.data(), n))) co_return false;
    if (wrote) wrote(n);
    left -= n;
  }
  co_return static_cast<bool>(co_await s.close_write());
}

// Reads the stream to its end: true when it ended cleanly with at least one byte.
asio::awaitable<bool> read_answer(libp2p::Stream& s) {
  std::vector<std::uint8_t> buf(4096);
  std::size_t got = 0;
  for (;;) {
    auto n = co_await s.read_some(buf);
    if (!n) co_return false;
    if (*n == 0) co_return got > 0;
    got += *n;
  }
}

libp2p::Multiaddr address_of(const std::string& text) {
  auto a = libp2p::Multiaddr::from_string(text);
  if (!a) throw std::runtime_error("not a multiaddr: " + text);
  return *a;
}

// What a flood reports when it ends.
struct Tally {
  std::atomic<std::uint64_t> ok{0};
  std::atomic<std::uint64_t> failed{0};
  std::atomic<bool> engaged{false};
  std::atomic<bool> done{false};
  std::atomic<bool> stop{false};
  std::string note;
  [[nodiscard]] std::string text() const { return fmt::format("{} ok, {} failed{}", ok.load(), failed.load(), note); }
};

// A flood under way: `engaged` once it is at full strength, `done` once it has ended (or, for a
// flood that holds, once `stop` let it go).
struct Attack {
  virtual ~Attack() = default;
  virtual void start() = 0;
  Tally tally;
};

// Concurrent 16 MiB requests on one connection from a stranger.
struct RequestFlood final : Attack {
  Hostile host;
  std::string target;
  std::size_t count;
  std::vector<std::uint8_t> chunk = std::vector<std::uint8_t>(kMiB, 0xff);
  std::shared_ptr<libp2p::Connection> connection;
  RequestFlood(std::string target, std::size_t count) : target(std::move(target)), count(count) {}

  // Bytes written on all streams; the flood is at full strength once they are past what the
  // client may hold for a process (256 MiB), or once it is over.
  std::atomic<std::uint64_t> written{0};

  asio::awaitable<void> one() {
    auto s = co_await connection->open_protocol_stream(kTransportProtocol);
    bool fine = s && co_await write_long_frame(*s->stream, kRequestBytes, chunk, [this](std::size_t n) {
      if ((written += n) >= 256 * kMiB) tally.engaged = true;
    }) && co_await read_answer(*s->stream);
    (fine ? tally.ok : tally.failed).fetch_add(1);
    if (tally.ok + tally.failed == count) tally.engaged = tally.done = true;
  }

  asio::awaitable<void> run() {
    auto c = co_await libp2p::dial(host.io.get_executor(), address_of(target), libp2p::Keypair::generate());
    if (!c) {
      tally.note = ", dial: " + c.error().to_string();
      tally.engaged = tally.done = true;
      co_return;
    }
    connection = *c;
    for (std::size_t i = 0; i < count; ++i) asio::co_spawn(host.io, one(), asio::detached);
  }
  void start() override { asio::co_spawn(host.io, run(), asio::detached); }
  ~RequestFlood() override {
    if (connection) asio::post(host.io, [c = connection] { c->close(); });
  }
};

// Idle connections, each from a new identity, held until told to stop.
struct ConnectionFlood final : Attack {
  Hostile host;
  std::string target;
  std::size_t count;
  std::vector<std::shared_ptr<libp2p::Connection>> held;
  ConnectionFlood(std::string target, std::size_t count) : target(std::move(target)), count(count) {}

  asio::awaitable<void> run() {
    const auto address = address_of(target);
    for (std::size_t i = 0; i < count; ++i) {
      auto c = co_await libp2p::dial(host.io.get_executor(), address, libp2p::Keypair::generate());
      if (c) {
        held.push_back(*c);
        tally.ok.fetch_add(1);
      } else {
        tally.failed.fetch_add(1);
      }
    }
    std::size_t open = 0;
    for (const auto& c : held) open += c->is_closed() ? 0 : 1;
    tally.note = fmt::format(", {} still open once all were dialed", open);
    tally.engaged = true;
    asio::steady_timer timer(host.io);
    while (!tally.stop) {
      timer.expires_after(50ms);
      co_await timer.async_wait(asio::use_awaitable);
    }
    for (auto& c : held) c->close();
    held.clear();
    tally.done = true;
  }
  void start() override { asio::co_spawn(host.io, run(), asio::detached); }
};

// One ADD_PROVIDER of `key` listing `addresses` addresses for `self`.
std::vector<std::uint8_t> add_provider(const libp2p::PeerId& self, const std::vector<std::uint8_t>& key,
                                       std::size_t addresses, std::uint32_t salt) {
  libp2p::kad::Message m;
  m.type = libp2p::kad::MessageType::AddProvider;
  m.key = key;
  libp2p::kad::WirePeer peer;
  peer.id = self.to_bytes();
  for (std::size_t i = 0; i < addresses; ++i) {
    const std::uint32_t ip = (10u << 24) | ((salt * 1500 + static_cast<std::uint32_t>(i)) & 0xffffff);
    auto a = libp2p::Multiaddr::from_string(fmt::format("/ip4/{}.{}.{}.{}/tcp/{}", ip >> 24, (ip >> 16) & 0xff,
                                                        (ip >> 8) & 0xff, ip & 0xff, 1000 + i % 60000));
    peer.addrs.push_back(a->to_bytes());
  }
  m.provider_peers.push_back(std::move(peer));
  return libp2p::kad::encode_frame(m);
}

// Provider records from `identities` identities, `keys` keys each, `addresses` addresses a record.
struct ProviderFlood final : Attack {
  Hostile host;
  std::string target;
  std::size_t identities, keys, addresses;
  std::atomic<std::uint64_t> sent_bytes{0};
  ProviderFlood(std::string target, std::size_t identities, std::size_t keys, std::size_t addresses)
      : target(std::move(target)), identities(identities), keys(keys), addresses(addresses) {}

  asio::awaitable<void> identity(std::uint32_t index, std::shared_ptr<std::atomic<std::size_t>> ended) {
    auto key = libp2p::Keypair::generate();
    const auto self = libp2p::PeerId::from_public_key(key.public_key());
    auto c = co_await libp2p::dial(host.io.get_executor(), address_of(target), key);
    if (!c) {
      tally.failed.fetch_add(keys);
    } else {
      for (std::size_t k = 0; k < keys; ++k) {
        std::vector<std::uint8_t> record_key(32);
        randombytes_buf(record_key.data(), record_key.size());
        const auto frame = add_provider(self, record_key, addresses, index * static_cast<std::uint32_t>(keys) + k);
        auto s = co_await (*c)->open_protocol_stream(kKadProtocol);
        bool fine = s && co_await s->stream->write(frame) && co_await s->stream->close_write();
        if (fine) sent_bytes += frame.size();
        (fine ? tally.ok : tally.failed).fetch_add(1);
        if (tally.ok + tally.failed >= identities * keys / 2) tally.engaged = true;
        if (s) s->stream->reset();
      }
      (*c)->close();
    }
    if (ended->fetch_add(1) + 1 == identities) {
      tally.note = fmt::format(", {} MB sent", sent_bytes.load() / 1'000'000);
      tally.done = true;
    }
  }
  void start() override {
    auto ended = std::make_shared<std::atomic<std::size_t>>(0);
    for (std::size_t i = 0; i < identities; ++i)
      asio::co_spawn(host.io, identity(static_cast<std::uint32_t>(i), ended), asio::detached);
  }
};

// A provider of the cluster's key, announced to every node, that answers each discover request
// with `answer_bytes` bytes.
struct DiscoverFlood final : Attack {
  Hostile host;
  std::vector<std::string> nodes;
  std::uint64_t answer_bytes;
  libp2p::Keypair key = libp2p::Keypair::generate();
  std::unique_ptr<libp2p::TcpListener> listener;
  std::vector<std::uint8_t> chunk = std::vector<std::uint8_t>(kMiB, 0xa5);
  std::atomic<std::uint64_t> answers_started{0};
  DiscoverFlood(std::vector<std::string> nodes, std::uint64_t answer_bytes)
      : nodes(std::move(nodes)), answer_bytes(answer_bytes) {}

  asio::awaitable<void> answer(libp2p::StreamPtr s) {
    std::vector<std::uint8_t> buf(4096);
    // The request: a short frame, read to the end of its side.
    for (;;) {
      auto n = co_await s->read_some(buf);
      if (!n || *n == 0) break;
      if (*n > 0) break;
    }
    answers_started.fetch_add(1);
    const bool fine = co_await write_long_frame(*s, answer_bytes, chunk);
    (fine ? tally.ok : tally.failed).fetch_add(1);
    if (!fine) tally.note = fmt::format(", {} answers begun", answers_started.load());
    tally.done = true;
  }
  asio::awaitable<void> serve(std::shared_ptr<libp2p::Connection> c) {
    for (;;) {
      auto s = co_await c->accept_protocol_stream(kDiscoverProtocol);
      if (!s) {
        if (c->is_closed()) co_return;
        continue;
      }
      asio::co_spawn(host.io, answer(std::move(s->stream)), asio::detached);
    }
  }
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto raw = co_await listener->accept();
      if (!raw) co_return;
      auto c = co_await libp2p::upgrade_inbound(std::move(*raw), key);
      if (c) asio::co_spawn(host.io, serve(*c), asio::detached);
    }
  }
  // Announces itself to every node as a provider of the cluster's key.
  asio::awaitable<std::string> announce() {
    const auto self = libp2p::PeerId::from_public_key(key.public_key());
    libp2p::kad::Message m;
    m.type = libp2p::kad::MessageType::AddProvider;
    const auto text = vzk_runtime::cluster_descriptor::cluster_descriptor_discovery_key(
        boost::uuids::string_generator()(bench::support::kClusterId));
    m.key.assign(text.begin(), text.end());
    libp2p::kad::WirePeer peer;
    peer.id = self.to_bytes();
    peer.addrs.push_back(listener->local_address().to_bytes());
    m.provider_peers.push_back(std::move(peer));
    const auto frame = libp2p::kad::encode_frame(m);
    std::string failures;
    for (const auto& node : nodes) {
      auto c = co_await libp2p::dial(host.io.get_executor(), address_of(node), key);
      if (!c) {
        failures += " dial: " + c.error().to_string();
        continue;
      }
      asio::co_spawn(host.io, serve(*c), asio::detached);
      auto s = co_await (*c)->open_protocol_stream(kKadProtocol);
      if (!s || !co_await s->stream->write(frame) || !co_await s->stream->close_write()) failures += " add provider";
    }
    co_return failures;
  }
  // Listens and announces; the flood is the client's own lookup.
  std::string prepare() {
    listener = libp2p::TcpListener::listen(host.io.get_executor(), address_of("/ip4/127.0.0.1/tcp/0")).value();
    asio::co_spawn(host.io, accept_loop(), asio::detached);
    std::promise<std::string> p;
    auto f = p.get_future();
    asio::co_spawn(host.io, announce(), [&](std::exception_ptr, std::string s) { p.set_value(std::move(s)); });
    return f.get();
  }
  // The flood is the answer to the client's next lookup, that of the store under way.
  void start() override { tally.engaged = true; }
  ~DiscoverFlood() override {
    asio::post(host.io, [this] { listener->close(); });
  }
};

// A flood sent by the hostile member (node 0, started with `--fault flood`): the order once, or
// `rounds` times with `pause` after each round's end (under way in the last round).
struct MemberFlood final : Attack {
  NodeProcess* member;
  std::string order;
  std::size_t rounds;
  std::chrono::milliseconds pause;
  std::thread waiter;
  MemberFlood(NodeProcess* member, std::string order, std::size_t rounds = 1, std::chrono::milliseconds pause = {})
      : member(member), order(std::move(order)), rounds(rounds), pause(pause) {}

  // One round: true when the member reported its end.
  bool round(bool last) {
    if (!member->write_line(order)) {
      tally.note = ", the member is gone";
      return false;
    }
    for (;;) {
      auto line = member->next_line(std::chrono::milliseconds(900s));
      if (!line) {
        tally.note = ", no report from the member";
        return false;
      }
      const auto json = nlohmann::json::parse(*line, nullptr, false);
      if (!json.is_discarded() && json.value("flood", "") == "under way") {
        if (last) tally.engaged = true;
        continue;
      }
      if (json.is_discarded() || !json.contains("sent")) {
        tally.note = ", " + *line;
        return false;
      }
      tally.ok += json["sent"].get<std::uint64_t>();
      tally.failed += json["failed"].get<std::uint64_t>();
      const auto error = json["error"].get<std::string>();
      if (!error.empty() && tally.note.empty()) tally.note = ", first failure: " + error.substr(0, 80);
      return true;
    }
  }
  void start() override {
    waiter = std::thread([this] {
      for (std::size_t r = 0; r < rounds; ++r) {
        if (!round(r + 1 == rounds)) break;
        if (r + 1 < rounds) std::this_thread::sleep_for(pause);
      }
      tally.engaged = true;
      tally.done = true;
    });
  }
  ~MemberFlood() override {
    if (waiter.joinable()) waiter.join();
  }
};

// ---- the floods ----

struct Setting {
  bool listen = false;         // the client listens (else the default dialer mode)
  bool member = false;         // node 0 is the hostile member
  bool warm = true;            // a store and retrieve before the flood (the cluster is looked up)
  bool compute = false;        // the client's own computation runs during and after the flood
  bool named_only = false;     // run only when named: beyond the sizes the budgets were set for
};

struct Flood {
  std::string name;
  std::string size;
  Setting setting;
  // Makes the attack once the cluster and the client are up: the nodes' addresses, the client's
  // party id and addresses, the hostile member (if any).
  std::function<std::unique_ptr<Attack>(const std::vector<std::string>&, const std::string&, const std::vector<std::string>&,
                                        NodeProcess*)>
      make;
};

std::string member_order(const std::string& kind, const std::string& client, std::uint64_t count, std::uint64_t bytes,
                         std::uint64_t window) {
  return fmt::format("flood {} {} {} {} {}", kind, client, count, bytes, window);
}

std::vector<Flood> floods() {
  std::vector<Flood> out;
  for (const std::size_t n : {100, 250}) {
    out.push_back({fmt::format("requests-{}", n), fmt::format("{} x 16 MiB, one connection, listening client", n),
                   {.listen = true},
                   [n](auto&, auto&, const auto& client_addresses, NodeProcess*) -> std::unique_ptr<Attack> {
                     return std::make_unique<RequestFlood>(client_addresses.front(), n);
                   }});
  }
  // The member's transport holds each payload it sends: 4 GB in the member for the larger flood.
  for (const std::size_t n : {100, 250}) {
    out.push_back({fmt::format("requests-member-{}", n), fmt::format("{} x 16 MiB from a member, dialer client", n),
                   {.member = true},
                   [n](auto&, const std::string& client, auto&, NodeProcess* m) -> std::unique_ptr<Attack> {
                     return std::make_unique<MemberFlood>(m, member_order("junk", client, n, kRequestBytes, n));
                   }});
  }
  out.push_back({"connections", "4,000 idle, each a new identity", {.listen = true},
                 [](auto&, auto&, const auto& client_addresses, NodeProcess*) -> std::unique_ptr<Attack> {
                   return std::make_unique<ConnectionFlood>(client_addresses.front(), 4000);
                 }});
  out.push_back({"providers", "22 ids x 1,100 keys x 1,500 addresses", {.listen = true},
                 [](auto&, auto&, const auto& client_addresses, NodeProcess*) -> std::unique_ptr<Attack> {
                   return std::make_unique<ProviderFlood>(client_addresses.front(), 22, 1100, 1500);
                 }});
  out.push_back({"router", "20,000 x 64 KiB behind a slow first decode", {.member = true},
                 [](auto&, const std::string& client, auto&, NodeProcess* m) -> std::unique_ptr<Attack> {
                   return std::make_unique<MemberFlood>(m, member_order("slow", client, 20'001, 64 * 1024, 64));
                 }});
  out.push_back({"tiny-parties", "20 x 15,000,000 empty party ids (15 MB)", {.member = true},
                 [](auto&, const std::string& client, auto&, NodeProcess* m) -> std::unique_ptr<Attack> {
                   return std::make_unique<MemberFlood>(m, member_order("parties", client, 20, 15'000'000, 2));
                 }});
  out.push_back({"tiny-problems", "20 x 16,700,000 empty problem texts (16 MiB)", {.member = true},
                 [](auto&, const std::string& client, auto&, NodeProcess* m) -> std::unique_ptr<Attack> {
                   return std::make_unique<MemberFlood>(m, member_order("problems", client, 20, 16'700'000, 2));
                 }});
  out.push_back({"tiny-tuples", "20 x 5,000,000 ring tuples (15 MB)", {.member = true},
                 [](auto&, const std::string& client, auto&, NodeProcess* m) -> std::unique_ptr<Attack> {
                   return std::make_unique<MemberFlood>(m, member_order("tuples", client, 20, 5'000'000, 2));
                 }});
  out.push_back({"discover", "450 MB discover answer to the lookup", {.warm = false},
                 [](const auto& nodes, auto&, auto&, NodeProcess*) -> std::unique_ptr<Attack> {
                   auto flood = std::make_unique<DiscoverFlood>(nodes, 450'000'000);
                   const auto failures = flood->prepare();
                   if (!failures.empty()) flood->tally.note = ", announce:" + failures;
                   return flood;
                 }});
  out.push_back({"announcements", "5,000 invented computations from a member", {.member = true, .compute = true},
                 [](auto&, const std::string& client, auto&, NodeProcess* m) -> std::unique_ptr<Attack> {
                   return std::make_unique<MemberFlood>(m, member_order("announce", client, 5000, 0, 16));
                 }});
  // The member names the client as the dealer of its invented computations and sends as many as
  // the client keeps pending per node, again each time they have timed out (12 s at the time scale
  // of 10), until their scheduled and failed events could fill the 4,000-event channel.
  out.push_back({"announcements-sustained", "34 rounds of 64 invented computations, a round per time-out",
                 {.member = true, .compute = true, .named_only = true},
                 [](auto&, const std::string& client, auto&, NodeProcess* m) -> std::unique_ptr<Attack> {
                   return std::make_unique<MemberFlood>(m, member_order("announce", client, 64, 0, 16), 34, 13s);
                 }});
  return out;
}

struct Row {
  std::string name, size;
  double peak_mib = 0;
  std::string during, after, flood;
};

std::optional<nlohmann::json> ask(NodeProcess& client, const std::string& command, std::chrono::seconds bound = 400s) {
  if (!client.write_line(command)) return std::nullopt;
  auto line = client.next_line(std::chrono::milliseconds(bound));
  if (!line) return std::nullopt;
  auto json = nlohmann::json::parse(*line, nullptr, false);
  if (json.is_discarded()) return std::nullopt;
  return json;
}

std::string outcome(NodeProcess& client, const Setting& setting, std::int64_t value) {
  auto op = ask(client, fmt::format("op {}", value));
  std::string text = op ? (*op)["op"].get<std::string>() : "no answer from the client";
  if (op && text == "ok") text = fmt::format("ok ({:.1f} s)", (*op)["seconds"].get<double>());
  if (setting.compute) {
    auto c = ask(client, "compute");
    text += c ? "; compute " + (*c)["compute"].get<std::string>() : "; compute: no answer";
  }
  return text;
}

bool wait_for(const std::atomic<bool>& flag, std::chrono::seconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!flag && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  return flag;
}

Row run_flood(const Flood& flood) {
  Row row{flood.name, flood.size};
  Cluster cluster;
  cluster.start(kNodes, kSeedPrefix, [&](std::size_t i) {
    return flood.setting.member && i == 0 ? std::vector<std::string>{"--fault", "flood"} : std::vector<std::string>{};
  });
  std::vector<std::string> args{"--client", flood.setting.listen ? "listen" : "dial"};
  for (const auto& a : cluster.tcp_addresses()) args.push_back(a);
  std::string failure;
  auto client = NodeProcess::start("/proc/self/exe", args, std::chrono::milliseconds(60s), failure);
  if (!client) throw std::runtime_error("client: " + failure);
  if (flood.setting.listen && client->ready().addresses.empty()) throw std::runtime_error("the client does not listen");
  if (flood.setting.warm) {
    const auto warm = outcome(*client, flood.setting, 1);
    if (!warm.starts_with("ok")) throw std::runtime_error("before the flood: " + warm);
  }
  auto attack = flood.make(cluster.tcp_addresses(), client->ready().id, client->ready().addresses,
                           flood.setting.member ? &cluster.nodes.front() : nullptr);
  (void)ask(*client, "reset");
  attack->start();
  if (!wait_for(attack->tally.engaged, 600s)) row.during = "(the flood never got under way) ";
  row.during += outcome(*client, flood.setting, 2);
  // Whether the flood still ran when the store and retrieve had ended.
  if (attack->tally.done) row.during += " [flood over]";
  attack->tally.stop = true;
  if (!wait_for(attack->tally.done, 900s)) attack->tally.note += ", not over within 900 s";
  row.after = outcome(*client, flood.setting, 3);
  auto hwm = ask(*client, "hwm");
  row.peak_mib = hwm ? static_cast<double>((*hwm)["hwm_kib"].get<std::uint64_t>()) / 1024.0 : -1;
  row.flood = attack->tally.text();
  attack.reset();
  return row;
}

// A store and retrieve that went through, and the computation with it, if one ran.
bool sound(const std::string& outcome) {
  return outcome.starts_with("ok") &&
         (outcome.find("; compute") == std::string::npos || outcome.find("; compute ok") != std::string::npos);
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  if (argc >= 2 && std::string(argv[1]) == "--client") return client_main(argc, argv);
  // Options meant for the other benchmark programs (scripts/bench hands them to all) are passed over.
  std::vector<std::string> wanted;
  for (int i = 1; i < argc; ++i) {
    if (!std::string_view(argv[i]).starts_with("--")) wanted.emplace_back(argv[i]);
  }
  std::vector<Row> rows;
  for (const auto& flood : floods()) {
    const bool named = std::find(wanted.begin(), wanted.end(), flood.name) != wanted.end();
    if (wanted.empty() ? flood.setting.named_only : !named) continue;
    fmt::print(stderr, "flood {}: {}\n", flood.name, flood.size);
    try {
      rows.push_back(run_flood(flood));
    } catch (const std::exception& e) {
      rows.push_back(Row{flood.name, flood.size, -1, std::string("not run: ") + e.what(), "-", "-"});
    }
    const auto& r = rows.back();
    fmt::print(stderr, "  peak {:.0f} MiB; during: {}; after: {}; flood: {}\n", r.peak_mib, r.during, r.after, r.flood);
  }
  fmt::print("{:<24} {:<46} {:>9}  {:<30} {:<28} {}\n", "flood", "size", "peak MiB", "during", "after", "flood sent");
  for (const auto& r : rows) {
    fmt::print("{:<24} {:<46} {:>9.0f}  {:<30} {:<28} {}\n", r.name, r.size, r.peak_mib, r.during, r.after, r.flood);
  }
  std::string broken;
  for (const auto& r : rows) {
    if (r.peak_mib < 0 || r.peak_mib > 512 || !sound(r.during) || !sound(r.after)) {
      broken += " " + r.name;
    }
  }
  fmt::print("bound: the client's peak within 512 MiB, every store and retrieve ok: {}\n",
             broken.empty() ? "held" : "broken by" + broken);
  return broken.empty() ? 0 : 1;
}
