#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "basic_types/party_jar.h"
#include "math/encoded_modular_number.h"
#include "math/modular_number.h"
#include "math/ring_tuple.h"
#include "platform/result.h"
#include "shamir/errors.h"
#include "shamir/shamir_secret_sharer.h"
#include "shamir/share_check.h"
#include "vzk/particle.h"

namespace vzk {

class MaskConstructionError {
 public:
  // `InconsistentShares`: the shares do not lie on one polynomial of the cluster's degree.
  // `Unmasked`: the factor would leave the value as it is (or only negate it).
  enum class Kind { Recovery, Decoding, InconsistentShares, Unmasked };

  MaskConstructionError(shamir::RecoverSecretError e) : kind_(Kind::Recovery), recovery_(std::move(e)) {}  // NOLINT
  MaskConstructionError(math::DecodeError e) : kind_(Kind::Decoding), decoding_(std::move(e)) {}           // NOLINT
  static MaskConstructionError inconsistent_shares() { return MaskConstructionError(Kind::InconsistentShares); }
  static MaskConstructionError unmasked() { return MaskConstructionError(Kind::Unmasked); }

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const std::optional<shamir::RecoverSecretError>& recovery() const { return recovery_; }
  [[nodiscard]] const std::optional<math::DecodeError>& decoding() const { return decoding_; }
  friend bool operator==(const MaskConstructionError&, const MaskConstructionError&) = default;

 private:
  explicit MaskConstructionError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::optional<shamir::RecoverSecretError> recovery_;
  std::optional<math::DecodeError> decoding_;
};
std::string to_string(const MaskConstructionError& e);
std::string debug_string(const MaskConstructionError& e);

// The blinding exponent alpha modulo 2q = p - 1, rebuilt from the nodes' ring shares. Masking
// multiplies by 20^(-alpha) and unmasking by 20^alpha; since 20^(p-1) = 1 the two cancel.
template <math::SafePrime T>
class Alpha {
 public:
  using Sophie = typename T::SophiePrime;
  using Even = math::ModularNumber<typename T::SemiPrime>;

  static platform::Result<Alpha, MaskConstructionError> from_shares(basic_types::PartyJar<math::RingTuple<Sophie>> shares,
                                                                    const shamir::ShamirSecretSharer<T>& sharer) {
    auto pairs = std::move(shares).into_elements();
    std::vector<std::pair<basic_types::PartyId, math::RingTuple<Sophie>>> list(std::make_move_iterator(pairs.begin()),
                                                                              std::make_move_iterator(pairs.end()));
    auto alpha = sharer.recover(std::move(list));
    if (!alpha) return platform::fail(MaskConstructionError(std::move(alpha.error())));
    return Alpha(*alpha);
  }

  // The factor a dealer masks with: with more than degree + 1 shares they must lie on one
  // polynomial (one node must not shift the factor the others hold), and the mask must hide the
  // value. base^(-alpha) has order 1, 2, q or 2q; orders 1 and 2 (a factor of 0, or one that only
  // negates) would send the value itself, or its negation, to every node.
  static platform::Result<Alpha, MaskConstructionError> for_masking(
      basic_types::PartyJar<math::RingTuple<Sophie>> shares, const shamir::ShamirSecretSharer<T>& sharer) {
    if (!shamir::ring_shares_on_one_polynomial(sharer, shares.elements())) {
      return platform::fail(MaskConstructionError::inconsistent_shares());
    }
    auto alpha = from_shares(std::move(shares), sharer);
    if (!alpha) return platform::fail(std::move(alpha.error()));
    const auto mask = alpha->mask_factor();
    if (mask * mask == math::ModularNumber<T>::one()) return platform::fail(MaskConstructionError::unmasked());
    // Kept: every leaf masked with it would otherwise raise the base once more.
    alpha->mask_ = mask;
    return alpha;
  }

  [[nodiscard]] Particle<T> mask(const math::ModularNumber<T>& value) const {
    return Particle<T>(value * (mask_ ? *mask_ : mask_factor()));
  }
  [[nodiscard]] math::ModularNumber<T> unmask(const Particle<T>& particle) const {
    return particle.value() * base().exp_mod(alpha_.into_value());
  }

 private:
  explicit Alpha(Even alpha) : alpha_(alpha) {}
  [[nodiscard]] math::ModularNumber<T> mask_factor() const {
    return base().exp_mod((Even::zero() - alpha_).into_value());
  }
  // The public base of the protocol; the nodes use the same one.
  static math::ModularNumber<T> base() { return math::ModularNumber<T>::from_u32(20); }

  Even alpha_;
  std::optional<math::ModularNumber<T>> mask_;  // base^(-alpha), once a dealer has checked it
};

}  // namespace vzk
