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
#include "vzk/particle.h"

namespace vzk {

class MaskConstructionError {
 public:
  enum class Kind { Recovery, Decoding };

  MaskConstructionError(shamir::RecoverSecretError e) : kind_(Kind::Recovery), recovery_(std::move(e)) {}  // NOLINT
  MaskConstructionError(math::DecodeError e) : kind_(Kind::Decoding), decoding_(std::move(e)) {}           // NOLINT

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const std::optional<shamir::RecoverSecretError>& recovery() const { return recovery_; }
  [[nodiscard]] const std::optional<math::DecodeError>& decoding() const { return decoding_; }
  friend bool operator==(const MaskConstructionError&, const MaskConstructionError&) = default;

 private:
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

  [[nodiscard]] Particle<T> mask(const math::ModularNumber<T>& value) const {
    return Particle<T>(value * base().exp_mod((Even::zero() - alpha_).into_value()));
  }
  [[nodiscard]] math::ModularNumber<T> unmask(const Particle<T>& particle) const {
    return particle.value() * base().exp_mod(alpha_.into_value());
  }

 private:
  explicit Alpha(Even alpha) : alpha_(alpha) {}
  // The public base of the protocol; the nodes use the same one.
  static math::ModularNumber<T> base() { return math::ModularNumber<T>::from_u32(20); }

  Even alpha_;
};

}  // namespace vzk
