/*
 * Plays one compute node for tests: it takes a transport message, updates its state in memory and
 * returns the messages to send, leaving delivery to the caller. on_message locks the mutex and
 * passes the message to Impl::handle, which picks a handler by kind. Stores, updates,
 * computations, programs and blobs take two steps under one action id, a signed schedule and then
 * a signed body from the same dealer and key; retrieves, deletes and permission requests are
 * settled by the first message. Stores, updates and computations are kept in one map and the other
 * requests in a second. Scripted refusals, share faults and the leader role change how later
 * messages are handled.
 */
#include "testing/node_sim/node_sim.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include <boost/uuid/uuid_io.hpp>
#include <sodium.h>
#include <fmt/format.h>

#include "blinding_factor_shares.h"
#include "linear_program.h"
#include "compiler_backend/program_mir.h"
#include "encoding/codec.h"
#include "encoding/serialize.h"
#include "platform/error.h"
#include "platform/tracing.h"
#include "platform/wall_clock.h"
#include "testing/schedule_readers.h"
#include "vzk_runtime/authentication_message.h"
#include "user_keypair/user_id.h"
#include "vzk_sm/retrieve_messages.h"

namespace testing::node_sim {
namespace {

constexpr std::string_view kTarget = "testing::node_sim";

using vzk_runtime::AuthenticationError;
using vzk_runtime::AuthenticationMessage;
using vzk_runtime::ComputeManagerMessage;
using vzk_runtime::DealerManagerMessage;

// The pieces of one dealing operation, store or update.
struct StoreOp {
  using Schedule = vzk_runtime::ScheduleStoreValue;
  using Error = vzk_runtime::StoreValueError;
  using DealerMessage = vzk_runtime::StoreValueDealerMessage;
  using ComputeMessage = vzk_runtime::StoreValueComputeMessage;
  using SmDealer = vzk_sm::sm::store_value::dealer::StoreDealerStateMachineMessage;
  using SmCompute = vzk_sm::sm::store_value::compute::StoreComputeStateMachineMessage;
  // Used as switch labels in handle() and as template arguments of get_if, so they have to be
  // compile-time constants.
  static constexpr auto kScheduleCase = ComputeManagerMessage::ScheduleStoreValue;
  static constexpr auto kActionCase = ComputeManagerMessage::StoreValue;
};

struct UpdateOp {
  using Schedule = vzk_runtime::ScheduleUpdateValue;
  using Error = vzk_runtime::UpdateValueError;
  using DealerMessage = vzk_runtime::UpdateValueDealerMessage;
  using ComputeMessage = vzk_runtime::UpdateValueComputeMessage;
  using SmDealer = vzk_sm::sm::update_value::dealer::UpdateDealerStateMachineMessage;
  using SmCompute = vzk_sm::sm::update_value::compute::UpdateComputeStateMachineMessage;
  static constexpr auto kScheduleCase = ComputeManagerMessage::ScheduleUpdateValue;
  static constexpr auto kActionCase = ComputeManagerMessage::UpdateValue;
};

// Why a signed request is turned down, and the authentication error the client is told.
struct Rejection {
  std::string reason;
  AuthenticationError error;
};

// Folds authentication errors into the few texts kept for a refusal. The client still gets the
// exact error, which travels beside the text in Rejection.
std::string reason_of(AuthenticationError e) {
  switch (e) {
    case AuthenticationError::FailedPubKeyAuthentication:
    case AuthenticationError::InvalidAuthenticationKeys:
      return "bad signature";
    case AuthenticationError::InvalidTimestamp:
      return "stale timestamp";
    default:
      return "unreadable request";
  }
}

template <class T>
struct Checked {
  // The key whose signature check() verified. Handlers derive the user id from it and compare it
  // with the key that scheduled the action.
  std::vector<std::uint8_t> public_key;
  T request;
};

// Signature under the context, signed bytes that read back whole as a timestamped T, timestamp
// inside the window.
template <class T>
platform::Result<Checked<T>, Rejection> check(const AuthenticationMessage<T>& signed_request, std::string_view context) {
  // The signature is checked over the bytes exactly as they came, before they are parsed. Parsing
  // first and encoding again could give other bytes than the ones signed.
  auto user = vzk_runtime::detail::check_signature(signed_request.public_key, signed_request.authentication_token,
                                                   signed_request.message, context);
  if (!user) return platform::fail(Rejection{reason_of(user.error()), user.error()});
  encoding::Reader<encoding::ConfigC> reader(signed_request.message);
  auto stamped = reader.template read<vzk_runtime::TimestampedMessage<T>>();
  if (!stamped) {
    return platform::fail(Rejection{"unreadable request", AuthenticationError::MessageDeserialization});
  }
  // Reading one value says nothing about bytes left behind it, so they are looked for here.
  if (reader.remaining() != 0) {
    return platform::fail(Rejection{"trailing bytes", AuthenticationError::MessageDeserialization});
  }
  if (auto ok = vzk_runtime::validate_timestamp(stamped->timestamp); !ok) {
    return platform::fail(Rejection{reason_of(ok.error()), ok.error()});
  }
  return Checked<T>{signed_request.public_key, std::move(stamped->message)};
}

// The action id of a request whose signature did not hold, read only to address the refusal.
template <class T>
std::optional<Uuid> unverified_action_id(const AuthenticationMessage<T>& signed_request) {
  // Nothing comes back when the bytes do not parse. The callers then record the refusal under a
  // default id and send no answer, having no action to address it to. The id must not be used to
  // find or change an action.
  auto stamped = encoding::deserialize<encoding::ConfigC, vzk_runtime::TimestampedMessage<T>>(signed_request.message);
  if (!stamped) return std::nullopt;
  return stamped->message.action_id;
}

// A secret non-zero leaf takes one blinding factor; arrays take one per element. Declared sizes
// are the peer's, so the count is bounded before anything is drawn.
constexpr std::uint64_t kMaxBlindingFactors = std::uint64_t{1} << 20;

// Counts through nested types by recursion, and gives nothing when a count would pass the limit.
// An array of 4 tuples, each a secret non-zero integer beside a plain secret integer, counts (1 +
// 0) * 4 = 4.
std::optional<std::uint64_t> blinding_factor_count(const ludra_value::LudraType& type) {
  using K = ludra_value::LudraTypeKind;
  if (auto array = type.as_array()) {
    auto inner = blinding_factor_count(array->inner_type);
    if (!inner) return std::nullopt;
    // Compares by division so that the product cannot overflow. With 3 factors per element the
    // limit is 1048576 / 3 = 349525 elements; 349526 are refused. An element without factors skips
    // the test, which avoids dividing by zero and lets such an array have any size.
    if (*inner != 0 && array->size > kMaxBlindingFactors / *inner) return std::nullopt;
    return *inner * array->size;
  }
  if (auto tuple = type.as_tuple()) {
    auto left = blinding_factor_count(tuple->left_type);
    auto right = blinding_factor_count(tuple->right_type);
    // Both sides are already at or below the limit, so their sum cannot overflow.
    if (!left || !right || *left + *right > kMaxBlindingFactors) return std::nullopt;
    return *left + *right;
  }
  return type.kind() == K::SecretNonZeroInteger || type.kind() == K::SecretNonZeroUnsignedInteger ? 1 : 0;
}

// The shares of a stored value as a faulty node sends them. Public leaves and particles stay as
// they are: only Shamir shares and blob chunks are touched.
math::EncodedModularNumber tampered(math::EncodedModularNumber n, ShareFault fault) {
  if (fault == ShareFault::Corrupt) {
    // One byte short of the modulus width: no number of any modulus reads back from it.
    if (n.value.empty()) {
      n.value = {1, 2, 3};
    } else {
      n.value.pop_back();
    }
    return n;
  }
  // Off by one and still below the modulus: one less, or one for a zero share.
  bool zero = std::all_of(n.value.begin(), n.value.end(), [](std::uint8_t b) { return b == 0; });
  if (zero) {
    // Subtracting from zero would borrow through every byte and leave them all at 255, so a zero
    // goes up by one instead. The lowest byte comes first.
    if (!n.value.empty()) n.value[0] = 1;
    return n;
  }
  // Subtracts one from a number stored lowest byte first. A zero byte turns into 255 and the
  // borrow moves on; the first non-zero byte ends the loop. {0, 1}, which is 256, becomes {255,
  // 0}, which is 255. The all-zero case has returned above, so some byte always stops the borrow.
  for (auto& byte : n.value) {
    if (byte-- != 0) break;
  }
  return n;
}

// One leaf of a value as a lying node sends it: relabelled, or with the factor share of a particle
// shifted. Anything else stays as it is.
ludra_value::EncodedValue lied_leaf(const ludra_value::EncodedValue& value, ShareFault fault) {
  using K = ludra_value::LudraTypeKind;
  using V = ludra_value::EncodedValue;
  // Keeps the number and changes only its label: integer shares become unsigned, unsigned ones
  // boolean, boolean ones integer, and the two particle kinds swap. The bytes still decode, so
  // only a check of types can notice.
  if (fault == ShareFault::Relabel) {
    if (const auto* share = value.get_if<K::ShamirShareInteger>()) return V::new_shamir_share_unsigned_integer(*share);
    if (const auto* share = value.get_if<K::ShamirShareUnsignedInteger>()) return V::new_shamir_share_boolean(*share);
    if (const auto* share = value.get_if<K::ShamirShareBoolean>()) return V::new_shamir_share_integer(*share);
    if (const auto* pair = value.get_if<K::ShamirParticleInteger>()) return V::new_shamir_particle_unsigned_integer(*pair);
    if (const auto* pair = value.get_if<K::ShamirParticleUnsignedInteger>()) return V::new_shamir_particle_integer(*pair);
  }
  if (fault == ShareFault::AlterFactorShare) {
    if (const auto* pair = value.get_if<K::ShamirParticleInteger>()) {
      auto changed = *pair;
      // Shifted with Wrong rather than Corrupt, so the factor share still reads as a number and
      // the lie is in its value alone. The first part of the pair stays as dealt.
      changed.second.prime_element = tampered(changed.second.prime_element, ShareFault::Wrong);
      return V::new_shamir_particle_integer(std::move(changed));
    }
    if (const auto* pair = value.get_if<K::ShamirParticleUnsignedInteger>()) {
      auto changed = *pair;
      changed.second.prime_element = tampered(changed.second.prime_element, ShareFault::Wrong);
      return V::new_shamir_particle_unsigned_integer(std::move(changed));
    }
  }
  return value;
}

ludra_value::EncodedValue tampered(const ludra_value::EncodedValue& value, ShareFault fault) {
  using K = ludra_value::LudraTypeKind;
  using V = ludra_value::EncodedValue;
  // AlterOutputShare damages a share just as Wrong does; it differs only in where it is applied,
  // which retrieve_fault and lied_outputs settle.
  if (fault == ShareFault::AlterOutputShare) fault = ShareFault::Wrong;
  // Faults that act elsewhere, such as ZeroFactors or InjectOutput, leave the value as it is.
  if (fault != ShareFault::Corrupt && fault != ShareFault::Wrong && fault != ShareFault::Relabel &&
      fault != ShareFault::AlterFactorShare) {
    return value;
  }
  if (const auto* array = value.as_array()) {
    std::vector<V> elements;
    elements.reserve(array->values.size());
    for (const auto& element : array->values) elements.push_back(tampered(element, fault));
    // Relabelled elements take the array's element type with them.
    auto inner = fault == ShareFault::Relabel && !elements.empty() ? elements.front().to_type() : array->inner_type;
    // Rebuilding can fail, for instance if the elements and the type do not fit together. The
    // untouched value is then returned.
    auto rebuilt = V::new_array(std::move(inner), std::move(elements));
    return rebuilt ? std::move(*rebuilt) : value;
  }
  if (const auto* tuple = value.as_tuple()) {
    auto rebuilt = V::new_tuple(tampered(*tuple->left, fault), tampered(*tuple->right, fault));
    return rebuilt ? std::move(*rebuilt) : value;
  }
  if (fault == ShareFault::Relabel || fault == ShareFault::AlterFactorShare) return lied_leaf(value, fault);
  if (const auto* share = value.get_if<K::ShamirShareInteger>()) return V::new_shamir_share_integer(tampered(*share, fault));
  if (const auto* share = value.get_if<K::ShamirShareUnsignedInteger>()) {
    return V::new_shamir_share_unsigned_integer(tampered(*share, fault));
  }
  if (const auto* share = value.get_if<K::ShamirShareBoolean>()) return V::new_shamir_share_boolean(tampered(*share, fault));
  if (const auto* blob = value.get_if<K::SecretBlob>()) {
    auto chunks = *blob;
    // Each chunk is damaged on its own, so a blob of three chunks comes back with three wrong
    // ones.
    for (auto& chunk : chunks.value) chunk = tampered(chunk, fault);
    return V::new_secret_blob(std::move(chunks));
  }
  return value;
}

// The lie a node tells in a retrieve's answer: the output faults leave retrieves alone.
ShareFault retrieve_fault(ShareFault fault) { return fault == ShareFault::AlterOutputShare ? ShareFault::None : fault; }

// A node's outputs for one result party as a lying node sends them.
vzk_sm::EncodedValues lied_outputs(vzk_sm::EncodedValues outputs, ShareFault fault) {
  // The added output repeats a genuine one under a name of its own, so its form is valid and only
  // the set of names is wrong. With no outputs there is nothing to copy and the fault has no
  // effect.
  if (fault == ShareFault::InjectOutput && !outputs.empty()) {
    auto copy = outputs.begin()->second;
    outputs.emplace("injected", std::move(copy));
    return outputs;
  }
  // Corrupt and Wrong do not reach a computation's outputs; AlterOutputShare is the fault that
  // changes their numbers.
  if (fault != ShareFault::Relabel && fault != ShareFault::AlterOutputShare) return outputs;
  for (auto& [name, value] : outputs) value = tampered(value, fault);
  return outputs;
}

// The kind of quote that pays for each request.
constexpr auto quoted_case(const vzk_runtime::ScheduleStoreValue&) { return vzk_runtime::QuotedOperation::UploadValues; }
// An update is paid for as an upload, like a store. A request type that goes through the
// one-argument receipt_problem needs an overload here, or the call does not compile.
constexpr auto quoted_case(const vzk_runtime::ScheduleUpdateValue&) { return vzk_runtime::QuotedOperation::UploadValues; }
constexpr auto quoted_case(const vzk_runtime::ScheduleRetrieveValue&) { return vzk_runtime::QuotedOperation::RetrieveValue; }
constexpr auto quoted_case(const vzk_runtime::ScheduleStoreProgram&) { return vzk_runtime::QuotedOperation::StoreProgram; }
constexpr auto quoted_case(const vzk_runtime::ScheduleCompute&) { return vzk_runtime::QuotedOperation::Compute; }
constexpr auto quoted_case(const vzk_runtime::ScheduleStoreEncryptedBlob&) {
  return vzk_runtime::QuotedOperation::UploadEncryptedBlob;
}
constexpr auto quoted_case(const vzk_runtime::ScheduleRetrievePermissions&) {
  return vzk_runtime::QuotedOperation::RetrievePermissions;
}
constexpr auto quoted_case(const vzk_runtime::ScheduleUpdatePermissions&) {
  return vzk_runtime::QuotedOperation::UpdatePermissions;
}

// A price from the operation's size: a base fee, then per element and per byte.
vzk_runtime::OperationCost price_of(const vzk_runtime::QuotedOperation& operation) {
  vzk_runtime::OperationCost cost;
  // An operation that none of the branches below names costs this fee alone.
  cost.base_fee = 1000;
  if (const auto* upload = operation.get_if<vzk_runtime::QuotedOperation::UploadValues>()) {
    // A lifetime of 0 days is charged as one. An upload of size 200 for 0 days with 3 alphas costs
    // 200 for storage and 30 for preprocessing, which with the base fee makes 1230 when no
    // congestion fee is set.
    cost.storage_fee = upload->payload_size * std::max<std::uint32_t>(upload->ttl_days, 1);
    cost.preprocessing_fee = 10 * upload->alphas;
  } else if (const auto* compute = operation.get_if<vzk_runtime::QuotedOperation::Compute>()) {
    cost.preprocessing_fee = 10 * compute->alphas;
    cost.compute_fee = 100 + compute->payload_size;
  } else if (const auto* program = operation.get_if<vzk_runtime::QuotedOperation::StoreProgram>()) {
    cost.storage_fee = program->program_size;
  } else if (const auto* blob = operation.get_if<vzk_runtime::QuotedOperation::UploadEncryptedBlob>()) {
    cost.storage_fee = 100 * std::max<std::uint32_t>(blob->ttl_days, 1);
  }
  cost.total = cost.base_fee + cost.congestion_fee + cost.storage_fee + cost.preprocessing_fee + cost.compute_fee;
  return cost;
}

std::string stage_text(Stage stage) { return stage == Stage::Schedule ? "schedule" : "values"; }

// The names of `values` are exactly `names`: a map's names are distinct, so the same number of
// them, each in `names`, is the same set.
bool same_names(const vzk_sm::EncodedValues& values, const std::unordered_set<std::string>& names) {
  return values.size() == names.size() &&
         std::all_of(values.begin(), values.end(), [&](const auto& entry) { return names.contains(entry.first); });
}

}  // namespace

// The state behind NodeSim. The public methods take the mutex and the methods here count on it
// being held. It is not recursive, so code in here must not call a public NodeSim method that
// locks.
struct NodeSim::Impl {
  // A scheduled store, update or computation. It stays in the map after its values arrive: a
  // finished store is the stored set that later requests refer to by its action id.
  struct Action {
    PartyId dealer;
    // Key that signed the schedule. The body has to be signed by the same one.
    std::vector<std::uint8_t> public_key;
    // Input names from the schedule; the body must bring exactly these.
    std::unordered_set<std::string> names;
    bool update = false;
    // Empty until the body is accepted. That it holds something is the mark that the step is done,
    // so a second body is refused.
    std::optional<vzk_sm::EncodedValues> values;
    std::vector<std::string> client_errors;
    // Filled from the schedule of a store only, and replaced as a whole by on_replace_permissions.
    vzk_runtime::Permissions permissions;
    bool compute = false;
    // A computation's program, when the node runs it, with the stored values it reads.
    std::shared_ptr<const compiler_backend::ProgramMIR> program;
    // Says which parties receive each of the program's outputs; run_program looks them up by the
    // output's party name.
    basic_types::ProgramBindings bindings;
    std::vector<Uuid> store_ids;
    // An update's stored set, which takes its values once they are dealt.
    std::optional<Uuid> target;
  };

