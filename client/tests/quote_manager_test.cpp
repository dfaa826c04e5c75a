// Price quotes through the dealer manager: the leader's signed quote over simulated nodes, the
// receipt made from it carried by the next schedule, and each failure of the quote road answered
// as a price-quote error while the manager keeps serving.

#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/payment.h"
#include "encoding/codec.h"
#include "manager_fixture.h"
#include "platform/ed25519.h"
#include "testing/schedule_readers.h"
#include "vzk_runtime/authentication_message.h"

namespace quote_manager_test {

using namespace manager_test;
using client::Operation;
using client::dealer::messages::ScheduleQuoteRequest;
using vzk_runtime::CoordinationAction;
using vzk_runtime::CoordinationManagerMessage;
using vzk_runtime::QuotedOperation;
using vzk_runtime::QuoteRequest;

// Every figure is a fixed value and no clock is read, so two calls give equal quotes. The tests
// rely on this: they hand one copy to the leader and compare the answer with a fresh one, field by
// field and as encoded bytes. The expiry is 1724848245 + 600 = 1724848845 seconds.
vzk_runtime::Quote leader_quote() {
  vzk_runtime::Quote quote;
  quote.requirements = vzk_runtime::PreprocessingElementRequirements({{vzk_runtime::PreprocessingElement::Alpha, 2}});
  quote.operation = QuoteRequest::new_retrieve_value().operation;
  quote.nonce.bytes = {0xa1, 0xb2, 0xc3, 0xd4};
  quote.expires_at = platform::rfc3339::TimePoint{std::chrono::seconds(1724848245 + 600)};
  quote.cost = vzk_runtime::OperationCost{100, 20, 30, 40, 50, 240};
  return quote;
}

ScheduleQuoteRequest quote_request(Operation operation, Uuid cluster = kCluster) {
  ScheduleQuoteRequest r;
  r.cluster_id = cluster;
  r.operation = std::move(operation);
  return r;
}

// The 31 bytes are few enough for one share at the 256-bit prime but need five at the 64-bit one,
// so the share count in the leader's request shows which prime was used for counting.
Operation blob_upload() {
  Operation::Values values;
  values.emplace("blob", ClearValue::new_secret_blob(std::vector<std::uint8_t>(31, 0x5a)));
  return Operation{Operation::StoreValues{std::move(values), 30}};
}

// The quote requests the party received, in order.
std::vector<CoordinationAction<QuoteRequest>> quote_requests_to(const ManagerSide& m, const PartyId& party) {
  // Reads the transport's record for one party, not the node's state, so it also works for a party
  // that no simulated node stands behind. Messages that are not coordination messages, and
  // coordination messages of another case, are passed over.
  std::vector<CoordinationAction<QuoteRequest>> out;
  for (const auto& bytes : m.transport->received(party)) {
    auto message = decode_transport(bytes);
    EXPECT_TRUE(message);
    // EXPECT_TRUE records the failure but lets the function run on, so this check keeps an
    // undecoded message from being dereferenced below.
    if (!message) continue;
    const auto* coordination = message->get_if<TransportMessage::Coordination>();
    if (!coordination) continue;
    if (const auto* quote = coordination->get_if<CoordinationManagerMessage::QuoteOperation>()) out.push_back(*quote);
  }
  return out;
}

// The caller's answer: the price-quote result, or a test failure for a lost request.
std::optional<ScheduleQuoteRequest::Response> quote_answer(ManagerSide& m, ScheduleQuoteRequest request) {
  // The answer has layers: whether one came at all, whether the manager handled the request, and
  // then the price-quote result. Only the first two are settled here. A refused quote is still
  // returned as a value, for the caller to inspect.
  auto answer = m.ask(std::move(request));
  if (!answer || !answer->has_value()) {
    // ADD_FAILURE is used because GoogleTest's fatal assertions can only stand in functions that
    // return void. The caller has to check the empty optional itself.
    ADD_FAILURE() << (answer ? answer->error().to_string() : "no answer");
    return std::nullopt;
  }
  return std::move(answer->value());
}

TEST(DealerManagerQuote, TheLeadersSignedQuoteBecomesAPriceQuote) {
  ManagerSide m;
  // The first entry is the quote the leader signs and the second the refusal it gives instead. The
  // first party's node takes the role, as that is the party the manager asks.
  m.nodes[0]->serve_as_leader({leader_quote(), {}, {}});
  auto answer = quote_answer(m, quote_request(blob_upload()));
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->has_value()) << answer->error().to_string();
  // The first star opens the optional from quote_answer, the second the price-quote result. Both
  // were asserted above.
  const client::PriceQuote& quote = **answer;
  EXPECT_EQ(quote.nonce.bytes, (std::vector<std::uint8_t>{0xa1, 0xb2, 0xc3, 0xd4}));
  EXPECT_EQ(quote.expires_at, leader_quote().expires_at);
  EXPECT_EQ(quote.cost, (vzk_runtime::OperationCost{100, 20, 30, 40, 50, 240}));
  // The envelope is the leader's own: its payload and a signature under its node key.
  EXPECT_EQ(quote.signed_quote.payload, encoding::MessageCodec{}.encode(leader_quote()).value());
  auto key = platform::ed25519::VerifyingKey::from_bytes(m.nodes[0]->node_key());
  ASSERT_TRUE(key);
  // The signature covers the payload's exact bytes, so the envelope has to be passed on as
  // received. An encoding that differed in one byte would fail here.
  EXPECT_TRUE(key->verify(quote.signed_quote.signature, quote.signed_quote.payload));

