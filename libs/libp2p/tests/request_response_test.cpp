/*
 * Runs the request/response behaviour between two to four nodes in one process, joined over
 * loopback, with a codec that carries plain text. A test makes its nodes, waits for a listen
 * address, hands that address to the requester and sends; a pump lambda then moves the nodes'
 * events along until the awaited one is recorded. Nothing advances unless the nodes are pumped,
 * and recorded events stay with a node until cleared, so tests read them by count and index. Most
 * tests use a virtual clock that stands still until advanced, while the waits themselves run in
 * real time; the last one uses a thread pool.
 */
#include "libp2p/request_response.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <optional>
#include <thread>

#include "behaviour_test_support.h"

namespace libp2p {
namespace request_response_test {

namespace asio = boost::asio;
namespace rr = request_response;
using asio::awaitable;

// Owns its name, so the view that as_str returns is good for as long as the protocol object lives
// and its name is unchanged.
struct TextProtocol {
  std::string name = "/test/text/1";
  [[nodiscard]] std::string_view as_str() const { return name; }
};

// A text each way; the writer closes its side after writing.
struct TextCodec {
  using Protocol = TextProtocol;
  using Request = std::string;
  using Response = std::string;

  // A text has no length prefix: the end of the stream is the end of the text, so this finishes
  // once the other side has closed its writing half. The limit of 1024 bytes leaves room for the
  // longest text here, a 900-byte body answered with "re:" in front, 903 bytes.
  static awaitable<StreamResult<std::string>> read(Stream &s) {
    auto bytes = co_await read_to_end(s, 1024);
    if (!bytes) co_return platform::fail(bytes.error());
    co_return std::string(bytes->begin(), bytes->end());
  }
  // The bytes are copied into a local of the coroutine, which keeps them alive while the write is
  // suspended. Closing the writing half is what lets the reader at the other end finish; without
  // it both sides would wait on an open stream. A failed write returns its error and skips the
  // close.
  static awaitable<StreamResult<void>> write(Stream &s, std::string text) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    auto w = co_await s.write(bytes);
    if (!w) co_return w;
    co_return co_await s.close_write();
  }
  awaitable<StreamResult<std::string>> read_request(const Protocol &, Stream &s) const { return read(s); }
  awaitable<StreamResult<std::string>> read_response(const Protocol &, Stream &s) const { return read(s); }
  awaitable<StreamResult<void>> write_request(const Protocol &, Stream &s, std::string r) const {
    return write(s, std::move(r));
  }
  awaitable<StreamResult<void>> write_response(const Protocol &, Stream &s, std::string r) const {
    return write(s, std::move(r));
  }
};

using Text = rr::Behaviour<TextCodec>;
using TextNode = test::Node<Text>;
using TextRequest = rr::Request<std::string, std::string>;
using TextResponse = rr::Response<std::string>;

// Makes a node with a swarm on the given executor and clock and a behaviour on top of it; the
// swarm comes first because the behaviour is built from it. With serves false the node supports
// the protocol for outbound use alone, so it can ask but not answer. Without an identity a fresh
// key is generated; passing one key to two nodes gives both the same peer id.
std::unique_ptr<TextNode> make_node(asio::io_context &io, std::shared_ptr<platform::Clock> clock,
                                    rr::Config config = {}, bool serves = true,
                                    std::optional<Keypair> identity = std::nullopt) {
  auto n = std::make_unique<TextNode>();
  n->swarm = Swarm::create(io.get_executor(), identity ? *identity : Keypair::generate(), test::swarm_config(clock));
  n->behaviour = std::make_unique<Text>(
      n->swarm,
      std::vector<std::pair<TextProtocol, rr::ProtocolSupport>>{
          {TextProtocol{}, serves ? rr::ProtocolSupport::Full : rr::ProtocolSupport::Outbound}},
      config);
  return n;
}

// Starts listening and pumps the node until its listen address has been recorded, because the
// address arrives as an event and not as the result of listen. Both failures throw, as the
// coroutine has no address to return then. On a second call for the same node the recorded list is
// no longer empty, so the first address would come back.
awaitable<Multiaddr> listening(TextNode &n) {
  auto l = n.swarm->listen(test::loopback_any_port());
  if (!l) throw std::runtime_error(l.error().to_string());
  if (!co_await test::eventually([&] { n.pump(); }, [&] { return !n.listen_addresses.empty(); })) {
    throw std::runtime_error("no listen address");
  }
  co_return n.listen_addresses.front();
}

// Answers every request with "re:" and the request.
void answer_all(TextNode &n) {
  for (auto *req : n.all<TextRequest>()) {
    // Sending moves the channel out of a request that stays among the recorded events, and pumps
    // call this function again and again. The check passes over requests answered earlier, and
    // also those whose channel has closed by itself.
    if (!req->channel.is_open()) continue;
    (void)n.behaviour->send_response(std::move(req->channel), "re:" + req->request);
  }
}

// Node b is given no address for a, so its request can succeed only over the connection that a's
// request opened. The counts at the end confirm that no second connection was made to carry it.
TEST(RequestResponse, BothSidesRequestOverTheOneConnectionTheDialerOpened) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  auto a = make_node(io, clock);
  auto b = make_node(io, clock);
  test::run(io, [&]() -> awaitable<void> {
    auto addr = co_await listening(*b);
    const PeerId pa = a->swarm->local_peer_id();
    const PeerId pb = b->swarm->local_peer_id();
    a->behaviour->add_address(pb, addr);
    // Both nodes answer here, as both also ask. The answers come after the pumps, so a request
    // taken in this round is answered in the same round.
    auto pump = [&] {
      a->pump();
      b->pump();
      answer_all(*a);
      answer_all(*b);
    };

    const auto id_ab = a->behaviour->send_request(pb, "ping from a");
    // Once a has its answer, b must have recorded the request it answered, so b's side can be
    // examined without another wait.
    CO_ASSERT(co_await test::eventually(pump, [&] { return !a->all<TextResponse>().empty(); }));
    auto at_b = b->all<TextRequest>();
    CO_ASSERT(at_b.size() == 1);
    EXPECT_EQ(at_b[0]->peer, pa);
    EXPECT_EQ(at_b[0]->request, "ping from a");
    EXPECT_EQ(a->all<TextResponse>()[0]->id, id_ab);
    EXPECT_EQ(a->all<TextResponse>()[0]->response, "re:ping from a");

    // b reaches a, which only dialled, over the same connection.
    const auto id_ba = b->behaviour->send_request(pa, "hello from b");
    CO_ASSERT(co_await test::eventually(pump, [&] { return !b->all<TextResponse>().empty(); }));
    EXPECT_EQ(b->all<TextResponse>()[0]->id, id_ba);
    EXPECT_EQ(b->all<TextResponse>()[0]->response, "re:hello from b");
    CO_ASSERT(a->all<TextRequest>().size() == 1);
    EXPECT_EQ(a->all<TextRequest>()[0]->peer, pb);
    // The report that a response was sent is an event of the responder, separate from the
    // requester's receipt of it, so it gets its own wait.
    CO_ASSERT(co_await test::eventually(pump, [&] {
      return a->all<rr::ResponseSent>().size() == 1 && b->all<rr::ResponseSent>().size() == 1;
    }));
    EXPECT_EQ(a->count_swarm<ConnectionEstablished>(), 1u);
    EXPECT_EQ(b->count_swarm<ConnectionEstablished>(), 1u);
    EXPECT_TRUE(a->all<rr::OutboundFailure>().empty());
    EXPECT_TRUE(b->all<rr::OutboundFailure>().empty());
    a->swarm->shutdown();
    b->swarm->shutdown();
  }());
}