  // An action on stored values (retrieve, delete, permissions) or a program or blob upload.
  struct Request {
    PartyId dealer;
    std::vector<std::uint8_t> public_key;
    std::string name;  // the program's
    // Set once a program's or blob's body is accepted. Requests settled by their first message
    // leave it false.
    bool done = false;
    std::vector<std::string> client_errors;
  };

  struct Announced {
    // Only reports from these parties are taken, see on_compute_report.
    std::set<PartyId> result_parties;
    std::vector<std::string> reports;
  };

  NodeSimConfig config;
  // Signs quotes and proofs of secrets. It is set in create and not changed afterwards, which is
  // why node_key() and proof_of() read it without the lock.
  std::unique_ptr<platform::ed25519::SigningKey> node_key;
  // Without a script the node is not a leader and leaves coordination messages unanswered.
  std::optional<LeaderScript> leader;
  std::set<std::string> secrets;
  detail::AnySharer sharer;
  std::map<Uuid, Announced> announced;
  mutable std::mutex mutex;
  std::map<Uuid, Action> actions;
  std::vector<Refusal> refusals;
  // The refusal text for each stage. Using an entry does not remove it, so it applies to each
  // later request that gets as far as that stage's check.
  std::map<Stage, std::string> scripted;
  bool repeat = false;
  // The repeated message carries other shares than the first.
  bool conflict = false;
  ShareFault share_fault = ShareFault::None;
  // When empty, receipts are accepted without being read.
  std::optional<platform::ed25519::VerifyingKey> quote_key;
  std::map<Uuid, Request> requests;
  std::map<std::string, std::vector<std::uint8_t>> programs;  // user id + "/" + name: the body's signed form
  // Uses the same keys as the map above, but gets an entry only from an upload that carries the
  // program's model. Computations look here and not at the bytes.
  std::map<std::string, std::shared_ptr<const compiler_backend::ProgramMIR>> program_models;  // the same, read
  std::map<Uuid, std::vector<std::uint8_t>> blobs;