  // Only the leader was asked, with the blob counted at the cluster's 64-bit prime.
  const auto asked = quote_requests_to(m, m.parties[0]);
  // Fatal, because the lines below index the first request.
  ASSERT_EQ(asked.size(), 1u);
  const auto* upload = asked[0].message.operation.get_if<QuotedOperation::UploadValues>();
  ASSERT_NE(upload, nullptr) << debug_string(asked[0].message.operation);
  // 31 bytes make five shares at this prime: four chunks of 7 bytes hold 28, and the last 3 bytes
  // need a fifth.
  EXPECT_EQ(upload->shares, 5u);
  EXPECT_EQ(upload->ttl_days, 30u);
  EXPECT_TRUE(quote_requests_to(m, m.parties[1]).empty());
  EXPECT_TRUE(quote_requests_to(m, m.parties[2]).empty());
}

TEST(DealerManagerQuote, EachQuoteOfTheSameOperationRunsUnderItsOwnActionId) {
  ManagerSide m;
  m.nodes[0]->serve_as_leader({leader_quote(), {}, {}});
  const Operation operation{Operation::RetrieveValue{}};
  // Each answer is awaited before the next question is sent, so both requests are in the
  // transport's record when it is read after the loop.
  for (int i = 0; i < 2; ++i) {
    auto answer = quote_answer(m, quote_request(operation));
    ASSERT_TRUE(answer && answer->has_value());
  }
  const auto asked = quote_requests_to(m, m.parties[0]);
  ASSERT_EQ(asked.size(), 2u);
  // The messages are equal, so the action id is all that tells the two runs apart. Had they shared
  // one, a reply could not be matched to its question.
  EXPECT_NE(asked[0].action_id, asked[1].action_id);
  EXPECT_EQ(asked[0].message, QuoteRequest::new_retrieve_value());
}

TEST(DealerManagerQuote, AReceiptMadeFromTheQuoteReachesTheNodesUnchanged) {
  ManagerSide m;
  m.nodes[0]->serve_as_leader({leader_quote(), {}, {}});
  auto quoted = quote_answer(m, quote_request(blob_upload()));
  ASSERT_TRUE(quoted && quoted->has_value());
  // The receipt joins the quote's signed envelope with the hash of the paying transaction. The
  // checks at the end compare signature, payload and hash one by one with what each node got.
  const auto receipt = client::payment_receipt(**quoted, "0x7ae5");

  auto store = m.store_request(two_values());
  store.receipt = receipt;
  auto stored = m.ask(store);
  ASSERT_TRUE(stored && stored->has_value());
  ASSERT_TRUE(stored->value().has_value()) << stored->value().error().to_string();
  // The runs are left to finish before the received messages are read, so the count of one per
  // node below is not taken halfway.
  m.wait_runs_over();

  for (const auto& party : m.parties) {
    std::vector<vzk_runtime::PaymentReceipt> carried;
    for (const auto& message : m.compute_received(party)) {
      // Other compute messages have to be skipped first, since std::get throws when the variant
      // holds another case.
      if (message.tag() != vzk_runtime::ComputeManagerMessage::ScheduleStoreValue) continue;
      // The receipt travels inside the signed request, so it is read from the verified content and
      // not from the raw message.
      auto verified = vzk_runtime::verify_authentication_message(
          std::get<vzk_runtime::AuthenticationMessage<vzk_runtime::ScheduleStoreValue>>(message.cases()));
      ASSERT_TRUE(verified);
      carried.push_back(verified->request.message.receipt);
    }
    ASSERT_EQ(carried.size(), 1u);
    EXPECT_EQ(carried[0].signed_quote.signature, (*quoted)->signed_quote.signature);
    EXPECT_EQ(carried[0].signed_quote.payload, (*quoted)->signed_quote.payload);
    EXPECT_EQ(carried[0].transaction_hash, "0x7ae5");
  }
}

TEST(DealerManagerQuote, TheLeadersRefusalShowsThePrefixTwice) {
  ManagerSide m;
  vzk_runtime::QuoteError refusal;
  refusal.cases().emplace<vzk_runtime::QuoteError::Internal>(vzk_runtime::QuoteErrorText{"pricing offline"});
  m.nodes[0]->serve_as_leader({std::nullopt, refusal, {}});
  auto answer = quote_answer(m, quote_request(Operation{Operation::RetrievePermissions{}}));
  ASSERT_TRUE(answer);
  ASSERT_FALSE(answer->has_value());
  // The error's to_string puts the prefix before its text, and for a refusal by the leader the
  // text already begins with the same prefix.
  EXPECT_EQ(answer->error().to_string(),
            "price quote query failed: price quote query failed: " + vzk_runtime::to_string(refusal));
}

