/*
 * Drives the three query actors (price quote, proof that a secret exists, pool status) through
 * simulated nodes and checks the single outcome each caller receives. A test sets up the nodes and
 * the transport mode first, then spawns the actor through a maker that builds it from its handler
 * and reply. Answers come from a simulated node or are injected with deliver, and reach the actor
 * by its id through the dealer routing. Time-outs run on a virtual clock, which may be advanced
 * only once the watchdogs are asleep on it. The end of an actor is seen as its id leaving the
 * registry.
 */
#include <string>
#include <vector>

#include <boost/uuid/uuid_io.hpp>
#include <gtest/gtest.h>

#include "encoding/codec.h"
#include "platform/ed25519.h"
#include "query_fixture.h"

namespace query_actions_test {

using namespace query_test;
using client::dealer::ProveSecretExists;
using client::dealer::QueryPoolStatusDealer;
using client::dealer::QuoteAction;
using platform::tracing::Level;
using testing::node_sim::Mode;

// The expiry is left at its default, since the actor passes the signed payload on without these
// tests reading it.
vzk_runtime::Quote sample_quote() {
  vzk_runtime::Quote quote;
  quote.requirements = vzk_runtime::PreprocessingElementRequirements({{vzk_runtime::PreprocessingElement::Alpha, 5}});
  quote.operation = vzk_runtime::QuoteRequest::new_retrieve_value().operation;
  quote.nonce.bytes = {1, 2, 3};
  quote.cost = vzk_runtime::OperationCost{1, 2, 3, 4, 5, 100};
  return quote;
}

// The returned callable keeps a reference to the side, so the side must outlive it; the id is
// copied. The actor itself sends the request to the leader, which is why it needs the transport.
auto quote_maker(QuerySide& side, Uuid id) {
  return [&side, id](actask::TaskHandler<QuoteAction> h, QuoteAction::Reply reply) {
    return QuoteAction(std::move(h), id, side.leader(), side.transport, vzk_runtime::QuoteRequest::new_retrieve_value(),
                       std::move(reply));
  };
}

DealerManagerMessage quote_response(Uuid id, vzk_runtime::QuoteResponse response) {
  return DealerManagerMessage::action(id, std::move(response));
}

// The caller gets the leader's signed quote as the leader sent it, and the actor ends.
TEST(QuoteAction, TheLeadersQuoteReachesTheCallerUnchanged) {
  QuerySide side;
  // The leader must be ready before the spawn, because the actor sends its request as it starts.
  side.nodes[0]->serve_as_leader({sample_quote(), {}, {}});
  const Uuid id = query_uuid(1);
  auto rx = side.spawn(side.queries.quote, id, quote_maker(side, id));
  auto answer = side.answer(rx);
  ASSERT_TRUE(answer && answer->has_value()) << (answer ? answer->error().to_string() : "no answer");
  // The payload must be the exact encoding, because the signature checked below covers those
  // bytes.
  EXPECT_EQ((*answer)->payload, encoding::MessageCodec{}.encode(sample_quote()).value());
  auto key = platform::ed25519::VerifyingKey::from_bytes(side.nodes[0]->node_key());
  ASSERT_TRUE(key.has_value());
  EXPECT_TRUE(key->verify((*answer)->signature, (*answer)->payload).has_value());
  // The reply can arrive before the actor has left the registry, so its removal is polled for
  // instead of checked once.
  EXPECT_TRUE(eventually([&] { return !side.queries.quote.lookup(id).has_value(); }));
}

TEST(QuoteAction, TheLeadersRefusalIsPassedOn) {
  QuerySide side;
  vzk_runtime::QuoteError refusal;
  refusal.cases().emplace<vzk_runtime::QuoteError::Internal>(vzk_runtime::QuoteErrorText{"busy"});
  // With no quote to give, the leader answers with the refusal, which must reach the caller as
  // text behind the query's own prefix.
  side.nodes[0]->serve_as_leader({std::nullopt, refusal, {}});
  testing::support::ScopedCapture capture(Level::Info);
  const Uuid id = query_uuid(2);
  auto rx = side.spawn(side.queries.quote, id, quote_maker(side, id));
  auto answer = side.answer(rx);
  ASSERT_TRUE(answer && !answer->has_value());
  EXPECT_EQ(answer->error().to_string(), "price quote query failed: " + vzk_runtime::to_string(refusal));
}

// A party other than the leader answers first: the caller is told who, and the leader's later
// answer finds no actor.
TEST(QuoteAction, AnAnswerFromANonLeaderEndsTheQuery) {
  QuerySide side;
  // Silencing the leader keeps its real answer from arriving before the forged one.
  side.transport->set_mode(side.leader(), Mode::Silent);
  testing::support::ScopedCapture capture(Level::Info);
  const Uuid id = query_uuid(3);
  auto rx = side.spawn(side.queries.quote, id, quote_maker(side, id));
  vzk_runtime::QuoteResponse forged;
  // An empty quote is enough: the sender alone must decide the outcome, and a success case shows
  // that even a positive answer from the wrong party is rejected.
  forged.cases().emplace<vzk_runtime::QuoteResponse::Quote>();
  side.deliver(side.parties[2], quote_response(id, forged));
  auto answer = side.answer(rx);
  ASSERT_TRUE(answer && !answer->has_value());
  EXPECT_EQ(answer->error().to_string(),
            "price quote query failed: Received response from non leader party: " + side.parties[2].to_base58());
  // The actor must be gone before the leader's answer is delivered. Otherwise the message could
  // still find it, and the "not found" error awaited below would not be logged.
  ASSERT_TRUE(eventually([&] { return !side.queries.quote.lookup(id).has_value(); }));
  side.deliver(side.leader(), quote_response(id, forged));
  EXPECT_TRUE(eventually([&] {
    for (const auto& e : capture->events(Level::Error)) {
      if (e.message.find("task QuoteAction<" + boost::uuids::to_string(id) + "> not found") != std::string::npos) return true;
    }
    return false;
  }));
}

// No answer: the caller is answered at the first watchdog tick 15 s after the request went out.
TEST(QuoteAction, SilenceTimesOutAfterFifteenSeconds) {
  QuerySide side;
  side.transport->set_mode(side.leader(), Mode::Silent);
  testing::support::ScopedCapture capture(Level::Info);
  const Uuid id = query_uuid(4);
  auto rx = side.spawn(side.queries.quote, id, quote_maker(side, id));
  for (int i = 0; i < 2; ++i) {
    // Waiting for the sleeper first makes sure the watchdog has armed its next tick. Advancing
    // earlier would move the clock before that sleep began, and the deadline would slip. Two
    // rounds bring virtual time to 10 s.
    ASSERT_TRUE(side.clock->wait_for_sleepers(1));
    side.clock->advance(5s);
  }
  // This waits 200 ms of real time; the virtual clock stays at 10 s, so an answer here would mean
  // the time-out fired too early.
  ASSERT_FALSE(side.answer(rx, 200ms).has_value()) << "answered before 15 s";
  ASSERT_TRUE(side.clock->wait_for_sleepers(1));
  // The third tick reaches 15 s, the first at which the actor may give up.
  side.clock->advance(5s);
  auto answer = side.answer(rx);
  ASSERT_TRUE(answer && !answer->has_value());
  EXPECT_EQ(answer->error().to_string(), "price quote query failed: timed out");
  EXPECT_TRUE(eventually([&] {
    for (const auto& e : capture->events(Level::Warn)) {
      if (e.message == "Stopping BlindingFactorsRequirementsAction<" + boost::uuids::to_string(id) + "> because we timed out") return true;
    }
    return false;
  }));
}

// An unreachable leader: the transport's text, and no watchdog is ever started.
TEST(QuoteAction, AnUnreachableLeaderAnswersWithTheTransportsText) {
  QuerySide side;
  side.transport->set_mode(side.leader(), Mode::Fail);
  const Uuid id = query_uuid(5);
  auto rx = side.spawn(side.queries.quote, id, quote_maker(side, id));
  auto answer = side.answer(rx);
  ASSERT_TRUE(answer && !answer->has_value());
  EXPECT_EQ(answer->error().to_string(), "price quote query failed: transport: failed to send message");
  ASSERT_TRUE(eventually([&] { return !side.queries.quote.lookup(id).has_value(); }));
  // The actor has already left the registry, so a count of zero is final and not merely a watchdog
  // that has yet to start.
  EXPECT_EQ(side.clock->sleepers(), 0u) << "a watchdog was started";
}

// The leader's answer and the time-out notice queue up together behind the start hook: the caller
// is answered once, with the first, and the second only logs.
TEST(QuoteAction, AnAnswerAndATimeOutTogetherAnswerOnce) {
  QuerySide side;
  side.nodes[0]->serve_as_leader({sample_quote(), {}, {}});
  // Holding the request keeps the start hook suspended in its send, so messages for the actor pile
  // up unhandled until the release.
  side.transport->set_mode(side.leader(), Mode::Hold);
  testing::support::ScopedCapture capture(Level::Info);
  const Uuid id = query_uuid(6);
  auto rx = side.spawn(side.queries.quote, id, quote_maker(side, id));
  // Only once the request is held is the start hook known to be waiting; messages sent before that
  // might not queue behind it.
  ASSERT_TRUE(eventually([&] { return side.transport->held(side.leader()) == 1; }));
  vzk_runtime::Signed<vzk_runtime::Quote> signed_quote;
  // These bytes differ from the encoded sample quote, so the payload check below shows which
  // answer was taken.
  signed_quote.payload = {9, 9};
  vzk_runtime::QuoteResponse response;
  response.cases().emplace<vzk_runtime::QuoteResponse::Quote>(signed_quote);
  side.deliver(side.leader(), quote_response(id, response));
  // Sent after deliver has returned, so the time-out stands second in the queue.
  ASSERT_TRUE(side.queries.quote.send(id, actask::ActorTimedOut{}).has_value());
  // Switched before the release, so that the leader's own quote does not join the two queued
  // messages.
  side.transport->set_mode(side.leader(), Mode::Silent);
  EXPECT_EQ(side.transport->release(side.leader()), 1u);
  auto answer = side.answer(rx);
  ASSERT_TRUE(answer && answer->has_value());
  EXPECT_EQ((*answer)->payload, signed_quote.payload);
  ASSERT_TRUE(eventually([&] { return !side.queries.quote.lookup(id).has_value(); }));
  std::size_t taken = 0;
  for (const auto& e : capture->events(Level::Error)) taken += e.message == "Reply channel already taken";
  // Zero is also accepted: the actor may end after the first message without handling the second.
  // What must not happen is a second answer or more than one such log line.
  EXPECT_LE(taken, 1u);
}

// Asks the second party, not the leader, so these tests also show that the expected sender is the
// party named in the inputs. The hash is copied into the callable, as the string argument is gone
// when the actor is built.
auto prove_maker(QuerySide& side, Uuid id, std::string tx_hash) {
  return [&side, id, tx_hash](actask::TaskHandler<ProveSecretExists> h, ProveSecretExists::Reply reply) {
    return ProveSecretExists(
        client::dealer::ProveSecretExistsInputs{side.parties[1], tx_hash, std::move(h), side.transport, id, std::move(reply)});
  };
}

TEST(ProveSecretExists, TheAskedPartysProofReachesTheCallerUnchanged) {
  QuerySide side;
  // Registered before the spawn, since the query goes out when the actor starts.
  side.nodes[1]->know_secret("0xfeed");
  const Uuid id = query_uuid(7);
  auto rx = side.spawn(side.queries.prove_secret_exists, id, prove_maker(side, id, "0xfeed"));
  auto answer = side.answer(rx);
  ASSERT_TRUE(answer && answer->has_value());
  EXPECT_EQ(**answer, side.nodes[1]->proof_of("0xfeed"));
  EXPECT_TRUE(eventually([&] { return !side.queries.prove_secret_exists.lookup(id).has_value(); }));
}

// One row of the failure table: how the transport treats the asked party, and whether a third
// party answers in its place.
struct ProveFailure {
  std::string name;
  Mode asked_party_mode;
  bool stranger_answers;
  std::string expected;  // with "<stranger>" for the answering stranger's base58
};

TEST(ProveSecretExists, FailuresReachTheCallerAsTheirOwnError) {
  const std::vector<ProveFailure> cases = {
      {"the party does not know the secret", Mode::Ok, false, "failed to prove secret exists: secret not found"},
      {"another party answers", Mode::Silent, true,
       "failed to prove secret exists: Received response from unexpected party: <stranger>"},
      {"the party is unreachable", Mode::Fail, false,
       "failed to prove secret exists: failed to send message: transport: failed to send message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh side per case gives new registries and a new clock, so the same id can be reused and
    // no mode carries over.
    QuerySide side;
    side.transport->set_mode(side.parties[1], c.asked_party_mode);
    const Uuid id = query_uuid(8);
    auto rx = side.spawn(side.queries.prove_secret_exists, id, prove_maker(side, id, "0xfeed"));
    if (c.stranger_answers) {
      // The stranger sends a successful proof, so the failure can only come from who sent it.
      vzk_runtime::ProveSecretExistsResponse response{
          vzk_runtime::ActionResult<std::vector<std::uint8_t>, vzk_runtime::ProveSecretExistsError>(std::vector<std::uint8_t>{1})};
      side.deliver(side.parties[2], DealerManagerMessage::action(id, response));
    }
    auto answer = side.answer(rx);
    ASSERT_TRUE(answer && !answer->has_value());
    std::string expected = c.expected;
    // The party's base58 is known only once the side exists, so the placeholder, 10 characters
    // long, is replaced here.
    if (auto at = expected.find("<stranger>"); at != std::string::npos) expected.replace(at, 10, side.parties[2].to_base58());
    EXPECT_EQ(vzk_runtime::to_string(answer->error()), expected);
    EXPECT_TRUE(eventually([&] { return !side.queries.prove_secret_exists.lookup(id).has_value(); }));
  }
}

// Unlike the other two makers, this one passes no transport: the actor only waits for an answer,
// and the query has to be sent separately.
auto pool_maker(QuerySide& side, Uuid id) {
  return [&side, id](actask::TaskHandler<QueryPoolStatusDealer> h, QueryPoolStatusDealer::Reply reply) {
    return QueryPoolStatusDealer(client::dealer::QueryPoolStatusInputs{side.leader(), std::move(h), id, std::move(reply)});
  };
}

// The request object's query, sent once the actor is registered.
void send_pool_query(QuerySide& side, Uuid id) {
  // The lambda captures nothing and takes its values as parameters, which the coroutine keeps
  // while suspended; captures would die with the temporary lambda. The send result is dropped, so
  // a failed send would show up as a missing answer.
  run_within(side.rt, [](QuerySide& s, Uuid i) -> platform::Awaitable<void> {
    vzk_runtime::PaymentReceipt receipt;
    (void)co_await s.transport->send_one(
        s.leader(), TransportMessage::coordination(vzk_runtime::CoordinationManagerMessage::schedule_query_pool_status(i, receipt)));
  }(side, id));
}

TEST(QueryPoolStatusDealer, TheLeadersStatusReachesTheCaller) {
  QuerySide side;
  vzk_runtime::PreprocessingPoolStatus status;
  status.element_offsets[vzk_runtime::PreprocessingElement::Alpha] = {3, 40};
  side.nodes[0]->serve_as_leader({std::nullopt, {}, status});
  const Uuid id = query_uuid(9);
  auto rx = side.spawn(side.queries.pool_status, id, pool_maker(side, id));
  // The order matters: an answer arriving before the actor is registered would find nobody to take
  // it.
  send_pool_query(side, id);
  auto answer = side.answer(rx);
  ASSERT_TRUE(answer && answer->has_value());
  EXPECT_EQ((*answer)->element_offsets, status.element_offsets);
}

TEST(QueryPoolStatusDealer, AnAnswerFromANonLeaderIsAnUnknownError) {
  QuerySide side;
  const Uuid id = query_uuid(10);
  auto rx = side.spawn(side.queries.pool_status, id, pool_maker(side, id));
  vzk_runtime::QueryPoolStatusCoordinatorResponseMessage response{
      vzk_runtime::ActionResult<vzk_runtime::PreprocessingPoolStatus, vzk_runtime::QueryPoolStatusError>(
          vzk_runtime::PreprocessingPoolStatus{})};
  // No query is sent in this test, so the leader stays quiet and the injected answer is the only
  // one.
  side.deliver(side.parties[1], DealerManagerMessage::action(id, response));
  auto answer = side.answer(rx);
  ASSERT_TRUE(answer && !answer->has_value());
  EXPECT_EQ(answer->error().tag(), vzk_runtime::QueryPoolStatusError::Unknown);
  EXPECT_EQ(vzk_runtime::to_string(answer->error()),
            "unknown error: Received response from non leader party: " + side.parties[1].to_base58());
}

// Silence: both actors counting from their start answer with their time-out at the 15 s tick.
TEST(QueryActors, SilenceEndsProofAndPoolQueriesAtFifteenSeconds) {
  QuerySide side;
  // Only the asked party needs silencing: the pool query is never sent, so the leader has nothing
  // to answer.
  side.transport->set_mode(side.parties[1], Mode::Silent);
  const Uuid prove_id = query_uuid(11);
  const Uuid pool_id = query_uuid(12);
  auto prove = side.spawn(side.queries.prove_secret_exists, prove_id, prove_maker(side, prove_id, "0xfeed"));
  auto pool = side.spawn(side.queries.pool_status, pool_id, pool_maker(side, pool_id));
  for (int i = 0; i < 2; ++i) {
    // Both watchdogs must be asleep before each advance, or one of them would miss the tick and
    // time out later than the other.
    ASSERT_TRUE(side.clock->wait_for_sleepers(2));
    side.clock->advance(5s);
  }
  EXPECT_FALSE(side.answer(prove, 200ms).has_value());
  EXPECT_FALSE(side.answer(pool, 200ms).has_value());
  ASSERT_TRUE(side.clock->wait_for_sleepers(2));
  // From 10 s to 15 s: one advance must end both actors.
  side.clock->advance(5s);
  auto proved = side.answer(prove);
  auto pooled = side.answer(pool);
  ASSERT_TRUE(proved && !proved->has_value());
  ASSERT_TRUE(pooled && !pooled->has_value());
  EXPECT_EQ(vzk_runtime::to_string(proved->error()), "failed to prove secret exists: timed out");
  EXPECT_EQ(pooled->error().tag(), vzk_runtime::QueryPoolStatusError::TimedOut);
}

}  // namespace query_actions_test
