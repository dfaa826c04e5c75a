/*
 * Pins down what the dealer, retrieve and result machines answer to duplicate, malformed,
 * inconsistent or foreign messages, and what they answer afterwards. Each reply is flattened to a
 * string, so both the error's text and its cause are compared exactly. One script drives the
 * store, update and compute dealers, and the two collecting machines have tests of their own. A
 * failed call costs a machine its state, so each scenario starts from a fresh one.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "machine_fixture.h"
#include "vzk_sm/compute_dealer_state.h"
#include "vzk_sm/compute_result_state.h"
#include "vzk_sm/retrieve_dealer_state.h"
#include "vzk_sm/value_dealer_state.h"

namespace vzk_sm::sm {
namespace machine_errors_test {

using namespace vzk_sm::test;  // NOLINT: test fixture
using P = math::U64SafePrime;
using compute::dealer::ComputeDealerStateMachineMessage;
using compute::result::ComputeResultStateMachineMessage;
using retrieve::dealer::RetrieveDealerStateMachineMessage;

// "Empty", "Final", or the error as "<outermost text> | <cause>".
template <class R>
std::string outcome(const R& r) {
  // The separator is written even when there is no cause, so such an error's expected text ends in
  // " | ".
  if (!r) return r.error().to_string() + " | " + r.error().source().value_or("");
  // "Messages" covers an output that is neither empty nor final; no test here expects it.
  return r->is_empty() ? "Empty" : r->as_final() ? "Final" : "Messages";
}

// The reply once the state has been lost, as after any failed message; it has no cause, hence the
// trailing separator.
const std::string kTaken = "state unavailable: state is taken | ";
// The reply to the first message after a final output.
const std::string kTerminal = "state unavailable: state machine reached terminal state | ";

// The context comes first and the jar's own text is the cause, matching how the machines wrap a
// failed add_element.
std::string duplicate(const PartyId& party) {
  return "adding shares | party " + party.to_base58() + " already provided element";
}

// A share of the blinding factor read as a number modulo p instead of q.
EncodedBlindingFactorShares wrong_modulus(EncodedBlindingFactorShares shares) {
  // Only the modulus tag changes and the bytes stay. The argument is a copy, so the caller's good
  // shares can still be sent later.
  for (auto& [name, list] : shares) {
    for (auto& tuple : list) tuple.prime_element.modulo = math::EncodedModulo::U64SafePrime;
  }
  return shares;
}

// "nz" is a non-zero value and needs a blinding factor, while "s" is a plain secret integer and
// needs none. Having both shows that the errors below come from "nz" alone.
Values one_non_zero() {
  Values values;
  values.emplace("nz", ludra_value::new_secret_non_zero_unsigned_integer(LudraUint(std::uint64_t{9})).value());
  values.emplace("s", ClearValue::new_secret_integer(LudraInt(std::int64_t{4})));
  return values;
}

// A dealer's machine and the messages its nodes send: the same script for store, update and
// compute, which differ only in how a share that does not decode is reported.
template <class Machine, class Message>
struct DealerScript {
  // Builds a new machine for each scenario. Its sharer must have the same parties as the one in
  // check_dealer, or the nodes would be treated as outsiders.
  std::function<std::unique_ptr<Machine>(Values)> make;
  // Puts the shares into the operation's own message type.
  std::function<Message(EncodedBlindingFactorShares)> wrap;
  // The full expected outcome, cause included, for a share with the wrong modulus.
  std::string bad_share;
};

// Plays all the scenarios with 3 parties at degree 1. Two shares fix a line there, so the third is
// the one that can contradict the others.
template <class Machine, class Message>
void check_dealer(const DealerScript<Machine, Message>& script) {
  const auto s = sharer<P>(3, 1);
  const auto parties = s->parties();
  conversion::Rng rng(5);
  const auto nodes = node_shares<P>(*s, one_non_zero(), rng);
  // The shares are copied into each message, so the same node can be sent again within a scenario
  // and across them.
  auto send = [&](Machine& m, std::size_t i) { return outcome(m.handle_message({nodes[i].first, script.wrap(nodes[i].second)})); };
  auto send_bad = [&](Machine& m, std::size_t i) {
    return outcome(m.handle_message({nodes[i].first, script.wrap(wrong_modulus(nodes[i].second))}));
  };

  {
    SCOPED_TRACE("a party that delivers twice");
    auto m = script.make(one_non_zero());
    EXPECT_EQ(send(*m, 0), "Empty");
    EXPECT_EQ(send(*m, 0), duplicate(nodes[0].first));
    // The duplicate cost the machine its state, so even an honest party that has not yet delivered
    // is refused.
    EXPECT_EQ(send(*m, 1), kTaken);
  }
  {
    SCOPED_TRACE("a share that does not decode, on the message that would fill the jar");
    auto m = script.make(one_non_zero());
    EXPECT_EQ(send(*m, 0), "Empty");
    EXPECT_EQ(send(*m, 1), "Empty");
    // The jar holds two of three here, so this shows that decoding fails before the transition
    // could start.
    EXPECT_EQ(send_bad(*m, 2), script.bad_share);
    // Sending the good share afterwards does not help: the two stored deliveries went with the
    // state.
    EXPECT_EQ(send(*m, 2), kTaken);
  }
  {
    SCOPED_TRACE("a share that does not decode from a party that already delivered");
    auto m = script.make(one_non_zero());
    EXPECT_EQ(send(*m, 0), "Empty");
    // The sender is a duplicate as well, but decoding comes before the jar, so the decoding error
    // wins.
    EXPECT_EQ(send_bad(*m, 0), script.bad_share);
  }
  {
    SCOPED_TRACE("no blinding factor for a non-zero value");
    auto m = script.make(one_non_zero());
    // An empty map is a valid delivery and is counted, so the lack of factors is noticed only when
    // the third party completes the jar.
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(outcome(m->handle_message({parties[i], script.wrap({})})), "Empty");
    EXPECT_EQ(outcome(m->handle_message({parties[2], script.wrap({})})),
              "failed to create encrypted values: not enough blinding factor shares | ");
  }
  {
    SCOPED_TRACE("a blinding factor of zero: the value would go out unmasked");
    auto m = script.make(one_non_zero());
    EncodedBlindingFactorShares zero;
    // All three parties send this same zero. Equal shares lie on a constant polynomial, so they
    // pass the consistency check and rebuild to a factor of zero, which is then refused by itself.
    // "s" gets no entry and causes no error.
    zero["nz"].push_back(math::RingTuple<P::SophiePrime>(math::ModularNumber<P::SophiePrime>::zero(), math::GF256(0)).encode());
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(outcome(m->handle_message({parties[i], script.wrap(zero)})), "Empty");
    EXPECT_EQ(outcome(m->handle_message({parties[2], script.wrap(zero)})),
              "failed to create encrypted values: blinding factor leaves the value unmasked | ");
  }
  // The first and the last node take turns at being wrong, so the check cannot depend on which
  // shares are used to rebuild and which to compare.
  for (std::size_t liar : {std::size_t{0}, std::size_t{2}}) {
    SCOPED_TRACE("one node's share of the blinding factor shifted");
    auto m = script.make(one_non_zero());
    for (std::size_t i = 0; i < 3; ++i) {
      auto shares = nodes[i].second;
      if (i == liar) {
        auto& tuple = shares.at("nz").front();
        // Adding one after decoding keeps the share a valid number of the right modulus. It
        // therefore passes the decoder, and only the comparison with the other shares can find it.
        tuple.prime_element = math::Codec<P::SophiePrime>::encode(
            math::Codec<P::SophiePrime>::decode(tuple.prime_element).value() + math::ModularNumber<P::SophiePrime>::one());
      }
      // The first two messages pass even when node 0 is the wrong one, because shares are compared
      // only once all three are in.
      EXPECT_EQ(outcome(m->handle_message({nodes[i].first, script.wrap(shares)})),
                i < 2 ? "Empty" : "failed to create encrypted values: blinding factor shares do not lie on one polynomial | ");
    }
  }
  {
    SCOPED_TRACE("an outsider, with good or undecodable shares, changes nothing");
    auto m = script.make(one_non_zero());
    EXPECT_EQ(outcome(m->handle_message({outsider(), script.wrap(nodes[0].second)})), "Empty");
    // The same shares from a member would give bad_share; here the sender is rejected before
    // anything is decoded.
    EXPECT_EQ(outcome(m->handle_message({outsider(), script.wrap(wrong_modulus(nodes[0].second))})), "Empty");
    EXPECT_EQ(send(*m, 0), "Empty");
    // Had this been counted, the jar would now hold two parties and the next message would end the
    // exchange; the next line expects "Empty".
    EXPECT_EQ(outcome(m->handle_message({outsider(), script.wrap(nodes[1].second)})), "Empty");
    EXPECT_EQ(send(*m, 1), "Empty");
    EXPECT_EQ(send(*m, 2), "Final");
    EXPECT_EQ(send(*m, 2), kTerminal);
    // The terminal reply comes once: that call used up what was left, so the next one finds the
    // state taken.
    EXPECT_EQ(send(*m, 2), kTaken);
  }
}

template <class Op>
DealerScript<ValueDealerStateMachineDyn<Op>, typename Op::DealerMessage> value_dealer_script() {
  // The return type is spelled out so that the lambda yields a pointer to the base and fits the
  // script's std::function.
  return {[](Values values) -> std::unique_ptr<ValueDealerStateMachineDyn<Op>> {
            return std::make_unique<DefaultValueDealerStateMachine<Op, P>>(
                ValueDealerState<Op, P>(std::move(values), sharer<P>(3, 1)));
          },
          [](EncodedBlindingFactorShares shares) { return Op::DealerMessage::set_blinding_factors(std::move(shares)); },
          "decode error: modulo mismatch | "};
}

TEST(DealerMachineErrors, Store) { check_dealer(value_dealer_script<StoreValueOperation>()); }
TEST(DealerMachineErrors, Update) { check_dealer(value_dealer_script<UpdateValueOperation>()); }

TEST(DealerMachineErrors, Compute) {
  // The compute dealer reports a bad share as a context with the decoder's text as its cause,
  // while store and update put everything in one text. That difference is why bad_share belongs to
  // the script.
  check_dealer(DealerScript<compute::dealer::ComputeDealerStateMachineDyn, ComputeDealerStateMachineMessage>{
      [](Values values) -> std::unique_ptr<compute::dealer::ComputeDealerStateMachineDyn> {
        return std::make_unique<compute::dealer::DefaultComputeDealerStateMachine<P>>(
            compute::dealer::ComputeDealerState<P>(std::move(values), sharer<P>(3, 1)));
      },
      [](EncodedBlindingFactorShares shares) { return ComputeDealerStateMachineMessage::set_party_shares(std::move(shares)); },
      "share decoding | modular number decoding failed"});
}

// With nothing to deal, store and update have nobody to write to; the compute nodes still each
// wait for their (empty) inputs.
TEST(DealerMachines, NothingToDeal) {
  const auto s = sharer<P>(3, 1);
  const auto parties = s->parties();
  DefaultValueDealerStateMachine<StoreValueOperation, P> store(ValueDealerState<StoreValueOperation, P>({}, s));
  compute::dealer::DefaultComputeDealerStateMachine<P> compute(compute::dealer::ComputeDealerState<P>({}, s));
  for (std::size_t i = 0; i < 2; ++i) {
    // Empty maps still count as deliveries, so both machines have to wait for the third party
    // although there is nothing to encrypt.
    ASSERT_TRUE(store.handle_message({parties[i], StoreValueOperation::DealerMessage::set_blinding_factors({})})->is_empty());
    ASSERT_TRUE(compute.handle_message({parties[i], ComputeDealerStateMachineMessage::set_party_shares({})})->is_empty());
  }
  auto stored = store.handle_message({parties[2], StoreValueOperation::DealerMessage::set_blinding_factors({})});
  // An empty final list is a success, not an error: the machine has finished with no message to
  // send.
  ASSERT_TRUE(stored && stored->as_final());
  EXPECT_TRUE(stored->as_final()->empty());

  auto dealt = compute.handle_message({parties[2], ComputeDealerStateMachineMessage::set_party_shares({})});
  ASSERT_TRUE(dealt && dealt->as_final());
  const auto& list = *dealt->as_final();
  ASSERT_EQ(list.size(), 3u);
  // The list is built from the sharer's parties and not from the encrypted values, so it has three
  // entries in party order, each with an empty map.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(list[i].recipient().as_single()->party, parties[i]);
    EXPECT_EQ(list[i].contents(), compute::compute::ComputeComputeStateMachineMessage::set_values({}));
  }
}

// The collecting machines: retrieve (one value per node) and result (a map per node).
TEST(CollectingMachineErrors, Retrieve) {
  const auto s = sharer<P>(3, 1);
  const auto parties = s->parties();
  // Puts v in the lowest byte of an 8-byte little-endian number, so share(2) is the number 2
  // modulo the 64-bit prime.
  const auto share = [](std::uint8_t v) {
    return RetrieveDealerStateMachineMessage::ludra_values(ludra_value::EncodedValue::new_shamir_share_integer(
        math::EncodedModularNumber{{v, 0, 0, 0, 0, 0, 0, 0}, math::EncodedModulo::U64SafePrime}));
  };
  // A public integer, not a share; it is sent only by the outsider, where its kind must not
  // matter.
  const auto public_value = RetrieveDealerStateMachineMessage::ludra_values(ludra_value::EncodedValue::new_integer(
      math::EncodedModularNumber{{1, 0, 0, 0, 0, 0, 0, 0}, math::EncodedModulo::U64SafePrime}));
  auto make = [&] { return retrieve::dealer::DefaultRetrieveDealerStateMachine<P>(retrieve::dealer::RetrieveDealerState<P>(s)); };
  {
    auto m = make();
    EXPECT_EQ(outcome(m.handle_message({parties[0], share(1)})), "Empty");
    // The second share has another value, but it is the repeated sender that is refused; the
    // values are not compared.
    EXPECT_EQ(outcome(m.handle_message({parties[0], share(2)})), duplicate(parties[0]));
    EXPECT_EQ(outcome(m.handle_message({parties[1], share(2)})), kTaken);
  }
  {
    auto m = make();
    EXPECT_EQ(outcome(m.handle_message({outsider(), public_value})), "Empty");
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(outcome(m.handle_message({parties[i], share(1)})), "Empty");
    // Two members have delivered, so if the outsider filled the third slot the machine would
    // finish here.
    EXPECT_EQ(outcome(m.handle_message({outsider(), share(1)})), "Empty");
    auto done = m.handle_message({parties[2], share(1)});
    ASSERT_TRUE(done && done->as_final());
    // Equal shares on a line of degree 1 through (x, 1): the secret is 1.
    EXPECT_EQ(done->as_final()->value, ClearValue::new_secret_integer(LudraInt(std::int64_t{1})));
    EXPECT_EQ(outcome(m.handle_message({parties[0], share(1)})), kTerminal);
  }
  {
    // A part of another prime is found only when the last part arrives.
    auto m = make();
    // Sixteen bytes, as the 128-bit modulus takes, so the number is well formed and differs from
    // its neighbours only in its prime.
    const auto other_prime = RetrieveDealerStateMachineMessage::ludra_values(ludra_value::EncodedValue::new_shamir_share_integer(
        math::EncodedModularNumber{{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, math::EncodedModulo::U128SafePrime}));
    EXPECT_EQ(outcome(m.handle_message({parties[0], share(1)})), "Empty");
    EXPECT_EQ(outcome(m.handle_message({parties[1], other_prime})), "Empty");
    const auto r = m.handle_message({parties[2], share(1)});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "error converting ludra value: modulo mismatch");
    // The conversion's text is part of the error itself, so no cause is attached.
    EXPECT_EQ(r.error().source(), std::nullopt);
  }
  {
    // The client dealt these at degree 1: three shares off one line are refused, not interpolated.
    auto m = make();
    EXPECT_EQ(outcome(m.handle_message({parties[0], share(1)})), "Empty");
    EXPECT_EQ(outcome(m.handle_message({parties[1], share(1)})), "Empty");
    const auto r = m.handle_message({parties[2], share(2)});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "error converting ludra value: SecretInteger could not be recovered from shares");
  }
}

TEST(CollectingMachineErrors, Result) {
  const auto s = sharer<P>(3, 1);
  const auto parties = s->parties();
  // A map with the single output "out". The modulus can be changed while the eight bytes stay,
  // which gives a share tagged with another prime.
  const auto outputs = [](std::uint8_t v, math::EncodedModulo modulo = math::EncodedModulo::U64SafePrime) {
    EncodedValues map;
    map.emplace("out", ludra_value::EncodedValue::new_shamir_share_integer(
                           math::EncodedModularNumber{{v, 0, 0, 0, 0, 0, 0, 0}, modulo}));
    return ComputeResultStateMachineMessage::set_party_outputs(std::move(map));
  };
  auto make = [&] { return compute::result::DefaultComputeResultStateMachine<P>(compute::result::ComputeResultState<P>(s)); };
  {
    auto m = make();
    EXPECT_EQ(outcome(m.handle_message({parties[1], outputs(1)})), "Empty");
    // The repeated map is identical to the first and is still refused, because the jar goes by
    // party and not by content.
    EXPECT_EQ(outcome(m.handle_message({parties[1], outputs(1)})), duplicate(parties[1]));
    EXPECT_EQ(outcome(m.handle_message({parties[0], outputs(1)})), kTaken);
  }
  {
    auto m = make();
    // Neither the value 7 nor the foreign modulus has an effect, because the outsider's map is
    // never stored.
    EXPECT_EQ(outcome(m.handle_message({outsider(), outputs(7, math::EncodedModulo::U128SafePrime)})), "Empty");
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(outcome(m.handle_message({parties[i], outputs(3)})), "Empty");
    auto done = m.handle_message({parties[2], outputs(3)});
    ASSERT_TRUE(done && done->as_final());
    // Three equal shares of 3 lie on a constant line, so the secret is 3.
    EXPECT_EQ(done->as_final()->at("out"), ClearValue::new_secret_integer(LudraInt(std::int64_t{3})));
    EXPECT_EQ(outcome(m.handle_message({parties[0], outputs(3)})), kTerminal);
  }
  {
    // A share of another prime is found only when the last share arrives, and its text is bare.
    auto m = make();
    // The odd share comes first this time and is accepted, which shows that the machine stores
    // maps without decoding them.
    EXPECT_EQ(outcome(m.handle_message({parties[0], outputs(1, math::EncodedModulo::U128SafePrime)})), "Empty");
    EXPECT_EQ(outcome(m.handle_message({parties[1], outputs(1)})), "Empty");
    const auto r = m.handle_message({parties[2], outputs(1)});
    ASSERT_FALSE(r);
    // The result machine passes the conversion's text on without a prefix, where the retrieve
    // machine adds "error converting ludra value: ".
    EXPECT_EQ(r.error().to_string(), "modulo mismatch");
    EXPECT_EQ(r.error().source(), std::nullopt);
  }
  {
    // An output name that one node alone sends is no output.
    auto m = make();
    EXPECT_EQ(outcome(m.handle_message({parties[0], outputs(3)})), "Empty");
    auto extra = outputs(3);
    // Works on a copy of the good map, so "out" still has all three of its shares and only
    // "injected" is short.
    auto map = extra.party_outputs();
    map.emplace("injected", map.at("out"));
    EXPECT_EQ(outcome(m.handle_message({parties[1], ComputeResultStateMachineMessage::set_party_outputs(map)})), "Empty");
    // One incomplete name fails the whole result; "out" could be rebuilt, but it is not returned
    // by itself.
    EXPECT_EQ(outcome(m.handle_message({parties[2], outputs(3)})), "party values not found | ");
  }
  {
    // Outputs are held to the announced degree: three shares off one line are no result.
    auto m = make();
    EXPECT_EQ(outcome(m.handle_message({parties[0], outputs(1)})), "Empty");
    EXPECT_EQ(outcome(m.handle_message({parties[1], outputs(1)})), "Empty");
    // The line through 1 and 1 stays at 1, so the last share, 2, does not fit and the output is
    // refused instead of being given a best guess.
    EXPECT_EQ(outcome(m.handle_message({parties[2], outputs(2)})), "SecretInteger could not be recovered from shares | ");
  }
}

}  // namespace machine_errors_test
}  // namespace vzk_sm::sm
