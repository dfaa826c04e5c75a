// Checks keys, peer ids and multiaddresses against an independent implementation: the js-libp2p
// and multiformats npm packages installed in testing/interop.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "libp2p/multiaddr.h"
#include "p2p_transport/keypair_utils.h"

namespace p2p_transport {
namespace interop_test {

using nlohmann::json;

// Writes two lowercase digits per byte, high half first. Taking each element as an unsigned byte
// matters for strings: the char \xc3 may be negative, but here it is 195 and indexes digits 12 and
// 3, giving "c3".
std::string hex(const auto& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Reads digits in pairs, so an unpaired last digit is ignored: "abc" gives the single byte 0xab. A
// pair that does not start with a hex digit makes std::stoi throw.
std::vector<std::uint8_t> unhex(std::string_view text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Fixture that runs a batch of requests through a node script and hands back its answers. The
// tests put all their questions into one array, since each call to ask starts a new process, and
// match the answers to them by position.
class Oracle : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path dir = TAVRIX_INTEROP_DIR;
    // Without the npm packages there is nothing to compare with, so the test is skipped rather
    // than failed; a skip in SetUp also keeps the test body from running.
    if (!std::filesystem::exists(dir / "node_modules" / "@libp2p" / "crypto")) {
      GTEST_SKIP() << "npm test packages not installed (run scripts/setup)";
    }
    script_ = (dir / "keys_and_addresses_oracle.mjs").string();
  }

  // Sends the requests to the node script and returns its answers, one per request.
  json ask(const json& requests) {
    // The process id in the name keeps test processes running at the same time from overwriting
    // each other's input.
    const auto input = std::filesystem::temp_directory_path() / ("oracle-" + std::to_string(::getpid()) + ".json");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the script opens it.
    std::ofstream(input) << requests.dump();
    const std::string command = "node '" + script_ + "' < '" + input.string() + "'";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      std::size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
      // pclose waits for the script and gives its exit status, so the input file can be removed
      // afterwards.
      EXPECT_EQ(::pclose(pipe), 0) << output;
    }
    std::filesystem::remove(input);
    // With exceptions turned off, unreadable output becomes a discarded value, which the next
    // check reports together with the raw text. The same check catches a pipe that could not be
    // opened, as the output is then empty.
    auto answers = json::parse(output, nullptr, false);
    EXPECT_TRUE(answers.is_array() && answers.size() == requests.size()) << output;
    return answers;
  }

  std::string script_;
};

TEST_F(Oracle, SeedToKeyToPeerIdAgrees) {
  // The seeds probe how raw bytes are handled: a trailing space would expose trimming, accented
  // letters a change of encoding, and 300 bytes a cut to some fixed length.
  const std::vector<std::string> seeds = {"abc", "abc ", "", "node-1 seed", "\xc3\xa9t\xc3\xa9", std::string(300, 'x')};
  json requests = json::array();
  // Seeds travel as hex so that both sides hash exactly the same bytes, whatever JSON would do to
  // the text.
  for (const auto& seed : seeds) requests.push_back({{"op", "seed"}, {"seed_hex", hex(seed)}});
  const json answers = ask(requests);
  ASSERT_EQ(answers.size(), seeds.size());
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_FALSE(answers[i].contains("error")) << answers[i].dump();
    auto keypair = keypair_utils::create_keypair_from_seed(
        {reinterpret_cast<const std::uint8_t*>(seeds[i].data()), seeds[i].size()});
    ASSERT_TRUE(keypair.has_value());
    EXPECT_EQ(hex(keypair->encode_protobuf()), answers[i]["private_protobuf"].get<std::string>());
    EXPECT_EQ(hex(keypair->public_key().bytes()), answers[i]["public_key"].get<std::string>());
    const auto peer = keypair_utils::get_peer_id_from_keypair(*keypair);
    EXPECT_EQ(peer.to_base58(), answers[i]["peer_id"].get<std::string>());
    // Peer ids of Ed25519 keys share this base58 prefix, because the key type and length come
    // before the key itself.
    EXPECT_TRUE(peer.to_base58().starts_with("12D3KooW"));
  }
}

