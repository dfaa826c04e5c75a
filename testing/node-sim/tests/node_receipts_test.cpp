// A node that checks receipts against the leader's quote key: the leader prices each request
// itself, and a paid request goes on only with a receipt for it that the leader signed.

#include <gtest/gtest.h>

#include "kit_fixture.h"

namespace node_sim_test {
namespace node_receipts_test {

using vzk_runtime::CoordinationManagerMessage;
using vzk_runtime::QuotedOperation;
using vzk_runtime::QuoteRequest;

// A leader that prices quotes and a second node that takes the leader's key as its quote key.
// Tests get a quote from the one, wrap it in a receipt and present it to the other, all by direct
// on_message calls that return the answers.
struct Paying {
  std::shared_ptr<NodeSim> leader;
  std::shared_ptr<NodeSim> node;

  Paying() {
    // The leader checks receipts against its own key, which comes from its party and seed.
    NodeSimConfig leader_config{kNodes[0], kNodes, math::EncodedModulo::U64SafePrime, 1, kSeed};
    // Built only to read its key: the quote key has to be in the config before the real leader is
    // created, and the same party and seed give the same key again.
    auto plain = NodeSim::create(leader_config);
    EXPECT_TRUE(plain);
    leader_config.quote_key = plain->node_key();
    auto made_leader = NodeSim::create(leader_config);
    EXPECT_TRUE(made_leader);
    leader = std::make_shared<NodeSim>(std::move(*made_leader));
    testing::node_sim::LeaderScript script;
    script.prices_quotes = true;
    leader->serve_as_leader(script);
    NodeSimConfig config{kNodes[1], kNodes, math::EncodedModulo::U64SafePrime, 1, kSeed};
    // The node accepts quotes by this key, not by its own, so the leader has to exist first.
    config.quote_key = leader->node_key();
    auto made = NodeSim::create(config);
    EXPECT_TRUE(made) << made.error().to_string();
    node = std::make_shared<NodeSim>(std::move(*made));
  }

  // The leader's signed quote for the operation.
  std::optional<vzk_runtime::Signed<vzk_runtime::Quote>> quote(QuoteRequest request) const {
    // Anything but a single dealer message carrying a signed quote gives nullopt, so callers
    // assert on the result before using it.
    const auto out = leader->on_message(
        kClient, TransportMessage::coordination(CoordinationManagerMessage::quote_operation(uuid(0x99), std::move(request))));
    if (out.size() != 1) return std::nullopt;
    const auto* dealer = out[0].second.get_if<TransportMessage::Dealer>();
    const auto* action = dealer ? dealer->get_if<DealerManagerMessage::QuoteResponse>() : nullptr;
    if (!action) return std::nullopt;
    const auto* signed_quote = action->message.get_if<vzk_runtime::QuoteResponse::Quote>();
    if (!signed_quote) return std::nullopt;
    return *signed_quote;
  }

