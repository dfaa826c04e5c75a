/*
 * Tests polynomials, point sequences, precomputed Lagrange coefficients and matrices over seven
 * fields, and the texts of the errors they return. Most cases follow one path: pick a polynomial,
 * evaluate it at chosen abscissas, interpolate the points and compare the result with the constant
 * term. The generic and the precomputed interpolation must agree on the same points. Small helpers
 * build abscissas and elements from plain integers so that one test body serves the prime fields
 * and the byte field alike.
 */
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "math/ecc_error.h"
#include "math/errors.h"
#include "math/gf256.h"
#include "math/lagrange.h"
#include "math/matrix.h"
#include "math/point_sequence.h"
#include "math/polynomial.h"
#include "math/prime_field.h"
#include "testing/deterministic_rng.h"

namespace math {
namespace interpolation_test {

using testing::support::DeterministicRng;

// Empty fixture whose type parameter is the field; each TYPED_TEST body below is compiled and run
// once per entry in Fields.
template <class F>
class EveryField : public ::testing::Test {};
using Fields = ::testing::Types<PrimeField<U64SafePrime>, PrimeField<U64SophiePrime>, PrimeField<U128SafePrime>,
                                PrimeField<U128SophiePrime>, PrimeField<U256SafePrime>, PrimeField<U256SophiePrime>,
                                BinaryExtField>;
// Has to come before the first TYPED_TEST, which looks up the type list registered here.
TYPED_TEST_SUITE(EveryField, Fields);

// Converts a small integer to the field's raw abscissa type by listing v + 1 values from zero and
// taking the last. For v = 5 the list is 0 to 5 and the result is 5. The byte field lists at most
// 255 values, so v must not exceed 254 there.
template <class F>
typename F::Inner inner(std::uint32_t v) {
  return F::inner_elements(v + 1).value().back();
}

// Gives the same small integer as a field element, for coefficients and ordinates; the limit on v
// carries over.
template <class F>
typename F::Element element(std::uint32_t v) {
  return F::as_element(inner<F>(v));
}

// Draws degree + 1 coefficients. The leading one may come out as zero, so degree is an upper
// bound, which does no harm because interpolation needs at least degree + 1 points, not an exact
// degree.
template <class F>
Polynomial<F> random_polynomial(std::size_t degree, DeterministicRng& rng) {
  Polynomial<F> p;
  for (std::size_t k = 0; k <= degree; ++k) p.add_coefficient(F::gen_random_element(rng));
  return p;
}

// Evaluates p at each abscissa and keeps the order of xs, which lets callers test shuffled input
// by shuffling xs first.
template <class F>
PointSequence<F> points_of(const Polynomial<F>& p, const std::vector<std::uint32_t>& xs) {
  PointSequence<F> s;
  for (auto x : xs) s.push(Point<F>(inner<F>(x), p.eval_at(inner<F>(x)).value()));
  return s;
}

TYPED_TEST(EveryField, EvaluationIsHornerFromTheConstantTerm) {
  using F = TypeParam;
  using E = typename F::Element;
  // A polynomial without coefficients evaluates to zero and is not an error.
  EXPECT_EQ(Polynomial<F>().eval_at(inner<F>(7)).value(), F::zero());
  EXPECT_EQ(Polynomial<F>({element<F>(5)}).eval_at(inner<F>(9)).value(), element<F>(5));
  DeterministicRng rng(11);
  for (int round = 0; round < 50; ++round) {
    const E c0 = F::gen_random_element(rng), c1 = F::gen_random_element(rng), c2 = F::gen_random_element(rng);
    // The abscissa is needed twice: x in raw form for eval_at and X as an element for the formula
    // written out below.
    const auto x = F::as_inner(F::gen_random_element(rng));
    const E X = F::as_element(x);
    EXPECT_EQ(Polynomial<F>({c0, c1, c2}).eval_at(x).value(), c0 + c1 * X + c2 * X * X);
  }
}

// Interpolation evaluates the curve through the points at zero, which is the constant term. Any
// three points fix a polynomial of degree 2, so all five points and the first three of the shuffle
// must give the same answer.
TYPED_TEST(EveryField, InterpolationRecoversTheConstantTermInAnyOrder) {
  using F = TypeParam;
  DeterministicRng rng(12);
  for (int round = 0; round < 20; ++round) {
    const auto p = random_polynomial<F>(2, rng);
    // Zero is not among the abscissas, since the point there would contain the constant term
    // directly.
    std::vector<std::uint32_t> xs{1, 2, 3, 4, 5};
    std::shuffle(xs.begin(), xs.end(), rng);
    const auto all = points_of(p, xs);
    EXPECT_EQ(all.lagrange_interpolate().value(), p.coefficients()[0]);
    const auto three = points_of(p, {xs[0], xs[1], xs[2]});
    EXPECT_EQ(three.lagrange_interpolate().value(), p.coefficients()[0]);
  }
  // A single point gives its ordinate, whatever the abscissa.
  PointSequence<F> one;
  // One point defines a constant curve, so its value at zero is the ordinate 4.
  one.push(Point<F>(inner<F>(9), element<F>(4)));
  EXPECT_EQ(one.lagrange_interpolate().value(), element<F>(4));
}

TYPED_TEST(EveryField, InterpolationFailures) {
  using F = TypeParam;
  EXPECT_EQ(to_string(PointSequence<F>().lagrange_interpolate().error()), "empty point sequence");
  PointSequence<F> twice;
  // Two points share abscissa 3, so the difference of their abscissas is zero and no quotient
  // exists. The error seen is division by zero, not the separate duplicate-abscissas kind.
  twice.push(Point<F>(inner<F>(3), element<F>(1)));
  twice.push(Point<F>(inner<F>(3), element<F>(2)));
  EXPECT_EQ(to_string(twice.lagrange_interpolate().error()), "division by zero");
}

TYPED_TEST(EveryField, PrecomputedAndGenericInterpolationAgree) {
  using F = TypeParam;
  using E = typename F::Element;
  DeterministicRng rng(13);
  for (int round = 0; round < 20; ++round) {
    // Random distinct non-zero abscissas.
    std::vector<std::uint32_t> xs;
    // Draws again until six different values are collected, because a repeated abscissa would make
    // creation fail.
    while (xs.size() < 6) {
      // The remainder is 0 to 249, so x runs from 1 to 250: never zero, and small enough for the
      // byte field.
      const std::uint32_t x = 1 + static_cast<std::uint32_t>(rng.next_u64() % 250);
      if (std::find(xs.begin(), xs.end(), x) == xs.end()) xs.push_back(x);
    }
    std::vector<E> abscissas;
    for (auto x : xs) abscissas.push_back(element<F>(x));
    // Created from xs in their original order, while the points come shuffled, so coefficients
    // have to be matched to points by abscissa and not by position.
    const auto lagrange = Lagrange<F>::create(abscissas).value();
    // Degree 5 has six coefficients, exactly as many as there are points.
    const auto p = random_polynomial<F>(5, rng);
    auto shuffled = xs;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    const auto points = points_of(p, shuffled);
    EXPECT_EQ(lagrange.interpolate(points).value(), points.lagrange_interpolate().value());
    EXPECT_EQ(lagrange.interpolate(points).value(), p.coefficients()[0]);
    // Arbitrary ordinates, not only those of a polynomial of low degree.
    PointSequence<F> noise;
    for (auto x : shuffled) noise.push(Point<F>(inner<F>(x), F::gen_random_element(rng)));
    EXPECT_EQ(lagrange.interpolate(noise).value(), noise.lagrange_interpolate().value());
    // The partial results add up to the secret.
    E sum = F::zero();
    // Each partial is one point's term of the interpolation sum, so terms computed separately can
    // be added in whatever order.
    for (const auto& pt : points.points()) sum = sum + lagrange.partial(pt.x, pt.y).value();
    EXPECT_EQ(sum, p.coefficients()[0]);
  }
}

TYPED_TEST(EveryField, PrecomputedInterpolationEdges) {
  using F = TypeParam;
  using E = typename F::Element;
  // With a single abscissa the coefficient is 1, so both interpolate and partial return the
  // ordinate unchanged.
  const auto single = Lagrange<F>::create({element<F>(4)}).value();
  PointSequence<F> one;
  one.push(Point<F>(inner<F>(4), element<F>(9)));
  EXPECT_EQ(single.interpolate(one).value(), element<F>(9));
  EXPECT_EQ(single.partial(inner<F>(4), element<F>(9)).value(), element<F>(9));

  const auto lagrange = Lagrange<F>::create({element<F>(1), element<F>(2), element<F>(3)}).value();
  const std::string mismatched = "point sequence has mismatched abscissas";
  PointSequence<F> short_one, stranger, doubled;
  // Two known abscissas where three are expected: the count alone is enough to refuse it.
  for (std::uint32_t x : {1, 2}) short_one.push(Point<F>(inner<F>(x), element<F>(x)));
  // The count is right but 7 was not among the abscissas at creation, so the lookup must fail.
  for (std::uint32_t x : {1, 2, 7}) stranger.push(Point<F>(inner<F>(x), element<F>(x)));
  EXPECT_EQ(to_string(lagrange.interpolate(short_one).error()), mismatched);
  EXPECT_EQ(to_string(lagrange.interpolate(stranger).error()), mismatched);
  // partial sees one point and no count, so an unknown abscissa is all it can object to.
  EXPECT_EQ(to_string(lagrange.partial(inner<F>(7), element<F>(1)).error()), mismatched);
  // Right count, one abscissa twice and one missing: each point is weighted by its own coefficient.
  for (std::uint32_t x : {1, 1, 3}) doubled.push(Point<F>(inner<F>(x), element<F>(5)));
  const auto& c = lagrange.coefficients();
  EXPECT_EQ(lagrange.interpolate(doubled).value(),
            c.at(inner<F>(1)) * element<F>(5) + c.at(inner<F>(1)) * element<F>(5) + c.at(inner<F>(3)) * element<F>(5));

  // The first pair contains a zero abscissa, the second a repeated one. Both are refused when the
  // coefficients are created, with the same error, so later interpolation never meets them.
  for (const std::vector<E>& bad : {std::vector<E>{element<F>(0), element<F>(1)}, std::vector<E>{element<F>(2), element<F>(2)}}) {
    EXPECT_EQ(to_string(Lagrange<F>::create(bad).error()), "division by zero");
  }
}

// The raw abscissa is reduced on its way into the field: for 3 + 4x, evaluating at the modulus
// gives 3, just as at 0.
TEST(Polynomial, AbscissaAtTheModulusIsZero) {
  using F = PrimeField<U64SafePrime>;
  const Polynomial<F> p({F::Element::from_u32(3), F::Element::from_u32(4)});
  EXPECT_EQ(p.eval_at(U64SafePrime::modulus).value(), p.eval_at(U64(0)).value());
}

TYPED_TEST(EveryField, MatrixConstructionAndVandermonde) {
  using F = TypeParam;
  using E = typename F::Element;
  using M = Matrix<F>;
  // The second argument is the number of powers taken per abscissa, starting with the zeroth.
  const auto v = M::vandermonde(std::vector<E>{element<F>(2), element<F>(3)}, 2).value();
  // Elements are grouped by abscissa: 1, 2 are the powers of 2, then 1, 3 are the powers of 3.
  EXPECT_EQ(v.elements(), (std::vector<E>{element<F>(1), element<F>(2), element<F>(1), element<F>(3)}));
  EXPECT_EQ(v.dimensions(), (std::pair<std::uint16_t, std::uint16_t>{2, 2}));
  // Asking for zero powers is valid. The dimensions come back as {2, 0}, which shows that the
  // abscissa count is first and the requested nrows second.
  const auto zero_rows = M::vandermonde(std::vector<E>{element<F>(2), element<F>(3)}, 0).value();
  EXPECT_TRUE(zero_rows.elements().empty());
  EXPECT_EQ(zero_rows.dimensions(), (std::pair<std::uint16_t, std::uint16_t>{2, 0}));
  EXPECT_EQ(M::vandermonde(std::vector<E>{}, 0).value().dimensions(), (std::pair<std::uint16_t, std::uint16_t>{0, 0}));
  const std::vector<E> three{element<F>(1), element<F>(2), element<F>(3)};
  EXPECT_EQ(M::vandermonde(three, 3).value().elements().size(), 9u);
  // More powers than abscissas is refused; the error carries the request 4 and the limit 3. The
  // case above, 3 of 3, is the largest allowed and yields 3 * 3 = 9 elements.
  EXPECT_EQ(M::vandermonde(three, 4).error(), MatrixError::vandermonde(4, 3));
  // Six entries fit both 2 x 3 and 3 x 2, since creation compares the count with the product.
  EXPECT_TRUE(M::create(std::vector<E>(6), 2, 3).has_value());
  EXPECT_TRUE(M::create(std::vector<E>(6), 3, 2).has_value());
  // The error reports the 5 entries given and the 6 required.
  EXPECT_EQ(M::create(std::vector<E>(5), 2, 3).error(), MatrixError::build(5, 6));
}

TEST(MathErrors, DisplayTexts) {
  // Pairs each error's text with the exact wording expected. Some overloads return a view, so
  // those are wrapped in std::string to fit the pair.
  const std::vector<std::pair<std::string, std::string>> table{
      {to_string(MatrixError(DivByZero{})), "operation error: division by zero"},
      {to_string(MatrixError::index_not_found()), "index not found"},
      {to_string(MatrixError::arithmetic()), "interger overflow/underflow"},
      {to_string(MatrixError::build(5, 6)),
       "error building matrix, given data has 5 entries which does not match nrows x ncols = 6"},
      {to_string(MatrixError::vandermonde(4, 3)),
       "error building vandermonde matrix, given nrows 4 larger than number of abscissas 3"},
      {to_string(MatrixError::singular()), "singular matrix can't be inverted"},
      {std::string(to_string(PolynomialError::DivByZero)), "division by zero"},
      {std::string(to_string(PolynomialError::CoefficientNotFound)), "polynomial coefficient not found"},
      {std::string(to_string(PolynomialError::IntegerOverflow)), "integer overflow"},
      {to_string(InterpolationError(DivByZero{})), "division by zero"},
      {to_string(InterpolationError(PolynomialError::CoefficientNotFound)),
       "polynomial error: polynomial coefficient not found"},
      {to_string(InterpolationError::empty_sequence()), "empty point sequence"},
      {to_string(InterpolationError::coefficient_not_found()), "lagrange polynomial coefficient not found"},
      {to_string(InterpolationError::duplicate_abscissas()), "point sequence has duplicate abscissas"},
      {to_string(InterpolationError::mismatched_abscissas()), "point sequence has mismatched abscissas"},
      {to_string(InterpolationError(MatrixError::singular())), "error constructing matrix"},
      {std::string(to_string(ShareNotFound{})), "share not found"},
      {std::string(to_string(PointSequenceNotFound{})), "point sequence not found"},
      {to_string(ECCError::unrecoverable()), "unrecoverable: too many errors to recover"},
      {to_string(ECCError::empty_sequence()), "empty sequence"},
      {to_string(ECCError::has_duplicates()), "has duplicate abscissas"},
      {to_string(ECCError::integer_overflow()), "integer overflow"},
      {to_string(ECCError(InterpolationError::empty_sequence())), "interpolation failed: empty point sequence"},
      {to_string(ECCError(PolynomialError::IntegerOverflow)), "polynomial operation error: integer overflow"},
  };
  for (const auto& [actual, expected] : table) EXPECT_EQ(actual, expected);
  // The matrix case hides the matrix text in its display but gives it as its source.
  EXPECT_EQ(source_text(InterpolationError(MatrixError::singular())), "singular matrix can't be inverted");
  // A kind that wraps no other error has no source text.
  EXPECT_EQ(source_text(InterpolationError::empty_sequence()), std::nullopt);
  // The debug form, unlike the display text, does show the matrix error together with its two
  // numbers.
  EXPECT_EQ(debug_string(InterpolationError(MatrixError::build(5, 6))), "MatrixError(Build(5, 6))");
  // Three levels of wrapping must all appear, with the outermost name first.
  EXPECT_EQ(debug_string(ECCError(InterpolationError(PolynomialError::DivByZero))),
            "FailedInterpolation(Polynomial(DivByZero))");
}

}  // namespace interpolation_test
}  // namespace math
