#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "basic_types/party_id.h"
#include "math/field.h"
#include "math/gf256.h"
#include "math/lagrange.h"
#include "math/point_sequence.h"
#include "math/polynomial.h"
#include "math/prime_field.h"
#include "math/random_source.h"
#include "platform/result.h"
#include "shamir/errors.h"
#include "shamir/party_mapper.h"

namespace shamir {

// Threshold sharing over one field for a fixed party set and polynomial degree t. The abscissa
// assignment and the Lagrange coefficients of the full party set are computed once, so a full
// set of shares is recovered with one multiplication per share.
template <math::Field F>
class Shamir {
 public:
  using Element = typename F::Element;
  using Inner = typename F::Inner;
  using Share = std::pair<PartyId, Element>;

  // Refuses t >= n. A party named twice gets one abscissa only, so the degree is also checked
  // against the number of distinct parties: otherwise shares would be unrecoverable.
  static platform::Result<Shamir, ShamirError> create(PartyId local_party, std::uint64_t degree,
                                                      std::vector<PartyId> parties);

  [[nodiscard]] const PartyId& local_party() const { return local_party_; }
  [[nodiscard]] std::uint64_t degree() const { return degree_; }
  [[nodiscard]] const PartyMapper<F>& party_mapper() const { return mapper_; }
  [[nodiscard]] std::size_t party_count() const { return mapper_.party_count(); }
  [[nodiscard]] std::vector<PartyId> parties() const { return mapper_.parties(); }
  [[nodiscard]] const math::Lagrange<F>& lagrange() const { return lagrange_; }

  // One point per party, in party-id order, of a random polynomial of degree t (2t when
  // double_degree) whose constant term is the secret.
  platform::Result<math::PointSequence<F>, ShareGenerationError> generate_shares(
      const Element& secret, bool double_degree, math::RngRef rng = math::thread_rng()) const;

  // The same shares written into `out` (party_count() entries, party-id order) without allocating
  // for degrees below kInlineCoefficients.
  void generate_shares_into(const Element& secret, bool double_degree, std::span<Element> out,
                            math::RngRef rng = math::thread_rng()) const {
    const std::size_t d = double_degree ? 2 * degree_ : degree_;
    // Left uninitialised: every coefficient is written before it is read. Zeroing them, even just
    // the d + 1 in use, cost a quarter of a 64-bit sharing (a variable-length clear). The
    // elements are trivial, so the byte array's storage holds them without a constructor.
    static_assert(std::is_trivially_copyable_v<Element> && std::is_trivially_destructible_v<Element>);
    alignas(Element) unsigned char inline_storage[kInlineCoefficients * sizeof(Element)];
    std::vector<Element> heap_coefficients;
    std::span<Element> coefficients;
    if (d + 1 <= kInlineCoefficients) {
      coefficients = std::span<Element>(std::launder(reinterpret_cast<Element*>(inline_storage)), d + 1);
    } else {
      heap_coefficients.resize(d + 1);
      coefficients = heap_coefficients;
    }
    coefficients[0] = secret;
    if constexpr (requires { F::gen_random_elements(rng, coefficients); }) {
      F::gen_random_elements(rng, coefficients.subspan(1));
    } else {
      for (std::size_t k = 1; k <= d; ++k) coefficients[k] = F::gen_random_element(rng);
    }
    const std::size_t n = abscissa_elements_.size() < out.size() ? abscissa_elements_.size() : out.size();
    switch (d) {
      case 1: return evaluate<1>(coefficients.data(), out.first(n));
      case 2: return evaluate<2>(coefficients.data(), out.first(n));
      case 3: return evaluate<3>(coefficients.data(), out.first(n));
      case 4: return evaluate<4>(coefficients.data(), out.first(n));
      default: break;
    }
    for (std::size_t k = 0; k < n; ++k) {
      const Element& x = abscissa_elements_[k];
      Element acc = coefficients[d];
      for (std::size_t j = d; j-- > 0;) acc = acc * x + coefficients[j];
      out[k] = acc;
    }
  }

  // Each share's party is looked up; an unknown party fails the whole call.
  platform::Result<math::PointSequence<F>, RecoverSecretError> to_sequence(std::vector<Share> shares) const;

  // A full share set takes the precomputed coefficients; any other set is interpolated
  // generically. The share count is not compared with the degree here.
  platform::Result<Element, RecoverSecretError> recover_secret(std::vector<Share> shares) const;