// Each failure before or at the leader is answered with its own text, and the next quote is
// served.
TEST(DealerManagerQuote, FailuresOfTheRoadAreAnsweredAndTheManagerServesOn) {
  ManagerSide m;
  m.nodes[0]->serve_as_leader({leader_quote(), {}, {}});
  // This cluster has the same three parties and differs in its prime, so the refusal comes from
  // the prime and not from an unknown or unreachable node.
  const Uuid sophie = action_uuid(0x5a);
  m.discovery->add(FakeClusterDiscovery::cluster(sophie, m.parties, math::EncodedModulo::U64SophiePrime));
  const Uuid unreachable = action_uuid(0x6b);
  // The fourth party is outside the manager's own three. It is listed first in its cluster, which
  // makes it the leader the manager tries to reach, and its sends are set to fail.
  const PartyId stranger = ::testing::support::conversion::make_parties(4).back();
  m.discovery->add(FakeClusterDiscovery::cluster(unreachable, {stranger, m.parties[1]}));
  m.transport->set_mode(stranger, Mode::Fail);

  struct Case {
    Uuid cluster;
    std::string text;
  };
  // The cases follow the road: no generator for the prime, no such cluster, no way to send to the
  // leader. Only the last carries the prefix twice, as with a refusal by the leader.
  const std::vector<Case> cases = {
      {sophie, "price quote query failed: not a safe prime"},
      {action_uuid(0x07), "price quote query failed: cluster lookup failed: cluster not found"},
      {unreachable, "price quote query failed: price quote query failed: transport: failed to send message"},
  };
  for (const auto& c : cases) {
    auto answer = quote_answer(m, quote_request(Operation{Operation::QueryPoolStatus{}}, c.cluster));
    ASSERT_TRUE(answer);
    ASSERT_FALSE(answer->has_value()) << c.text;
    EXPECT_EQ(answer->error().to_string(), c.text);
  }
  // Nothing reached a node of the cluster without a quote builder.
  EXPECT_TRUE(quote_requests_to(m, m.parties[0]).empty());

  // This has to come after the check that the first party received nothing, because this question
  // does reach that party.
  auto served = quote_answer(m, quote_request(Operation{Operation::QueryPoolStatus{}}));
  ASSERT_TRUE(served);
  EXPECT_TRUE(served->has_value()) << served->error().to_string();
}

// A leader whose quote does not decode: the caller gets the codec's text.
TEST(DealerManagerQuote, AnUndecodableQuoteGivesTheCodecsText) {
  ManagerSide m;
  const Uuid cluster = action_uuid(0x4d);
  const PartyId fake_leader = ::testing::support::conversion::make_parties(4).back();
  m.discovery->add(FakeClusterDiscovery::cluster(cluster, {fake_leader, m.parties[1], m.parties[2]}));
  // The question is started and not awaited, because the reply must carry its action id, and that
  // is known only once the request has been recorded by the transport.
  auto pending = m.start(quote_request(Operation{Operation::UpdatePermissions{}}, cluster));

  std::vector<CoordinationAction<QuoteRequest>> asked;
  const auto limit = std::chrono::steady_clock::now() + kBound;
  while ((asked = quote_requests_to(m, fake_leader)).empty()) {
    // The bound turns a request that was never sent into a failure instead of an endless loop.
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the leader was never asked";
    std::this_thread::yield();
  }
  const std::vector<std::uint8_t> garbage = {0x07, 0xff, 0xff, 0xff};
  vzk_runtime::Signed<vzk_runtime::Quote> signed_quote;
  signed_quote.payload = garbage;
  vzk_runtime::QuoteResponse response;
  response.cases().emplace<vzk_runtime::QuoteResponse::Quote>(std::move(signed_quote));
  // The test plays the leader. The reply repeats the action id of the recorded request, which
  // leads it to the waiting run, and comes from the party that was asked.
  run_within(m.rt, m.transport->deliver_to_client(
                       fake_leader, TransportMessage(vzk_runtime::DealerManagerMessage::action(asked[0].action_id,
                                                                                               std::move(response)))));

  // A plain get would block for good if no answer came, so readiness is asserted within the bound
  // first.
  ASSERT_EQ(pending.wait_for(kBound), std::future_status::ready);
  auto answer = pending.get();
  ASSERT_TRUE(answer.has_value()) << answer.error().to_string();
  ASSERT_FALSE(answer->has_value());
  // The expected text comes from decoding the same bytes here, so the test follows the codec's
  // wording. The two checks below show that the error's text is the bare codec message and that
  // to_string adds the prefix once.
  const auto codec = encoding::MessageCodec{}.decode<vzk_runtime::Quote>(garbage);
  ASSERT_FALSE(codec);
  EXPECT_EQ(answer->error().text, codec.error().to_string());
  EXPECT_EQ(answer->error().to_string(), "price quote query failed: " + codec.error().to_string());
}

}  // namespace quote_manager_test
