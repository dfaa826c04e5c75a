// One simulated node per process, on our P2P transport over loopback: the messages it receives go
// to a `NodeSim`, whose answers go back over the sender's connection. The leader publishes the
// cluster's descriptor in the key/value discovery and prices quotes, signed with its node key; every
// node checks each paid request's receipt against the leader's key. Once listening (and, for the
// leader, once the descriptor is published) it prints one JSON line: {"id": <party>, "addresses": [...]}.
// See `kUsage` for the command line.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/string_generator.hpp>
#include <nlohmann/json.hpp>

#include "actask/spawn.h"
#include "encoding/codec.h"
#include "math/encoded_modulo.h"
#include "p2p_transport/from_peer_id.h"
#include "p2p_transport/keypair_utils.h"
#include "p2p_transport/p2p_transport.h"
#include "platform/runtime.h"
#include "platform/task.h"
#include "testing/node_sim/node_sim.h"
#include "testing/node_sim/test_programs.h"
#include "vzk_runtime/cluster_descriptor.h"
#include "vzk_runtime/messages.h"
#include "vzk_runtime/services/transport.h"
#include "vzk_sm/message_payloads.h"
#include "vzk_sm/store_value_messages.h"

namespace {

using p2p_transport::P2PTransport;
using transport_provider::ReceiveTransportMessage;

// Filled once by `parse`, then passed by value to `serve`, which copies it into each send task.
// The faults can be combined, but `share_fault` has room for one value, so of several share faults
// on the command line the last one holds.
struct Options {
  std::string key_seed;
  std::string cluster_file;
  std::vector<std::string> bootnodes;
  std::uint32_t time_scale = 1;
  bool silent = false;
  bool bad_descriptor = false;
  testing::node_sim::ShareFault share_fault = testing::node_sim::ShareFault::None;
  std::optional<std::uint64_t> crash_at;  // the inbound message count at which the process dies
  // The inbound message count from which the share fault holds; before it the node is sound.
  std::optional<std::uint64_t> faults_from;
  // Every answer to the client is sent again this long after it.
  std::optional<std::chrono::milliseconds> resend_late;
  // Every answer to the client is sent twice at once.
  bool send_twice = false;
  // A batch of answers (a computation's announcement and its outputs) goes out last first.
  bool outputs_first = false;
  // The process dies right after it announces a computation to the client.
  bool die_after_announcement = false;
  // Not a party: publishes a description of its own under the cluster's key (see kUsage).
  std::optional<std::string> impostor;
  // Takes `flood ...` lines on stdin (see kUsage).
  bool flood = false;
};

// Goes to stdout for `--help` and to stderr from `usage`. `parse` does not read this text, so a
// new flag or fault has to be added in both places.
constexpr const char* kUsage =
    "usage: tavrix-node-sim --key-seed S --cluster FILE [--bootnode ADDR]... [--time-scale N] [--fault F]...\n"
    "       tavrix-node-sim write-programs DIR\n"
    "\n"
    "  --key-seed S      the node key is derived from the seed text S; its peer id is the node's party id\n"
    "  --cluster FILE    JSON: {\"id\": uuid, \"prime\": \"U64SafePrime\"|\"U128SafePrime\"|\"U256SafePrime\",\n"
    "                    \"degree\": n, \"kappa\": n, \"alpha_seed\": n, \"parties\": [base58...], \"leader\": base58}\n"
    "  --bootnode ADDR   a multiaddr with /p2p/ to dial at start (repeatable)\n"
    "  --time-scale N    divides the transport's retry delays, 1 to 100\n"
    "  --fault F         (repeatable)\n"
    "      silent           take every message, answer none\n"
    "      crash-at=<n>     exit with status 3 on the n-th inbound message\n"
    "      bad-descriptor   (leader) publish an undecodable cluster descriptor\n"
    "      corrupt-shares   a retrieve gets undecodable share bytes; dealt values (store, update,\n"
    "                       compute) are answered as unreadable\n"
    "      wrong-shares     a retrieve gets well-formed shares that are off by one\n"
    "      relabel-shares   shares and particles of retrieved values and outputs come as another kind\n"
    "      inject-output    the outputs sent to a result party gain one named \"injected\"\n"
    "      alter-output-share  output shares are off by one\n"
    "      alter-factor-share  the blinding-factor shares inside retrieved particles are off by one\n"
    "      zero-factors     blinding-factor shares that, with the other nodes', rebuild to zero\n"
    "      faults-from=<n>  the share fault above holds from the n-th inbound message on\n"
    "                       (so that values can be stored before their retrieve goes wrong)\n"
    "      resend-late=<ms> every answer to the client is sent again <ms> milliseconds later\n"
    "      send-twice       every answer to the client is sent twice (a computation's outputs too)\n"
    "      outputs-first    a computation's outputs go to the client before its announcement\n"
    "      die-after-announcement  exit with status 3 once a computation is announced to the client\n"
    "      flood            a hostile member: each stdin line `flood KIND CLIENT COUNT BYTES WINDOW`\n"
    "                       sends the client (base58 party id) COUNT messages, WINDOW of them in\n"
    "                       flight at once; prints {\"flood\": \"under way\"} once half are answered, then\n"
    "                       {\"flood\": \"done\", \"sent\": n, \"failed\": n, \"error\": first failure};\n"
    "                       KIND is one of\n"
    "           junk         BYTES undecodable bytes each\n"
    "           slow         first a message of 5,000,000 ring tuples (slow to decode), then junk\n"
    "           parties      a computation announcement of BYTES empty party ids\n"
    "           problems     a refused program's answer of BYTES empty problem texts\n"
    "           tuples       a store's blinding factors of BYTES empty ring tuples\n"
    "           announce     announcements of invented computations, the client as dealer\n"
    "  --impostor KIND   run as a peer outside the cluster (its key is no party's) that publishes a\n"
    "                    description of its own under the cluster's key, answers nothing and counts\n"
    "                    the messages it receives; KIND is the description it publishes:\n"
    "      alone            one party, itself, as leader, polynomial degree 0\n"
    "      joined           the cluster's parties and itself\n"
    "      altered          the cluster's parties with another leader (the first party that is not it)\n"
    "                    When stdin closes it prints {\"received\": n} and exits.\n"
    "\n"
    "Every paid request needs a receipt whose quote the leader signed for that kind of operation,\n"
    "not expired (quotes last 10 minutes), with a non-empty transaction hash.\n"
    "Ready: one JSON line {\"id\": base58, \"addresses\": [tcp, ws]} on stdout; runs until stdin closes.\n"
    "\n"
    "write-programs DIR writes the test programs into DIR (printing each path) and exits:\n"
    "  linear.ludra.bin     secret inputs a, b of party \"Dealer\"; outputs sum = a + b,\n"
    "                       difference = a - b, triple = 3 * a for party \"Result\"\n"
    "  nonlinear.ludra.bin  the same inputs; output product = a * b (refused by the nodes)\n"
    "  mixed.ludra.bin      the same inputs; outputs sum = a + b (secret) and three = 3 (public)\n"
    "Programs are kept under \"<user id>/<name>\"; a computation runs the linear operations on\n"
    "shares (inputs, literals, +, -, * with a public factor) and refuses the rest with\n"
    "ComputeUnexpectedError; computing on stored values needs the user's compute permission.\n";

// Besides bad arguments, `main` ends here when a start-up step fails, so status 2 covers both.
// Because it does not return, callers can check an optional or a result, call this, and use the
// value on the next line without an else branch.
[[noreturn]] void usage(const std::string& why) {
  std::cerr << "tavrix-node-sim: " << why << "\n" << kUsage;
  std::exit(2);
}

// Text that is empty, not numeric or too large makes `stoull` throw, and the catch turns that into
// the usage exit.
std::uint64_t number(const std::string& text, const std::string& what) {
  try {
    std::size_t used = 0;
    const auto value = std::stoull(text, &used);
    // `stoull` stops at the first character it cannot use, so the whole text must have been
    // consumed: "12ms" gives used = 2 against a size of 4 and is refused.
    if (used != text.size()) usage("bad " + what + ": " + text);
    return value;
  } catch (const std::exception&) {
    usage("bad " + what + ": " + text);
  }
}

// Reads the arguments from left to right. A repeated single-valued flag replaces the earlier
// value, while `--bootnode` adds to a list. The required flags are checked after the loop, so
// their order does not matter.
Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Advances the loop's own `i`, so the loop's `++i` then steps past the value. A branch must
    // call it once per flag, because a second call would take the next argument too.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--key-seed") {
      o.key_seed = value();
    } else if (arg == "--cluster") {
      o.cluster_file = value();
    } else if (arg == "--bootnode") {
      o.bootnodes.push_back(value());
    } else if (arg == "--time-scale") {
      const auto scale = number(value(), "time scale");
      // Checked on the 64-bit value, before the narrowing below: 4294967297 would become 1 as a
      // 32-bit number and pass.
      if (scale < 1 || scale > 100) usage("the time scale is an integer from 1 to 100");
      o.time_scale = static_cast<std::uint32_t>(scale);
    } else if (arg == "--impostor") {
      o.impostor = value();
      if (*o.impostor != "alone" && *o.impostor != "joined" && *o.impostor != "altered") {
        usage("unknown impostor kind: " + *o.impostor);
      }
    } else if (arg == "--fault") {
      const std::string fault = value();
      if (fault == "silent") {
        o.silent = true;
      } else if (fault == "bad-descriptor") {
        o.bad_descriptor = true;
      } else if (fault == "corrupt-shares") {
        o.share_fault = testing::node_sim::ShareFault::Corrupt;
      } else if (fault == "wrong-shares") {
        o.share_fault = testing::node_sim::ShareFault::Wrong;
      } else if (fault == "relabel-shares") {
        o.share_fault = testing::node_sim::ShareFault::Relabel;
      } else if (fault == "inject-output") {
        o.share_fault = testing::node_sim::ShareFault::InjectOutput;
      } else if (fault == "alter-output-share") {
        o.share_fault = testing::node_sim::ShareFault::AlterOutputShare;
      } else if (fault == "alter-factor-share") {
        o.share_fault = testing::node_sim::ShareFault::AlterFactorShare;
      } else if (fault == "zero-factors") {
        o.share_fault = testing::node_sim::ShareFault::ZeroFactors;
      } else if (fault.starts_with("crash-at=")) {
        // 9 is the length of "crash-at=", and the 12 in the two branches below is that of
        // "faults-from=" and "resend-late=". "crash-at=3" leaves "3"; with nothing after the sign,
        // `number` refuses the empty text.
        o.crash_at = number(fault.substr(9), "crash step");
      } else if (fault.starts_with("faults-from=")) {
        o.faults_from = number(fault.substr(12), "fault step");
      } else if (fault.starts_with("resend-late=")) {
        o.resend_late = std::chrono::milliseconds(number(fault.substr(12), "resend delay"));
      } else if (fault == "send-twice") {
        o.send_twice = true;
      } else if (fault == "outputs-first") {
        o.outputs_first = true;
      } else if (fault == "die-after-announcement") {
        o.die_after_announcement = true;
      } else if (fault == "flood") {
        o.flood = true;
      } else {
        usage("unknown fault: " + fault);
      }
    } else {
      usage("unknown argument: " + arg);
    }
  }
  // An empty value counts as a missing one, so `--key-seed ""` ends here as well.
  if (o.key_seed.empty() || o.cluster_file.empty()) usage("--key-seed and --cluster are required");
  return o;
}