  // Recovery from a full share set given in party-id order: no lookups, no allocation.
  platform::Result<Element, RecoverSecretError> recover_in_order(std::span<const Element> shares) const {
    auto r = lagrange_.interpolate_in_order(shares);
    if (!r) return platform::fail(RecoverSecretError(std::move(r.error())));
    return *r;
  }

  // The position of `party` in party-id order, or party_count() for a party outside the set.
  [[nodiscard]] std::size_t index_of(const PartyId& party) const {
    const auto& parties = mapper_.parties();
    const auto it = std::lower_bound(parties.begin(), parties.end(), party);
    return it != parties.end() && *it == party ? static_cast<std::size_t>(it - parties.begin()) : parties.size();
  }

  // Whether a full set of shares, one per party in party-id order, lies on one polynomial of
  // degree t: each share past the first t + 1 must be the value at its abscissa of the polynomial
  // through those. That value is a fixed combination of the first t + 1 shares, its coefficients
  // computed once for the party set, so a check costs (n - t - 1)(t + 1) multiplications.
  [[nodiscard]] bool on_degree_in_order(std::span<const Element> ys) const {
    const std::size_t n = abscissa_elements_.size();
    if (ys.size() != n) return false;
    const auto base = static_cast<std::size_t>(degree_) + 1;
    const Element* row = check_rows_.data();
    for (std::size_t j = base; j < n; ++j, row += base) {
      Element acc = F::zero();
      for (std::size_t i = 0; i < base; ++i) acc = acc + row[i] * ys[i];
      if (!(acc == ys[j])) return false;
    }
    return true;
  }

  // The local party's share times its Lagrange coefficient: an additive share of the secret.
  platform::Result<Element, RecoverSecretError> weigh(const Element& share) const;

  // Out of line, so that the instances compiled once in the library are the only ones.
  Shamir(const Shamir&);
  Shamir(Shamir&&) noexcept;
  Shamir& operator=(const Shamir&);
  Shamir& operator=(Shamir&&) noexcept;
  ~Shamir();

  static constexpr std::size_t kInlineCoefficients = 64;

 private:
  // Horner's rule at each abscissa for a polynomial of degree D, the abscissas already taken into
  // the field.
  template <std::size_t D>
  void evaluate(const Element* coefficients, std::span<Element> out) const {
    Element c[D + 1];
    for (std::size_t j = 0; j <= D; ++j) c[j] = coefficients[j];
    for (std::size_t k = 0; k < out.size(); ++k) {
      const Element x = abscissa_elements_[k];
      Element acc = c[D];
      for (std::size_t j = D; j-- > 0;) acc = acc * x + c[j];
      out[k] = acc;
    }
  }

  Shamir(PartyId local_party, std::uint64_t degree, PartyMapper<F> mapper, math::Lagrange<F> lagrange,
         std::vector<Element> check_rows)
      : local_party_(std::move(local_party)),
        degree_(degree),
        mapper_(std::move(mapper)),
        lagrange_(std::move(lagrange)),
        abscissa_elements_(lagrange_.abscissas()),
        check_rows_(std::move(check_rows)) {}

  // Row j - t - 1 holds, for each abscissa x_j past the first t + 1, the Lagrange basis of those
  // t + 1 abscissas evaluated at x_j.
  static platform::Result<std::vector<Element>, ShamirError> check_rows_for(const std::vector<Element>& xs,
                                                                           std::uint64_t degree);

