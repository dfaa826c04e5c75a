/*
 * Pins the text and byte forms of a peer id: how one follows from an Ed25519 key, how it survives
 * parsing and printing, which error each kind of bad input gives, and that random ids differ. Each
 * test builds its own values and shares no state with the others.
 */
#include "libp2p/peer_id.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "hex.h"
#include "platform/base58.h"

namespace libp2p {
namespace peer_id_test {

using test::from_hex;
using test::to_hex;

TEST(PeerId, Ed25519KeyIsInlinedWithTheIdentityHash) {
  auto keypair = Keypair::from_secret(from_hex("7e006e6c4b7f51137f3e2a4d2bc3dad8a63e18f6ce0f438d707df686cc98fc33"));
  ASSERT_TRUE(keypair.has_value());
  const auto peer = PeerId::from_public_key(keypair->public_key());
  // 00 is the identity code and 24 hex is a digest of 36 bytes: four bytes of key header (08 01
  // for Ed25519, 12 20 for a field of 32 bytes) and the 32 key bytes.
  EXPECT_EQ(to_hex(peer.to_bytes()), "002408011220" + to_hex(keypair->public_key().bytes()));
  EXPECT_TRUE(peer.to_base58().starts_with("12D3KooW"));
  EXPECT_EQ(peer.public_key(), keypair->public_key());
  EXPECT_EQ(fmt::format("{}", peer), peer.to_base58());
}

TEST(PeerId, PublishedExamplesParseAndPrintBack) {
  for (const char* text : {"12D3KooWD3eckifWpRn9wQpMG9R9hX3sD158z7EqHWmweQAJU5SA",
                           "QmYyQSo1c1Ym7orWxLYvCrM2EmxFTANf8wXmmE7DWjhx5N"}) {
    SCOPED_TRACE(text);
    auto peer = PeerId::from_base58(text);
    ASSERT_TRUE(peer.has_value()) << to_string(peer.error());
    EXPECT_EQ(peer->to_base58(), text);
    auto again = PeerId::from_bytes(peer->to_bytes());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *peer);
  }
  auto hashed = PeerId::from_base58("QmYyQSo1c1Ym7orWxLYvCrM2EmxFTANf8wXmmE7DWjhx5N");
  EXPECT_EQ(hashed->multihash().code(), Multihash::kSha2_256);
  // A SHA-256 digest cannot be turned back into the key, so no key can be returned here.
  EXPECT_FALSE(hashed->public_key().has_value());
}

TEST(PeerId, RefusesInvalidIds) {
  struct Case {
    std::string text;
    PeerIdError error;
  };
  // The rows follow the stages of parsing. The digit 0 is outside the base58 alphabet; empty text
  // decodes to no bytes and so fails later, as a multihash. The last two rows are well formed (40
  // hex is 64 bytes, 2b hex is 43), so they get as far as the check for supported kinds.
  const Case cases[] = {
      {"12D3KooWD3eckifWpRn9wQpMG9R9hX3sD158z7EqHWmweQAJU5S0", PeerIdError::InvalidBase58},
      {"", PeerIdError::InvalidMultihash},
      {"12D3KooWD3eckifWpRn9wQpMG9R9hX3sD158z7EqHWmweQAJU5", PeerIdError::InvalidMultihash},
      // sha2-512 multihash of zero bytes.
      {platform::base58::encode(from_hex("1340" + std::string(128, '0'))), PeerIdError::UnsupportedMultihash},
      // Identity digest of 43 bytes: too long to be an inlined key.
      {platform::base58::encode(from_hex("002b" + std::string(86, '1'))), PeerIdError::UnsupportedMultihash},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto peer = PeerId::from_base58(c.text);
    ASSERT_FALSE(peer.has_value());
    EXPECT_EQ(peer.error(), c.error);
  }
}

TEST(PeerId, RandomIdsAreValidAndDistinct) {
  std::unordered_set<PeerId> seen;
  for (int i = 0; i < 8; ++i) {
    const auto peer = PeerId::random();
    EXPECT_EQ(peer.multihash().code(), Multihash::kIdentity);
    EXPECT_EQ(peer.multihash().digest().size(), 32u);
    ASSERT_TRUE(PeerId::from_bytes(peer.to_bytes()).has_value());
    // insert gives false in second for a duplicate, so two equal ids among the eight would fail
    // here.
    EXPECT_TRUE(seen.insert(peer).second);
  }
}

}  // namespace peer_id_test
}  // namespace libp2p
