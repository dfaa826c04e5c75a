/*
 * Checks that a key pair survives each form it can take: derived from a seed, written as base58
 * text, stored in a file, and reduced to a peer id or party id. Round trips compare public keys or
 * peer ids, and the failure cases compare exact error texts, so rewording an error breaks these
 * tests. Each form is also read through a PrivateKey source, which must give the same identity as
 * the direct function. File tests work in a temporary directory that is removed when the test
 * ends.
 */
#include "p2p_transport/keypair_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "p2p_transport/from_peer_id.h"
#include "platform/base58.h"

namespace p2p_transport {
namespace keypair_utils_test {

using namespace keypair_utils;

// The span does not own the bytes, so the text must outlive it; the string literals passed here
// do.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the X characters in place, so it needs a writable string, and the
    // finished name is then copied into path_.
    std::string pattern = (std::filesystem::temp_directory_path() / "p2p-keys-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  // Runs on an early return from a failed ASSERT as well, so key files are not left behind.
  ~TempDir() { std::filesystem::remove_all(path_); }
  [[nodiscard]] std::string file(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

void write_file(const std::string& path, std::string_view content) {
  // The temporary stream is closed at the end of the statement, so the content is written out
  // before the caller opens the file. Existing content is truncated.
  std::ofstream(path, std::ios::binary) << content;
}

TEST(KeypairUtils, SeedGivesAStableKeyAndPeerId) {
  auto a = create_keypair_from_seed(bytes_of("node seed"));
  auto b = create_keypair_from_seed(bytes_of("node seed"));
  // The seed differs by one trailing blank and must give another key: seeds are used byte for
  // byte, while text in a key file is trimmed.
  auto blank = create_keypair_from_seed(bytes_of("node seed "));
  ASSERT_TRUE(a && b && blank);
  EXPECT_EQ(a->public_key(), b->public_key());
  EXPECT_NE(a->public_key(), blank->public_key());

  auto peer = create_peer_id_from_seed(bytes_of("node seed"));
  ASSERT_TRUE(peer.has_value());
  EXPECT_EQ(*peer, get_peer_id_from_keypair(*a));
  // Base58 peer ids of Ed25519 keys share this prefix, because their leading bytes are the same
  // for each key.
  EXPECT_TRUE(peer->to_base58().starts_with("12D3KooW"));
  auto from_source = create_peer_id_from_private_key(PrivateKey::seed("node seed"));
  ASSERT_TRUE(from_source.has_value());
  EXPECT_EQ(*from_source, *peer);
}

TEST(KeypairUtils, Base58TextRoundTrips) {
  const auto keypair = create_keypair();
  auto text = keypair_to_base58(keypair);
  ASSERT_TRUE(text.has_value());
  // The encoding has 2 bytes for the key type, 2 for the tag and length of the data, and 64 for
  // the secret and public halves: 2 + 2 + 64 = 68.
  EXPECT_EQ(platform::base58::decode(*text)->size(), 68u);
  auto back = get_keypair_from_base58(*text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->public_key(), keypair.public_key());
  EXPECT_EQ(get_peer_id_from_keypair(*back), get_peer_id_from_keypair(keypair));
  auto via_source = create_keypair_from_private_key(PrivateKey::base58(*text));
  ASSERT_TRUE(via_source.has_value());
  EXPECT_EQ(via_source->public_key(), keypair.public_key());
}

TEST(KeypairUtils, Base58TextFailures) {
  const auto keypair = create_keypair();
  auto encoded = keypair.encode_protobuf();
  auto wrong_half = encoded;
  // The public half fills bytes 36 to 67, so flipping one bit of the last byte leaves a
  // well-formed key whose halves disagree.
  wrong_half.at(67) ^= 0x01;
  auto secp = encoded;
  // Byte 1 is the value of the key type field; the rest of the encoding stays valid, so the type
  // alone is refused.
  secp.at(1) = 2;
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  // The digit zero is not in the base58 alphabet, so that text fails before any key decoding. The
  // remaining cases pass the base58 step and fail in the key decoder.
  const Case cases[] = {
      {"digit zero", "0" + *keypair_to_base58(keypair), "Invalid base58"},
      {"mismatched halves", platform::base58::encode(wrong_half),
       "key decoding failed: public key does not match the secret key"},
      {"other key type", platform::base58::encode(secp), "key decoding failed: unsupported key type"},
      {"not a key", "3mJr7AoUXx2Wqd", "key decoding failed: malformed protobuf key"},
      {"empty", "", "key decoding failed: malformed protobuf key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = get_keypair_from_base58(c.text);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(), c.error);
    // The text may be a private key, so no level of the error chain may repeat it. An empty text
    // is left out because find locates it in any string.
    if (!c.text.empty()) {
      EXPECT_EQ(result.error().to_string_chain().find(c.text), std::string::npos);
    }
  }
}

TEST(KeypairUtils, SavedFileIsOwnerOnlyAndLoadsBack) {
  TempDir dir;
  const auto path = dir.file("node.key");
  // An existing, world-readable file is narrowed when the key is written into it.
  write_file(path, "old contents that are longer than a key text ..................................................");
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);

  const auto keypair = create_keypair();
  ASSERT_TRUE(save_keypair(keypair, path).has_value());
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permissions. The file began as 0644, so 0600
  // shows that saving narrows an existing file and does not merely create new ones privately.
  EXPECT_EQ(info.st_mode & 0777, 0600);

  std::ifstream in(path, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The exact comparison would also reveal a remainder of the longer old contents, had the file
  // not been truncated.
  EXPECT_EQ(content, *keypair_to_base58(keypair));  // the text alone, no line end

  auto loaded = load_from_file(path);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->public_key(), keypair.public_key());
  auto via_source = create_peer_id_from_private_key(PrivateKey::file(path));
  ASSERT_TRUE(via_source.has_value());
  EXPECT_EQ(*via_source, get_peer_id_from_keypair(keypair));
}

TEST(KeypairUtils, KeyFileReading) {
  TempDir dir;
  const auto keypair = create_keypair();
  const auto text = *keypair_to_base58(keypair);
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::string> error;  // none: loads the key pair
  };
  // Blanks are trimmed at the ends but not inside the text. The 5000 trailing spaces would also be
  // trimmed away if the whole file were read, so the failure there shows that reading stops at a
  // size limit.
  const Case cases[] = {
      {"line end after the text", text + "\n", std::nullopt},
      {"blanks around the text", "  \t" + text + " \r\n", std::nullopt},
      {"empty file", "", "key decoding failed: malformed protobuf key"},
      {"not UTF-8", std::string("\xff\xfe") + text, "stream did not contain valid UTF-8"},
      {"blank inside the text", text.substr(0, 10) + " " + text.substr(10), "Invalid base58"},
      {"longer than any key file", text + std::string(5000, ' '), "Invalid base58"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.file("key");
    write_file(path, c.content);
    auto loaded = load_from_file(path);
    if (!c.error) {
      ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
      EXPECT_EQ(loaded->public_key(), keypair.public_key());
    } else {
      ASSERT_FALSE(loaded.has_value());
      EXPECT_EQ(loaded.error().to_string(), *c.error);
    }
  }
  // Each refused at once: nothing waits for a writer or reads an endless device.
  const auto fifo = dir.file("fifo");
  // Opening a fifo for reading normally blocks until a writer appears, so a loader without a file
  // type check would hang here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // In the last entry the path continues after a null byte. Passed on as a C string it would end
  // at "key", a file that exists from the loop above, so it must be refused and not cut short.
  const std::pair<std::string, std::string> unreadable[] = {
      {dir.file("absent"), "No such file or directory (os error 2)"},
      {fifo, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {dir.file("key") + std::string(1, '\0') + "x", "embedded null byte"},
  };
  for (const auto& [path, error] : unreadable) {
    auto refused = load_from_file(path);
    ASSERT_FALSE(refused.has_value()) << path;
    EXPECT_EQ(refused.error().to_string(), error);
  }
  // Saving does not create missing parent directories; the system's error is passed on.
  auto unwritable = save_keypair(keypair, dir.file("no/such/dir/key"));
  ASSERT_FALSE(unwritable.has_value());
  EXPECT_EQ(unwritable.error().to_string(), "No such file or directory (os error 2)");
}

TEST(FromPeerId, PartyIdHoldsThePeerIdBytes) {
  const auto peer = get_peer_id_from_keypair(create_keypair());
  const auto party = from_peer_id(peer);
  EXPECT_EQ(party.bytes(), peer.to_bytes());
  EXPECT_EQ(party.to_base58(), peer.to_base58());
  auto back = to_peer_id(party);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, peer);

  struct Case {
    const char* name;
    basic_types::PartyId party;
  };
  // A party id can hold bytes that form no peer id, so the way back can fail. Both an empty id and
  // sixteen bytes of value 7 must be refused.
  const Case cases[] = {
      {"empty", basic_types::PartyId()},
      {"uuid-sized", basic_types::PartyId::from_bytes(std::vector<std::uint8_t>(16, 7))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = to_peer_id(c.party);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), P2PError::Kind::InvalidPeerId);
    // Only the start of the message is fixed here, leaving the detail after it free to vary with
    // the input.
    EXPECT_TRUE(refused.error().to_string().starts_with("Invalid peer id: ")) << refused.error().to_string();
  }
}

}  // namespace keypair_utils_test
}  // namespace p2p_transport