// All twenty requests are issued before the first wait, so they pile up while there is no
// connection yet. They must share the one connection that results, and answers may come back in
// any order.
TEST(RequestResponse, ManyRequestsAtOnceEachGetTheirOwnAnswer) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  auto a = make_node(io, clock);
  auto b = make_node(io, clock);
  test::run(io, [&]() -> awaitable<void> {
    auto addr = co_await listening(*b);
    a->behaviour->add_address(b->swarm->local_peer_id(), addr);
    auto pump = [&] {
      a->pump();
      b->pump();
      answer_all(*b);
    };
    // Maps the id that send_request returned to the text sent under it, which ties an answer to
    // its request whatever the order of arrival.
    std::map<rr::RequestId, std::string> sent;
    for (int i = 0; i < 20; ++i) {
      auto text = "r" + std::to_string(i);
      sent[a->behaviour->send_request(b->swarm->local_peer_id(), text)] = text;
    }
    CO_ASSERT(co_await test::eventually(pump, [&] { return a->all<TextResponse>().size() == sent.size(); }));
    // The request "r7" must come back as "re:r7" under its own id. An id that was not handed out
    // makes at() throw, so a stray answer fails the test as well.
    for (auto *r : a->all<TextResponse>()) EXPECT_EQ(r->response, "re:" + sent.at(r->id));
    EXPECT_EQ(a->count_swarm<ConnectionEstablished>(), 1u);
    a->swarm->shutdown();
    b->swarm->shutdown();
  }());
}