// `alpha_seed` stands beside the descriptor because the descriptor alone is encoded and published;
// the seed goes to the node's own configuration.
struct Cluster {
  vzk_runtime::cluster_descriptor::ClusterDescriptor descriptor;
  std::uint64_t alpha_seed = 0;
};

// Compares with the text `math::to_string` gives, so the names in the cluster file must match it
// exactly, including case. A prime missing from this list is unknown to the tool even if the enum
// has it.
std::optional<math::EncodedModulo> prime_named(const std::string& name) {
  for (auto m : {math::EncodedModulo::U64SafePrime, math::EncodedModulo::U128SafePrime, math::EncodedModulo::U256SafePrime}) {
    if (math::to_string(m) == name) return m;
  }
  return std::nullopt;
}

Cluster read_cluster(const std::string& path) {
  std::ifstream in(path);
  if (!in) usage("cannot read the cluster file " + path);
  // The last argument turns exceptions off: malformed text yields a discarded value, which the
  // next line reports together with JSON that is not an object.
  const auto json = nlohmann::json::parse(in, nullptr, false);
  if (json.is_discarded() || !json.is_object()) usage("the cluster file is not a JSON object");
  // `at` throws on a missing field, `get` on a wrong type and the uuid generator on bad text, so
  // the single catch below covers these for all the fields.
  try {
    Cluster c;
    c.descriptor.id = boost::uuids::string_generator()(json.at("id").get<std::string>());
    auto prime = prime_named(json.at("prime").get<std::string>());
    if (!prime) usage("unknown prime in the cluster file");
    c.descriptor.prime = *prime;
    c.descriptor.polynomial_degree = json.at("degree").get<std::uint64_t>();
    c.descriptor.kappa = json.at("kappa").get<std::uint32_t>();
    c.alpha_seed = json.at("alpha_seed").get<std::uint64_t>();
    for (const auto& text : json.at("parties")) {
      auto party = basic_types::PartyId::from_base58(text.get<std::string>());
      if (!party) usage("a party of the cluster file is not a party id");
      c.descriptor.parties.insert(std::move(*party));
    }
    auto leader = basic_types::PartyId::from_base58(json.at("leader").get<std::string>());
    // Relies on the parties having been read above. `main` builds on this rule: a key that belongs
    // to no party cannot be the leader's.
    if (!leader || !c.descriptor.parties.contains(*leader)) usage("the leader is not a party of the cluster");
    c.descriptor.leader = std::move(*leader);
    return c;
  } catch (const std::exception& e) {
    usage(std::string("the cluster file is incomplete: ") + e.what());
  }
}