  // The node's answer to a store schedule with the receipt: the error text, or "" when it went on
  // (with blinding-factor shares).
  std::string store_answer_of(const vzk_runtime::PaymentReceipt& receipt, const Uuid& id) const {
    // The receipt travels inside the request that the client signs, so a changed receipt still
    // comes in a validly signed request and only the receipt checks can refuse it.
    auto signed_request = AuthenticationMessage<vzk_runtime::ScheduleStoreValue>::create(
        credentials(), {id, types_of(sample_values()), {}, receipt});
    EXPECT_TRUE(signed_request);
    const auto out = node->on_message(kClient, TransportMessage(ComputeManagerMessage::schedule(std::move(*signed_request))));
    // Each unexpected shape has a text of its own, so a failed comparison shows what came back
    // instead.
    if (out.size() != 1) return "answers: " + std::to_string(out.size());
    const auto* answer = store_answer(out[0].second);
    if (!answer) return "not a store answer";
    if (answer->message.get_if<vzk_runtime::StoreValueDealerMessage::StateMachine>()) return "";
    const auto* result = answer->message.get_if<vzk_runtime::StoreValueDealerMessage::ActionResult>();
    // A successful result is unexpected too: a schedule is answered with shares or an error, and
    // success belongs to a later step.
    if (!result || result->result) return "neither shares nor an error";
    return result->result.error().to_string();
  }
};

// Gives an equal operation on each call, so a test can compare a quote's operation with a fresh
// one. A receipt for it pays for storing the sample values.
QuoteRequest upload_quote() { return QuoteRequest::from(vzk_runtime::UploadValuesOperation{1, 2, 3, 4, 1, 100}); }

TEST(NodeReceipts, TheLeadersOwnQuoteIsForTheRequestedOperationAndSignedWithItsKey) {
  // The clock is fixed before the quotes are made, because the expiry is compared exactly.
  platform::ScopedWallClock wall(std::make_shared<platform::FixedWallClock>(kNow));
  Paying p;
  auto first = p.quote(upload_quote());
  auto second = p.quote(upload_quote());
  ASSERT_TRUE(first && second);
  auto key = platform::ed25519::VerifyingKey::from_bytes(p.leader->node_key());
  ASSERT_TRUE(key);
  // The signature is over the payload bytes as sent, so it is checked on those and not on the
  // decoded quote.
  EXPECT_TRUE(key->verify(first->signature, first->payload));
  auto quote = first->decode_unverified();
  ASSERT_TRUE(quote);
  EXPECT_EQ(quote->operation, upload_quote().operation);
  // At a clock of 12:30:45 the quote runs until 12:40:45.
  EXPECT_EQ(quote->expires_at, kNow + std::chrono::minutes(10));
  EXPECT_GT(quote->cost.total, 0u);
  EXPECT_EQ(quote->cost.total, quote->cost.base_fee + quote->cost.congestion_fee + quote->cost.storage_fee +
                                   quote->cost.preprocessing_fee + quote->cost.compute_fee);
  // Each quote has a nonce of its own.
  EXPECT_NE(quote->nonce, second->decode_unverified()->nonce);
}

TEST(NodeReceipts, APaidRequestGoesOnOnlyWithAReceiptForIt) {
  platform::ScopedWallClock wall(std::make_shared<platform::FixedWallClock>(kNow));
  Paying p;
  auto upload = p.quote(upload_quote());
  auto retrieve = p.quote(QuoteRequest::new_retrieve_value());
  ASSERT_TRUE(upload && retrieve);
  const vzk_runtime::PaymentReceipt good{*upload, "0xabc"};
  auto resigned = [&] {
    // A quote of its own making, signed with another key.
    vzk_runtime::PaymentReceipt r = good;
    // Both the party and the seed differ from the leader's, which gives another key. The operation
    // quoted is the same upload, so the signature is the only thing wrong with this receipt.
    auto other = NodeSim::create(NodeSimConfig{kNodes[2], kNodes, math::EncodedModulo::U64SafePrime, 1, kSeed + 1});
    EXPECT_TRUE(other);
    testing::node_sim::LeaderScript script;
    script.prices_quotes = true;
    other->serve_as_leader(script);
    const auto out = other->on_message(kClient, TransportMessage::coordination(CoordinationManagerMessage::quote_operation(
                                                    uuid(0x98), upload_quote())));
    r.signed_quote = *out.at(0).second.get_if<TransportMessage::Dealer>()
                          ->get_if<DealerManagerMessage::QuoteResponse>()
                          ->message.get_if<vzk_runtime::QuoteResponse::Quote>();
    return r;
  }();
  vzk_runtime::PaymentReceipt flipped = good;
  // One flipped bit in the last byte, with the leader's signature left as it was, so the two no
  // longer match.
  flipped.signed_quote.payload.back() ^= 1;
  // The quote stays default-constructed; the hash is filled in so that the refusal cannot come
  // from a missing one.
  vzk_runtime::PaymentReceipt unsigned_garbage;
  unsigned_garbage.transaction_hash = "0xabc";
  // The quote is still the leader's and passes the signature check, so the refusal comes from the
  // empty hash.
  vzk_runtime::PaymentReceipt no_hash = good;
  no_hash.transaction_hash.clear();
  const vzk_runtime::PaymentReceipt for_retrieving{*retrieve, "0xabc"};

  struct Case {
    const char* name;
    vzk_runtime::PaymentReceipt receipt;
    std::string answer;
  };
  // The refusals fall into two groups: three receipts fail on the signature, and the last two
  // carry a genuine signature and fail on what the receipt says. "0xabc" is enough as a hash for
  // the first case to go on.
  const std::vector<Case> cases = {
      {"the leader's quote for the upload", good, ""},
      {"signed by another node", resigned, "resources request failed: quote's signature invalid"},
      {"a changed payload", flipped, "resources request failed: quote's signature invalid"},
      {"no quote", unsigned_garbage, "resources request failed: quote's signature invalid"},
      {"no transaction hash", no_hash, "resources request failed: transaction validation: no transaction hash"},
      {"a quote for retrieving",
       for_retrieving, "resources request failed: transaction validation: the quote is for another operation"},
  };
  // Each case schedules under an id of its own, 1 to 6, so no request meets one left by an earlier
  // case.
  std::uint8_t n = 1;
  for (const auto& c : cases) {
    EXPECT_EQ(p.store_answer_of(c.receipt, uuid(n++)), c.answer) << c.name;
  }
  // Each refusal is noted with the reason alone.
  std::vector<std::string> reasons;
  // Six cases leave five reasons, in the order of the cases, since the accepted first one adds
  // none. The prefix "resources request failed: " is part of the client's answer and not of the
  // noted reason.
  for (const auto& refusal : p.node->refusals()) reasons.push_back(refusal.reason);
  EXPECT_EQ(reasons, (std::vector<std::string>{"quote's signature invalid", "quote's signature invalid",
                                               "quote's signature invalid",
                                               "transaction validation: no transaction hash",
                                               "transaction validation: the quote is for another operation"}));
}

TEST(NodeReceipts, AnExpiredQuotePaysForNothing) {
  Paying p;
  std::optional<vzk_runtime::Signed<vzk_runtime::Quote>> quote;
  {
    // The quote is made at kNow and so expires 600 seconds later. Each clock has its own block, so
    // it is gone before the next one is set.
    platform::ScopedWallClock wall(std::make_shared<platform::FixedWallClock>(kNow));
    quote = p.quote(upload_quote());
  }
  ASSERT_TRUE(quote);
  {
    // At 599 seconds, one second before the expiry, the quote still pays.
    platform::ScopedWallClock wall(std::make_shared<platform::FixedWallClock>(kNow + std::chrono::seconds(599)));
    EXPECT_EQ(p.store_answer_of({*quote, "0xabc"}, uuid(1)), "");
  }
  // At exactly 600 seconds it is refused: the expiry time itself is already too late.
  platform::ScopedWallClock wall(std::make_shared<platform::FixedWallClock>(kNow + std::chrono::minutes(10)));
  EXPECT_EQ(p.store_answer_of({*quote, "0xabc"}, uuid(2)), "resources request failed: quote expired");
}

// The leader checks the receipt of a pool-status query as the nodes check theirs.
TEST(NodeReceipts, ThePoolStatusIsToldOnlyForAPoolStatusQuote) {
  platform::ScopedWallClock wall(std::make_shared<platform::FixedWallClock>(kNow));
  Paying p;
  // Asks the leader for the pool status with the receipt; gives "" when the status is told, else
  // the error text or a note on the unexpected answer.
  auto status_with = [&](const vzk_runtime::PaymentReceipt& receipt) -> std::string {
    const auto out = p.leader->on_message(
        kClient, TransportMessage::coordination(CoordinationManagerMessage::schedule_query_pool_status(uuid(0x91), receipt)));
    if (out.size() != 1) return "answers: " + std::to_string(out.size());
    const auto* dealer = out[0].second.get_if<TransportMessage::Dealer>();
    const auto* action = dealer ? dealer->get_if<DealerManagerMessage::QueryPoolStatusResponse>() : nullptr;
    if (!action) return "not a pool-status answer";
    return action->message.result.result ? "" : to_string(action->message.result.result.error());
  };
  auto pool = p.quote(QuoteRequest::new_pool_status_query());
  auto upload = p.quote(upload_quote());
  ASSERT_TRUE(pool && upload);
  EXPECT_EQ(status_with({*pool, "0x1"}), "");
  // This quote has the leader's signature and the receipt has a hash, so only the operation is
  // wrong. The reason is worded as in a node's refusal of a store, behind another prefix.
  EXPECT_EQ(status_with({*upload, "0x1"}),
            "unknown error: payment refused: transaction validation: the quote is for another operation");
}

}  // namespace node_receipts_test
}  // namespace node_sim_test
