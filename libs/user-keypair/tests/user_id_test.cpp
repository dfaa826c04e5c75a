/*
 * Checks a user id's derivation from a public key, its order and hashing, and its wire form. The
 * expected digest and bytes are worked out apart from UserId, so the class is not compared with
 * itself.
 */
#include "user_keypair/user_id.h"

#include <algorithm>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "encoding/serialize.h"
#include "platform/base58.h"
#include "user_keypair/public_private_key.h"

namespace user_id_test {

using user_keypair::UserId;
using Bytes = std::vector<std::uint8_t>;

TEST(UserId, FromPublicKeyIsTheBase58OfItsSha512) {
  const auto key = *user_keypair::PublicPrivateKey::generate_from_seed(Bytes{'a', 'b', 'c'});
  const auto id = UserId::from_public_key(key.public_key().as_bytes());
  // 64 bytes are 512 bits, and 512 / log2(58) is about 87.4, so 88 characters are the most.
  EXPECT_LE(id.text().size(), 88u);
  EXPECT_GE(id.text().size(), 86u);

  auto digest = platform::base58::decode(id.text());
  ASSERT_TRUE(digest.has_value());
  Bytes expected(64);
  crypto_hash_sha512(expected.data(), key.public_key().as_bytes().data(), 32);
  EXPECT_EQ(*digest, expected);
  EXPECT_EQ(fmt::format("{}", id), id.text());
}

TEST(UserId, OrdersByUtf8BytesWithTheEmptyTextFirst) {
  // The last text starts with byte 195, above 'z' at 122. Compared as signed char it would be
  // negative and come first.
  const std::vector<UserId> sorted = {UserId(), UserId("a"), UserId("ab"), UserId("b"), UserId("z"),
                                      UserId("\xc3\xa9")};  // é after every ASCII letter
  EXPECT_EQ(UserId().text(), "");
  for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
    EXPECT_LT(sorted[i], sorted[i + 1]) << i;
  }
  // Equal sizes show that the set took no two different ids for the same one.
  std::unordered_set<UserId> set(sorted.begin(), sorted.end());
  EXPECT_TRUE(set.contains(UserId("ab")));
  EXPECT_EQ(set.size(), sorted.size());
}

TEST(UserId, WireFormIsTheTextWithTheConfigurationsLength) {
  const UserId id("xy");
  // The length 2 takes one byte under ConfigA and eight little-endian bytes under ConfigC.
  EXPECT_EQ(*encoding::serialize<encoding::ConfigA>(id), (Bytes{2, 'x', 'y'}));
  EXPECT_EQ(*encoding::serialize<encoding::ConfigC>(id), (Bytes{2, 0, 0, 0, 0, 0, 0, 0, 'x', 'y'}));
  EXPECT_EQ((encoding::deserialize<encoding::ConfigC, UserId>(Bytes{2, 0, 0, 0, 0, 0, 0, 0, 'x', 'y'})), id);
  EXPECT_EQ((encoding::deserialize<encoding::ConfigA, UserId>(Bytes{0})), UserId());
  // Declares three bytes but supplies two, so decoding must fail.
  EXPECT_FALSE((encoding::deserialize<encoding::ConfigA, UserId>(Bytes{3, 'x', 'y'}).has_value()));
}

}  // namespace user_id_test
