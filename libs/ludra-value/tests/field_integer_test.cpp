/*
 * Checks how integers, booleans and byte blobs turn into elements of the prime fields and back.
 * Integers pass through modular_from_int or modular_from_uint, which refuse values outside their
 * range instead of reducing them. Blobs are cut into little-endian chunks, one field element per
 * chunk, and rebuilt from the chunks plus the original byte length. The template helpers run the
 * same checks at the 64, 128 and 256-bit primes, with the edge values derived from the prime
 * itself.
 */
#include "ludra_value/field_integer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ludra_value/blob.h"

namespace ludra_value {
namespace field_integer_test {

using math::U128SafePrime;
using math::U256SafePrime;
using math::U64SafePrime;

// Parses base 16 without a 0x prefix; GMP throws std::invalid_argument if the text is malformed.
mpz_class hex(const char* h) { return mpz_class(h, 16); }

template <class P>
std::optional<mpz_class> signed_value(const mpz_class& x) {
  // A refused conversion becomes nullopt, so the table can hold accepted and refused inputs in one
  // column.
  auto n = modular_from_int<P>(LudraInt(x));
  if (!n) return std::nullopt;
  return n->to_biguint();
}
template <class P>
std::optional<mpz_class> unsigned_value(const mpz_class& x) {
  // The result of from_mpz is dereferenced unchecked, so x must not be negative.
  auto n = modular_from_uint<P>(*LudraUint::from_mpz(x));
  if (!n) return std::nullopt;
  return n->to_biguint();
}

TEST(FieldInteger, BoundsAtThe64BitPrime) {
  const mpz_class p = hex("ffffffffc0200003");
  // This is (p - 1) / 2, the largest magnitude the signed form accepts.
  const mpz_class q = hex("7fffffffe0100001");
  struct Case {
    mpz_class x;
    bool is_signed;
    std::optional<mpz_class> element;
  };
  // Signed input must lie in -q..q, and a negative x is stored as p + x. Since p = 2q + 1, -q
  // becomes q + 1, and accepting q + 1 as a positive number would make the two collide. Unsigned
  // input may use the whole range 0..p - 1.
  const std::vector<Case> cases = {
      {p - 1, false, p - 1},
      {p, false, std::nullopt},
      {mpz_class(1) << 64, false, std::nullopt},
      {0, false, mpz_class(0)},
      {q, true, q},
      {-q, true, q + 1},
      {q + 1, true, std::nullopt},
      {-(q + 1), true, std::nullopt},
      {-1, true, p - 1},
      {0, true, mpz_class(0)},
      {mpz_class(1) << 200, true, std::nullopt},
      // The machine-word extremes lie beyond q at this prime.
      {mpz_class(INT64_MAX), true, std::nullopt},
      {mpz_class(INT64_MIN), true, std::nullopt},
      {-(q - 1), true, q + 2},
  };
  for (const auto& c : cases) {
    auto got = c.is_signed ? signed_value<U64SafePrime>(c.x) : unsigned_value<U64SafePrime>(c.x);
    EXPECT_EQ(got, c.element) << c.x.get_str(16) << (c.is_signed ? " signed" : " unsigned");
  }
}

template <class P>
void check_round_trip_of_extremes() {
  const mpz_class p = P::modulus.to_biguint();
  const mpz_class q = (p - 1) / 2;
  // These are the ends of the signed range and the values around zero; reading the element back as
  // LudraInt must restore the sign.
  for (const mpz_class& x : {mpz_class(-1), mpz_class(0), mpz_class(1), q, mpz_class(-q)}) {
    auto n = modular_from_int<P>(LudraInt(x));
    ASSERT_TRUE(n) << x;
    EXPECT_EQ(*LudraInt(*n), x);
  }
  // The machine-word extremes, and their neighbours just past them, agree with the big-integer
  // arithmetic.
  if (q > mpz_class(INT64_MAX)) {
    // Reached only at the two wider primes, since q is below INT64_MAX at the 64-bit one. The
    // neighbours no longer fit in an int64, so both sides of the word boundary are covered.
    const mpz_class lowest(INT64_MIN), highest(INT64_MAX);
    for (const mpz_class& x : {lowest, mpz_class(lowest - 1), highest, mpz_class(highest + 1)}) {
      auto n = modular_from_int<P>(LudraInt(x));
      ASSERT_TRUE(n) << x;
      EXPECT_EQ(n->to_biguint(), x < 0 ? mpz_class(p + x) : x) << x;
    }
  }
  // One step beyond either end of -q..q is refused.
  EXPECT_FALSE(modular_from_int<P>(LudraInt(mpz_class(q + 1))));
  EXPECT_FALSE(modular_from_int<P>(LudraInt(mpz_class(-q - 1))));
  auto top = modular_from_uint<P>(*LudraUint::from_mpz(p - 1));
  ASSERT_TRUE(top);
  // The same element reads as p - 1 unsigned and as -1 signed; the view chosen decides, not the
  // element.
  EXPECT_EQ(*LudraUint(*top), p - 1);
  EXPECT_EQ(*LudraInt(*top), -1);
  // The prime itself is refused, not wrapped to zero.
  EXPECT_FALSE(modular_from_uint<P>(*LudraUint::from_mpz(p)));
}

TEST(FieldInteger, SignedAndUnsignedRoundTripAtEveryPrime) {
  check_round_trip_of_extremes<U64SafePrime>();
  check_round_trip_of_extremes<U128SafePrime>();
  check_round_trip_of_extremes<U256SafePrime>();
}

TEST(FieldInteger, Booleans) {
  EXPECT_EQ(modular_from_bool<U64SafePrime>(true).to_biguint(), 1);
  EXPECT_EQ(modular_from_bool<U64SafePrime>(false).to_biguint(), 0);
}

TEST(Blob, ChunkSizes) {
  // A chunk is one byte shorter than the prime, so even a chunk full of 0xff stays below the
  // modulus and needs no range check.
  EXPECT_EQ(blob_chunk_size<U64SafePrime>, 7u);
  EXPECT_EQ(blob_chunk_size<U128SafePrime>, 15u);
  EXPECT_EQ(blob_chunk_size<U256SafePrime>, 31u);
}

std::vector<std::uint8_t> iota_bytes(std::size_t n, std::uint8_t first = 1) {
  std::vector<std::uint8_t> out(n);
  // The cast wraps at 256: starting from 200, the element at index 56 is 0.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

template <class P>
std::vector<mpz_class> chunk_values(const std::vector<std::uint8_t>& bytes) {
  std::vector<mpz_class> out;
  for (const auto& c : blob_to_chunks<P>(bytes)) out.push_back(c.to_biguint());
  return out;
}

TEST(Blob, CuttingIntoChunks) {
  // The first byte is the least significant: 1 + 2 * 256 = 513.
  EXPECT_EQ(chunk_values<U64SafePrime>({0x01, 0x02}), std::vector<mpz_class>{513});
  EXPECT_EQ(chunk_values<U64SafePrime>(std::vector<std::uint8_t>(7, 0xff)),
            std::vector<mpz_class>{hex("ffffffffffffff")});
  EXPECT_EQ(chunk_values<U64SafePrime>({}).size(), 0u);
  // 10 bytes: 7 + 3 at the 64-bit prime, one chunk at the wider ones.
  EXPECT_EQ(chunk_values<U64SafePrime>(iota_bytes(10)),
            (std::vector<mpz_class>{hex("07060504030201"), hex("0a0908")}));
  EXPECT_EQ(chunk_values<U128SafePrime>(iota_bytes(10)), std::vector<mpz_class>{hex("0a090807060504030201")});
  EXPECT_EQ(blob_to_chunks<U256SafePrime>(iota_bytes(31)).size(), 1u);
  EXPECT_EQ(blob_to_chunks<U256SafePrime>(iota_bytes(32)).size(), 2u);
  // The count rounds up: 20 bytes at 7 per chunk make 7 + 7 + 6, hence 3 chunks.
  EXPECT_EQ(blob_chunk_count<U64SafePrime>(20), 3u);
  EXPECT_EQ(blob_chunk_count<U64SafePrime>(0), 0u);
  EXPECT_EQ(blob_chunk_count<U128SafePrime>(15), 1u);
  EXPECT_EQ(blob_chunk_count<U128SafePrime>(16), 2u);
}

template <class P>
void check_reassembly() {
  // The cases cover no chunk, a zero chunk, exactly full chunks and a last chunk holding a single
  // byte.
  const std::vector<std::vector<std::uint8_t>> blobs = {
      {},
      {0},
      {1, 2, 3, 4, 5, 6, 7, 0},  // the trailing zero survives through the length
      std::vector<std::uint8_t>(blob_chunk_size<P>, 0xff),
      iota_bytes(3 * blob_chunk_size<P> + 1, 200),
      std::vector<std::uint8_t>(2 * blob_chunk_size<P>, 0),
  };
  for (const auto& blob : blobs) {
    auto chunks = blob_to_chunks<P>(blob);
    EXPECT_EQ(chunks.size(), blob_chunk_count<P>(blob.size()));
    // The length has to be passed in, because a chunk's number can't tell whether its high zero
    // bytes belonged to the blob.
    EXPECT_EQ(chunks_to_blob<P>(chunks, blob.size()), blob) << blob.size() << " bytes";
  }
}

TEST(Blob, ReassemblyGivesTheBytesBackAtEveryPrime) {
  check_reassembly<U64SafePrime>();
  check_reassembly<U128SafePrime>();
  check_reassembly<U256SafePrime>();
}

}  // namespace field_integer_test
}  // namespace ludra_value