// Runs `body` on the runtime and waits for it in real time, up to `bound`.
template <class T>
std::optional<T> run_on(platform::Runtime& rt, platform::Awaitable<T> body, std::chrono::seconds bound) {
  // Shared with the task, since on a timeout this function returns while the body may still be
  // running and has yet to set its value.
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  // The coroutine takes what it needs as parameters, which are kept in its frame. Captures would
  // live in the lambda object, which is gone once `run_on` returns, possibly before the task has
  // finished.
  auto task = [](platform::Awaitable<T> b, std::shared_ptr<std::promise<T>> p) -> platform::Awaitable<void> {
    p->set_value(co_await std::move(b));
  };
  platform::spawn_on(rt, task(std::move(body), promise)).detach();
  // Blocks the calling thread, so this is for `main` and not for a coroutine on the runtime. A
  // timeout does not cancel the detached task: whatever the body points to must stay alive after
  // nullopt is returned.
  if (future.wait_for(bound) != std::future_status::ready) return std::nullopt;
  return future.get();
}

// Owns its sender, so the request does not depend on the caller's object while it is suspended.
// `main` passes a fresh clone for every attempt.
platform::Awaitable<platform::Result<std::vector<libp2p::Multiaddr>, actask::RequestError>> listen_addresses(
    actask::TaskSender<P2PTransport> sender) {
  co_return co_await std::move(sender).send_and_receive(p2p_transport::ListenAddressesRequest{});
}

