// The signed schedule each request object sends: the right case of the compute-manager message,
// its fields in wire order, one signed message for every node, the receipt byte for byte.

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "encoding/serialize.h"
#include "request_fixture.h"
#include "vzk_runtime/authentication_message.h"

namespace request_schedule_test {

using namespace request_test;
using vzk_runtime::ComputeManagerMessage;

// Puts a value into the encoding the checks compare in, so records and fields can be matched byte
// for byte without relying on their own equality operators. The checks also join the results field
// by field, which works because a record is expected to be exactly its fields one after another,
// with nothing between them.
template <class T>
std::vector<std::uint8_t> bytes_of(const T& value) {
  return encoding::serialize<encoding::ConfigC>(value).value();
}

// What a case knows after its request was answered: the store id it worked on and the action id
// of the answer, where the operation answers with one.
struct Ran {
  // Stays nil in the cases that work on no existing store (StoreValue, StoreProgram,
  // StoreEncryptedBlob); their checks do not read it.
  Uuid store_id{};
  // Empty for DeleteValues, and also when answered_id gave up. An empty optional never equals a
  // real id, so a failed request fails the action id comparison in the check too.
  std::optional<Uuid> action_id;
};

// One row of the table. Sending and checking are separate functions because the test has to wait
// between them until every party has received the record.
struct ScheduleCase {
  std::string name;
  ComputeManagerMessage::Case which;
  // The number of `which`, written out as a literal so that reordering or inserting enum cases
  // fails the test instead of silently changing the tag.
  std::uint32_t index;
  std::function<Ran(ManagerSide&)> run;
  // Checks the verified record that reached every node.
  std::function<void(ManagerSide&, const Ran&)> check;
};

// gtest finds this by argument-dependent lookup and prints the case name; otherwise it would fall
// back to a dump of the object's bytes.
void PrintTo(const ScheduleCase& c, std::ostream* os) { *os << c.name; }

// Peels an answer in three steps: whether there is one, whether asking failed, and whether the
// operation itself failed. Each step records a failure and returns nothing instead of reading on.
// EXPECT is used with explicit returns because gtest's ASSERT macros only work in functions
// returning void.
template <class Answer>
std::optional<Uuid> answered_id(const Answer& answer) {
  EXPECT_TRUE(answer && answer->has_value()) << (answer ? answer->error().to_string() : "no answer");
  if (!answer || !answer->has_value()) return std::nullopt;
  EXPECT_TRUE(answer->value().has_value()) << answer->value().error().to_string();
  if (!answer->value().has_value()) return std::nullopt;
  // The answer is either a bare id or a pair with the id first. The branch has to be chosen at
  // compile time, since `->first` would not compile for a plain Uuid.
  if constexpr (std::is_same_v<std::decay_t<decltype(*answer->value())>, Uuid>) {
    return *answer->value();
  } else {
    return answer->value()->first;
  }
}

// The one signed record every party received in case `which`, verified; checks that all copies
// are the same bytes (so one signature and one timestamp) and that the signature holds.
template <class Schedule>
std::optional<Schedule> one_verified_record(const ManagerSide& m, ComputeManagerMessage::Case which) {
  const auto first = signed_schedules<Schedule>(m, m.parties[0], which);
  EXPECT_EQ(first.size(), 1u);
  if (first.size() != 1) return std::nullopt;
  // Whole lists are compared, so a party holding no record, or two, differs from the first party's
  // single one just as altered bytes do.
  for (const auto& party : m.parties) EXPECT_EQ(signed_schedules<Schedule>(m, party, which), first);
  auto verified = vzk_runtime::verify_authentication_message(first.front());
  EXPECT_TRUE(verified);
  if (!verified) return std::nullopt;
  // A signature that holds does not say whose it is, so the signer's user id is compared as well.
  EXPECT_EQ(verified->user_id, m.user_id());
  return verified->request.message;
}

// The checks capture receipt_bytes by value because they run long after this function has
// returned; a reference to the local would dangle.
std::vector<ScheduleCase> schedule_cases() {
  const auto receipt_bytes = bytes_of(sample_receipt());
  return {
      {"StoreValue", ComputeManagerMessage::ScheduleStoreValue, 8,
       [](ManagerSide& m) {
         auto request = m.store_request(two_values());
         // Set to the known sample so that the check can compare the receipt in the record with
         // the same bytes.
         request.receipt = sample_receipt();
         return Ran{{}, answered_id(m.ask(request))};
       },
       [=](ManagerSide& m, const Ran& ran) {
         auto r = one_verified_record<vzk_runtime::ScheduleStoreValue>(m, ComputeManagerMessage::ScheduleStoreValue);
         ASSERT_TRUE(r);
         EXPECT_EQ(r->action_id, ran.action_id);
         EXPECT_EQ(bytes_of(r->receipt), receipt_bytes);
       }},
      {"UpdateValue", ComputeManagerMessage::ScheduleUpdateValue, 14,
       [](ManagerSide& m) {
         // The store has to exist first. Whatever this setup sends is not counted later, because
         // the check looks only at records of its own case.
         const Uuid store_id = store_two_values(m);
         auto request = m.update_request(store_id, two_values());
         request.receipt = sample_receipt();
         return Ran{store_id, answered_id(m.ask(request))};
       },
       [=](ManagerSide& m, const Ran& ran) {
         auto r = one_verified_record<vzk_runtime::ScheduleUpdateValue>(m, ComputeManagerMessage::ScheduleUpdateValue);
         ASSERT_TRUE(r);
         EXPECT_EQ(r->action_id, ran.action_id);
         EXPECT_EQ(r->store_id, ran.store_id);
         EXPECT_EQ(bytes_of(r->receipt), receipt_bytes);
       }},
      {"RetrieveValue", ComputeManagerMessage::ScheduleRetrieveValue, 12,
       [](ManagerSide& m) {
         const Uuid store_id = store_two_values(m);
         // No receipt is set here, unlike in the two cases above. The check still expects the
         // sample's bytes, so retrieve_request has to supply that receipt itself.
         return Ran{store_id, answered_id(m.ask(retrieve_request(m, store_id, "secret")))};
       },
       [=](ManagerSide& m, const Ran& ran) {
         auto r = one_verified_record<vzk_runtime::ScheduleRetrieveValue>(m, ComputeManagerMessage::ScheduleRetrieveValue);
         ASSERT_TRUE(r);
         EXPECT_EQ(r->action_id, ran.action_id);
         EXPECT_EQ(r->store_id, ran.store_id);
         EXPECT_EQ(r->secret_id, "secret");
         EXPECT_EQ(bytes_of(r->receipt), receipt_bytes);
         // The comparisons by name above would still pass if two fields changed places in the
         // record. Joining the encodings in the order action id, store id, secret id, receipt
         // catches that.
         EXPECT_EQ(bytes_of(*r), [&] {
           auto b = bytes_of(r->action_id);
           for (auto part : {bytes_of(r->store_id), bytes_of(r->secret_id), receipt_bytes}) b.insert(b.end(), part.begin(), part.end());
           return b;
         }()) << "fields in wire order";
       }},
      {"DeleteValues", ComputeManagerMessage::ScheduleDeleteValues, 9,
       [](ManagerSide& m) {
         const Uuid store_id = store_two_values(m);
         auto answer = m.ask(delete_request(m, store_id));
         // A deletion answers with no id, so answered_id cannot be used and only the success of
         // the three layers is tested.
         EXPECT_TRUE(answer && answer->has_value() && answer->value().has_value());
         return Ran{store_id, std::nullopt};
       },
       [](ManagerSide& m, const Ran& ran) {
         auto r = one_verified_record<vzk_runtime::ScheduleDeleteValues>(m, ComputeManagerMessage::ScheduleDeleteValues);
         ASSERT_TRUE(r);
         EXPECT_EQ(r->store_id, ran.store_id);
         // There is no answered id to compare with, so the check is that the id is a random
         // (version 4) one; a nil id would fail here.
         EXPECT_EQ(r->action_id.version(), Uuid::version_random_number_based);
         // Nothing but the two ids travels: no receipt, no party.
         auto ids = bytes_of(r->action_id);
         auto store = bytes_of(r->store_id);
         ids.insert(ids.end(), store.begin(), store.end());
         EXPECT_EQ(bytes_of(*r), ids);
       }},
      {"RetrievePermissions", ComputeManagerMessage::ScheduleRetrievePermissions, 11,
       [](ManagerSide& m) {
         const Uuid store_id = store_two_values(m);
         return Ran{store_id, answered_id(m.ask(read_permissions_request(m, store_id)))};
       },
       [=](ManagerSide& m, const Ran& ran) {
         auto r = one_verified_record<vzk_runtime::ScheduleRetrievePermissions>(
             m, ComputeManagerMessage::ScheduleRetrievePermissions);
         ASSERT_TRUE(r);
         EXPECT_EQ(r->action_id, ran.action_id);
         EXPECT_EQ(r->store_id, ran.store_id);
         EXPECT_EQ(bytes_of(r->receipt), receipt_bytes);
       }},
      {"UpdatePermissions", ComputeManagerMessage::ScheduleUpdatePermissions, 15,
       [](ManagerSide& m) {
         const Uuid store_id = store_two_values(m);
         // The check builds the same default permissions from the same user again and compares the
         // two as bytes.
         auto permissions = vzk_runtime::Permissions::default_for_user(m.user_id());
         return Ran{store_id, answered_id(m.ask(replace_permissions_request(m, store_id, permissions)))};
       },
       [=](ManagerSide& m, const Ran& ran) {
         auto r = one_verified_record<vzk_runtime::ScheduleUpdatePermissions>(
             m, ComputeManagerMessage::ScheduleUpdatePermissions);
         ASSERT_TRUE(r);
         EXPECT_EQ(r->action_id, ran.action_id);
         EXPECT_EQ(r->store_id, ran.store_id);
         EXPECT_EQ(bytes_of(r->permissions), bytes_of(vzk_runtime::Permissions::default_for_user(m.user_id())));
         EXPECT_EQ(bytes_of(r->receipt), receipt_bytes);
       }},
      {"StoreProgram", ComputeManagerMessage::ScheduleStoreProgram, 13,
       [](ManagerSide& m) { return Ran{{}, answered_id(m.ask(program_request(m, "my-program", valid_program())))}; },
       [=](ManagerSide& m, const Ran& ran) {
         auto r = one_verified_record<vzk_runtime::ScheduleStoreProgram>(m, ComputeManagerMessage::ScheduleStoreProgram);
         ASSERT_TRUE(r);
         // The bare name, first on the wire.
         EXPECT_EQ(r->program_id, "my-program");
         EXPECT_EQ(r->action_id, ran.action_id);
         EXPECT_EQ(bytes_of(r->receipt), receipt_bytes);
         // The name comes before the action id here, whereas the retrieve and blob records begin
         // with the action id.
         auto expected = bytes_of(std::string("my-program"));
         for (auto part : {bytes_of(r->action_id), receipt_bytes}) expected.insert(expected.end(), part.begin(), part.end());
         EXPECT_EQ(bytes_of(*r), expected);
       }},
      {"StoreEncryptedBlob", ComputeManagerMessage::ScheduleStoreEncryptedBlob, 16,
       [](ManagerSide& m) { return Ran{{}, answered_id(m.ask(blob_request(m, blob_shares(m))))}; },
       [=](ManagerSide& m, const Ran& ran) {
         auto r = one_verified_record<vzk_runtime::ScheduleStoreEncryptedBlob>(
             m, ComputeManagerMessage::ScheduleStoreEncryptedBlob);
         ASSERT_TRUE(r);
         EXPECT_EQ(r->action_id, ran.action_id);
         // Only the action id and the receipt: the shares travel later, each to its party.
         auto expected = bytes_of(r->action_id);
         expected.insert(expected.end(), receipt_bytes.begin(), receipt_bytes.end());
         EXPECT_EQ(bytes_of(*r), expected);
       }},
      {"Compute", ComputeManagerMessage::ScheduleCompute, 10,
       [](ManagerSide& m) {
         const Uuid store_id = store_two_values(m);
         basic_types::ProgramBindings bindings("user/program");
         bindings.add_input_party("a", client_party());
         bindings.add_output_party("out", m.parties[2]);
         // The same binding again, on purpose: if the parties were gathered into a set, the check
         // would find one entry instead of two.
         bindings.add_output_party("out", m.parties[2]);
         client::sm::Values values;
         values.emplace("a", ClearValue::new_secret_integer(LudraInt(std::int64_t{7})));
         // The second store id is made up and never stored by this case. With two different ids,
         // the check can see that the list arrives complete and in the given order.
         return Ran{store_id, answered_id(m.ask(compute_request(m, std::move(values), bindings, {store_id, action_uuid(0x44)})))};
       },
       [=](ManagerSide& m, const Ran& ran) {
         auto r = one_verified_record<vzk_runtime::ScheduleCompute>(m, ComputeManagerMessage::ScheduleCompute);
         ASSERT_TRUE(r);
         // The output bindings' parties, a party bound twice listed twice.
         EXPECT_EQ(r->result_parties, (std::vector<PartyId>{m.parties[2], m.parties[2]}));
         EXPECT_EQ(r->action_id, ran.action_id);
         EXPECT_EQ(r->store_ids, (std::vector<Uuid>{ran.store_id, action_uuid(0x44)}));
         ASSERT_EQ(r->inputs.size(), 1u);
         // The record names the input and gives its type only; the value 7 is in none of the
         // fields joined below.
         EXPECT_EQ(r->inputs.at("a"), ludra_value::LudraType::new_secret_integer());
         EXPECT_EQ(r->bindings.program_id(), "user/program");
         EXPECT_EQ(bytes_of(r->receipt), receipt_bytes);
         // The result parties lead the record, ahead of the action id.
         auto expected = bytes_of(r->result_parties);
         for (auto part : {bytes_of(r->action_id), bytes_of(r->store_ids), bytes_of(r->inputs), bytes_of(r->bindings),
                           receipt_bytes}) {
           expected.insert(expected.end(), part.begin(), part.end());
         }
         EXPECT_EQ(bytes_of(*r), expected) << "fields in wire order";
       }},
  };
}

// Holds no state: each case builds its own ManagerSide in the test body, so no records carry over
// from one case to the next.
class RequestSchedule : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(RequestSchedule, EveryNodeGetsTheOneSignedRecord) {
  const ScheduleCase& t = GetParam();
  EXPECT_EQ(static_cast<std::uint32_t>(t.which), t.index);
  ManagerSide m;
  const Ran ran = t.run(m);
  m.wait_runs_over();
  // The record goes out party by party, and an actor may answer, and end, before the last send.
  const auto every_party_has_it = [&] {
    return std::ranges::all_of(m.parties, [&](const PartyId& party) {
      return std::ranges::any_of(m.compute_received(party), [&](const auto& message) { return message.tag() == t.which; });
    });
  };
  // Has to be fatal: the check on a party without its record would only report a wrong count. This
  // wait asks for at least one record per party, and the check then insists on exactly one.
  ASSERT_TRUE(eventually(every_party_has_it)) << "a party never got the record";
  // A failed ASSERT inside the check returns from the check alone, so the refusals below are still
  // looked at.
  t.check(m, ran);
  // gtest evaluates the streamed text only when the expectation fails, so front() is not called on
  // an empty list.
  for (const auto& node : m.nodes) EXPECT_TRUE(node->refusals().empty()) << node->refusals().front().reason;
}

// The case name becomes the end of the test's name, as in
// EveryNodeGetsTheOneSignedRecord/StoreValue, so names must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Table, RequestSchedule, ::testing::ValuesIn(schedule_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace request_schedule_test