// Requests read but still held by the consumer count against the budget: a connection past its
// share reads no further until held requests are let go, another connection goes on within the
// total, and every request is answered once they are let go.
TEST(RequestResponse, RequestsHeldByTheConsumerBoundWhatIsReadPerConnectionAndInTotal) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  // The test keeps its own reference to the budget so that it can read the usage from outside.
  // Bodies are 900 bytes: two take 1800 of a connection's 2000 and a third would make 2700, while
  // four in all take 3600 of the total of 5000.
  auto budget = std::make_shared<rr::InboundBudget>(
      rr::InboundBudget::Limits{.connection_bytes = 2000, .peer_bytes = 2000, .process_bytes = 5000});
  rr::Config config;
  config.inbound_budget = budget;
  auto a = make_node(io, clock);
  auto c = make_node(io, clock);
  auto b = make_node(io, clock, config);
  test::run(io, [&]() -> awaitable<void> {
    auto addr = co_await listening(*b);
    const PeerId pb = b->swarm->local_peer_id();
    a->behaviour->add_address(pb, addr);
    c->behaviour->add_address(pb, addr);
    // While this is false b records requests and leaves them unanswered, which keeps their bytes
    // counted. Turning it on later starts the draining.
    bool answering = false;
    auto pump = [&] {
      a->pump();
      c->pump();
      b->pump();
      if (answering) {
        // Answering has to come before clearing: answer_all moves the channels out of the recorded
        // events, and clearing first would destroy the channels with their requests unanswered.
        answer_all(*b);
        b->events.clear();  // lets the requests' bytes go
      }
    };
    const std::string body(900, 'x');
    // Eight requests are sent and four can be held, two for each sender. The other four of a have
    // to wait for room.
    for (int i = 0; i < 6; ++i) a->behaviour->send_request(pb, body);
    for (int i = 0; i < 2; ++i) c->behaviour->send_request(pb, body);
    // The wait ends at four or more and the settling that follows gives a wrongly admitted fifth
    // request time to show up. Without it the exact count below could pass too early.
    CO_ASSERT(co_await test::eventually(pump, [&] { return b->all<TextRequest>().size() >= 4; }));
    co_await test::settle(pump);
    // Two of a's 900-byte requests fill its 2000 bytes; c's two fit beside them.
    const PeerId pa = a->swarm->local_peer_id();
    const auto held = b->all<TextRequest>();
    EXPECT_EQ(held.size(), 4u);
    EXPECT_EQ(std::ranges::count_if(held, [&](auto *r) { return r->peer == pa; }), 2);
    // Requests still being read add at most one connection's share again.
    EXPECT_LE(budget->in_use(), 5000u);
    for (auto *r : held) EXPECT_LE(budget->in_use(r->connection), 4000u);
    answering = true;
    CO_ASSERT(co_await test::eventually(
        pump, [&] { return a->all<TextResponse>().size() == 6 && c->all<TextResponse>().size() == 2; }));
    // The peak covers the whole run, including the draining when waiting requests are read as
    // others leave; the earlier readings of in_use cover a single moment.
    EXPECT_LE(budget->peak(), 5000u);
    // The last answers can arrive before all bytes are given back, so the return to zero is waited
    // for. Anything left over would shrink the budget for good.
    CO_ASSERT(co_await test::eventually(pump, [&] { return budget->in_use() == 0; }));
    a->swarm->shutdown();
    c->swarm->shutdown();
    b->swarm->shutdown();
  }());
}