// Success has several layers: the request may fail, and the answer itself may be a refusal. With
// the timeout of `run_on` around it, the caller has three things to check.
platform::Awaitable<platform::Result<p2p_transport::RegisterAnswer, actask::RequestError>> publish(
    actask::TaskSender<P2PTransport> sender, std::string key, std::vector<std::uint8_t> value) {
  p2p_transport::DiscoveryRegister request{std::move(key), std::move(value)};
  co_return co_await std::move(sender).send_and_receive(std::move(request));
}

// Takes every inbound message in turn; the node's answers are sent without holding up the next one.
platform::Awaitable<void> serve(platform::Runtime* rt, platform::queue::Receiver<ReceiveTransportMessage> inbound,
                                std::shared_ptr<testing::node_sim::NodeSim> node,
                                std::shared_ptr<vzk_runtime::services::transport::TransportService> out,
                                Options options) {
  encoding::MessageCodec codec;
  // Counts every message taken from the queue, including failed and undecodable ones, so the steps
  // given to `crash-at` and `faults-from` are positions in the inbound stream and not numbers of
  // handled requests.
  std::uint64_t seen = 0;
  while (auto received = co_await inbound.recv()) {
    ++seen;
    // Stands before decoding and answering, so the n-th message gets no answer: with `crash-at=3`
    // two messages are handled and the third ends the process. `_exit` does not flush stdio
    // buffers, hence the explicit flush.
    if (options.crash_at && seen >= *options.crash_at) {
      std::fflush(stdout);
      ::_exit(3);
    }
    // Equality sets the fault once, before the message is handled: with `faults-from=3` messages 1
    // and 2 are answered soundly and the third is the first to see the fault.
    if (options.faults_from && seen == *options.faults_from) node->fault_shares(options.share_fault);
    // Comes after the counting, so a silent node still reaches its crash step.
    if (options.silent || received->error) continue;
    auto message = codec.decode<vzk_runtime::TransportMessage>(received->payload);
    if (!message) {
      std::cerr << "undecodable message from " << received->sender.to_base58() << "\n";
      continue;
    }
    // Called from this loop and not from the spawned sends, so the node handles one message at a
    // time, in the order of arrival.
    auto answers = node->on_message(received->sender, *message);
    if (answers.empty()) continue;
    // Reverses the whole batch: an announcement followed by outputs A and B goes out as B, A,
    // announcement.
    if (options.outputs_first) std::reverse(answers.begin(), answers.end());
    // Sends one batch in its own task, so a slow receiver does not hold up the loop. Within the
    // batch each send is awaited before the next, which keeps its order; batches of different
    // messages may interleave. As in `run_on`, everything comes in as a parameter because the
    // lambda object does not outlive the loop pass.
    auto sending = [](std::shared_ptr<vzk_runtime::services::transport::TransportService> t,
                      testing::node_sim::Outgoing answers, Options options) -> platform::Awaitable<void> {
      auto send = [&](const basic_types::PartyId& party, const vzk_runtime::TransportMessage& answer) {
        return t->send_one(party, answer);
      };
      for (auto& [party, answer] : answers) {
        const int copies = options.send_twice ? 2 : 1;
        // The copies of one answer directly follow each other: answers X and Y go out as X, X, Y,
        // Y. A failed send is logged and the rest of the batch still goes out.
        for (int copy = 0; copy < copies; ++copy) {
          auto sent = co_await send(party, answer);
          if (!sent) std::cerr << "answer to " << party.to_base58() << " not sent: " << sent.error().to_string() << "\n";
        }
        const auto* result = answer.get_if<vzk_runtime::TransportMessage::Result>();
        // Tested after the copies, so with `send-twice` both announcements are tried before the
        // process ends. Answers later in the batch are not sent; with `outputs-first` the outputs
        // stand before the announcement and have had their turn.
        if (options.die_after_announcement && result &&
            result->get_if<vzk_runtime::ResultManagerMessage::ScheduleComputeResult>()) {
          std::fflush(stdout);
          ::_exit(3);
        }
      }
      if (!options.resend_late) co_return;
      // The delay starts when the last answer of the batch has been sent, not at each answer. The
      // late round sends one copy of each answer, even with `send-twice`.
      co_await platform::sleep_for(*options.resend_late);
      for (auto& [party, answer] : answers) {
        auto sent = co_await send(party, answer);
        if (!sent) std::cerr << "late copy to " << party.to_base58() << " not sent: " << sent.error().to_string() << "\n";
      }
    };
    platform::spawn_on(*rt, sending(out, std::move(answers), options)).detach();
  }
}

