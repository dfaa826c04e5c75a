// Kademlia against an independent implementation: three js-libp2p Kademlia servers run as a child
// process (testing/interop/kad_peer.mjs).

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <map>
#include <sstream>

#include "kad_support.h"
#include "hex.h"
#include "node_peer.h"

namespace libp2p::kad {
namespace kad_interop_test {

namespace asio = boost::asio;
using asio::awaitable;
using test::KadNode;
using test::make_node;
using test::wait_last;

// One js server as announced in the child's start-up lines.
struct JsNode {
  PeerId id;
  Multiaddr address;  // without its /p2p component
};

// Reads lines of the form "node name id address" until "ready" and skips lines with another tag.
// An id or address that does not parse throws through value(). A repeated name keeps its first
// entry, so it too can leave the count short of three, which throws.
awaitable<std::map<std::string, JsNode>> start(libp2p::test::NodePeer& js) {
  std::map<std::string, JsNode> out;
  for (;;) {
    auto line = co_await js.read_line();
    if (line == "ready") break;
    std::istringstream words(line);
    std::string tag, name, id, address;
    words >> tag >> name >> id >> address;
    if (tag != "node") continue;
    auto a = Multiaddr::from_string(address).value();
    // Drops the trailing peer id component: add_address takes the id separately, and the tests
    // compare routing entries with this shorter address.
    a.pop();
    out.emplace(name, JsNode{PeerId::from_base58(id).value(), std::move(a)});
  }
  if (out.size() != 3) throw std::runtime_error("the js-libp2p Kademlia peers did not start");
  co_return out;
}

// A CIDv0: the sha2-256 multihash of `seed`.
std::vector<std::uint8_t> cid_v0(std::string_view seed) {
  // The multihash prefix: 0x12 names sha2-256 and 0x20 is the digest length, 32. With the digest
  // the result is 34 bytes.
  std::vector<std::uint8_t> out{0x12, 0x20};
  const auto hash = Key(test::bytes(seed)).hash();
  out.insert(out.end(), hash.begin(), hash.end());
  return out;
}

// Splits a reply into the words after its head, so "providers X Y" gives X and Y. A reply with
// another head comes back whole as one element in angle brackets, which matches no peer id and
// stays readable in a failure message.
std::vector<std::string> words_after(const std::string& line, const std::string& head) {
  std::istringstream in(line);
  std::string w;
  in >> w;
  if (w != head) return {"<" + line + ">"};
  std::vector<std::string> out;
  while (in >> w) out.push_back(w);
  return out;
}

// Compares in base58, the text form in which the child process prints peer ids.
bool contains(const std::vector<std::string>& list, const PeerId& id) {
  return std::ranges::find(list, id.to_base58()) != list.end();
}

TEST(KadJsInterop, OurClientBootstrapsThroughAJsNodeAndIsNeverAdded) {
  asio::io_context io;
  libp2p::test::NodePeer js(io, "kad_peer.mjs");
  auto clock = std::make_shared<platform::VirtualClock>();
  auto client = make_node(io.get_executor(), clock, Mode::Client);
  test::run(io, [&]() -> awaitable<void> {
    auto nodes = co_await start(js);
    // The client is told about A alone, so its entries for B and C must have been learnt during
    // the bootstrap.
    client->kad->add_address(nodes.at("A").id, nodes.at("A").address);
    auto id = client->kad->bootstrap();
    CO_ASSERT(id.has_value());
    auto steps = co_await wait_last(*client, *id, std::chrono::seconds(30));
    CO_ASSERT(!steps.empty());
    EXPECT_TRUE(std::holds_alternative<BootstrapOk>(steps.back().result));
    for (const auto* name : {"B", "C"}) {
      auto entry = client->kad->routing_entry(nodes.at(name).id);
      EXPECT_TRUE(entry.has_value()) << name;
      // Checks instead of leaving the coroutine, so a missing B does not hide the result for C.
      if (entry) {
        EXPECT_EQ(entry->addresses, std::vector{nodes.at(name).address}) << name;
      }
    }
    for (const auto* name : {"A", "B", "C"}) {
      auto table = words_after(co_await js.ask(std::string("routing ") + name), "routing");
      EXPECT_FALSE(contains(table, client->id())) << name;
    }
    client->shutdown();
  }(), std::chrono::seconds(60));
}

TEST(KadJsInterop, ProvidersOfACidV0KeyAreFoundBothWays) {
  asio::io_context io;
  libp2p::test::NodePeer js(io, "kad_peer.mjs");
  auto clock = std::make_shared<platform::VirtualClock>();
  auto server = make_node(io.get_executor(), clock, Mode::Server);
  auto client = make_node(io.get_executor(), clock, Mode::Client);
  test::run(io, [&]() -> awaitable<void> {
    auto nodes = co_await start(js);
    // Both of our nodes know only A, while the questions below involve B. The records must
    // therefore be found through the network, not by a direct contact set up here.
    server->kad->add_address(nodes.at("A").id, nodes.at("A").address);
    client->kad->add_address(nodes.at("A").id, nodes.at("A").address);

    // Ours provides; a js node finds it.
    const auto ours = cid_v0("provided by us");
    auto providing = server->kad->start_providing(ours);
    CO_ASSERT(providing.has_value());
    auto announced = co_await wait_last(*server, *providing, std::chrono::seconds(30));
    CO_ASSERT(!announced.empty());
    EXPECT_TRUE(std::holds_alternative<StartProvidingOk>(announced.back().result));
    auto found_by_js =
        words_after(co_await js.ask("find-providers B " + libp2p::test::to_hex(ours)), "providers");
    EXPECT_TRUE(contains(found_by_js, server->id())) << fmt::format("{}", fmt::join(found_by_js, " "));

    // A js node provides; ours finds it.
    const auto theirs = cid_v0("provided by js");
    EXPECT_EQ(co_await js.ask("provide B " + libp2p::test::to_hex(theirs)), "ok");
    const auto id = client->kad->get_providers(theirs);
    auto steps = co_await wait_last(*client, id, std::chrono::seconds(30));
    // Providers can arrive spread over several steps, so B is searched for in all of them, not
    // only in the last.
    bool found = false;
    for (const auto& s : steps) {
      if (const auto* p = std::get_if<ProvidersFound>(&s.result))
        found = found || std::ranges::find(p->providers, nodes.at("B").id) != p->providers.end();
    }
    EXPECT_TRUE(found);
    server->shutdown();
    client->shutdown();
  }(), std::chrono::seconds(90));
}

}  // namespace kad_interop_test
}  // namespace libp2p::kad
