/*
 * Follows a state machine factory from the choice of its type by prime, through initialisation, to
 * the machines it builds. make_state_machine_factory turns a runtime modulus into the matching
 * DefaultStateMachineFactory, still uninitialised. A successful initialize creates the one secret
 * sharer that later builds hand to their machines. Builds fail until then; a failed initialize may
 * be tried again, but a successful one is final.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/sm/default_state_machine_factory.h"
#include "testing/conversion_fixture.h"

namespace state_machine_factory_test {

using basic_types::PartyId;
using client::sm::DefaultStateMachineFactory;
using client::sm::make_state_machine_factory;
using client::sm::StateMachineFactory;
using client::sm::StateMachineFactoryError;
using math::EncodedModulo;

std::vector<PartyId> nodes(std::size_t n) { return testing::support::conversion::make_parties(n); }

struct ModuloCase {
  EncodedModulo modulo;
  std::string factory;  // "" when the prime is refused
};

TEST(StateMachineFactory, OnlyTheThreeSafePrimesGiveAFactory) {
  // Three widths, each with a safe, a Sophie and a semi prime; only the safe one of each width has
  // a factory.
  const std::vector<ModuloCase> cases = {
      {EncodedModulo::U64SafePrime, "U64SafePrime"},   {EncodedModulo::U64SophiePrime, ""},
      {EncodedModulo::U64SemiPrime, ""},               {EncodedModulo::U128SafePrime, "U128SafePrime"},
      {EncodedModulo::U128SophiePrime, ""},            {EncodedModulo::U128SemiPrime, ""},
      {EncodedModulo::U256SafePrime, "U256SafePrime"}, {EncodedModulo::U256SophiePrime, ""},
      {EncodedModulo::U256SemiPrime, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.modulo));
    auto made = make_state_machine_factory(c.modulo);
    if (c.factory.empty()) {
      ASSERT_FALSE(made.has_value());
      EXPECT_EQ(to_string(made.error()), "not a safe prime");
      continue;
    }
    ASSERT_TRUE(made.has_value());
    // The instantiations are separate classes behind one interface, so at most one cast succeeds.
    // If none does, got stays empty and the comparison fails.
    StateMachineFactory* f = made->get();
    std::string got;
    if (dynamic_cast<DefaultStateMachineFactory<math::U64SafePrime>*>(f)) got = "U64SafePrime";
    if (dynamic_cast<DefaultStateMachineFactory<math::U128SafePrime>*>(f)) got = "U128SafePrime";
    if (dynamic_cast<DefaultStateMachineFactory<math::U256SafePrime>*>(f)) got = "U256SafePrime";
    EXPECT_EQ(got, c.factory);
    // New factories are not initialised.
    auto built = (*made)->build_compute_result();
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().kind(), StateMachineFactoryError::Kind::FactoryNotInitialized);
  }
}

TEST(StateMachineFactory, ErrorTextsAndDebugForms) {
  auto shamir_error = shamir::ShamirError::too_high_degree();
  struct Case {
    StateMachineFactoryError error;
    std::string text;
    std::string debug_prefix;
  };
  // Only the sharing error gains a prefix in its text; decoding and state machine errors pass
  // their inner text on unchanged. The debug form instead names the kind, with an opening bracket
  // where it wraps an inner error.
  const std::vector<Case> cases = {
      {StateMachineFactoryError::already_initialized(), "already initialized", "AlreadyInitialized"},
      {StateMachineFactoryError(shamir_error), "shamir: " + shamir::to_string(shamir_error), "Shamir("},
      {StateMachineFactoryError::factory_not_initialized(), "not initialized", "FactoryNotInitialized"},
      {StateMachineFactoryError(ludra_value::DecodingError::out_of_bounds()),
       ludra_value::DecodingError::out_of_bounds().to_string(), "Decoding("},
      {StateMachineFactoryError(state_machine::StateMachineError(platform::Error("inner text"))), "inner text",
       "StateMachine("},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.text);
    // rfind with position 0 can match only at the start, so a result of 0 means the text begins
    // with the prefix.
    EXPECT_EQ(c.error.debug_string().rfind(c.debug_prefix, 0), 0u) << c.error.debug_string();
  }
}

// Each build method makes its own check, so all five are called. The empty inputs are not what is
// refused: the error is still the missing initialisation.
TEST(StateMachineFactory, EveryBuildFailsBeforeInitialisation) {
  DefaultStateMachineFactory<math::U64SafePrime> factory;
  EXPECT_EQ(factory.build_store_value_dealer({}).error().to_string(), "not initialized");
  EXPECT_EQ(factory.build_update_value_dealer({}).error().to_string(), "not initialized");
  EXPECT_EQ(factory.build_compute_dealer({}).error().to_string(), "not initialized");
  EXPECT_EQ(factory.build_retrieve_value_dealer().error().to_string(), "not initialized");
  EXPECT_EQ(factory.build_compute_result().error().to_string(), "not initialized");
}

TEST(StateMachineFactory, ASecondInitialisationIsRefusedAndTheFirstPartiesStand) {
  DefaultStateMachineFactory<math::U128SafePrime> factory;
  ASSERT_TRUE(factory.initialize(PartyId::from_u64(1), 1, nodes(3)).has_value());
  // Both the degree and the party count differ from the first call, so the 3 and 1 read back below
  // show that neither was overwritten.
  auto again = factory.initialize(PartyId::from_u64(1), 2, nodes(5));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().to_string(), "already initialized");
  ASSERT_TRUE(factory.secret_sharer());
  EXPECT_EQ(factory.secret_sharer()->party_count(), 3u);
  EXPECT_EQ(factory.secret_sharer()->degree(), 1u);
  EXPECT_TRUE(factory.build_store_value_dealer({}).has_value());
}

TEST(StateMachineFactory, AFailedInitialisationLeavesTheFactoryOpenForAnother) {
  DefaultStateMachineFactory<math::U64SafePrime> factory;
  // A polynomial of degree 7 needs 8 shares to be rebuilt and 3 parties hold only 3, so the sharer
  // cannot be made.
  auto failed = factory.initialize(PartyId::from_u64(1), 7, nodes(3));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), StateMachineFactoryError::Kind::Shamir);
  EXPECT_EQ(failed.error().to_string().rfind("shamir: ", 0), 0u) << failed.error().to_string();
  // No sharer is left behind by the failure, which is why builds still report an error and the
  // next initialize is not taken for a second one.
  EXPECT_FALSE(factory.secret_sharer());
  EXPECT_FALSE(factory.build_retrieve_value_dealer().has_value());
  ASSERT_TRUE(factory.initialize(PartyId::from_u64(1), 1, nodes(3)).has_value());
  EXPECT_TRUE(factory.build_retrieve_value_dealer().has_value());
}

// Machines co-own the sharer instead of pointing into the factory, so they can be used after it is
// destroyed. The sharer goes when its last owner does.
TEST(StateMachineFactory, MachinesShareTheOneSharerAndOutliveTheFactory) {
  auto factory = std::make_unique<DefaultStateMachineFactory<math::U256SafePrime>>();
  ASSERT_TRUE(factory->initialize(PartyId::from_u64(1), 1, nodes(3)).has_value());
  // Held weakly so that the test itself is not an owner; a shared pointer here would raise the
  // count below to 4 and keep the sharer from expiring.
  std::weak_ptr<const shamir::ShamirSecretSharer<math::U256SafePrime>> sharer = factory->secret_sharer();
  auto first = factory->build_store_value_dealer({});
  auto second = factory->build_store_value_dealer({});
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_NE(first->get(), second->get());
  EXPECT_EQ(sharer.use_count(), 3);  // the factory and each machine
  factory.reset();
  EXPECT_FALSE(sharer.expired());
  // A machine given a message from outside its parties still answers after the factory is gone.
  vzk_sm::sm::store_value::dealer::StoreDealerStateMachineMessage message =
      vzk_sm::sm::store_value::dealer::StoreDealerStateMachineMessage::set_blinding_factors({});
  auto output = (*first)->handle_message(basic_types::PartyMessage(PartyId::from_u64(999), message));
  ASSERT_TRUE(output.has_value()) << output.error().to_string();
  // A message from a party the machine does not know is no error: it gives a successful but empty
  // output.
  EXPECT_TRUE(output->is_empty());
  // With the factory gone the two machines are the last owners, so both must be released before
  // the sharer expires.
  first->reset();
  second->reset();
  EXPECT_TRUE(sharer.expired());
}

}  // namespace state_machine_factory_test