// Random keys cannot be reproduced by the script, so only the public half is sent and the
// comparison covers how the peer id is derived from it.
TEST_F(Oracle, PeerIdOfGeneratedKeysAgrees) {
  std::vector<libp2p::Keypair> keys;
  json requests = json::array();
  for (int i = 0; i < 4; ++i) {
    keys.push_back(keypair_utils::create_keypair());
    requests.push_back({{"op", "peer_from_public_protobuf"}, {"hex", hex(keys.back().public_key().encode_protobuf())}});
  }
  const json answers = ask(requests);
  ASSERT_EQ(answers.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // A missing peer_id turns into a text that no id can equal, so an error answer fails the
    // comparison instead of throwing.
    EXPECT_EQ(keypair_utils::get_peer_id_from_keypair(keys[i]).to_base58(), answers[i].value("peer_id", "<error>"));
  }
}

TEST_F(Oracle, MultiaddrFormsAgree) {
  // The two ids have different forms: the first holds the public key itself, the second is a
  // SHA-256 hash of one.
  const std::string peer = "12D3KooWD3eckifWpRn9wQpMG9R9hX3sD158z7EqHWmweQAJU5SA";
  const std::string hashed_peer = "QmYyQSo1c1Ym7orWxLYvCrM2EmxFTANf8wXmmE7DWjhx5N";
  struct Case {
    std::string text;
    bool same_text;  // false where both print a valid but different canonical text
  };
  const std::vector<Case> cases = {
      {"/ip4/127.0.0.1/tcp/4001", true},
      {"/ip4/0.0.0.0/tcp/0", true},
      {"/ip4/255.255.255.255/tcp/65535/ws", true},
      {"/ip6/::1/tcp/80", true},
      {"/ip6/::/tcp/80", true},
      {"/ip6/2001:db8::8:800:200c:417a/tcp/443/wss", true},
      {"/ip6/fe80::1:2:3:4/tcp/1", true},
      {"/dns/example.com/tcp/443/wss", true},
      {"/dns4/node-1.example.org/tcp/80/ws", true},
      {"/dns6/v6.example/tcp/1", true},
      {"/ip4/1.2.3.4/tcp/80/p2p/" + peer + "/p2p-circuit/p2p/" + peer, true},
      {"/p2p/" + hashed_peer, true},
      {"/p2p-circuit", true},
      {"/ip6/::ffff:1.2.3.4/tcp/1", false},
  };
  // All text requests go first and all byte requests after them. With 14 cases there are 28
  // answers, and case i finds its own at i and 14 + i; the loop below depends on this order.
  json requests = json::array();
  for (const auto& c : cases) requests.push_back({{"op", "multiaddr_text"}, {"text", c.text}});
  std::vector<std::vector<std::uint8_t>> ours;
  for (const auto& c : cases) {
    auto parsed = libp2p::Multiaddr::from_string(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().to_string();
    ours.push_back(parsed->to_bytes());
    requests.push_back({{"op", "multiaddr_bytes"}, {"hex", hex(ours.back())}});
  }
  const json answers = ask(requests);
  ASSERT_EQ(answers.size(), 2 * cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].text);
    const auto& from_text = answers[i];
    const auto& from_bytes = answers[cases.size() + i];
    ASSERT_FALSE(from_text.contains("error")) << from_text.dump();
    ASSERT_FALSE(from_bytes.contains("error")) << from_bytes.dump();
    // Same binary form from the same text, and our bytes read back to the same address there.
    EXPECT_EQ(hex(ours[i]), from_text["hex"].get<std::string>());
    EXPECT_EQ(from_bytes["hex"], from_text["hex"]);
    // Their bytes read back to our text.
    auto decoded = libp2p::Multiaddr::from_bytes(unhex(from_text["hex"].get<std::string>()));
    ASSERT_TRUE(decoded.has_value());
    // For the IPv4-mapped address the two sides print different text, so only the bytes are
    // compared across them, and our text is compared with our own printing below.
    if (cases[i].same_text) {
      EXPECT_EQ(decoded->to_string(), from_text["text"].get<std::string>());
      EXPECT_EQ(from_bytes["text"], cases[i].text);
    }
    EXPECT_EQ(decoded->to_string(), libp2p::Multiaddr::from_string(cases[i].text)->to_string());
  }
}

}  // namespace interop_test
}  // namespace p2p_transport