// A peer's share spans all its connections: one that opens a second connection gains no room, and
// while it sits at its share (in bytes, or in requests however small) another peer's requests are
// still read and handed on. Everything held is answered once let go.
TEST(RequestResponse, OnePeerAtItsShareLeavesRoomForAnother) {
  // One set of limits, the body size that makes one of them bind, and the number of requests that
  // should then be held.
  struct Case {
    const char *name;
    rr::InboundBudget::Limits limits;
    std::size_t body;
    std::size_t flooder_held;  // requests of the flooding peer read at once
  };
  const Case cases[] = {
      // Each connection and the process have room for four 900-byte requests; the peer for two.
      {"bytes", {.connection_bytes = 4000, .peer_bytes = 2000, .process_bytes = 20000, .peer_requests = 100}, 900, 2},
      // Tiny requests: the peer's bytes are far from full, its count is not.
      {"requests", {.connection_bytes = 4000, .peer_bytes = 4000, .process_bytes = 20000, .peer_requests = 3}, 1, 3},
  };
  for (const auto &c : cases) {
    // Adds the case's name to failure messages, since both cases run through the same lines.
    SCOPED_TRACE(c.name);
    asio::io_context io;
    auto clock = std::make_shared<platform::VirtualClock>();
    auto budget = std::make_shared<rr::InboundBudget>(c.limits);
    rr::Config config;
    config.inbound_budget = budget;
    // Two nodes with one key have the same peer id, so b sees one peer with two connections.
    const auto flooder_key = Keypair::generate();
    auto a1 = make_node(io, clock, {}, true, flooder_key);
    auto a2 = make_node(io, clock, {}, true, flooder_key);
    auto honest = make_node(io, clock);
    auto b = make_node(io, clock, config);
    test::run(io, [&]() -> awaitable<void> {
      auto addr = co_await listening(*b);
      const PeerId pb = b->swarm->local_peer_id();
      const PeerId pa = a1->swarm->local_peer_id();
      for (auto *n : {a1.get(), a2.get(), honest.get()}) n->behaviour->add_address(pb, addr);
      bool answering = false;
      auto pump = [&] {
        a1->pump();
        a2->pump();
        honest->pump();
        b->pump();
        if (answering) {
          answer_all(*b);
          b->events.clear();  // lets the requests' bytes go
        }
      };
      const std::string body(c.body, 'x');
      // The eight requests are split evenly. In the first case four bodies on one connection come
      // to 3600 bytes, under its limit of 4000, so only the peer's share of 2000 can stop the
      // reading at two.
      for (int i = 0; i < 4; ++i) {
        a1->behaviour->send_request(pb, body);
        a2->behaviour->send_request(pb, body);
      }
      CO_ASSERT(co_await test::eventually(pump, [&] { return b->all<TextRequest>().size() >= c.flooder_held; }));
      co_await test::settle(pump);
      auto held = b->all<TextRequest>();
      EXPECT_EQ(held.size(), c.flooder_held);
      // This count has to be taken before the third node sends its request, which will add a
      // connection of its own.
      EXPECT_EQ(b->count_swarm<ConnectionEstablished>(), 2u) << "the flooder comes over two connections";
      // Twice the share is allowed because requests still being read are counted along with those
      // held. The number of requests, checked next, gets no such allowance.
      EXPECT_LE(budget->in_use(pa), c.limits.peer_bytes * 2);
      EXPECT_LE(budget->requests(pa), c.limits.peer_requests);

      // Sent while nothing is being answered, so the room it needs cannot come from requests that
      // were let go.
      honest->behaviour->send_request(pb, "honest");
      CO_ASSERT(co_await test::eventually(pump, [&] {
        return std::ranges::any_of(b->all<TextRequest>(), [](auto *r) { return r->request == "honest"; });
      }));
      EXPECT_EQ(std::ranges::count_if(b->all<TextRequest>(), [&](auto *r) { return r->peer == pa; }),
                static_cast<std::ptrdiff_t>(c.flooder_held))
          << "the flooder got no further meanwhile";
      answering = true;
      CO_ASSERT(co_await test::eventually(pump, [&] {
        // The answers are added up over both nodes of the shared identity, four requests from
        // each, and the ninth belongs to the third node.
        return a1->all<TextResponse>().size() + a2->all<TextResponse>().size() == 8 &&
               honest->all<TextResponse>().size() == 1;
      }));
      // Bytes and request count are kept separately, so both have to return to zero.
      CO_ASSERT(co_await test::eventually(pump, [&] { return budget->in_use() == 0 && budget->requests(pa) == 0; }));
      for (auto *n : {a1.get(), a2.get(), honest.get(), b.get()}) n->swarm->shutdown();
    }());
  }
}