// Writes each test program as a program file into `dir`, which must exist.
int write_programs(const std::string& dir) {
  // Stops at the first file that cannot be written and returns 1; files written before it stay. A
  // path is printed after its write, so the printed list leaves out the one that failed.
  for (const auto& [name, program] : testing::node_sim::test_programs()) {
    const auto path = std::filesystem::path(dir) / name;
    const auto bytes = program.to_bytes();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // One test covers both a failed open and a failed write, since writing to a stream that did
    // not open leaves it in a failed state.
    if (!out) {
      std::cerr << "tavrix-node-sim: cannot write " << path.string() << "\n";
      return 1;
    }
    std::cout << path.string() << "\n";
  }
  return 0;
}

// The description an impostor publishes in place of the cluster's.
vzk_runtime::cluster_descriptor::ClusterDescriptor impostor_descriptor(const Cluster& cluster,
                                                                       const basic_types::PartyId& self,
                                                                       const std::string& kind) {
  // Starts from a copy, so the id, prime and kappa stay the cluster's and the kinds differ in
  // parties, leader and degree alone. `parse` has limited the kinds to three, so the last branch
  // is "altered".
  auto d = cluster.descriptor;
  if (kind == "alone") {
    d.parties = {self};
    d.leader = self;
    // A polynomial of degree d takes d + 1 shares to rebuild, so a single party is enough at
    // degree 0 and at no higher one.
    d.polynomial_degree = 0;
  } else if (kind == "joined") {
    d.parties.insert(self);
  } else {
    // The loop has to stop at the first match because its condition reads the leader it has just
    // changed: with parties A, B, C and leader A it picks B, and going on would replace B with C.
    // If the leader is the sole party, the description stays as it was.
    for (const auto& party : d.parties) {
      if (party != d.leader) {
        d.leader = party;
        break;
      }
    }
  }
  return d;
}

// Counts what reaches it over the transport-message protocol; answers nothing.
platform::Awaitable<void> count_received(platform::queue::Receiver<ReceiveTransportMessage> inbound,
                                         std::shared_ptr<std::atomic<std::uint64_t>> received) {
  while (auto message = co_await inbound.recv()) received->fetch_add(1);
}


// ---- the hostile member's floods ----

struct FloodOrder {
  // For some kinds `bytes` is a number of elements and not a size; `flood_payload` decides which.
  // `window` is the number of messages in flight at once.
  std::string kind;
  basic_types::PartyId client;
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  std::uint64_t window = 1;
};

// Splits the line at white space: `flood junk <id> 100 1024 8` gives a count of 100, 1024 bytes
// and a window of 8. A window of 0 is refused, as it would start no sender. The kind is not
// checked here; an unknown one gets an empty payload.
std::optional<FloodOrder> parse_flood(const std::string& line) {
  std::istringstream in(line);
  std::string word;
  std::string client;
  FloodOrder order;
  if (!(in >> word >> order.kind >> client >> order.count >> order.bytes >> order.window) || word != "flood") {
    return std::nullopt;
  }
  auto party = basic_types::PartyId::from_base58(client);
  if (!party || order.window == 0) return std::nullopt;
  order.client = std::move(*party);
  return order;
}

// A message that cannot be encoded becomes an empty payload, which is still sent and counted.
std::vector<std::uint8_t> encoded(const vzk_runtime::TransportMessage& message) {
  auto bytes = encoding::MessageCodec().encode(message);
  return bytes ? std::move(*bytes) : std::vector<std::uint8_t>{};
}

// Puts `count` default-made tuples under one name, so the size of the message grows with the
// number of tuples. The action id is new on every call.
vzk_runtime::TransportMessage ring_tuples_message(std::uint64_t count) {
  vzk_sm::EncodedBlindingFactorShares shares;
  shares.emplace("flood", std::vector<math::EncodedRingTuple>(count));
  return vzk_runtime::TransportMessage(vzk_runtime::DealerManagerMessage::action(
      boost::uuids::random_generator()(),
      vzk_runtime::StoreValueDealerMessage::make<vzk_runtime::StoreValueDealerMessage::StateMachine>(
          vzk_sm::sm::store_value::dealer::StoreDealerStateMachineMessage::set_blinding_factors(std::move(shares)))));
}

