#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "basic_types/party_id.h"
#include "math/encoded_modulo.h"
#include "math/modulus.h"
#include "platform/error.h"
#include "platform/result.h"
#include "shamir/shamir_secret_sharer.h"
#include "vzk_runtime/managers/action_message.h"
#include "vzk_sm/message_payloads.h"

namespace testing::node_sim::detail {

template <class P>
using SharerHandle = std::shared_ptr<const shamir::ShamirSecretSharer<P>>;
using AnySharer = std::variant<SharerHandle<math::U64SafePrime>, SharerHandle<math::U128SafePrime>,
                               SharerHandle<math::U256SafePrime>>;

// The sharer of `local` over the sorted parties, for one of the three safe primes.
platform::Result<AnySharer> make_sharer(math::EncodedModulo prime, const basic_types::PartyId& local,
                                        std::uint64_t degree, std::vector<basic_types::PartyId> parties);

// `local`'s shares of `counts[name]` blinding factors per name. Every node of the cluster draws
// the same factors from the seed, the action id and the name (whatever order the names come in),
// and keeps its own shares of them.
// With `zeroing`, `local`'s own shares are replaced by the ones that make every factor rebuild,
// from all the parties' shares, to zero: one node's lie, as a dealer that masked with it would
// send the value itself.
vzk_sm::EncodedBlindingFactorShares blinding_factor_shares(const AnySharer& sharer, const basic_types::PartyId& local,
                                                           std::uint64_t seed, const vzk_runtime::Uuid& action_id,
                                                           const std::unordered_map<std::string, std::uint64_t>& counts,
                                                           bool zeroing = false);

}  // namespace testing::node_sim::detail