// A request to a peer whose dial another part of the program has under way waits for that dial:
// one connection carries it.
TEST(RequestResponse, ARequestWaitsForADialAlreadyUnderWay) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  auto a = make_node(io, clock);
  auto b = make_node(io, clock);
  test::run(io, [&]() -> awaitable<void> {
    auto addr = co_await listening(*b);
    const PeerId pb = b->swarm->local_peer_id();
    a->behaviour->add_address(pb, addr);
    auto pump = [&] {
      a->pump();
      b->pump();
      answer_all(*b);
    };
    CO_ASSERT(a->swarm->dial(DialOpts{pb, {addr}}).has_value());
    // Confirms the situation the test is about: the dial must still be under way when the request
    // is sent. The coroutine does not suspend between the two calls.
    CO_ASSERT(a->swarm->is_dialing(pb));
    const auto id = a->behaviour->send_request(pb, "after the dial");
    CO_ASSERT(co_await test::eventually(pump, [&] { return !a->all<TextResponse>().empty(); }));
    EXPECT_EQ(a->all<TextResponse>()[0]->id, id);
    EXPECT_EQ(a->all<TextResponse>()[0]->response, "re:after the dial");
    // One established event and one live connection together show that the request neither started
    // a dial of its own nor left a second connection behind.
    EXPECT_EQ(a->count_swarm<ConnectionEstablished>(), 1u);
    EXPECT_EQ(a->swarm->connections_to(pb).size(), 1u);
    EXPECT_TRUE(a->all<rr::OutboundFailure>().empty());
    a->swarm->shutdown();
    b->swarm->shutdown();
  }());
}

