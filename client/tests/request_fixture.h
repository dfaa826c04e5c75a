/*
 * Builds filled-in requests for the dealer manager and reads back what the nodes received. Each
 * builder copies the credentials of the given manager and takes the cluster as its last argument,
 * with the fixture's own cluster as default, so the same request can be aimed at an unknown or
 * unusual one. Nothing is checked or sent here: the caller may still change a field, passes the
 * request to the manager's ask, and gets any refusal from there. After the runs are over,
 * signed_schedules picks one kind of schedule out of a party's messages.
 */
#pragma once

// The request of every further operation for the dealer manager over three simulated nodes, and a
// receipt that is not empty, so that a test can tell that it travelled byte for byte.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "basic_types/program_bindings.h"
#include "compiler_backend/program_mir.h"
#include "manager_fixture.h"
#include "testing/schedule_readers.h"

namespace request_test {

using namespace manager_test;
namespace messages = client::dealer::messages;

// The values are fixed, so each call gives an equal receipt, and a test can compare what arrived
// with a fresh one. The payload is plain bytes and not an encoded quote, so it suits only tests
// that do not decode it.
inline vzk_runtime::PaymentReceipt sample_receipt() {
  vzk_runtime::PaymentReceipt receipt;
  receipt.signed_quote.signature.fill(0x5a);
  receipt.signed_quote.payload = {0x00, 0x07, 0x01, 0x02, 0x03};
  receipt.transaction_hash = "0x7a3c";
  return receipt;
}

// A program that validates: no inputs, outputs or operations.
inline compiler_backend::ProgramMIR valid_program() {
  compiler_backend::ProgramMIR program;
  program.source_files.emplace("main.py", "x = 1");
  return program;
}

inline messages::ScheduleRetrieveValue retrieve_request(const ManagerSide& m, Uuid store_id, std::string secret_id,
                                                        Uuid cluster = kCluster) {
  messages::ScheduleRetrieveValue r;
  r.cluster_id = cluster;
  r.store_id = store_id;
  r.user_credentials = m.creds;
  r.receipt = sample_receipt();
  r.secret_id = std::move(secret_id);
  r.party_id = client_party();
  return r;
}

// The one builder here that sets neither a receipt nor a party id.
inline messages::ScheduleDeleteValues delete_request(const ManagerSide& m, Uuid store_id, Uuid cluster = kCluster) {
  messages::ScheduleDeleteValues r;
  r.cluster_id = cluster;
  r.store_id = store_id;
  r.user_credentials = m.creds;
  return r;
}

inline messages::ScheduleRetrievePermissions read_permissions_request(const ManagerSide& m, Uuid store_id,
                                                                      Uuid cluster = kCluster) {
  messages::ScheduleRetrievePermissions r;
  r.cluster_id = cluster;
  r.store_id = store_id;
  r.user_credentials = m.creds;
  r.receipt = sample_receipt();
  r.party_id = client_party();
  return r;
}

inline messages::ScheduleUpdatePermissions replace_permissions_request(const ManagerSide& m, Uuid store_id,
                                                                       vzk_runtime::Permissions permissions,
                                                                       Uuid cluster = kCluster) {
  messages::ScheduleUpdatePermissions r;
  r.cluster_id = cluster;
  r.store_id = store_id;
  r.user_credentials = m.creds;
  r.permissions = std::move(permissions);
  r.receipt = sample_receipt();
  r.party_id = client_party();
  return r;
}

// The program is passed on without being validated, so a test can hand in one with issues and see
// the manager refuse it.
inline messages::ScheduleStoreProgram program_request(const ManagerSide& m, std::string name,
                                                      compiler_backend::ProgramMIR program, Uuid cluster = kCluster) {
  messages::ScheduleStoreProgram r;
  r.cluster_id = cluster;
  r.user_credentials = m.creds;
  r.receipt = sample_receipt();
  r.program_name = std::move(name);
  r.program = std::move(program);
  r.party_id = client_party();
  return r;
}

// The shares are taken as they are, one entry for each party. An empty map is accepted here and
// refused by the manager.
inline messages::ScheduleStoreEncryptedBlob blob_request(const ManagerSide& m,
                                                         std::map<PartyId, std::vector<std::uint8_t>> shares,
                                                         Uuid cluster = kCluster) {
  messages::ScheduleStoreEncryptedBlob r;
  r.cluster_id = cluster;
  r.shares = std::move(shares);
  r.user_credentials = m.creds;
  r.receipt = sample_receipt();
  r.party_id = client_party();
  return r;
}

// Each node's own bytes: the party's index repeated, so that no two are alike.
inline std::map<PartyId, std::vector<std::uint8_t>> blob_shares(const ManagerSide& m) {
  std::map<PartyId, std::vector<std::uint8_t>> shares;
  for (std::size_t i = 0; i < m.parties.size(); ++i) {
    // The length grows with the index too: three parties get 5 bytes of 0xb0, 6 of 0xb1 and 7 of
    // 0xb2. Shares sent to the wrong node therefore differ in size as well as content.
    shares.emplace(m.parties[i], std::vector<std::uint8_t>(5 + i, static_cast<std::uint8_t>(0xb0 + i)));
  }
  return shares;
}

// Values and store ids may both be empty, for a program that takes no input or a test that never
// gets that far. This request carries a receipt but is given no party id.
inline messages::ScheduleCompute compute_request(const ManagerSide& m, client::sm::Values values,
                                                 basic_types::ProgramBindings bindings, std::vector<Uuid> store_ids = {},
                                                 Uuid cluster = kCluster) {
  messages::ScheduleCompute r;
  r.cluster_id = cluster;
  r.values = std::move(values);
  r.store_ids = std::move(store_ids);
  r.bindings = std::move(bindings);
  r.user_credentials = m.creds;
  r.receipt = sample_receipt();
  return r;
}

// Stores `two_values()` and gives their store id.
inline Uuid store_two_values(ManagerSide& m) {
  auto stored = m.ask(m.store_request(two_values()));
  EXPECT_TRUE(stored && stored->has_value() && stored->value().has_value());
  // The expectation does not stop the function, so each layer is tested again before it is opened.
  // A failure gives the default id, which callers can compare against to see that nothing was
  // stored.
  if (!stored || !stored->has_value() || !stored->value().has_value()) return Uuid{};
  return *stored->value();
}

// The signed schedules of one case that reached the party.
template <class Schedule>
std::vector<vzk_runtime::AuthenticationMessage<Schedule>> signed_schedules(
    const ManagerSide& m, const PartyId& party, vzk_runtime::ComputeManagerMessage::Case which) {
  std::vector<vzk_runtime::AuthenticationMessage<Schedule>> out;
  for (const auto& message : m.compute_received(party)) {
    // The case given must be the one that holds the Schedule type. With any other, std::get finds
    // a different alternative in the variant and throws.
    if (message.tag() != which) continue;
    // Kept in the order received and still signed, so a caller that needs the content verifies
    // each message itself.
    out.push_back(std::get<vzk_runtime::AuthenticationMessage<Schedule>>(message.cases()));
  }
  return out;
}

}  // namespace request_test
