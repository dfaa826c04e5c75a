#pragma once

// A compute node as far as a client sees it: pure message logic, no transport. It checks each
// signed request, answers a store or update schedule with its shares of the values' blinding
// factors, keeps the values the client deals it and reports its outcome; it gives stored values
// back, deletes them, reads and replaces their permissions (each as the permissions allow), takes
// program and blob uploads once it has told the client it is ready for them, and runs the linear
// part of stored programs on its shares. The nodes of one
// cluster draw their blinding factors from one shared seed, so each holds its share of the same
// factors.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "basic_types/party_id.h"
#include "ludra_value/clear.h"
#include "math/encoded_modulo.h"
#include "platform/ed25519.h"
#include "platform/result.h"
#include "vzk_runtime/messages.h"
#include "vzk_runtime/user_credentials.h"
#include "vzk_sm/message_payloads.h"

namespace testing::node_sim {

using basic_types::PartyId;
using vzk_runtime::TransportMessage;
using vzk_runtime::Uuid;
using Outgoing = std::vector<std::pair<PartyId, TransportMessage>>;

struct NodeSimConfig {
  PartyId party;
  std::vector<PartyId> parties;  // every node of the cluster, this one included
  math::EncodedModulo prime = math::EncodedModulo::U64SafePrime;
  std::uint64_t degree = 1;
  std::uint64_t alpha_seed = 0;  // the same for every node of the cluster
  std::string signing_context{vzk_runtime::kDefaultSigningContext};
  // The key the node signs its quotes and proofs with; without one, a key derived from the party
  // and the seed, the same for every run of a test.
  std::optional<platform::ed25519::SecretKey> node_secret;
  // The cluster leader's quote key. With one, every paid request must carry a receipt whose quote
  // this key signed, for the request's kind of operation, not yet expired; without one, receipts
  // are not looked at.
  std::optional<platform::ed25519::PublicKeyBytes> quote_key;
  // Whether a computation runs the program it names: the program must be stored, its operations
  // linear, stored values open to the user for it; the outputs go to the result parties. Without,
  // a computation takes the dealt values and ends there (its outputs are the test's to announce).
  bool runs_programs = false;
};

// What a faulty node does to the shares of stored values: sends undecodable share bytes for a
// retrieve and answers a store's or computation's dealt values as unreadable (`Corrupt`), or
// answers a retrieve with well-formed shares that are off by one (`Wrong`). The other lies each
// touch one thing the node sends: `Relabel` gives its shares and particles of retrieved values and
// outputs another kind (integer to unsigned to boolean to integer, particle kinds swapped);
// `InjectOutput` adds an output named "injected"; `AlterOutputShare` sends output shares off by
// one; `AlterFactorShare` sends the blinding-factor shares inside retrieved particles off by one;
// `ZeroFactors` sends, for a store, update or computation, the blinding-factor shares that make
// every factor rebuild to zero from all the nodes' shares.
enum class ShareFault { None, Corrupt, Wrong, Relabel, InjectOutput, AlterOutputShare, AlterFactorShare, ZeroFactors };

// Where in an operation a node can be told to refuse.
enum class Stage { Schedule, SetValues };

// A message the node turned down, and why ("bad signature", "stale timestamp", ...).
struct Refusal {
  Uuid action_id{};
  Stage stage = Stage::Schedule;
  std::string reason;
};

// What the node answers as the cluster's leader, and the transaction hashes of the secrets it can
// prove to exist.
struct LeaderScript {
  // The quote it signs for every request, or its refusal.
  std::optional<vzk_runtime::Quote> quote;
  vzk_runtime::QuoteError quote_error;
  vzk_runtime::PreprocessingPoolStatus pool_status;
  // Instead of the fixed quote: a quote of its own for each request (the request's operation, a
  // fresh nonce, fees from the operation's size), valid for `quote_lifetime`.
  bool prices_quotes = false;
  std::chrono::seconds quote_lifetime{600};
};

// A computation whose outputs this node delivers to a result party.
struct ResultAnnouncement {
  Uuid compute_id{};
  PartyId result_party;
  PartyId dealer_party;
  // This node's own forms of the outputs (see `share_outputs`).
  vzk_sm::EncodedValues outputs;
};

class NodeSim {
 public:
  // Fails for a prime other than the three safe primes and for a party list that cannot be shared over.
  static platform::Result<NodeSim> create(NodeSimConfig config);

  NodeSim(NodeSim&&) noexcept;
  NodeSim& operator=(NodeSim&&) noexcept;
  ~NodeSim();

  // What the node sends in answer to one message. Thread-safe.
  Outgoing on_message(const PartyId& from, const TransportMessage& message);

  // Scripting: answer the stage of every later action with the operation's error carrying `text`
  // ("compute unexpected error: <text>") instead of going on.
  void refuse_at(Stage stage, std::string text);
  // Scripting: answer a schedule with two SetBlindingFactors messages instead of one.
  void repeat_blinding_factors(bool on);
  // Scripting: the repeated SetBlindingFactors message carries shares of other factors.
  void conflict_blinding_factors(bool on);
  // Scripting: tamper with shares as the fault says, from the next message on.
  void fault_shares(ShareFault fault);

  // The announcement of a computation of this node's cluster to its result party, then the node's
  // output shares, as the node sends them. The node answers the result party's success report for
  // it with its own success.
  Outgoing announce_result(const ResultAnnouncement& announcement);
  // Scripting: answer quotes and pool-status queries as the leader does.
  void serve_as_leader(LeaderScript script);
  // Scripting: a secret the node can prove to exist; others are answered with an error.
  void know_secret(std::string tx_hash);
  // The key under which the node signs its quotes and proofs.
  [[nodiscard]] platform::ed25519::PublicKeyBytes node_key() const;
  // The node's proof for a secret: its signature over the transaction hash.
  [[nodiscard]] std::vector<std::uint8_t> proof_of(const std::string& tx_hash) const;

  // The outcomes the result party reported for the computation: "success" or the error's text.
  [[nodiscard]] std::vector<std::string> result_reports(const Uuid& compute_id) const;

  [[nodiscard]] const PartyId& party() const;
  // The values dealt to this node for the action, as it accepted them.
  [[nodiscard]] std::optional<vzk_sm::EncodedValues> set_values(const Uuid& action_id) const;
  [[nodiscard]] std::vector<Refusal> refusals() const;
  // The texts of the error outcomes the client reported for the action.
  [[nodiscard]] std::vector<std::string> client_errors(const Uuid& action_id) const;
  // The program kept under "<user id>/<name>": its upload body as signed.
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> stored_program(const std::string& key) const;
  // The blob bytes this node accepted for the action.
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> stored_blob(const Uuid& action_id) const;
  // Whether the values stored by the store action are still held (not deleted).
  [[nodiscard]] bool holds_values(const Uuid& store_id) const;

  struct Impl;

 private:
  explicit NodeSim(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The clear values behind every node's accepted SetValues of one action: each value rebuilt from
// the nodes' forms of it.
platform::Result<std::map<std::string, ludra_value::ClearValue>> rebuild_values(
    math::EncodedModulo prime, std::uint64_t degree, const std::vector<std::pair<PartyId, vzk_sm::EncodedValues>>& forms);

// Clear outputs as every party's own forms of them, shared once for the whole cluster: secret
// leaves as Shamir shares, public ones as they are.
platform::Result<std::map<PartyId, vzk_sm::EncodedValues>> share_outputs(
    math::EncodedModulo prime, std::uint64_t degree, const std::vector<PartyId>& parties,
    const std::map<std::string, ludra_value::ClearValue>& outputs);

}  // namespace testing::node_sim