// Takes the ways a request can fail one after another on the same nodes. The steps depend on their
// order: later ones pick b's requests and failures by index, with "slow" as request 0 and
// "dropped" as request 1. The pump answers nothing, so a request stays open until a step deals
// with it.
TEST(RequestResponse, FailuresOnVirtualTime) {
  asio::io_context io;
  auto clock = std::make_shared<platform::VirtualClock>();
  auto a = make_node(io, clock);
  // The responder waits longer than the requester, so that the requester's own
  // time-out is what ends an unanswered request.
  rr::Config patient;
  patient.request_timeout = std::chrono::seconds(60);
  auto b = make_node(io, clock, patient);
  auto deaf = make_node(io, clock, {}, /*serves=*/false);
  test::run(io, [&]() -> awaitable<void> {
    auto addr_b = co_await listening(*b);
    auto addr_deaf = co_await listening(*deaf);
    const PeerId pb = b->swarm->local_peer_id();
    a->behaviour->add_address(pb, addr_b);
    a->behaviour->add_address(deaf->swarm->local_peer_id(), addr_deaf);
    auto pump = [&] {
      a->pump();
      b->pump();
      deaf->pump();
    };
    // Searches the recorded failures by request id and gives null while there is none, so it
    // serves both as a wait condition and as a check that nothing has failed yet.
    auto failure_of = [&](rr::RequestId id) -> rr::OutboundFailure * {
      for (auto *f : a->all<rr::OutboundFailure>())
        if (f->id == id) return f;
      return nullptr;
    };

    // Unknown peer: refused at once, naming the missing addresses.
    const auto unknown = a->behaviour->send_request(PeerId::random(), "x");
    // A single pump with no wait is enough, which shows that the failure was ready when
    // send_request returned and that no dial was tried.
    a->pump();
    CO_ASSERT(failure_of(unknown) != nullptr);
    EXPECT_EQ(failure_of(unknown)->error, rr::OutboundError::DialFailure);
    EXPECT_EQ(failure_of(unknown)->detail, "no addresses");

    // A peer that does not serve the protocol: refused as soon as it says so.
    const auto na = a->behaviour->send_request(deaf->swarm->local_peer_id(), "x");
    CO_ASSERT(co_await test::eventually(pump, [&] { return failure_of(na) != nullptr; }));
    EXPECT_EQ(failure_of(na)->error, rr::OutboundError::UnsupportedProtocols);
    // No virtual time has passed, so neither of the two failures above can have been a time-out.
    EXPECT_EQ(clock->elapsed(), std::chrono::seconds(0));

    // Unanswered: a time-out at 10 s, not earlier.
    const auto slow = a->behaviour->send_request(pb, "slow");
    // The request must have reached b before the clock moves, so that the time-out below is for
    // want of an answer and not of a connection.
    CO_ASSERT(co_await test::eventually(pump, [&] { return b->all<TextRequest>().size() == 1; }));
    clock->advance(std::chrono::milliseconds(9999));
    // Gives a time-out that fired too early the chance to surface before its absence is checked;
    // the remaining millisecond then makes exactly 10 s.
    co_await test::settle(pump);
    EXPECT_EQ(failure_of(slow), nullptr);
    clock->advance(std::chrono::milliseconds(1));
    CO_ASSERT(co_await test::eventually(pump, [&] { return failure_of(slow) != nullptr; }));
    EXPECT_EQ(failure_of(slow)->error, rr::OutboundError::Timeout);
    EXPECT_TRUE(a->all<TextResponse>().empty());

    // A dropped response channel fails the requester without waiting.
    const auto dropped = a->behaviour->send_request(pb, "dropped");
    CO_ASSERT(co_await test::eventually(pump, [&] { return b->all<TextRequest>().size() == 2; }));
    {
      // Moves the channel into a local that is destroyed at the end of this block, unanswered.
      // Index 1 is this request, as the slow one is still recorded at 0.
      auto channel = std::move(b->all<TextRequest>()[1]->channel);
    }
    CO_ASSERT(co_await test::eventually(pump, [&] { return failure_of(dropped) != nullptr; }));
    // The clock has not moved since the request was sent, so its own time-out cannot be the cause.
    // The exact error is left open.
    EXPECT_NE(failure_of(dropped)->error, rr::OutboundError::Timeout);
    CO_ASSERT(co_await test::eventually(pump, [&] { return !b->all<rr::InboundFailure>().empty(); }));
    EXPECT_EQ(b->all<rr::InboundFailure>()[0]->error, rr::InboundError::ResponseOmission);

    // The slow request's responder answers after its own time-out: the answer
    // comes back to it.
    auto late_channel = std::move(b->all<TextRequest>()[0]->channel);
    // The requester gave up at 10 s, but b allows 60 s and still holds the channel open.
    EXPECT_TRUE(late_channel.is_open());
    // Brings the clock to 70 s, past the 60 s that b allows for a request it received at 0.
    clock->advance(std::chrono::seconds(60));
    CO_ASSERT(co_await test::eventually(pump, [&] { return !late_channel.is_open(); }));
    auto late = b->behaviour->send_response(std::move(late_channel), "late");
    CO_ASSERT(!late.has_value());
    // The refused response is handed back as the error value, so the caller still has its text.
    EXPECT_EQ(late.error(), "late");
    CO_ASSERT(co_await test::eventually(pump, [&] { return b->all<rr::InboundFailure>().size() == 2; }));
    EXPECT_EQ(b->all<rr::InboundFailure>()[1]->error, rr::InboundError::Timeout);
    a->swarm->shutdown();
    b->swarm->shutdown();
    deaf->swarm->shutdown();
  }());
}