  // Front part shared by requests that keep no Action. A returned value is the answer to send and
  // means the request was turned down. An empty result means it was accepted, entered in
  // `requests` and moved into `out`, which may only be read in that case.
  template <class Error, class DealerMessage, class Schedule>
  std::optional<Outgoing> checked_request(const PartyId& from, const AuthenticationMessage<Schedule>& signed_request,
                                          std::optional<Checked<Schedule>>& out);
  Outgoing on_compute_schedule(const PartyId& from, const AuthenticationMessage<vzk_runtime::ScheduleCompute>& m);
  Outgoing on_particles(const PartyId& from, const vzk_runtime::ActionMessage<vzk_runtime::ComputeComputeMessage>& m);
  Outgoing run_program(const PartyId& from, const Uuid& id, const Action& action);
  Outgoing on_retrieve(const PartyId& from, const AuthenticationMessage<vzk_runtime::ScheduleRetrieveValue>& m);
  Outgoing on_delete(const PartyId& from, const AuthenticationMessage<vzk_runtime::ScheduleDeleteValues>& m);
  Outgoing on_read_permissions(const PartyId& from,
                               const AuthenticationMessage<vzk_runtime::ScheduleRetrievePermissions>& m);
  Outgoing on_replace_permissions(const PartyId& from,
                                  const AuthenticationMessage<vzk_runtime::ScheduleUpdatePermissions>& m);
  Outgoing on_schedule_program(const PartyId& from, const AuthenticationMessage<vzk_runtime::ScheduleStoreProgram>& m);
  Outgoing on_program(const PartyId& from, const vzk_runtime::ActionMessage<vzk_runtime::StoreProgramComputeMessage>& m);
  Outgoing on_schedule_blob(const PartyId& from,
                            const AuthenticationMessage<vzk_runtime::ScheduleStoreEncryptedBlob>& m);
  Outgoing on_blob(const PartyId& from,
                   const vzk_runtime::ActionMessage<vzk_runtime::StoreEncryptedBlobComputeMessage>& m);
  // The client's own outcome of a request: noted when it is an error from the request's dealer.
  template <class Family>
  Outgoing note_outcome(const PartyId& from, const vzk_runtime::ActionMessage<Family>& m);
  // The stored values of `store_id`, when the user may act on them by `allowed`.
  const Action* stored(const Uuid& store_id) const;

  Outgoing handle(const PartyId& from, const TransportMessage& message);

  // Why a paid request's receipt does not pay for it, if it does not.
  template <class Schedule>
  std::optional<vzk_runtime::ResourcesRequestError> receipt_problem(const Schedule& request) const {
    return receipt_problem(request.receipt, quoted_case(request));
  }
  std::optional<vzk_runtime::ResourcesRequestError> receipt_problem(const vzk_runtime::PaymentReceipt& receipt,
                                                                    vzk_runtime::QuotedOperation::Case expected) const {
    using vzk_runtime::ResourcesRequestError;
    // The checks run in order and the first problem is the one reported: signature, readable
    // quote, expiry, operation, transaction hash.
    if (!quote_key) return std::nullopt;
    const auto& signed_quote = receipt.signed_quote;
    // The signature covers the payload's bytes, so it is checked before they are decoded. The
    // expiry and operation read below can be relied on only because of it.
    if (!quote_key->verify(signed_quote.signature, signed_quote.payload)) return ResourcesRequestError::QuoteInvalidSignature();
    auto quote = signed_quote.decode_unverified();
    if (!quote) return ResourcesRequestError::Internal("unreadable quote");
    // A quote counts as expired at the very instant it names, not just after it.
    if (quote->expires_at <= platform::wall_now()) return ResourcesRequestError::QuoteExpired();
    if (quote->operation.tag() != expected) {
      return ResourcesRequestError::TransactionValidation("the quote is for another operation");
    }
    // Only its presence is tested; the hash is not looked up anywhere.
    if (receipt.transaction_hash.empty()) return ResourcesRequestError::TransactionValidation("no transaction hash");
    return std::nullopt;
  }

  // The leader's own quote for the requested operation.
  std::optional<vzk_runtime::Quote> priced(const vzk_runtime::QuoteRequest& request) const {
    // Reads the leader's script for the lifetime, so it may be called only when the node is a
    // leader; on_coordination has returned before this point otherwise.
    vzk_runtime::Quote quote;
    quote.operation = request.operation;
    std::random_device random;
    for (auto& byte : quote.nonce.bytes) byte = static_cast<std::uint8_t>(random());
    // The current time is cut to whole seconds before the lifetime is added: at 10.7 s with a
    // lifetime of 60 s the quote expires at 70 s, not at 70.7 s.
    quote.expires_at = std::chrono::time_point_cast<std::chrono::nanoseconds>(
        std::chrono::floor<std::chrono::seconds>(platform::wall_now()) + leader->quote_lifetime);
    quote.cost = price_of(request.operation);
    return quote;
  }

  std::vector<std::uint8_t> proof(const std::string& tx_hash) const {
    // Signs the characters of the hash text as given, not the bytes they might encode, so another
    // spelling of the same hash has another proof.
    auto signature = node_key->sign(std::span(reinterpret_cast<const std::uint8_t*>(tx_hash.data()), tx_hash.size()));
    return {signature.begin(), signature.end()};
  }

  // The leader's side: a signed quote (or its refusal) and the pool's status.
  Outgoing on_coordination(const PartyId& from, const vzk_runtime::CoordinationManagerMessage& message) {
    using vzk_runtime::CoordinationManagerMessage;
    if (!leader) return {};
    if (const auto* quote = message.get_if<CoordinationManagerMessage::QuoteOperation>()) {
      vzk_runtime::QuoteResponse response;
      // A price worked out by the node goes before the script's fixed quote. If the script has
      // neither, the answer is its quote_error.
      const auto quote_given = leader->prices_quotes ? priced(quote->message) : leader->quote;
      if (quote_given) {
        vzk_runtime::Signed<vzk_runtime::Quote> signed_quote;
        auto payload = encoding::MessageCodec{}.encode(*quote_given);
        if (!payload) return {};
        signed_quote.payload = std::move(*payload);
        // Signs the encoded bytes that are sent, so the receiver can verify them without encoding
        // the quote again.
        signed_quote.signature = node_key->sign(signed_quote.payload);
        response.cases().emplace<vzk_runtime::QuoteResponse::Quote>(std::move(signed_quote));
      } else {
        response.cases().emplace<vzk_runtime::QuoteResponse::Error>(leader->quote_error);
      }
      return {{from, TransportMessage(DealerManagerMessage::action(quote->action_id, std::move(response)))}};
    }
    if (const auto* query = message.get_if<CoordinationManagerMessage::ScheduleQueryPoolStatus>()) {
      using Answer = vzk_runtime::ActionResult<vzk_runtime::PreprocessingPoolStatus, vzk_runtime::QueryPoolStatusError>;
      vzk_runtime::QueryPoolStatusCoordinatorResponseMessage response{Answer(leader->pool_status)};
      // The good answer is prepared first and replaced if the payment does not hold. The refusal
      // is both recorded for the test and told to the client.
      if (auto problem = receipt_problem(query->message.receipt, vzk_runtime::QuotedOperation::QueryPoolStatus)) {
        refusals.push_back(Refusal{query->action_id, Stage::Schedule, problem->to_string()});
        response = vzk_runtime::QueryPoolStatusCoordinatorResponseMessage{Answer(platform::fail(
            vzk_runtime::QueryPoolStatusError::unknown("payment refused: " + problem->to_string())))};
      }
      return {{from, TransportMessage(DealerManagerMessage::action(query->action_id, std::move(response)))}};
    }
    return {};
  }

  // The result party's outcome of an announced computation; a success is answered with the node's.
  Outgoing on_compute_report(const PartyId& from, const vzk_runtime::ActionMessage<vzk_runtime::ComputeComputeMessage>& message) {
    const auto* result = message.message.get_if<vzk_runtime::ComputeComputeMessage::ActionResult>();
    auto it = announced.find(message.action_id);
    // Reports without a result, for an unknown computation, or from a party it was not announced
    // to are dropped without a trace.
    if (!result || it == announced.end() || !it->second.result_parties.contains(from)) return {};
    // Each report adds an entry, so a party that reports twice appears twice.
    it->second.reports.push_back(result->result ? std::string("success") : result->result.error().to_string());
    // A failure is only noted; the node's own result goes out in reply to a success alone.
    if (!result->result) return {};
    vzk_runtime::ActionResult<Uuid, vzk_runtime::ComputeError> own(message.action_id);
    return {{from, TransportMessage(vzk_runtime::ResultManagerMessage::compute(
                       message.action_id, vzk_runtime::ComputeResultMessage(std::move(own))))}};
  }

