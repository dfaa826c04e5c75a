/*
 * Builds random inputs for conversion tests: secret-shared masks on one side, and random types
 * with matching values on the other. Shares come from ring_shares, which blinding_factors groups
 * by party and name, while unmask_with combines one set to unmask a particle. These functions are
 * tied together by position, since share i belongs to entry i of sharer.parties(). RandomValues
 * first draws a type tree, then walks it to build a value of the same shape.
 */
#include "testing/conversion_fixture.h"

#include <utility>

#include <gmpxx.h>
#include <gtest/gtest.h>

#include "math/gf256.h"
#include "vzk/mask.h"

namespace testing::support::conversion {

// Ids run upward from 1000, so n = 3 gives 1000, 1001 and 1002, and n = 0 gives an empty list.
std::vector<basic_types::PartyId> make_parties(std::size_t n) {
  std::vector<basic_types::PartyId> parties;
  for (std::size_t i = 0; i < n; ++i) parties.push_back(basic_types::PartyId::from_u64(1000 + i));
  return parties;
}

template <math::SafePrime P>
shamir::ShamirSecretSharer<P> make_sharer(std::size_t parties, std::uint64_t degree) {
  auto list = make_parties(parties);
  return shamir::ShamirSecretSharer<P>::create(basic_types::PartyId::from_u64(1), degree, list).value();
}

template <math::SafePrime P>
std::vector<RingShare<P>> ring_shares(const shamir::ShamirSecretSharer<P>& sharer, Rng& rng) {
  using Q = typename P::SophiePrime;
  const auto parties = sharer.parties();
  // This secret lives modulo Q, the SophiePrime of P, while the GF(256) polynomial below is drawn
  // independently of it.
  const auto q_secret = math::ModularNumber<Q>::gen_random_with_rng(rng);
  auto q_shares = sharer.generate_shares(q_secret, false, rng).value();
  std::vector<math::GF256> coefficients;
  // The inclusive bound draws degree + 1 coefficients, so this polynomial has the same degree
  // bound as the sharer. Its secret is coefficients[0], the value at x = 0.
  for (std::uint64_t i = 0; i <= sharer.degree(); ++i) coefficients.push_back(math::GF256::gen_random_with_rng(rng));
  std::vector<RingShare<P>> out;
  for (std::size_t i = 0; i < parties.size(); ++i) {
    // Points follow the position in the party list, not the party id. They start at 1 because x =
    // 0 would hand out the secret itself, and one byte gives distinct non-zero points for at most
    // 255 parties.
    const math::GF256 x(static_cast<std::uint8_t>(i + 1));
    math::GF256 y(0);
    // Horner's rule from the highest coefficient down: three coefficients give (c2 * x + c1) * x +
    // c0. Testing k before decrementing it lets the unsigned index stop cleanly after 0.
    for (std::size_t k = coefficients.size(); k-- > 0;) y = y * x + coefficients[k];
    out.emplace_back(q_shares.at(parties[i]), y);
  }
  return out;
}

// Walks the tree with an explicit stack of pointers into value, so nothing is copied. Leaves count
// by their type, not their content: an array of two tuples, each holding a SecretNonZeroInteger
// and an Integer of 5, gives 2.
std::size_t non_zero_leaf_count(const ClearValue& value) {
  std::size_t count = 0;
  std::vector<const ClearValue*> stack{&value};
  while (!stack.empty()) {
    const ClearValue* node = stack.back();
    stack.pop_back();
    const auto kind = node->to_type_kind();
    if (kind == LudraTypeKind::SecretNonZeroInteger || kind == LudraTypeKind::SecretNonZeroUnsignedInteger) ++count;
    if (const auto* array = node->as_array()) {
      for (const auto& element : array->values) stack.push_back(&element);
    }
    if (const auto* tuple = node->as_tuple()) {
      stack.push_back(&*tuple->left);
      stack.push_back(&*tuple->right);
    }
  }
  return count;
}

template <math::SafePrime P>
BlindingFactors<P> blinding_factors(const shamir::ShamirSecretSharer<P>& sharer,
                                    const std::unordered_map<std::string, std::size_t>& counts, Rng& rng) {
  const auto parties = sharer.parties();
  // One map per party, in the order of parties, so index i means the same party in maps, shares
  // and the jar.
  std::vector<std::unordered_map<std::string, std::vector<RingShare<P>>>> maps(parties.size());
  for (const auto& [name, count] : counts) {
    for (std::size_t k = 0; k < count; ++k) {
      // Each round shares a fresh secret, so entry k under a name belongs to the same secret for
      // all parties. A name with count 0 never reaches this loop body and gets no entry.
      auto shares = ring_shares<P>(sharer, rng);
      for (std::size_t i = 0; i < parties.size(); ++i) maps[i][name].push_back(shares[i]);
    }
  }
  BlindingFactors<P> jar(parties.size());
  for (std::size_t i = 0; i < parties.size(); ++i) (void)jar.add_element(parties[i], std::move(maps[i]));
  return jar;
}

namespace {

// The length must match the bound of 10 in RandomValues::type. SecretInteger is listed twice,
// which doubles its chance of being picked.
constexpr LudraTypeKind kLeaves[10] = {
    LudraTypeKind::Integer,        LudraTypeKind::UnsignedInteger,       LudraTypeKind::Boolean,
    LudraTypeKind::SecretInteger,  LudraTypeKind::SecretUnsignedInteger, LudraTypeKind::SecretBoolean,
    LudraTypeKind::SecretBlob,     LudraTypeKind::SecretNonZeroInteger,  LudraTypeKind::SecretNonZeroUnsignedInteger,
    LudraTypeKind::SecretInteger,
};

}  // namespace

template <math::SafePrime P>
LudraType RandomValues<P>::type(std::size_t depth) {
  // Picks 0 to 9 index kLeaves, 10 and 11 make an array, 12 and 13 a tuple. From depth 4 on only
  // leaves can be drawn, which is what ends the recursion.
  const auto pick = below(depth >= 4 ? 10 : 14);
  if (pick < 10) return *LudraType::new_primitive(kLeaves[pick]);
  // Adding 1 keeps arrays non-empty, with one to three elements.
  if (pick < 12) return LudraType::new_array(type(depth + 1), 1 + below(3)).value();
  return LudraType::new_tuple(type(depth + 1), type(depth + 1)).value();
}

template <math::SafePrime P>
ClearValue RandomValues<P>::value(const LudraType& t) {
  using K = LudraTypeKind;
  // Containers recurse into their inner types first; the switch below handles only leaves.
  if (auto array = t.as_array()) {
    std::vector<ClearValue> elements;
    for (std::uint64_t i = 0; i < array->size; ++i) elements.push_back(value(array->inner_type));
    return ClearValue::new_array(array->inner_type, std::move(elements)).value();
  }
  if (auto tuple = t.as_tuple()) return ClearValue::new_tuple(value(tuple->left_type), value(tuple->right_type)).value();
  switch (t.kind()) {
    case K::Integer:
      return ClearValue::new_integer(signed_int());
    case K::UnsignedInteger:
      return ClearValue::new_unsigned_integer(unsigned_int());
    case K::Boolean:
      return ClearValue::new_boolean(below(2) == 1);
    case K::SecretInteger:
      return ClearValue::new_secret_integer(signed_int());
    case K::SecretUnsignedInteger:
      return ClearValue::new_secret_unsigned_integer(unsigned_int());
    case K::SecretBoolean:
      return ClearValue::new_secret_boolean(below(2) == 1);
    case K::SecretNonZeroInteger: {
      LudraInt v = signed_int();
      // A non-zero type cannot hold a zero draw, so a fixed non-zero value replaces it.
      if (v.is_zero()) v = LudraInt(std::int64_t{-3});
      return new_secret_non_zero_integer(std::move(v)).value();
    }
    case K::SecretNonZeroUnsignedInteger: {
      LudraUint v = unsigned_int();
      // unsigned_int returns zero on purpose in one of its cases, so this replacement happens
      // regularly.
      if (v.is_zero()) v = LudraUint(std::uint64_t{9});
      return new_secret_non_zero_unsigned_integer(std::move(v)).value();
    }
    case K::SecretBlob: {
      // Lengths run from 0 to three chunks plus one byte, covering empty, partial and exactly full
      // chunks. With a chunk size of 7 that is 0 to 22 bytes.
      std::vector<std::uint8_t> bytes(below(3 * blob_chunk_size<P> + 2));
      for (auto& b : bytes) b = static_cast<std::uint8_t>(below(256));
      return ClearValue::new_secret_blob(std::move(bytes));
    }
    // Every kind in kLeaves has its own case above, so types drawn by type() do not end up here.
    default:
      return ClearValue::new_integer(LudraInt(std::int64_t{0}));
  }
}

// Small values and the edges of the ranges: -q, q, 0, p - 1.
template <math::SafePrime P>
LudraInt RandomValues<P>::signed_int() {
  const mpz_class p = P::modulus.to_biguint();
  // Half the range around zero: p = 23 gives q = 11, and -11 to 11 covers all 23 residues once.
  const mpz_class q = (p - 1) / 2;
  switch (below(4)) {
    case 0:
      return LudraInt(mpz_class(q));
    case 1:
      return LudraInt(mpz_class(-q));
    default:
      // Dropping two bits keeps the number below 2^62, so the cast stays non-negative and the sign
      // flip cannot overflow.
      return LudraInt(static_cast<std::int64_t>(rng_.next_u64() >> 2) * (below(2) ? 1 : -1));
  }
}

template <math::SafePrime P>
LudraUint RandomValues<P>::unsigned_int() {
  const mpz_class p = P::modulus.to_biguint();
  switch (below(4)) {
    case 0:
      // The largest residue, 22 for p = 23.
      return *LudraUint::from_mpz(p - 1);
    case 1:
      return LudraUint(std::uint64_t{0});
    default:
      return LudraUint(rng_.next_u64() >> 1);
  }
}

template <math::SafePrime P>
math::ModularNumber<P> unmask_with(const shamir::ShamirSecretSharer<P>& sharer, const std::vector<RingShare<P>>& shares,
                                   const vzk::Particle<P>& particle) {
  // Expects shares in the order of sharer.parties(), as ring_shares returns them, with at least
  // one for each party. A rejected share is reported as a test failure, but the loop carries on.
  const auto parties = sharer.parties();
  basic_types::PartyJar<RingShare<P>> jar(parties.size());
  for (std::size_t i = 0; i < parties.size(); ++i) EXPECT_TRUE(jar.add_element(parties[i], shares[i]));
  return vzk::Alpha<P>::from_shares(std::move(jar), sharer).value().unmask(particle);
}

// The template bodies live in this source file, so other files can link only against the primes
// instantiated here. A test using another prime needs its own line below, and a new function
// template needs an entry in this macro.
#define CONVERSION_FIXTURE_INSTANCES(P)                                                                            \
  template shamir::ShamirSecretSharer<P> make_sharer<P>(std::size_t, std::uint64_t);                               \
  template std::vector<RingShare<P>> ring_shares<P>(const shamir::ShamirSecretSharer<P>&, Rng&);                   \
  template BlindingFactors<P> blinding_factors<P>(const shamir::ShamirSecretSharer<P>&,                            \
                                                  const std::unordered_map<std::string, std::size_t>&, Rng&);      \
  template class RandomValues<P>;                                                                                  \
  template math::ModularNumber<P> unmask_with<P>(const shamir::ShamirSecretSharer<P>&,                             \
                                                 const std::vector<RingShare<P>>&, const vzk::Particle<P>&);

CONVERSION_FIXTURE_INSTANCES(math::U64SafePrime)
CONVERSION_FIXTURE_INSTANCES(math::U128SafePrime)
CONVERSION_FIXTURE_INSTANCES(math::U256SafePrime)

}  // namespace testing::support::conversion