// The payload of message `index` of the flood.
std::vector<std::uint8_t> flood_payload(const FloodOrder& order, const Cluster& cluster, std::uint64_t index) {
  using vzk_runtime::TransportMessage;
  // Index 0 is handed out first, so a "slow" flood builds its large message for that index alone
  // and junk for the rest. Junk is `bytes` bytes of 0xff.
  if (order.kind == "junk" || (order.kind == "slow" && index > 0)) return std::vector<std::uint8_t>(order.bytes, 0xff);
  if (order.kind == "slow" || order.kind == "tuples") {
    return encoded(ring_tuples_message(order.kind == "slow" ? 5'000'000 : order.bytes));
  }
  if (order.kind == "parties" || order.kind == "announce") {
    std::vector<basic_types::PartyId> parties;
    if (order.kind == "parties") {
      // Here `bytes` counts ids: 1000 gives a list of 1000 default-made party ids. "announce"
      // takes the cluster's real parties instead and ignores `bytes`.
      parties.resize(order.bytes);
    } else {
      parties.assign(cluster.descriptor.parties.begin(), cluster.descriptor.parties.end());
    }
    // A new random id per message makes every announcement name a different computation.
    return encoded(TransportMessage(vzk_runtime::ResultManagerMessage::schedule_compute_result(
        vzk_runtime::ScheduleComputeResult::make(boost::uuids::random_generator()(), order.client, std::move(parties),
                                                 cluster.descriptor.polynomial_degree, cluster.descriptor.prime))));
  }
  if (order.kind == "problems") {
    return encoded(vzk_runtime::DealerManagerMessage::action(
        boost::uuids::random_generator()(),
        vzk_runtime::StoreProgramDealerMessage(vzk_runtime::ActionResult<boost::uuids::uuid, vzk_runtime::StoreProgramError>(
            platform::fail(vzk_runtime::StoreProgramError::InvalidProgram(std::vector<std::string>(order.bytes)))))));
  }
  return {};
}

// Shared by all senders of one flood and changed under their common lock. `error` keeps the first
// failure and ignores later ones.
struct FloodTally {
  std::uint64_t sent = 0;
  std::uint64_t failed = 0;
  std::string error;
};

// One of the flood's senders: takes the next index until all are sent, one message at a time.
platform::Awaitable<void> flood_lane(actask::TaskSender<P2PTransport> sender, const FloodOrder* order,
                                     const Cluster* cluster, std::shared_ptr<std::atomic<std::uint64_t>> next,
                                     std::shared_ptr<FloodTally> tally, std::shared_ptr<std::mutex> lock) {
  for (;;) {
    // The atomic counter gives every index to one sender. With a count of 3 and two senders,
    // indexes 0, 1 and 2 are sent, and 3 and 4 end the two senders.
    const auto index = next->fetch_add(1);
    if (index >= order->count) co_return;
    transport_provider::SendTransportMessage message{order->client, flood_payload(*order, *cluster, index), std::nullopt};
    std::string why;
    // The next index is taken after this message's answer has come, so a sender has one message in
    // flight and the number of senders is the window.
    auto queued = sender.envelope_sender().send_with_response_retry(0, std::move(message), actask::CallerLocation::current());
    if (!queued) {
      why = queued.error().to_string();
    } else {
      auto answer = co_await queued->recv();
      // An ended reply channel and an error in the reply both count as failed; `why` stays empty
      // when the message was accepted.
      if (!answer) {
        why = "no answer";
      } else if (!*answer) {
        why = answer->error().to_string();
      }
    }
    // Taken after the last suspension of this pass and released at its end. A mutex must be
    // unlocked by the thread that locked it, and a coroutine may resume on another one, so no
    // `co_await` may come under this lock.
    std::lock_guard held(*lock);
    if (why.empty()) {
      ++tally->sent;
    } else {
      ++tally->failed;
      if (tally->error.empty()) tally->error = why;
    }
    // Half the flood answered: the one who ordered it may act while the rest comes.
    if (tally->sent + tally->failed == std::max<std::uint64_t>(order->count / 2, 1)) {
      // The sum grows by one under the lock, so it equals the mark once and the line is printed
      // once: after 5 answers for a count of 10, after 1 for a count of 1. A count of 0 sends
      // nothing and prints no such line.
      std::cout << nlohmann::json{{"flood", "under way"}}.dump() << std::endl;
    }
  }
}