  template <class Op>
  Outgoing on_schedule(const PartyId& from, const AuthenticationMessage<typename Op::Schedule>& signed_request);
  template <class Op>
  Outgoing on_action(const PartyId& from, const vzk_runtime::ActionMessage<typename Op::ComputeMessage>& message);

  // Logs, records and answers a refused store or update in one call. The other handlers record for
  // themselves and build the answer with refused(), so a new refusal there needs both.
  template <class Op>
  Outgoing refuse(const PartyId& to, const Uuid& action_id, Stage stage, std::string reason,
                  typename Op::Error error) {
    TAVRIX_INFO(kTarget, "Node {} refuses the {} of {}: {}", to_string(config.party), stage_text(stage),
                boost::uuids::to_string(action_id), reason);
    refusals.push_back(Refusal{action_id, stage, std::move(reason)});
    return {answer<Op>(to, action_id, vzk_runtime::ActionResult<Uuid, typename Op::Error>(platform::fail(error)))};
  }

  template <class Op, class M>
  static std::pair<PartyId, TransportMessage> answer(const PartyId& to, const Uuid& action_id, M message) {
    return {to, TransportMessage(DealerManagerMessage::action(action_id, typename Op::DealerMessage(std::move(message))))};
  }
};

// First step of a store or update. The action is entered only after every check has passed, so an
// id that was refused can be scheduled again. The scripted refusal comes before the receipt check,
// so it also shows for a request that is not paid for.
template <class Op>
Outgoing NodeSim::Impl::on_schedule(const PartyId& from,
                                    const AuthenticationMessage<typename Op::Schedule>& signed_request) {
  auto checked = check(signed_request, config.signing_context);
  if (!checked) {
    auto id = unverified_action_id(signed_request);
    if (!id) {
      refusals.push_back(Refusal{Uuid{}, Stage::Schedule, checked.error().reason});
      return {};
    }
    return refuse<Op>(from, *id, Stage::Schedule, checked.error().reason,
                      Op::Error::DealerAuthentication(checked.error().error));
  }
  const auto& request = checked->request;
  if (actions.contains(request.action_id)) {
    return refuse<Op>(from, request.action_id, Stage::Schedule, "action already scheduled",
                      Op::Error::DealerScheduling("action already scheduled"));
  }
  if (auto it = scripted.find(Stage::Schedule); it != scripted.end()) {
    return refuse<Op>(from, request.action_id, Stage::Schedule, it->second, Op::Error::ComputeUnexpectedError(it->second));
  }
  if (auto problem = receipt_problem(request)) {
    return refuse<Op>(from, request.action_id, Stage::Schedule, problem->to_string(),
                      Op::Error::ResourcesRequestFailed(*problem));
  }

  std::unordered_map<std::string, std::uint64_t> counts;
  counts.reserve(request.inputs.size());
  std::uint64_t total = 0;
  for (const auto& [name, type] : request.inputs) {
    auto count = blinding_factor_count(type);
    // total stays at or below the limit, so the subtraction cannot wrap, while adding first could
    // let a sum pass the limit before it is tested. With a total of 1048575 one more factor fits
    // and two do not.
    if (!count || *count > kMaxBlindingFactors - total) {
      return refuse<Op>(from, request.action_id, Stage::Schedule, "too many blinding factors",
                        Op::Error::DealerScheduling("too many blinding factors"));
    }
    total += *count;
    counts.emplace(name, *count);
  }
  // Worked out from the seed, the action id and the counts. A scripted ZeroFactors fault is passed
  // in here, since it changes the dealing and not the finished shares.
  auto shares = detail::blinding_factor_shares(sharer, config.party, config.alpha_seed, request.action_id, counts,
                                              share_fault == ShareFault::ZeroFactors);

  Action action;
  action.dealer = from;
  action.public_key = checked->public_key;
  action.update = std::is_same_v<Op, UpdateOp>;
  // Has to be if constexpr: with a plain if, both request types would need both `permissions` and
  // `store_id` for the template to compile.
  if constexpr (std::is_same_v<Op, StoreOp>) action.permissions = request.permissions;
  if constexpr (std::is_same_v<Op, UpdateOp>) {
    // Only a set this node holds is changed, and only by a user its permissions let update it.
    if (const Action* target = stored(request.store_id)) {
      if (!target->permissions.is_update_allowed(user_keypair::UserId::from_public_key(checked->public_key))) {
        return refuse<Op>(from, request.action_id, Stage::Schedule, "not allowed", Op::Error::Unauthorized());
      }
      // Stays empty when this node holds no such set. on_action then keeps the new values with the
      // update itself and changes no stored set.
      action.target = request.store_id;
    }
  }
  action.names.reserve(counts.size());
  for (const auto& [name, count] : counts) action.names.insert(name);
  actions.emplace(request.action_id, std::move(action));

  Outgoing out;
  const int copies = repeat ? 2 : 1;
  // With repeat alone, the first round copies the shares and the second moves them. With conflict
  // as well, the second round deals afresh from alpha_seed + 1, so the client gets two different
  // sets under one action id.
  for (int i = 0; i < copies; ++i) {
    // The last copy takes the shares over: a map under every name is costly to copy.
    auto sent = i > 0 && conflict ? detail::blinding_factor_shares(sharer, config.party, config.alpha_seed + 1,
                                                                   request.action_id, counts)
                : i + 1 == copies ? std::move(shares)
                                  : shares;
    out.push_back(answer<Op>(from, request.action_id,
                             Op::DealerMessage::template make<Op::DealerMessage::StateMachine>(
                                 Op::SmDealer::set_blinding_factors(std::move(sent)))));
  }
  return out;
}

// Second step of a store or update: takes the signed values. Messages that match no scheduled
// action, or come from someone other than its dealer, are recorded but get no answer; later
// refusals are told to the dealer.
template <class Op>
Outgoing NodeSim::Impl::on_action(const PartyId& from,
                                  const vzk_runtime::ActionMessage<typename Op::ComputeMessage>& message) {
  const Uuid& id = message.action_id;
  auto it = actions.find(id);
  // The client's own outcome of an action: noted, never answered.
  if (const auto* result = message.message.template get_if<Op::ComputeMessage::ActionResult>()) {
    if (it != actions.end() && from == it->second.dealer && !result->result) {
      it->second.client_errors.push_back(result->result.error().to_string());
    }
    return {};
  }
  const auto* signed_values = message.message.template get_if<Op::ComputeMessage::StateMachine>();
  if (!signed_values) return {};
  // An update's body for an action that was scheduled as a store, or the other way round, counts
  // as not scheduled.
  if (it == actions.end() || it->second.update != std::is_same_v<Op, UpdateOp>) {
    refusals.push_back(Refusal{id, Stage::SetValues, "action not scheduled"});
    return {};
  }
  Action& action = it->second;
  if (from != action.dealer) {
    refusals.push_back(Refusal{id, Stage::SetValues, "not from the dealer"});
    return {};
  }
  // This node acts as if it could not read the body, and does so before the signature is looked
  // at, so even a good one is refused.
  if (share_fault == ShareFault::Corrupt) {
    return refuse<Op>(from, id, Stage::SetValues, "unreadable request",
                      Op::Error::DealerAuthentication(AuthenticationError::MessageDeserialization));
  }
  auto checked = check(*signed_values, config.signing_context);
  if (!checked) {
    return refuse<Op>(from, id, Stage::SetValues, checked.error().reason,
                      Op::Error::DealerAuthentication(checked.error().error));
  }
  // The dealer's party alone is not enough: a body signed correctly with a key other than the
  // schedule's is refused.
  if (checked->public_key != action.public_key) {
    return refuse<Op>(from, id, Stage::SetValues, "signed by another user",
                      Op::Error::DealerAuthentication(AuthenticationError::FailedPubKeyAuthentication));
  }
  // The first values stay as they are; a repeated body does not overwrite them.
  if (action.values) {
    return refuse<Op>(from, id, Stage::SetValues, "values already set",
                      Op::Error::ComputeUnexpectedError("values already set"));
  }
  auto& values = std::get<vzk_sm::EncodedValues>(checked->request.cases());
  // Compares names only. The types given in the schedule are not held against the values.
  if (!same_names(values, action.names)) {
    return refuse<Op>(from, id, Stage::SetValues, "values do not match the schedule",
                      Op::Error::ComputeUnexpectedError("values do not match the schedule"));
  }
  // Comes last, so the scripted text is seen only for a body that would otherwise have been
  // accepted.
  if (auto s = scripted.find(Stage::SetValues); s != scripted.end()) {
    return refuse<Op>(from, id, Stage::SetValues, s->second, Op::Error::ComputeUnexpectedError(s->second));
  }
  if (action.target) {
    // Looked up again by id because the set may have been deleted since the update was scheduled.
    // Values with the same name are replaced and others added: a set {a, b} updated with {b, c}
    // ends as a, the new b and c.
    if (auto target = actions.find(*action.target); target != actions.end() && target->second.values) {
      for (const auto& [name, value] : values) target->second.values->insert_or_assign(name, value);
    }
  }
  // Has to follow the update of the target above, which still reads these values.
  action.values = std::move(values);
  return {answer<Op>(from, id, vzk_runtime::ActionResult<Uuid, typename Op::Error>(id))};
}

// Picks the handler for a message. Kinds the node does not know get an empty answer and leave no
// record.
Outgoing NodeSim::Impl::handle(const PartyId& from, const TransportMessage& message) {
  if (const auto* coordination = message.get_if<TransportMessage::Coordination>()) {
    return on_coordination(from, *coordination);
  }
  const ComputeManagerMessage* compute = message.compute();
  if (!compute) return {};
  if (const auto* prove = compute->get_if<ComputeManagerMessage::ProveSecretExists>()) {
    vzk_runtime::ProveSecretExistsResponse response;
    // The answer goes back in either case: a known hash gets a signature over it, an unknown one
    // an error.
    if (secrets.contains(prove->message.tx_hash)) {
      response.result = vzk_runtime::ActionResult<std::vector<std::uint8_t>, vzk_runtime::ProveSecretExistsError>(
          proof(prove->message.tx_hash));
    } else {
      response.result = vzk_runtime::ActionResult<std::vector<std::uint8_t>, vzk_runtime::ProveSecretExistsError>(
          platform::fail(vzk_runtime::ProveSecretExistsError{"secret not found"}));
    }
    return {{from, TransportMessage(DealerManagerMessage::action(prove->action_id, std::move(response)))}};
  }
  switch (compute->tag()) {
    case ComputeManagerMessage::Compute: {
      // An announced computation's result party reports its outcome; a dealer sends particles.
      const auto& m = *compute->get_if<ComputeManagerMessage::Compute>();
      // run_program enters its id in `announced` too, so once a program has run, further Compute
      // messages for that id are treated as reports, even those of the dealer.
      if (announced.contains(m.action_id)) return on_compute_report(from, m);
      return on_particles(from, m);
    }
    case StoreOp::kScheduleCase:
      return on_schedule<StoreOp>(from, *compute->get_if<StoreOp::kScheduleCase>());
    case UpdateOp::kScheduleCase:
      return on_schedule<UpdateOp>(from, *compute->get_if<UpdateOp::kScheduleCase>());
    case StoreOp::kActionCase:
      return on_action<StoreOp>(from, *compute->get_if<StoreOp::kActionCase>());
    case UpdateOp::kActionCase:
      return on_action<UpdateOp>(from, *compute->get_if<UpdateOp::kActionCase>());
    case ComputeManagerMessage::ScheduleCompute:
      return on_compute_schedule(from, *compute->get_if<ComputeManagerMessage::ScheduleCompute>());
    case ComputeManagerMessage::ScheduleRetrieveValue:
      return on_retrieve(from, *compute->get_if<ComputeManagerMessage::ScheduleRetrieveValue>());
    case ComputeManagerMessage::ScheduleDeleteValues:
      return on_delete(from, *compute->get_if<ComputeManagerMessage::ScheduleDeleteValues>());
    case ComputeManagerMessage::ScheduleRetrievePermissions:
      return on_read_permissions(from, *compute->get_if<ComputeManagerMessage::ScheduleRetrievePermissions>());
    case ComputeManagerMessage::ScheduleUpdatePermissions:
      return on_replace_permissions(from, *compute->get_if<ComputeManagerMessage::ScheduleUpdatePermissions>());
    case ComputeManagerMessage::ScheduleStoreProgram:
      return on_schedule_program(from, *compute->get_if<ComputeManagerMessage::ScheduleStoreProgram>());
    case ComputeManagerMessage::StoreProgram:
      return on_program(from, *compute->get_if<ComputeManagerMessage::StoreProgram>());
    case ComputeManagerMessage::ScheduleStoreEncryptedBlob:
      return on_schedule_blob(from, *compute->get_if<ComputeManagerMessage::ScheduleStoreEncryptedBlob>());
    case ComputeManagerMessage::StoreEncryptedBlob:
      return on_blob(from, *compute->get_if<ComputeManagerMessage::StoreEncryptedBlob>());
    // These four operations are settled by their schedule message, so only the client's outcome is
    // looked for in what follows.
    case ComputeManagerMessage::RetrieveValue:
      return note_outcome(from, *compute->get_if<ComputeManagerMessage::RetrieveValue>());
    case ComputeManagerMessage::DeleteValues:
      return note_outcome(from, *compute->get_if<ComputeManagerMessage::DeleteValues>());
    case ComputeManagerMessage::RetrievePermissions:
      return note_outcome(from, *compute->get_if<ComputeManagerMessage::RetrievePermissions>());
    case ComputeManagerMessage::UpdatePermissions:
      return note_outcome(from, *compute->get_if<ComputeManagerMessage::UpdatePermissions>());
    default:
      return {};
  }
}

namespace {

template <class DealerMessage, class M>
std::pair<PartyId, TransportMessage> to_client(const PartyId& to, const Uuid& id, M message) {
  return {to, TransportMessage(DealerManagerMessage::action(id, DealerMessage(std::move(message))))};
}

// Builds the answer only; the caller adds the Refusal if there is to be one. The success type has
// to match the operation's result even for a failure: void for deletes, Uuid for the rest.
template <class DealerMessage, class Error>
Outgoing refused(const PartyId& to, const Uuid& id, Error error) {
  using Success = std::conditional_t<std::is_same_v<DealerMessage, vzk_runtime::DeleteValuesDealerMessage>, void, Uuid>;
  return {to_client<DealerMessage>(to, id, vzk_runtime::ActionResult<Success, Error>(platform::fail(std::move(error))))};
}

// The operation's "compute unexpected" case, whatever it is called.
template <class Error>
Error unexpected(std::string text) {
  // Tests which of the two names the error type has. A type with neither fails to compile instead
  // of getting some other error.
  if constexpr (requires { Error::ComputeUnexpectedError(text); }) {
    return Error::ComputeUnexpectedError(std::move(text));
  } else {
    return Error::ComputeUnexpected(std::move(text));
  }
}

}  // namespace

template <class Error, class DealerMessage, class Schedule>
std::optional<Outgoing> NodeSim::Impl::checked_request(const PartyId& from,
                                                       const AuthenticationMessage<Schedule>& signed_request,
                                                       std::optional<Checked<Schedule>>& out) {
  auto checked = check(signed_request, config.signing_context);
  if (!checked) {
    auto id = unverified_action_id(signed_request);
    refusals.push_back(Refusal{id.value_or(Uuid{}), Stage::Schedule, checked.error().reason});
    // An empty list and not an empty optional: the request is turned down with nothing to send,
    // while an empty optional would tell the caller to go on.
    if (!id) return Outgoing{};
    return refused<DealerMessage>(from, *id, Error::DealerAuthentication(checked.error().error));
  }
  const Uuid id = checked->request.action_id;
  // Both maps are searched, because an id must not stand for a stored set and a request at once.
  if (actions.contains(id) || requests.contains(id)) {
    refusals.push_back(Refusal{id, Stage::Schedule, "action already scheduled"});
    return refused<DealerMessage>(from, id, unexpected<Error>("action already scheduled"));
  }
  if (auto it = scripted.find(Stage::Schedule); it != scripted.end()) {
    refusals.push_back(Refusal{id, Stage::Schedule, it->second});
    return refused<DealerMessage>(from, id, unexpected<Error>(it->second));
  }
  // Request types without a receipt skip the payment check at compile time.
  if constexpr (requires { checked->request.receipt; }) {
    if (auto problem = receipt_problem(checked->request)) {
      refusals.push_back(Refusal{id, Stage::Schedule, problem->to_string()});
      return refused<DealerMessage>(from, id, Error::ResourcesRequestFailed(*problem));
    }
  }
  Request request;
  request.dealer = from;
  request.public_key = checked->public_key;
  // Entered before the handler looks for values or permissions, so the id is used up even if the
  // handler then refuses. The client needs a new id to try again.
  requests.emplace(id, std::move(request));
  out.emplace(std::move(*checked));
  return std::nullopt;
}

// Finds only stores whose values have arrived; updates and computations share the map but are not
// stored sets. The pointer stays valid while other actions are added, since a std::map does not
// move its entries, and ends when this action is erased.
const NodeSim::Impl::Action* NodeSim::Impl::stored(const Uuid& store_id) const {
  auto it = actions.find(store_id);
  if (it == actions.end() || it->second.update || it->second.compute || !it->second.values) return nullptr;
  return &it->second;
}

// The dealer side of a computation: shares of the inputs' blinding factors, then the particles.
Outgoing NodeSim::Impl::on_compute_schedule(const PartyId& from,
                                            const AuthenticationMessage<vzk_runtime::ScheduleCompute>& m) {
  using Error = vzk_runtime::ComputeError;
  using Message = vzk_runtime::ComputeDealerMessage;
  auto checked = check(m, config.signing_context);
  if (!checked) {
    auto id = unverified_action_id(m);
    refusals.push_back(Refusal{id.value_or(Uuid{}), Stage::Schedule, checked.error().reason});
    if (!id) return {};
    return refused<Message>(from, *id, Error::DealerAuthentication(checked.error().error));
  }
  const auto& request = checked->request;
  // A computation keeps its state in `actions`, but its id must be unused in `requests` as well.
  if (actions.contains(request.action_id) || requests.contains(request.action_id)) {
    refusals.push_back(Refusal{request.action_id, Stage::Schedule, "action already scheduled"});
    return refused<Message>(from, request.action_id, Error::DealerScheduling("action already scheduled"));
  }
  if (auto it = scripted.find(Stage::Schedule); it != scripted.end()) {
    refusals.push_back(Refusal{request.action_id, Stage::Schedule, it->second});
    return refused<Message>(from, request.action_id, Error::ComputeUnexpectedError(it->second));
  }
  if (auto problem = receipt_problem(request)) {
    refusals.push_back(Refusal{request.action_id, Stage::Schedule, problem->to_string()});
    return refused<Message>(from, request.action_id, Error::ResourcesRequestFailed(*problem));
  }
  std::shared_ptr<const compiler_backend::ProgramMIR> program;
  // Without this setting neither the program nor the stored sets are checked, and the action keeps
  // no program. on_particles then only confirms the values.
  if (config.runs_programs) {
    auto refusal = [&](std::string reason, Error error) {
      refusals.push_back(Refusal{request.action_id, Stage::Schedule, std::move(reason)});
      return refused<Message>(from, request.action_id, std::move(error));
    };
    const std::string& program_id = request.bindings.program_id();
    // The keys have the form that on_program builds, user id, slash and program name, so the
    // request must give the program id in that form.
    auto found = program_models.find(program_id);
    if (found == program_models.end()) return refusal("program not found", Error::ProgramNotFound());
    program = found->second;
    // Refused now, before any blinding factors are dealt, although evaluate_linear would find the
    // same operation later.
    if (auto unsupported = detail::unsupported_operation(*program)) {
      return refusal(*unsupported, Error::ComputeUnexpectedError(*unsupported));
    }
    const auto user = user_keypair::UserId::from_public_key(checked->public_key);
    // Every set named must be here and allow this user to compute with this very program; the
    // first that does not ends the request.
    for (const auto& store_id : request.store_ids) {
      const Action* values = stored(store_id);
      if (!values) return refusal("values not found", Error::SecretsNotStored());
      if (!values->permissions.is_compute_allowed(user, program_id)) return refusal("not allowed", Error::Unauthorized());
    }
  }
  std::unordered_map<std::string, std::uint64_t> counts;
  counts.reserve(request.inputs.size());
  std::uint64_t total = 0;
  for (const auto& [name, type] : request.inputs) {
    auto count = blinding_factor_count(type);
    // Same limit as for stores: the factors of all inputs are counted together, and the test
    // subtracts so that it cannot overflow.
    if (!count || *count > kMaxBlindingFactors - total) {
      refusals.push_back(Refusal{request.action_id, Stage::Schedule, "too many blinding factors"});
      return refused<Message>(from, request.action_id, Error::DealerScheduling("too many blinding factors"));
    }
    total += *count;
    counts.emplace(name, *count);
  }
  auto shares = detail::blinding_factor_shares(sharer, config.party, config.alpha_seed, request.action_id, counts,
                                              share_fault == ShareFault::ZeroFactors);
  Action action;
  action.dealer = from;
  action.public_key = checked->public_key;
  action.compute = true;
  // The action holds its own reference, so uploading the program again between the two steps does
  // not change what this computation runs.
  action.program = std::move(program);
  action.bindings = request.bindings;
  action.store_ids = request.store_ids;
  action.names.reserve(counts.size());
  for (const auto& [name, count] : counts) action.names.insert(name);
  actions.emplace(request.action_id, std::move(action));
  using Shares = vzk_sm::sm::compute::dealer::ComputeDealerStateMachineMessage;
  Outgoing out;
  // Follows the same repeat and conflict script as on_schedule, with the shares in a computation's
  // message.
  const int copies = repeat ? 2 : 1;
  for (int i = 0; i < copies; ++i) {
    auto sent = i > 0 && conflict ? detail::blinding_factor_shares(sharer, config.party, config.alpha_seed + 1,
                                                                   request.action_id, counts)
                : i + 1 == copies ? std::move(shares)
                                  : shares;
    out.push_back(to_client<Message>(from, request.action_id,
                                     Message::make<Message::StateMachine>(Shares::set_party_shares(std::move(sent)))));
  }
  return out;
}

// Second step of a computation: takes the signed values and, if the action has a program, runs it
// at once. It is reached only while the id is not in `announced`.
Outgoing NodeSim::Impl::on_particles(const PartyId& from,
                                     const vzk_runtime::ActionMessage<vzk_runtime::ComputeComputeMessage>& m) {
  using Error = vzk_runtime::ComputeError;
  using Message = vzk_runtime::ComputeDealerMessage;
  using Authenticated = vzk_runtime::ComputeComputeStateMachineAuthenticatedMessage;
  auto it = actions.find(m.action_id);
  if (const auto* result = m.message.get_if<vzk_runtime::ComputeComputeMessage::ActionResult>()) {
    if (it != actions.end() && from == it->second.dealer && !result->result) {
      it->second.client_errors.push_back(result->result.error().to_string());
    }
    return {};
  }
  const auto* step = m.message.get_if<vzk_runtime::ComputeComputeMessage::StateMachine>();
  // Null for a message that is no state machine step, or a step other than SetParticles; both are
  // ignored.
  const auto* particles = step ? step->get_if<Authenticated::SetParticles>() : nullptr;
  if (!particles) return {};
  if (it == actions.end() || !it->second.compute || from != it->second.dealer) {
    refusals.push_back(Refusal{m.action_id, Stage::SetValues, "action not scheduled"});
    return {};
  }
  if (share_fault == ShareFault::Corrupt) {
    refusals.push_back(Refusal{m.action_id, Stage::SetValues, "unreadable request"});
    return refused<Message>(from, m.action_id, Error::DealerAuthentication(AuthenticationError::MessageDeserialization));
  }
  Action& action = it->second;
  auto checked = check(*particles, config.signing_context);
  // A failed check and a good signature by another user share one answer path. `checked` tells
  // them apart afterwards, and its error may be read only when it is the one that failed.
  if (!checked || checked->public_key != action.public_key) {
    const std::string reason = checked ? "signed by another user" : checked.error().reason;
    refusals.push_back(Refusal{m.action_id, Stage::SetValues, reason});
    return refused<Message>(from, m.action_id,
                            Error::DealerAuthentication(checked ? AuthenticationError::FailedPubKeyAuthentication
                                                                : checked.error().error));
  }
  if (action.values) {
    refusals.push_back(Refusal{m.action_id, Stage::SetValues, "values already set"});
    return refused<Message>(from, m.action_id, Error::ComputeUnexpectedError("values already set"));
  }
  if (!same_names(checked->request.values, action.names)) {
    refusals.push_back(Refusal{m.action_id, Stage::SetValues, "values do not match the schedule"});
    return refused<Message>(from, m.action_id, Error::ComputeUnexpectedError("values do not match the schedule"));
  }
  if (auto s = scripted.find(Stage::SetValues); s != scripted.end()) {
    refusals.push_back(Refusal{m.action_id, Stage::SetValues, s->second});
    return refused<Message>(from, m.action_id, Error::ComputeUnexpectedError(s->second));
  }
  // Stored before the program runs, so after a failed run the values count as set and a second
  // attempt under the same id is refused.
  action.values = std::move(checked->request.values);
  // With no program the node only confirms. A test can then supply the result itself through
  // announce_result.
  if (!action.program) return {to_client<Message>(from, m.action_id, vzk_runtime::ActionResult<Uuid, Error>(m.action_id))};
  return run_program(from, m.action_id, action);
}

// The node's part of the computation: its output shares, announced to each result party.
Outgoing NodeSim::Impl::run_program(const PartyId& from, const Uuid& id, const Action& action) {
  using Error = vzk_runtime::ComputeError;
  using Message = vzk_runtime::ComputeDealerMessage;
  // Supplied values first, then the stored sets in the order given. Without stored sets the
  // supplied values are read where they are, not copied.
  std::optional<vzk_sm::EncodedValues> merged;
  if (!action.store_ids.empty()) merged = *action.values;
  for (const auto& store_id : action.store_ids) {
    // The schedule found these sets, but one may have been deleted since, so each is looked up
    // again.
    const Action* values = stored(store_id);
    if (!values) {
      refusals.push_back(Refusal{id, Stage::SetValues, "values not found"});
      return refused<Message>(from, id, Error::SecretsNotStored());
    }
    // emplace keeps what is already there: a supplied value wins over a stored one of the same
    // name, and an earlier set over a later one.
    for (const auto& [name, value] : *values->values) merged->emplace(name, value);
  }
  const vzk_sm::EncodedValues& inputs = merged ? *merged : *action.values;
  auto outputs = detail::evaluate_linear(*action.program, inputs, config.prime);
  if (!outputs) {
    refusals.push_back(Refusal{id, Stage::SetValues, outputs.error()});
    return refused<Message>(from, id, Error::ComputeUnexpectedError(outputs.error()));
  }
  std::map<PartyId, vzk_sm::EncodedValues> by_party;
  for (const auto& output : action.program->outputs) {
    // An output whose party has no binding is computed but sent to nobody.
    auto parties = action.bindings.output_parties_by_name(output.party);
    if (!parties) continue;
    // evaluate_linear has succeeded, so it holds an entry for each output of the program and at()
    // does not throw. Each party gets its own copy, because several may be bound to one output.
    for (const auto& party : *parties) by_party[party].emplace(output.name, outputs->at(output.name));
  }
  Outgoing out;
  // The dealer's confirmation goes first; the messages for the result parties follow, two for
  // each.
  out.push_back(to_client<Message>(from, id, vzk_runtime::ActionResult<Uuid, Error>(id)));
  // Creates the entry even when no party is to receive anything, and with it directs later Compute
  // messages for this id to on_compute_report.
  auto& announcement = announced[id];
  for (auto& [party, forms] : by_party) {
    announcement.result_parties.insert(party);
    // Sent ahead of the shares because it carries the parties, the degree and the prime that are
    // needed to rebuild a result from them.
    out.emplace_back(party, TransportMessage(vzk_runtime::ResultManagerMessage::schedule_compute_result(
                                vzk_runtime::ScheduleComputeResult::make(id, action.dealer, config.parties,
                                                                         config.degree, config.prime))));
    // Faults are applied to each party's copy at the moment of sending, so the evaluated outputs
    // stay correct.
    out.emplace_back(party, TransportMessage(vzk_runtime::ResultManagerMessage::compute(
                                id, vzk_runtime::ComputeResultMessage::state_machine(
                                        vzk_sm::sm::compute::result::ComputeResultStateMachineMessage::
                                            set_party_outputs(lied_outputs(std::move(forms), share_fault))))));
  }
  return out;
}

Outgoing NodeSim::Impl::on_retrieve(const PartyId& from,
                                    const AuthenticationMessage<vzk_runtime::ScheduleRetrieveValue>& m) {
  using Error = vzk_runtime::RetrieveValueError;
  using Message = vzk_runtime::RetrieveValueDealerMessage;
  std::optional<Checked<vzk_runtime::ScheduleRetrieveValue>> checked;
  if (auto refusal = checked_request<Error, Message>(from, m, checked)) return std::move(*refusal);
  const auto& request = checked->request;
  const Action* action = stored(request.store_id);
  // Values that are not here get an answer but no entry in the refusals; a lack of permission
  // below gets both.
  if (!action) return refused<Message>(from, request.action_id, Error::ValuesNotFound());
  const auto user = user_keypair::UserId::from_public_key(checked->public_key);
  if (!action->permissions.is_retrieve_allowed(user)) {
    refusals.push_back(Refusal{request.action_id, Stage::Schedule, "not allowed"});
    return refused<Message>(from, request.action_id, Error::Unauthorized());
  }
  auto value = action->values->find(request.secret_id);
  // The name is looked up after the permission, so a user who may not retrieve is told just that,
  // whether or not the name exists.
  if (value == action->values->end()) return refused<Message>(from, request.action_id, Error::ValuesNotFound());
  using Part = vzk_sm::sm::retrieve::dealer::RetrieveDealerStateMachineMessage;
  Outgoing out;
  // The fault works on a copy and the stored value stays intact, so a later retrieve without the
  // fault gets the true share. The value goes out before the success that closes the action.
  out.push_back(to_client<Message>(
      from, request.action_id, Message::make<Message::StateMachine>(Part::ludra_values(tampered(value->second, retrieve_fault(share_fault))))));
  out.push_back(to_client<Message>(from, request.action_id, vzk_runtime::ActionResult<Uuid, Error>(request.action_id)));
  return out;
}

Outgoing NodeSim::Impl::on_delete(const PartyId& from, const AuthenticationMessage<vzk_runtime::ScheduleDeleteValues>& m) {
  using Error = vzk_runtime::DeleteValuesError;
  using Message = vzk_runtime::DeleteValuesDealerMessage;
  std::optional<Checked<vzk_runtime::ScheduleDeleteValues>> checked;
  if (auto refusal = checked_request<Error, Message>(from, m, checked)) return std::move(*refusal);
  const auto& request = checked->request;
  const Action* action = stored(request.store_id);
  if (!action) return refused<Message>(from, request.action_id, Error::RepositoryDelete("values not found"));
  // Deleting has a permission of its own; being allowed to retrieve or update the set does not
  // count here.
  if (!action->permissions.is_delete_allowed(user_keypair::UserId::from_public_key(checked->public_key))) {
    refusals.push_back(Refusal{request.action_id, Stage::Schedule, "not allowed"});
    return refused<Message>(from, request.action_id, Error::Unauthorized());
  }
  // Removes the whole action, its permissions included, and `action` points at nothing from here
  // on. Updates and computations that named the set find it gone when they look again.
  actions.erase(request.store_id);
  return {to_client<Message>(from, request.action_id, vzk_runtime::ActionResult<void, Error>(platform::Result<void, Error>{}))};
}

Outgoing NodeSim::Impl::on_read_permissions(const PartyId& from,
                                            const AuthenticationMessage<vzk_runtime::ScheduleRetrievePermissions>& m) {
  using Error = vzk_runtime::RetrievePermissionsError;
  using Message = vzk_runtime::RetrievePermissionsDealerMessage;
  std::optional<Checked<vzk_runtime::ScheduleRetrievePermissions>> checked;
  if (auto refusal = checked_request<Error, Message>(from, m, checked)) return std::move(*refusal);
  const auto& request = checked->request;
  const Action* action = stored(request.store_id);
  if (!action) return refused<Message>(from, request.action_id, Error::SecretNotStored());
  // Reading the permissions is a right separate from retrieving the values.
  if (!action->permissions.is_retrieve_permissions_allowed(user_keypair::UserId::from_public_key(checked->public_key))) {
    refusals.push_back(Refusal{request.action_id, Stage::Schedule, "not allowed"});
    return refused<Message>(from, request.action_id, Error::Unauthorized());
  }
  Outgoing out;
  out.push_back(to_client<Message>(from, request.action_id, Message::make<Message::StateMachine>(action->permissions)));
  out.push_back(to_client<Message>(from, request.action_id, vzk_runtime::ActionResult<Uuid, Error>(request.action_id)));
  return out;
}

Outgoing NodeSim::Impl::on_replace_permissions(const PartyId& from,
                                               const AuthenticationMessage<vzk_runtime::ScheduleUpdatePermissions>& m) {
  using Error = vzk_runtime::UpdatePermissionsError;
  using Message = vzk_runtime::UpdatePermissionsDealerMessage;
  std::optional<Checked<vzk_runtime::ScheduleUpdatePermissions>> checked;
  if (auto refusal = checked_request<Error, Message>(from, m, checked)) return std::move(*refusal);
  auto& request = checked->request;
  // Looked up directly because stored() gives a const pointer and the permissions are changed
  // below.
  auto it = actions.find(request.store_id);
  if (it == actions.end() || it->second.update || !it->second.values) {
    return refused<Message>(from, request.action_id, Error::RepositoryUpdate("values not found"));
  }
  if (!it->second.permissions.is_update_permissions_allowed(user_keypair::UserId::from_public_key(checked->public_key))) {
    refusals.push_back(Refusal{request.action_id, Stage::Schedule, "not allowed"});
    return refused<Message>(from, request.action_id, Error::Unauthorized());
  }
  // Replaces the old permissions as a whole. A user the new ones leave out loses access at once,
  // the sender included.
  it->second.permissions = std::move(request.permissions);
  return {to_client<Message>(from, request.action_id, vzk_runtime::ActionResult<Uuid, Error>(request.action_id))};
}

Outgoing NodeSim::Impl::on_schedule_program(const PartyId& from,
                                            const AuthenticationMessage<vzk_runtime::ScheduleStoreProgram>& m) {
  using Error = vzk_runtime::StoreProgramError;
  using Message = vzk_runtime::StoreProgramDealerMessage;
  std::optional<Checked<vzk_runtime::ScheduleStoreProgram>> checked;
  if (auto refusal = checked_request<Error, Message>(from, m, checked)) return std::move(*refusal);
  // checked_request has just made this entry, so the brackets find it. The name is kept because
  // on_program needs it for the key.
  requests[checked->request.action_id].name = checked->request.program_id;
  return {to_client<Message>(from, checked->request.action_id, Message::action_initialized())};
}

Outgoing NodeSim::Impl::on_program(const PartyId& from,
                                   const vzk_runtime::ActionMessage<vzk_runtime::StoreProgramComputeMessage>& m) {
  using Error = vzk_runtime::StoreProgramError;
  using Message = vzk_runtime::StoreProgramDealerMessage;
  if (m.message.get_if<vzk_runtime::StoreProgramComputeMessage::ActionResult>()) return note_outcome(from, m);
  const auto* upload = m.message.get_if<vzk_runtime::StoreProgramComputeMessage::StateMachine>();
  if (!upload) return {};
  auto it = requests.find(m.action_id);
  // Only the party that scheduled the upload may send the body; for others the attempt is recorded
  // and not answered.
  if (it == requests.end() || from != it->second.dealer) {
    refusals.push_back(Refusal{m.action_id, Stage::SetValues, "action not scheduled"});
    return {};
  }
  Request& request = it->second;
  auto checked = check(*upload, config.signing_context);
  if (!checked || checked->public_key != request.public_key) {
    refusals.push_back(Refusal{m.action_id, Stage::SetValues, checked ? "signed by another user" : checked.error().reason});
    return refused<Message>(from, m.action_id,
                            Error::DealerAuthentication(checked ? AuthenticationError::FailedPubKeyAuthentication
                                                                : checked.error().error));
  }
  // Answered but not recorded as a refusal; the program stored first stays.
  if (request.done) return refused<Message>(from, m.action_id, Error::DuplicateProgramMessage());
  request.done = true;
  // The user id comes from the verified key, so two users can each have a program of the same
  // name. The same user uploading that name again replaces the bytes.
  const auto key = user_keypair::UserId::from_public_key(checked->public_key).text() + "/" + request.name;
  // Must come before the next line, which moves the model out of the request that is serialized
  // here.
  programs[key] = encoding::serialize<encoding::ConfigC>(checked->request).value();
  // An upload without a model is stored as bytes all the same, but gives computations nothing to
  // run.
  if (checked->request.program_mir) program_models[key] = std::move(checked->request.program_mir);
  return {to_client<Message>(from, m.action_id, vzk_runtime::ActionResult<Uuid, Error>(m.action_id))};
}

Outgoing NodeSim::Impl::on_schedule_blob(const PartyId& from,
                                         const AuthenticationMessage<vzk_runtime::ScheduleStoreEncryptedBlob>& m) {
  using Error = vzk_runtime::StoreValueError;
  using Message = vzk_runtime::StoreEncryptedBlobDealerMessage;
  std::optional<Checked<vzk_runtime::ScheduleStoreEncryptedBlob>> checked;
  if (auto refusal = checked_request<Error, Message>(from, m, checked)) return std::move(*refusal);
  // Tells the client that it may send the blob; the entry on_blob looks for is already in place.
  return {to_client<Message>(from, checked->request.action_id, Message::ready())};
}

Outgoing NodeSim::Impl::on_blob(const PartyId& from,
                                const vzk_runtime::ActionMessage<vzk_runtime::StoreEncryptedBlobComputeMessage>& m) {
  using Error = vzk_runtime::StoreValueError;
  using Message = vzk_runtime::StoreEncryptedBlobDealerMessage;
  if (m.message.get_if<vzk_runtime::StoreEncryptedBlobComputeMessage::ActionResult>()) return note_outcome(from, m);
  const auto* upload = m.message.get_if<vzk_runtime::StoreEncryptedBlobComputeMessage::Blob>();
  if (!upload) return {};
  auto it = requests.find(m.action_id);
  if (it == requests.end() || from != it->second.dealer) {
    refusals.push_back(Refusal{m.action_id, Stage::SetValues, "action not scheduled"});
    return {};
  }
  auto checked = check(*upload, config.signing_context);
  if (!checked || checked->public_key != it->second.public_key) {
    refusals.push_back(Refusal{m.action_id, Stage::SetValues, checked ? "signed by another user" : checked.error().reason});
    return refused<Message>(from, m.action_id,
                            Error::DealerAuthentication(checked ? AuthenticationError::FailedPubKeyAuthentication
                                                                : checked.error().error));
  }
  // Checked after the signature, so only the user who scheduled the blob is told that it has been
  // set.
  if (it->second.done) return refused<Message>(from, m.action_id, Error::ComputeUnexpectedError("blob already set"));
  it->second.done = true;
  // Kept under the upload's action id, which is the id stored_blob has to be asked with.
  blobs[m.action_id] = std::move(checked->request);
  return {to_client<Message>(from, m.action_id, vzk_runtime::ActionResult<Uuid, Error>(m.action_id))};
}

template <class Family>
Outgoing NodeSim::Impl::note_outcome(const PartyId& from, const vzk_runtime::ActionMessage<Family>& m) {
  const auto* result = m.message.template get_if<Family::ActionResult>();
  // Successes are ignored. Errors of stores, updates and computations do not come this way:
  // on_action and on_particles note those with the action.
  if (!result || result->result) return {};
  if (auto it = requests.find(m.action_id); it != requests.end() && from == it->second.dealer) {
    it->second.client_errors.push_back(result->result.error().to_string());
  }
  return {};
}

platform::Result<NodeSim> NodeSim::create(NodeSimConfig config) {
  // Made first, while config still has its fields: the party, degree, prime and list of parties
  // are checked here, and a bad set ends create before any key is built.
  auto sharer = detail::make_sharer(config.prime, config.party, config.degree, config.parties);
  if (!sharer) return platform::fail(std::move(sharer.error()));
  auto impl = std::make_unique<Impl>();
  if (config.quote_key) {
    auto key = platform::ed25519::VerifyingKey::from_bytes(*config.quote_key);
    if (!key) return platform::fail(platform::Error("the quote key is not a public key: " + key.error().to_string()));
    impl->quote_key = *key;
  }
  platform::ed25519::SecretKey secret{};
  if (config.node_secret) {
    secret = *config.node_secret;
    // The signing key keeps the one copy it needs.
    sodium_memzero(config.node_secret->data(), config.node_secret->size());
    // Emptied as well as overwritten, so the config kept in Impl does not seem to hold a secret
    // made of zeros.
    config.node_secret.reset();
  } else {
    // A key of the node's own, the same for every run of a test.
    const auto party_bytes = config.party.as_bytes();
    for (std::size_t i = 0; i < secret.size(); ++i) {
      // Mixes each byte of the party with the seed plus its position and keeps the low 8 bits: a
      // party byte of 5 at position 2 with seed 7 gives 5 ^ 9 = 12. Positions past the end of the
      // party's bytes use 0 in its place.
      secret[i] = static_cast<std::uint8_t>((i < party_bytes.size() ? party_bytes[i] : 0) ^ (config.alpha_seed + i));
    }
  }
  impl->node_key = std::make_unique<platform::ed25519::SigningKey>(secret);
  // sodium_memzero is used because a plain memset of a variable that is not read again may be
  // optimized away.
  sodium_memzero(secret.data(), secret.size());
  // The last use of config in this function: the sharer, the quote key and the node key have all
  // been made from it by now.
  impl->config = std::move(config);
  impl->sharer = std::move(*sharer);
  return NodeSim(std::move(impl));
}

NodeSim::NodeSim(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is a complete type, as unique_ptr needs it to be when it destroys one.
// A NodeSim that was moved from has no Impl left and may only be assigned to or destroyed.
NodeSim::NodeSim(NodeSim&&) noexcept = default;
NodeSim& NodeSim::operator=(NodeSim&&) noexcept = default;
NodeSim::~NodeSim() = default;

// One message is handled from start to end under the lock, so handlers see no half-finished state.
// Delivery happens after it is given back, which lets an answer come straight back to this node.
Outgoing NodeSim::on_message(const PartyId& from, const TransportMessage& message) {
  std::lock_guard lock(impl_->mutex);
  return impl_->handle(from, message);
}

// A second call for the same stage replaces the text.
void NodeSim::refuse_at(Stage stage, std::string text) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripted[stage] = std::move(text);
}

// One fault at a time: a new one replaces the old, and ShareFault::None ends it. Shares already
// sent are not affected.
void NodeSim::fault_shares(ShareFault fault) {
  std::lock_guard lock(impl_->mutex);
  impl_->share_fault = fault;
}

void NodeSim::repeat_blinding_factors(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->repeat = on;
}

// Shows only together with repeat_blinding_factors, because it is the second message that differs.
void NodeSim::conflict_blinding_factors(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->conflict = on;
}

Outgoing NodeSim::announce_result(const ResultAnnouncement& announcement) {
  std::lock_guard lock(impl_->mutex);
  const auto& config = impl_->config;
  // Needs no earlier schedule: the test supplies the result itself. Announcing the same id again
  // replaces the entry and drops the reports gathered so far.
  impl_->announced[announcement.compute_id] = Impl::Announced{{announcement.result_party}, {}};
  Outgoing out;
  out.emplace_back(announcement.result_party,
                   TransportMessage(vzk_runtime::ResultManagerMessage::schedule_compute_result(
                       vzk_runtime::ScheduleComputeResult::make(announcement.compute_id, announcement.dealer_party,
                                                                config.parties, config.degree, config.prime))));
  // Follows the schedule message, the same order as in run_program. The outputs go out as the test
  // gave them, without the node's share fault.
  out.emplace_back(announcement.result_party,
                   TransportMessage(vzk_runtime::ResultManagerMessage::compute(
                       announcement.compute_id, vzk_runtime::ComputeResultMessage::state_machine(
                                                    vzk_sm::sm::compute::result::ComputeResultStateMachineMessage::
                                                        set_party_outputs(announcement.outputs)))));
  return out;
}

// Replaces an earlier script as a whole. There is no call that takes the role away again.
void NodeSim::serve_as_leader(LeaderScript script) {
  std::lock_guard lock(impl_->mutex);
  impl_->leader = std::move(script);
}

void NodeSim::know_secret(std::string tx_hash) {
  std::lock_guard lock(impl_->mutex);
  impl_->secrets.insert(std::move(tx_hash));
}

// Reads without the lock because the key is fixed once create has finished; proof_of and party
// rely on the same for what they read.
platform::ed25519::PublicKeyBytes NodeSim::node_key() const { return impl_->node_key->public_key(); }

std::vector<std::uint8_t> NodeSim::proof_of(const std::string& tx_hash) const { return impl_->proof(tx_hash); }

std::vector<std::string> NodeSim::result_reports(const Uuid& compute_id) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->announced.find(compute_id);
  return it == impl_->announced.end() ? std::vector<std::string>{} : it->second.reports;
}