// The behaviour driven from one thread while its exchanges run on a pool.
TEST(RequestResponse, ExchangesOnAThreadPool) {
  // With four threads the exchanges can run in parallel with the calls made from the test's
  // thread. The swarms get no configuration here, so no virtual clock is involved and waits are in
  // real time.
  asio::thread_pool pool(4);
  auto make = [&] {
    auto n = std::make_unique<TextNode>();
    n->swarm = Swarm::create(pool.get_executor(), Keypair::generate());
    n->behaviour = std::make_unique<Text>(
        n->swarm, std::vector<std::pair<TextProtocol, rr::ProtocolSupport>>{{TextProtocol{}, rr::ProtocolSupport::Full}});
    return n;
  };
  auto a = make();
  auto b = make();
  // Pumps and answers on the calling thread until the condition holds, and gives up after 10 s.
  // The condition is tested after the pumps, so it sees what this round brought in.
  auto until = [&](auto done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      a->pump();
      b->pump();
      answer_all(*a);
      answer_all(*b);
      if (done()) return true;
      std::this_thread::yield();
    }
    return false;
  };
  ASSERT_TRUE(b->swarm->listen(test::loopback_any_port()).has_value());
  ASSERT_TRUE(until([&] { return !b->listen_addresses.empty(); }));
  const PeerId pa = a->swarm->local_peer_id();
  const PeerId pb = b->swarm->local_peer_id();
  a->behaviour->add_address(pb, b->listen_addresses.front());
  std::map<rr::RequestId, std::string> sent;
  for (int i = 0; i < 16; ++i) sent[a->behaviour->send_request(pb, "a" + std::to_string(i))] = "a" + std::to_string(i);
  ASSERT_TRUE(until([&] { return a->all<TextResponse>().size() == sent.size(); }));
  // These sixteen texts are alike, so only the number of answers is checked for b. It has no
  // address for a and relies on the connection that a opened.
  for (int i = 0; i < 16; ++i) b->behaviour->send_request(pa, "b");
  ASSERT_TRUE(until([&] { return b->all<TextResponse>().size() == 16; }));
  for (auto *r : a->all<TextResponse>()) EXPECT_EQ(r->response, "re:" + sent.at(r->id));
  EXPECT_TRUE(a->all<rr::OutboundFailure>().empty());
  EXPECT_TRUE(b->all<rr::OutboundFailure>().empty());
  // Joining a pool waits for its outstanding work, so both swarms are shut down first to let their
  // tasks end.
  a->swarm->shutdown();
  b->swarm->shutdown();
  pool.join();
}

}  // namespace request_response_test
}  // namespace libp2p