  PartyId local_party_;
  std::uint64_t degree_;
  PartyMapper<F> mapper_;
  math::Lagrange<F> lagrange_;
  std::vector<Element> abscissa_elements_;  // the mapper's abscissas as field elements
  std::vector<Element> check_rows_;         // see check_rows_for
};

template <math::Field F>
platform::Result<Shamir<F>, ShamirError> Shamir<F>::create(PartyId local_party, std::uint64_t degree,
                                                          std::vector<PartyId> parties) {
  if (degree >= parties.size()) return platform::fail(ShamirError::too_high_degree());
  auto mapper = PartyMapper<F>::create(std::move(parties));
  if (!mapper) return platform::fail(ShamirError(mapper.error()));
  if (degree >= mapper->party_count()) return platform::fail(ShamirError::too_high_degree());
  std::vector<Element> abscissas;
  abscissas.reserve(mapper->party_count());
  for (const auto& x : mapper->abscissas()) abscissas.push_back(F::as_element(x));
  auto rows = check_rows_for(abscissas, degree);
  if (!rows) return platform::fail(std::move(rows.error()));
  auto lagrange = math::Lagrange<F>::create(std::move(abscissas));
  if (!lagrange) return platform::fail(ShamirError(std::move(lagrange.error())));
  return Shamir(std::move(local_party), degree, std::move(*mapper), std::move(*lagrange), std::move(*rows));
}

template <math::Field F>
platform::Result<std::vector<typename F::Element>, ShamirError> Shamir<F>::check_rows_for(
    const std::vector<Element>& xs, std::uint64_t degree) {
  const std::size_t n = xs.size();
  const auto base = static_cast<std::size_t>(degree) + 1;
  std::vector<Element> rows;
  if (base >= n) return rows;
  // 1 / prod_{m != i} (x_i - x_m) over the first t + 1 abscissas.
  std::vector<Element> inverse_denominators;
  inverse_denominators.reserve(base);
  for (std::size_t i = 0; i < base; ++i) {
    Element product = F::one();
    for (std::size_t m = 0; m < base; ++m) {
      if (m != i) product = product * (xs[i] - xs[m]);
    }
    auto inverse = product.inv();
    if (!inverse) return platform::fail(ShamirError(InterpolationError(inverse.error())));
    inverse_denominators.push_back(*inverse);
  }
  rows.reserve((n - base) * base);
  for (std::size_t j = base; j < n; ++j) {
    for (std::size_t i = 0; i < base; ++i) {
      Element c = inverse_denominators[i];
      for (std::size_t m = 0; m < base; ++m) {
        if (m != i) c = c * (xs[j] - xs[m]);
      }
      rows.push_back(c);
    }
  }
  return rows;
}

template <math::Field F>
platform::Result<math::PointSequence<F>, ShareGenerationError> Shamir<F>::generate_shares(const Element& secret,
                                                                                        bool double_degree,
                                                                                        math::RngRef rng) const {
  std::vector<Element> ys(mapper_.party_count());
  generate_shares_into(secret, double_degree, ys, rng);
  math::PointSequence<F> points;
  points.reserve(ys.size());
  for (std::size_t k = 0; k < ys.size(); ++k) points.push(math::Point<F>(mapper_.abscissas()[k], ys[k]));
  return points;
}

template <math::Field F>
platform::Result<math::PointSequence<F>, RecoverSecretError> Shamir<F>::to_sequence(std::vector<Share> shares) const {
  math::PointSequence<F> points;
  points.reserve(shares.size());
  for (auto& [party, value] : shares) {
    const Inner* x = mapper_.abscissa(party);
    if (x == nullptr) return platform::fail(RecoverSecretError::party_not_found());
    points.push(math::Point<F>(*x, std::move(value)));
  }
  return points;
}

template <math::Field F>
platform::Result<typename F::Element, RecoverSecretError> Shamir<F>::recover_secret(std::vector<Share> shares) const {
  auto points = to_sequence(std::move(shares));
  if (!points) return platform::fail(std::move(points.error()));
  auto fast = lagrange_.interpolate(*points);
  if (!fast && fast.error() == InterpolationError::mismatched_abscissas()) {
    auto generic = points->lagrange_interpolate();
    if (!generic) return platform::fail(RecoverSecretError(std::move(generic.error())));
    return *generic;
  }
  if (!fast) return platform::fail(RecoverSecretError(std::move(fast.error())));
  return *fast;
}

template <math::Field F>
platform::Result<typename F::Element, RecoverSecretError> Shamir<F>::weigh(const Element& share) const {
  const Inner* x = mapper_.abscissa(local_party_);
  if (x == nullptr) return platform::fail(RecoverSecretError::party_not_found());
  auto r = lagrange_.partial(*x, share);
  if (!r) return platform::fail(RecoverSecretError(std::move(r.error())));
  return *r;
}

template <math::Field F>
Shamir<F>::Shamir(const Shamir&) = default;
template <math::Field F>
Shamir<F>::Shamir(Shamir&&) noexcept = default;
template <math::Field F>
Shamir<F>& Shamir<F>::operator=(const Shamir&) = default;
template <math::Field F>
Shamir<F>& Shamir<F>::operator=(Shamir&&) noexcept = default;
template <math::Field F>
Shamir<F>::~Shamir() = default;

extern template class Shamir<math::PrimeField<math::U64SafePrime>>;
extern template class Shamir<math::PrimeField<math::U128SafePrime>>;
extern template class Shamir<math::PrimeField<math::U256SafePrime>>;
extern template class Shamir<math::PrimeField<math::U64SophiePrime>>;
extern template class Shamir<math::PrimeField<math::U128SophiePrime>>;
extern template class Shamir<math::PrimeField<math::U256SophiePrime>>;
extern template class Shamir<math::BinaryExtField>;

}  // namespace shamir