const PartyId& NodeSim::party() const { return impl_->config.party; }

// Gives nothing both for an unknown action and for one whose values have not come yet. For a store
// it is the current set, with the updates made since.
std::optional<vzk_sm::EncodedValues> NodeSim::set_values(const Uuid& action_id) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->actions.find(action_id);
  if (it == impl_->actions.end()) return std::nullopt;
  return it->second.values;
}

// A copy, in the order the refusals happened. The list is not cleared by reading, so a test that
// looks twice sees the old entries again.
std::vector<Refusal> NodeSim::refusals() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->refusals;
}

std::vector<std::string> NodeSim::client_errors(const Uuid& action_id) const {
  std::lock_guard lock(impl_->mutex);
  // Requests are searched before actions; for an id in neither the list is empty, just as for one
  // without errors.
  if (auto r = impl_->requests.find(action_id); r != impl_->requests.end()) return r->second.client_errors;
  auto it = impl_->actions.find(action_id);
  if (it == impl_->actions.end()) return {};
  return it->second.client_errors;
}

// The key is the user id, a slash and the program's name, as on_program builds it.
std::optional<std::vector<std::uint8_t>> NodeSim::stored_program(const std::string& key) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->programs.find(key);
  if (it == impl_->programs.end()) return std::nullopt;
  return it->second;
}

std::optional<std::vector<std::uint8_t>> NodeSim::stored_blob(const Uuid& action_id) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->blobs.find(action_id);
  if (it == impl_->blobs.end()) return std::nullopt;
  return it->second;
}

// True only for a finished store that has not been deleted; a scheduled store without values, an
// update or a computation gives false.
bool NodeSim::holds_values(const Uuid& store_id) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->stored(store_id) != nullptr;
}

}  // namespace testing::node_sim
