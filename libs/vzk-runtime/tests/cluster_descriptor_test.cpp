/*
 * Checks the byte form in which a cluster's description is published, the key it is found under,
 * and the lookup of clusters in a network configuration. Some inputs are written by hand, byte by
 * byte, so that encoder and decoder cannot agree on a wrong layout unnoticed; others go through
 * the encoder and back. Decoding failures are all expected to give the same text.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <boost/uuid/uuid_io.hpp>
#include <gtest/gtest.h>

#include "vzk_runtime/cluster_descriptor.h"

namespace cluster_descriptor_test {

using basic_types::PartyId;
using vzk_runtime::cluster_descriptor::ClusterDescriptor;
using vzk_runtime::cluster_descriptor::cluster_descriptor_discovery_key;
using vzk_runtime::cluster_descriptor::decode_cluster_descriptor;
using vzk_runtime::cluster_descriptor::encode_cluster_descriptor;
using vzk_runtime::cluster_descriptor::NetworkConfig;

// Gives the bytes a0, a1 and so on up to af. All sixteen differ, so a swapped or shifted byte
// shows in the comparisons and in the printed key.
boost::uuids::uuid cluster_id() {
  boost::uuids::uuid id{};
  for (std::size_t i = 0; i < id.size(); ++i) id.data[i] = static_cast<std::uint8_t>(0xa0 + i);
  return id;
}

ClusterDescriptor sample() {
  ClusterDescriptor d;
  d.id = cluster_id();
  d.parties = {PartyId::from_u64(1), PartyId::from_u64(2), PartyId::from_u64(3)};
  d.leader = PartyId::from_u64(2);
  d.prime = math::EncodedModulo::U128SophiePrime;
  d.polynomial_degree = 1;
  d.kappa = 40;
  return d;
}

// Writes the length as one byte, which is enough for the short base58 texts used here.
void put_text(std::vector<std::uint8_t>& out, const std::string& text) {
  out.push_back(static_cast<std::uint8_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

// The published form, written byte by byte.
std::vector<std::uint8_t> hand_encoded(const std::string& party_text, std::uint8_t prime, std::uint8_t uuid_length = 16) {
  std::vector<std::uint8_t> out{uuid_length};
  const auto id = cluster_id();
  // A smaller uuid_length copies only the front of the id, so length and content still agree. It
  // must not exceed 16, the size of the id.
  out.insert(out.end(), id.begin(), id.begin() + uuid_length);
  out.push_back(1);
  put_text(out, party_text);
  // The first text is the only member of the party list, whose count of 1 stands before it; this
  // second one is the leader.
  put_text(out, party_text);
  out.push_back(prime);
  out.push_back(2);   // degree
  out.push_back(40);  // kappa
  return out;
}

TEST(ClusterDescriptor, ReadsThePublishedFormWithPartiesAsBase58) {
  const std::string text = PartyId::from_u64(7).to_base58();
  // Prime index 4 must read back as U128SophiePrime.
  auto decoded = decode_cluster_descriptor(hand_encoded(text, 4));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
  EXPECT_EQ(decoded->id, cluster_id());
  EXPECT_EQ(decoded->parties, std::set<PartyId>{PartyId::from_u64(7)});
  EXPECT_EQ(decoded->leader, PartyId::from_u64(7));
  EXPECT_EQ(decoded->prime, math::EncodedModulo::U128SophiePrime);
  EXPECT_EQ(decoded->polynomial_degree, 2u);
  EXPECT_EQ(decoded->kappa, 40u);
}

TEST(ClusterDescriptor, RoundTripsAndIgnoresTrailingBytes) {
  auto bytes = encode_cluster_descriptor(sample());
  ASSERT_TRUE(bytes.has_value());
  // The decoder stops after the last field and leaves these three bytes unread.
  bytes->insert(bytes->end(), {9, 9, 9});
  auto decoded = decode_cluster_descriptor(*bytes);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, sample());
}

TEST(ClusterDescriptor, DuplicatePartyTextsCollapse) {
  const std::string text = PartyId::from_u64(5).to_base58();
  std::vector<std::uint8_t> bytes{16};
  const auto id = cluster_id();
  bytes.insert(bytes.end(), id.begin(), id.end());
  // The count announces two parties, and the third text is the leader. Both party texts are the
  // same, so the decoded set has one element although the count said two.
  bytes.push_back(2);
  put_text(bytes, text);
  put_text(bytes, text);
  put_text(bytes, text);
  bytes.insert(bytes.end(), {0, 1, 40});
  auto decoded = decode_cluster_descriptor(bytes);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->parties.size(), 1u);
}

TEST(ClusterDescriptor, MalformedValuesFailWithOneText) {
  const std::string good = PartyId::from_u64(7).to_base58();
  auto whole = hand_encoded(good, 0);
  // Cutting two bytes removes degree and kappa. "0OIl" consists of the four characters that the
  // base58 alphabet leaves out. The 15-byte id announces its length correctly, so it is refused
  // for its size and not because later fields have shifted.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> cases{
      {"empty", {}},
      {"cut short", std::vector<std::uint8_t>(whole.begin(), whole.end() - 2)},
      {"prime index 9", hand_encoded(good, 9)},
      {"invalid base58", hand_encoded("0OIl", 0)},
      {"uuid of 15 bytes", hand_encoded(good, 0, 15)},
  };
  // A party count that announces far more than 128 KiB of texts fails before anything is kept.
  std::vector<std::uint8_t> huge{16};
  huge.insert(huge.end(), 16, 0);
  huge.push_back(253);
  // Seven 0xff bytes and a final 0x0f, read as a little-endian number, give 0x0fffffffffffffff
  // parties, far more than the few bytes present. The decoder must not reserve memory for that
  // count.
  for (int i = 0; i < 8; ++i) huge.push_back(i == 7 ? 0x0f : 0xff);
  cases.emplace_back("huge party count", huge);
  for (const auto& [name, bytes] : cases) {
    auto decoded = decode_cluster_descriptor(bytes);
    ASSERT_FALSE(decoded.has_value()) << name;
    EXPECT_EQ(decoded.error().to_string(), "cluster deserialization failed") << name;
  }
}

TEST(ClusterDescriptor, ADescriptorLongerThan128KiBFailsButTrailingBytesDoNotCount) {
  ClusterDescriptor big = sample();
  // The new ids start at 1000 and do not meet the sample's 1 to 3, so the set holds 12003 parties.
  for (std::uint64_t i = 0; i < 12000; ++i) big.parties.insert(PartyId::from_u64(1000 + i));
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(encoding::serialize_into<encoding::ConfigA>(bytes, big).has_value());
  // 131072 is 128 * 1024. The check makes sure the input really is over the limit, so the failure
  // below is not due to something else.
  ASSERT_GT(bytes.size(), 131072u);
  EXPECT_FALSE(decode_cluster_descriptor(bytes).has_value());

  auto small = encode_cluster_descriptor(sample());
  ASSERT_TRUE(small.has_value());
  // The buffer is now longer than the limit but the descriptor in it is not: the limit counts the
  // bytes the decoder reads, not the size of the input.
  small->resize(200000, 0);
  EXPECT_TRUE(decode_cluster_descriptor(*small).has_value());
}

TEST(ClusterDescriptor, DiscoveryKeyIsThePrefixAndTheHyphenatedId) {
  const auto key = cluster_descriptor_discovery_key(cluster_id());
  EXPECT_EQ(key, "ClusterDescriptor_a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf");
  EXPECT_EQ(key.size(), std::string("ClusterDescriptor_").size() + 36);
}

TEST(NetworkConfig, FindsClustersAndGathersTheirParties) {
  ClusterDescriptor other = sample();
  other.id.data[0] = 1;
  other.parties = {PartyId::from_u64(3), PartyId::from_u64(9)};
  ClusterDescriptor shadow = sample();
  // Same id as the first entry and different only in kappa. The lookup returns the first match in
  // list order, so it must give 40 and not 99.
  shadow.kappa = 99;
  NetworkConfig config{{sample(), other, shadow}};
  ASSERT_TRUE(config.cluster(cluster_id()).has_value());
  EXPECT_EQ(config.cluster(cluster_id())->kappa, 40u);
  boost::uuids::uuid absent{};
  EXPECT_FALSE(config.cluster(absent).has_value());
  // The union over all clusters: party 3 is in two different clusters and is listed once.
  EXPECT_EQ(config.parties(), (std::set<PartyId>{PartyId::from_u64(1), PartyId::from_u64(2), PartyId::from_u64(3),
                                                 PartyId::from_u64(9)}));
}

}  // namespace cluster_descriptor_test