platform::Awaitable<FloodTally> run_flood(platform::Runtime* rt, actask::TaskSender<P2PTransport> sender,
                                          FloodOrder order, const Cluster* cluster) {
  auto next = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto tally = std::make_shared<FloodTally>();
  auto lock = std::make_shared<std::mutex>();
  std::vector<platform::JoinHandle<void>> lanes;
  // Starts no more senders than there are messages: window 8 and count 3 give 3. A count of 0
  // still starts one, which finds no index and ends.
  for (std::uint64_t i = 0; i < std::min(order.window, std::max<std::uint64_t>(order.count, 1)); ++i) {
    // The senders point into this coroutine's `order` and at the caller's cluster, so they must
    // all end before this frame does; the joins below see to that.
    lanes.push_back(platform::spawn_on(*rt, flood_lane(sender.clone(), &order, cluster, next, tally, lock)));
  }
  // After the joins nobody else changes the tally, so it can be read without the lock.
  for (auto& lane : lanes) (void)co_await lane.join();
  co_return *tally;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--help") {
    std::cout << kUsage;
    return 0;
  }
  // Like `--help`, recognised as the first argument alone, because `parse` does not know it. A
  // missing directory ends with status 2 here, before any file is opened; a failed write gives 1.
  if (argc >= 2 && std::string(argv[1]) == "write-programs") {
    if (argc != 3) usage("write-programs takes one directory");
    if (!std::filesystem::is_directory(argv[2])) usage(std::string("not a directory: ") + argv[2]);
    return write_programs(argv[2]);
  }
  const Options options = parse(argc, argv);
  const Cluster cluster = read_cluster(options.cluster_file);

  // The same seed text gives the same key and so the same party id in every run, which is what
  // lets a cluster file name the parties before they start.
  const auto key = p2p_transport::PrivateKey::seed(options.key_seed);
  auto peer = p2p_transport::keypair_utils::create_peer_id_from_private_key(key);
  if (!peer) usage("the key seed gives no key: " + peer.error().to_string());
  const basic_types::PartyId party = p2p_transport::from_peer_id(*peer);
  if (options.impostor) {
    if (cluster.descriptor.parties.contains(party)) usage("an impostor's key must not be a party's");
  } else if (!cluster.descriptor.parties.contains(party)) {
    usage("this node is not a party of the cluster");
  }
  // False for an impostor: its id was just checked to be outside the parties, and `read_cluster`
  // accepts a party alone as leader.
  const bool leader = party == cluster.descriptor.leader;

  // The node signs with its own node key; every node checks receipts against the leader's, which
  // its peer id carries.
  auto keypair = p2p_transport::keypair_utils::create_keypair_from_private_key(key);
  if (!keypair) usage("the key seed gives no key: " + keypair.error().to_string());
  auto leader_peer = p2p_transport::to_peer_id(cluster.descriptor.leader);
  auto leader_key = leader_peer ? leader_peer->public_key() : std::nullopt;
  // Covers both a leader id that is no peer id and a peer id without a key inside; in either case
  // receipts could not be checked.
  if (!leader_key) usage("the leader's peer id carries no public key");

  std::shared_ptr<testing::node_sim::NodeSim> node;
  // An impostor keeps a null `node`. That holds because further down its messages go to
  // `count_received`, which does not use one.
  if (!options.impostor) {
    testing::node_sim::NodeSimConfig config;
    // The optional must hold a value before the copy below can write through `begin()`.
    config.node_secret.emplace();
    std::copy(keypair->secret().begin(), keypair->secret().end(), config.node_secret->begin());
    config.quote_key = leader_key->bytes();
    config.runs_programs = true;
    config.party = party;
    config.parties.assign(cluster.descriptor.parties.begin(), cluster.descriptor.parties.end());
    config.prime = cluster.descriptor.prime;
    config.degree = cluster.descriptor.polynomial_degree;
    config.alpha_seed = cluster.alpha_seed;
    auto made = testing::node_sim::NodeSim::create(std::move(config));
    if (!made) usage("the node cannot be made: " + made.error().to_string());
    node = std::make_shared<testing::node_sim::NodeSim>(std::move(*made));
    // With `faults-from` the fault is left unset here, and `serve` sets it at the chosen message.
    if (!options.faults_from) node->fault_shares(options.share_fault);
    if (leader) {
      testing::node_sim::LeaderScript script;
      script.prices_quotes = true;
      node->serve_as_leader(std::move(script));
    }
  }

  // Deliberately never destroyed: the process ends with `_exit` once stdin closes or on a signal.
  auto* rt = new platform::Runtime(2);
  // `try_create_spawn` below is given no runtime, so it has to be called while this one is
  // entered; keep this guard in scope.
  auto entered = rt->enter();
  // The sending end goes into the transport and the receiving end to `serve` or `count_received`
  // near the end of `main`. Messages that arrive before that wait in the queue.
  auto [tx, rx] = platform::queue::channel<ReceiveTransportMessage>(4000);
  auto handle = actask::rt::try_create_spawn<P2PTransport>(
      4000, [&](const actask::TaskHandler<P2PTransport>& h) -> platform::Result<P2PTransport> {
        return P2PTransport::builder()
            .transport_sender(std::move(tx))
            .handler(h.clone())
            .private_key(key)
            .bootnodes(options.bootnodes)
            .connection_mode(p2p_transport::ConnectionMode::direct("127.0.0.1:0"))
            .ws_listen_addr("/ip4/127.0.0.1/tcp/0")
            .peer_type(p2p_transport::P2pPeerType::Node)
            .time_scale(options.time_scale)
            .build();
      });
  if (!handle) usage("the transport cannot be built: " + handle.error().to_string());

  // Both listeners are up once two addresses are reported.
  std::vector<std::string> addresses;
  // Tested at the start of a pass, while one request may take 5 seconds, so the wait can pass 10
  // seconds: a request begun at 9.9 may run until 14.9.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (addresses.size() < 2) {
    if (std::chrono::steady_clock::now() > deadline) usage("the transport did not start listening");
    auto listening = run_on(*rt, listen_addresses(handle->sender.clone()), std::chrono::seconds(5));
    // The timeout, the request and the number of addresses must all be right before anything is
    // stored, so a first answer with one address leaves the list empty and is asked for again.
    if (listening && *listening && (*listening)->size() >= 2) {
      // With the peer id added, an address has the form that `--bootnode` of another node takes.
      for (const auto& a : **listening) addresses.push_back(a.to_string() + "/p2p/" + peer->to_base58());
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Done before the ready line, so whoever waits for that line can look the descriptor up at once.
  // Other nodes skip this step.
  if (leader || options.impostor) {
    std::vector<std::uint8_t> value;
    if (options.impostor) {
      auto encoded = vzk_runtime::cluster_descriptor::encode_cluster_descriptor(
          impostor_descriptor(cluster, party, *options.impostor));
      if (!encoded) usage("the descriptor cannot be encoded: " + encoded.error().to_string());
      value = std::move(*encoded);
    } else if (options.bad_descriptor) {
      // Two fixed bytes take the place of the encoded descriptor. The impostor case is tested
      // first, so this fault has no effect there.
      value = {0xde, 0xad};
    } else {
      auto encoded = vzk_runtime::cluster_descriptor::encode_cluster_descriptor(cluster.descriptor);
      if (!encoded) usage("the descriptor cannot be encoded: " + encoded.error().to_string());
      value = std::move(*encoded);
    }
    const auto key_text = vzk_runtime::cluster_descriptor::cluster_descriptor_discovery_key(cluster.descriptor.id);
    auto published = run_on(*rt, publish(handle->sender.clone(), key_text, std::move(value)), std::chrono::seconds(10));
    // The three tests are, in order: the wait ran out, the request failed, the answer was a
    // refusal.
    if (!published || !*published || !**published) usage("the cluster descriptor could not be published");
  }

  // Shared because the counting task is detached and runs beside `main`, which reads the number
  // after stdin closes.
  auto received = std::make_shared<std::atomic<std::uint64_t>>(0);
  if (options.impostor) {
    platform::spawn_on(*rt, count_received(std::move(rx), received)).detach();
  } else {
    auto out = std::make_shared<vzk_runtime::services::transport::DefaultTransportService<P2PTransport>>(
        handle->sender.clone());
    // From here on queued messages are handled. `serve` gets its own copy of the options and
    // shares the node and the transport service.
    platform::spawn_on(*rt, serve(rt, std::move(rx), node, out, options)).detach();
  }

  nlohmann::json ready{{"id", party.to_base58()}, {"addresses", addresses}};
  // `endl` flushes, which matters when stdout is a pipe: the reader waits for this line while the
  // process goes on running.
  std::cout << ready.dump() << std::endl;

  // Runs until told to end: stdin closes (the test's end of the pipe) or a signal arrives.
  std::string line;
  // Keeps the process alive. Without the flood fault, lines are read and ignored, so closing stdin
  // is what ends the loop.
  while (std::getline(std::cin, line)) {
    if (!options.flood) continue;
    auto order = parse_flood(line);
    if (!order) {
      std::cout << nlohmann::json{{"flood", "bad order"}}.dump() << std::endl;
      continue;
    }
    // Blocks until the flood is over, so orders run one after another and a closed stdin is
    // noticed after the current one. After a timeout the senders go on; `cluster` is still there
    // for them, since `main` ends through `_exit`.
    auto tally = run_on(*rt, run_flood(rt, handle->sender.clone(), std::move(*order), &cluster), std::chrono::seconds(900));
    nlohmann::json report{{"flood", tally ? "done" : "not done within 900 s"}};
    // Without a tally the report has the "flood" field alone, so a reader must look at that before
    // asking for the counts.
    if (tally) report.update({{"sent", tally->sent}, {"failed", tally->failed}, {"error", tally->error}});
    std::cout << report.dump() << std::endl;
  }
  if (options.impostor) std::cout << nlohmann::json{{"received", received->load()}}.dump() << std::endl;
  // Needed because `_exit` does not flush. Leaving through `_exit` also skips the destructors of
  // `main`'s locals, which tasks on the runtime's threads may still be using.
  std::fflush(stdout);
  ::_exit(0);
}
