/*
 * Tests Shamir and the share check over every field in the Fields list, prime and binary alike.
 * Most tests create a sharer, deal a secret with a seeded generator, turn the points into
 * party-keyed shares and recover or weigh them. Two tests compare the optimised code with a slow,
 * direct computation: share generation with evaluating the polynomial term by term, and
 * on_one_polynomial with repeated interpolation. The others fix the limits on degree and party
 * count, the outcome for odd share lists and the error texts.
 */
#include "shamir/shamir.h"

#include "shamir/share_check.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "math/gf256.h"
#include "math/prime_field.h"
#include "testing/deterministic_rng.h"

namespace shamir {
namespace shamir_test {

using testing::support::DeterministicRng;

template <class F>
class EveryField : public ::testing::Test {};
using Fields = ::testing::Types<math::PrimeField<math::U64SafePrime>, math::PrimeField<math::U64SophiePrime>,
                                math::PrimeField<math::U128SafePrime>, math::PrimeField<math::U128SophiePrime>,
                                math::PrimeField<math::U256SafePrime>, math::PrimeField<math::U256SophiePrime>,
                                math::BinaryExtField>;
// Must come before the suite's first TYPED_TEST; each test body below then runs once per field.
TYPED_TEST_SUITE(EveryField, Fields);

// Ids are single bytes from 10 up: parties(3) is 12, 11, 10. With n up to 228, id 0xee stays free
// for the strangers used below, and beyond 246 the byte would wrap and repeat ids.
std::vector<PartyId> parties(std::size_t n) {
  std::vector<PartyId> out;
  // Listed in reverse so that the mapper has to sort.
  for (std::size_t i = n; i-- > 0;) out.push_back(PartyId(std::vector<std::uint8_t>{static_cast<std::uint8_t>(10 + i)}));
  return out;
}

template <class F>
std::vector<typename Shamir<F>::Share> shares_of(const Shamir<F>& sharer, const math::PointSequence<F>& points) {
  std::vector<typename Shamir<F>::Share> out;
  // The points must come from this same sharer: party() gives null for an abscissa the mapper does
  // not know, and the result is dereferenced here. The output keeps the order of the points.
  for (const auto& p : points.points()) out.emplace_back(*sharer.party_mapper().party(p.x), p.y);
  return out;
}

TYPED_TEST(EveryField, EveryThreeSubsetAndTheFullSetRecoverTheSecret) {
  using F = TypeParam;
  DeterministicRng rng(21);
  const auto sharer = Shamir<F>::create(parties(5)[0], 2, parties(5)).value();
  for (int round = 0; round < 5; ++round) {
    const auto secret = F::gen_random_element(rng);
    const auto points = sharer.generate_shares(secret, false, rng).value();
    ASSERT_EQ(points.points().size(), 5u);
    // The last of k + 2 inner elements is the abscissa of party k: for k = 0 the list has two
    // elements and ends in 1.
    for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(points.points()[k].x, F::inner_elements(k + 2).value().back());
    auto all = shares_of(sharer, points);
    std::shuffle(all.begin(), all.end(), rng);
    EXPECT_EQ(sharer.recover_secret(all).value(), secret);
    // Degree 2 needs three shares, and five parties give ten such subsets. The list was shuffled,
    // so the subsets do not come in party order.
    for (std::size_t i = 0; i < 5; ++i)
      for (std::size_t j = i + 1; j < 5; ++j)
        for (std::size_t k = j + 1; k < 5; ++k) {
          EXPECT_EQ(sharer.recover_secret({all[i], all[j], all[k]}).value(), secret) << i << j << k;
        }
    // The in-order fast path agrees.
    std::vector<typename F::Element> ys;
    // recover_in_order gets no ids, so the position is all that ties a value to its party. The
    // points are already in ascending party order.
    for (const auto& p : points.points()) ys.push_back(p.y);
    EXPECT_EQ(sharer.recover_in_order(ys).value(), secret);
  }
}

// The shares are the polynomial whose coefficients are the next draws of the generator, one
// gen_random_element after another, evaluated at each party's abscissa: drawing in blocks takes
// the same values, also for a modulus that rejects about half of its candidates, and at degrees
// that need more than one block.
TYPED_TEST(EveryField, SharesEvaluateThePolynomialOfTheNextDraws) {
  using F = TypeParam;
  for (const std::size_t degree : {1u, 2u, 9u, 20u}) {
    const auto sharer = Shamir<F>::create(parties(degree + 3)[0], degree, parties(degree + 3)).value();
    for (const bool doubled : {false, true}) {
      // Doubling needs 2 * degree below the party count, which is degree + 3 here. Degrees 1 and 2
      // qualify (2 < 4 and 4 < 5); 9 and 20 do not (18 against 12, 40 against 23).
      if (doubled && 2 * degree >= sharer.party_count()) continue;
      const std::size_t d = doubled ? 2 * degree : degree;
      // Two generators with the same seed: one feeds the sharer, the other predicts its draws. The
      // secret uses up one draw of the first, so one is thrown away from the second to keep them
      // in step.
      DeterministicRng draws(40 + d), expected(40 + d);
      const auto secret = F::gen_random_element(draws);
      (void)F::gen_random_element(expected);
      std::vector<typename F::Element> shares(sharer.party_count());
      sharer.generate_shares_into(secret, doubled, shares, draws);

      // The secret is the constant term. The d coefficients after it are drawn from the lowest
      // power to the highest, and that order is part of what is being checked.
      std::vector<typename F::Element> coefficients{secret};
      for (std::size_t k = 0; k < d; ++k) coefficients.push_back(F::gen_random_element(expected));
      // One element more than there are parties, because the first is no party's abscissa; hence
      // the p + 1 below.
      const auto xs = F::inner_elements(static_cast<std::uint32_t>(sharer.party_count() + 1)).value();
      for (std::size_t p = 0; p < shares.size(); ++p) {
        const auto x = F::as_element(xs[p + 1]);
        auto y = F::zero();
        auto power = F::one();
        // Adds the terms with a running power of x. For degree 2 that is c0 + c1 * x + c2 * x * x,
        // in the field's own arithmetic.
        for (const auto& c : coefficients) {
          y = y + c * power;
          power = power * x;
        }
        EXPECT_EQ(shares[p], y) << "degree " << d << ", party " << p;
      }
      // Both generators stand at the same place afterwards.
      EXPECT_EQ(draws.next_u64(), expected.next_u64()) << "degree " << d;
    }
  }
}

TYPED_TEST(EveryField, DoubleDegreeAndDegreeZero) {
  using F = TypeParam;
  DeterministicRng rng(22);
  const auto secret = F::gen_random_element(rng);
  const auto sharer = Shamir<F>::create(parties(5)[0], 2, parties(5)).value();
  // The flag doubles the degree from 2 to 4, the most that five parties can still recover.
  const auto doubled = sharer.generate_shares(secret, true, rng).value();
  ASSERT_EQ(doubled.points().size(), 5u);
  // Five points of a degree-4 polynomial: all five are needed; four give something else (almost surely).
  EXPECT_EQ(sharer.recover_secret(shares_of(sharer, doubled)).value(), secret);
  auto four = shares_of(sharer, doubled);
  four.pop_back();
  // Four shares give a wrong value, not an error. It differs from the secret by the top
  // coefficient times the four abscissas, so the two agree only when that coefficient is zero.
  EXPECT_NE(sharer.recover_secret(four).value(), secret);

  const auto constant = Shamir<F>::create(parties(3)[0], 0, parties(3)).value();
  const auto flat = constant.generate_shares(secret, false, rng).value();
  // A polynomial of degree 0 is constant, so each share is the secret itself.
  for (const auto& p : flat.points()) EXPECT_EQ(p.y, secret);
}

TYPED_TEST(EveryField, DegreeBounds) {
  using F = TypeParam;
  const std::string too_high = "polynomial degree too high for provided parties";
  // The degree must be below the number of distinct parties: with three, 3 and 4 are refused and 2
  // is the highest accepted.
  EXPECT_EQ(to_string(Shamir<F>::create(parties(1)[0], 3, parties(3)).error()), too_high);
  EXPECT_EQ(to_string(Shamir<F>::create(parties(1)[0], 4, parties(3)).error()), too_high);
  EXPECT_TRUE(Shamir<F>::create(parties(1)[0], 2, parties(3)).has_value());
  // Even degree 0 needs one share, so an empty party list fails the degree bound as well.
  EXPECT_EQ(to_string(Shamir<F>::create(parties(1)[0], 0, {}).error()), too_high);
  // A duplicated party counts once: degree 2 over {A, A, B} could never be recovered.
  const auto p = parties(2);
  const auto dup = Shamir<F>::create(p[0], 2, {p[0], p[0], p[1]});
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(to_string(dup.error()), too_high);
  // Two distinct parties remain after the repeat is dropped, enough for degree 1.
  EXPECT_TRUE(Shamir<F>::create(p[0], 1, {p[0], p[0], p[1]}).has_value());
}

TYPED_TEST(EveryField, RecoveryFailuresAndQuirks) {
  using F = TypeParam;
  DeterministicRng rng(23);
  const auto sharer = Shamir<F>::create(parties(5)[0], 2, parties(5)).value();
  const auto secret = F::gen_random_element(rng);
  auto all = shares_of(sharer, sharer.generate_shares(secret, false, rng).value());
  // A stranger's share fails the call even with every other share present.
  auto with_stranger = all;
  // This makes six shares for five parties. The share's value does not matter, as the lookup of
  // its party is what fails.
  with_stranger.emplace_back(PartyId(std::vector<std::uint8_t>{0xee}), secret);
  EXPECT_EQ(to_string(sharer.recover_secret(with_stranger).error()), "party not found");
  // Two shares of one party among fewer than n: generic path, division by zero.
  EXPECT_EQ(to_string(sharer.recover_secret({all[0], all[0], all[1]}).error()), "division by zero");
  // Among exactly n shares: precomputed path, each weighted by its own party's coefficient.
  auto doubled = all;
  // The first party now stands twice and the second not at all, while the count is still five. A
  // result from recovery therefore does not show that the parties were distinct.
  doubled[1] = all[0];
  const auto quirk = sharer.recover_secret(doubled);
  ASSERT_TRUE(quirk.has_value());
  const auto& c = sharer.lagrange().coefficients();
  auto x_of = [&](const PartyId& p) { return *sharer.party_mapper().abscissa(p); };
  auto expected = F::zero();
  // Rebuilds the result by hand: coefficients are looked up by abscissa, so the first party's
  // coefficient enters twice and the second party's is left out.
  for (const auto& [p, y] : doubled) expected = expected + c.at(x_of(p)) * y;
  EXPECT_EQ(*quirk, expected);
  // Recovery does not compare the share count with the degree.
  EXPECT_TRUE(sharer.recover_secret({all[0], all[1]}).has_value());
}

// The check by interpolation, one subset after another: the definition the precomputed check of a
// full share set must agree with.
template <class F>
bool on_one_polynomial_by_interpolation(const Shamir<F>& sharer, const std::vector<typename Shamir<F>::Share>& shares) {
  // base is the degree t, and also the index of the last slot in a subset of t + 1 shares.
  const auto base = static_cast<std::size_t>(sharer.degree());
  if (shares.size() <= base + 1) return true;
  // The first t shares stay fixed and only the last slot changes. With degree 1 and shares A, B,
  // C, D the reference comes from A and B, and is then compared with A and C, then A and D.
  std::vector<typename Shamir<F>::Share> subset(shares.begin(), shares.begin() + static_cast<std::ptrdiff_t>(base + 1));
  const auto reference = sharer.recover_secret(subset);
  // A subset that cannot be recovered, for example because of an unknown party, counts as a
  // refusal and not as an error of its own.
  if (!reference) return false;
  for (std::size_t j = base + 1; j < shares.size(); ++j) {
    subset[base] = shares[j];
    const auto other = sharer.recover_secret(subset);
    if (!other || !(*other == *reference)) return false;
  }
  return true;
}

// Honest shares in any order pass; one altered share anywhere, a share of twice the degree, a
// party twice, a stranger or a missing share are judged as interpolation judges them. Party sets
// on both sides of the check's inline bound.
TYPED_TEST(EveryField, ShareCheckAgreesWithInterpolation) {
  using F = TypeParam;
  DeterministicRng rng(25);
  // Pairs of party count and degree. 17 and 20 parties exceed the 16 entries the check keeps
  // inline, so they take its heap buffers. Each count is at least degree + 2, so a full set always
  // leaves something to check.
  const std::vector<std::pair<std::size_t, std::uint64_t>> shapes{{3, 0}, {3, 1}, {5, 1}, {5, 2}, {5, 3},
                                                                  {10, 4}, {17, 1}, {20, 6}};
  for (const auto& [n, degree] : shapes) {
    const auto sharer = Shamir<F>::create(parties(n)[0], degree, parties(n)).value();
    const auto secret = F::gen_random_element(rng);
    auto honest = shares_of(sharer, sharer.generate_shares(secret, false, rng).value());
    std::shuffle(honest.begin(), honest.end(), rng);
    std::vector<std::pair<std::string, std::vector<typename Shamir<F>::Share>>> cases;
    cases.emplace_back("honest", honest);
    for (std::size_t k = 0; k < n; ++k) {
      auto altered = honest;
      // Adding one changes the value in any field. The other n - 1 shares, at least degree + 1 of
      // them, still fix the honest polynomial, so the altered one cannot fit it wherever it
      // stands.
      altered[k].second = altered[k].second + F::one();
      cases.emplace_back("altered " + std::to_string(k), std::move(altered));
    }
    // Only the shape {5, 3} is skipped, since degree 6 is too high for five parties. For {3, 0}
    // the doubled degree is still 0, so those shares pass.
    if (2 * degree < n) cases.emplace_back("doubled degree", shares_of(sharer, sharer.generate_shares(secret, true, rng).value()));
    auto twice = honest;
    // The count stays n, so the check starts on its full-set branch, meets the party a second time
    // and falls back to interpolation.
    twice.back() = twice.front();
    cases.emplace_back("a party twice", twice);
    auto stranger = honest;
    // Again n shares, but the unknown id ends the full-set branch; interpolation then fails on it
    // and the answer is no.
    stranger.back().first = PartyId(std::vector<std::uint8_t>{0xee});
    cases.emplace_back("a stranger", stranger);
    auto missing = honest;
    // With n - 1 shares the full-set branch is not entered at all.
    missing.pop_back();
    cases.emplace_back("one missing", missing);
    auto missing_altered = missing;
    missing_altered.back().second = missing_altered.back().second + F::one();
    cases.emplace_back("one missing, one altered", missing_altered);

    for (const auto& [name, shares] : cases) {
      const bool checked = on_one_polynomial(sharer, shares);
      EXPECT_EQ(checked, on_one_polynomial_by_interpolation(sharer, shares)) << n << "/" << degree << ": " << name;
      // With degree + 1 shares or fewer any values fit. For {3, 1} with one share missing, two
      // shares remain, a line passes through both, and even an altered one is accepted.
      const bool checkable = shares.size() > degree + 1;
      if (name == "honest" || name == "one missing") {
        EXPECT_TRUE(checked) << n << "/" << degree << ": " << name;
      }
      // A doubled degree and a repeated party are left out because their answer depends on the
      // shape: at degree 0 each subset is a single share, so a repeated honest share passes, while
      // at higher degrees it leads to a division by zero. They are only compared with
      // interpolation above.
      if (checkable && (name.starts_with("altered") || name == "a stranger" || name == "one missing, one altered")) {
        EXPECT_FALSE(checked) << n << "/" << degree << ": " << name;
      }
    }
  }
}

TYPED_TEST(EveryField, WeighedSharesAddUpToTheSecret) {
  using F = TypeParam;
  DeterministicRng rng(24);
  const auto ps = parties(3);
  const auto dealer = Shamir<F>::create(ps[0], 1, ps).value();
  const auto secret = F::gen_random_element(rng);
  const auto points = dealer.generate_shares(secret, false, rng).value();
  auto sum = F::zero();
  for (const auto& p : points.points()) {
    const PartyId& owner = *dealer.party_mapper().party(p.x);
    // Each owner's sharer weighs only that owner's share. The weights belong to the full set of
    // three, so all of them must be added, although degree 1 could be recovered from two shares.
    sum = sum + Shamir<F>::create(owner, 1, ps).value().weigh(p.y).value();
  }
  EXPECT_EQ(sum, secret);
  // create accepts a local party that is not in the list; only weigh, which needs that party's
  // place in the set, reports it.
  const auto outsider = Shamir<F>::create(PartyId(std::vector<std::uint8_t>{0xee}), 1, ps).value();
  EXPECT_EQ(to_string(outsider.weigh(secret).error()), "party not found");
}

TEST(ShamirBinaryField, PartyLimit) {
  std::vector<PartyId> ps;
  // Degree 0 keeps the degree bound out of play, so the refusal can only come from the number of
  // parties.
  for (std::uint64_t i = 0; i < 255; ++i) ps.push_back(PartyId::from_u64(i));
  EXPECT_EQ(to_string(Shamir<math::BinaryExtField>::create(ps[0], 0, ps).error()), "too many parties");
  ps.pop_back();
  EXPECT_TRUE(Shamir<math::BinaryExtField>::create(ps[0], 0, ps).has_value());
}

TEST(ShamirErrors, DisplayTexts) {
  using math::DivByZero;
  // Each row pairs the produced text with the expected one. Wrapped errors that are passed on
  // unchanged share a text, so "division by zero" is expected from both ShamirError and
  // EncoderError.
  const std::vector<std::pair<std::string, std::string>> table{
      {to_string(ShamirError(InterpolationError(DivByZero{}))), "division by zero"},
      {to_string(ShamirError(TooManyParties{})), "too many parties"},
      {to_string(ShamirError::too_high_degree()), "polynomial degree too high for provided parties"},
      {to_string(ShamirError(MatrixError::singular())), "failed constructing matrix: singular matrix can't be inverted"},
      {to_string(ShamirError::arithmetic()), "interger overflow/underflow"},
      {std::string(to_string(ShareGenerationError(PolynomialError::IntegerOverflow))), "failed evaluating polynomial"},
      {to_string(RecoverSecretError(InterpolationError::empty_sequence())), "empty point sequence"},
      {to_string(RecoverSecretError(ECCError::unrecoverable())), "unrecoverable: too many errors to recover"},
      {to_string(RecoverSecretError(PolynomialError::CoefficientNotFound)), "polynomial coefficient not found"},
      {to_string(RecoverSecretError::party_not_found()), "party not found"},
      {to_string(HyperMapError::arithmetic()), "interger overflow/underflow"},
      {to_string(HyperMapError(InterpolationError::mismatched_abscissas())), "point sequence has mismatched abscissas"},
      {to_string(HyperMapError::party_not_found()), "party not found"},
      {to_string(HyperMapError(MatrixError::build(5, 6))),
       "failed constructing matrix: error building matrix, given data has 5 entries which does not match nrows x "
       "ncols = 6"},
      {to_string(EncoderError::integer_overflow()), "integer overflow"},
      {to_string(EncoderError::locale_degree()), "locale degree has to be polynomial degree + 1"},
      {to_string(EncoderError::too_many_secrets()), "too many secrets"},
      {to_string(EncoderError(InterpolationError(DivByZero{}))), "division by zero"},
      {to_string(EncoderError(TooManyParties{})), "too many parties"},
      {to_string(EncoderError::mismatched_secret_count()), "mismatched secret count"},
  };
  for (const auto& [actual, expected] : table) EXPECT_EQ(actual, expected);
  // The debug form names the kind and then the value inside it, which here have the same name.
  EXPECT_EQ(debug_string(ShamirError(TooManyParties{})), "TooManyParties(TooManyParties)");
  EXPECT_EQ(debug_string(RecoverSecretError::party_not_found()), "PartyNotFound");
}

}  // namespace shamir_test
}  // namespace shamir
