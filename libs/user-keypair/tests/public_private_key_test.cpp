/*
 * Checks how key pairs are derived, written, read back, refused and used for signing. Tests that
 * need a fixed key build it with from_seed, often from the seed "abc", whose key text and public
 * key are pinned as literals. Tests that touch files use the KeyFiles fixture, which gives each
 * its own directory and removes it afterwards. Where an error text is compared, the whole text
 * counts, so a change of wording fails here.
 */
#include "user_keypair/public_private_key.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base58.h"
#include "user_keypair/user_id.h"

namespace public_private_key_test {

using user_keypair::PublicKey;
using user_keypair::PublicPrivateKey;
using user_keypair::PublicPrivateKeyError;
using user_keypair::SignatureError;
using user_keypair::UserId;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::string hex(std::span<const std::uint8_t> b) {
  std::string out;
  for (auto x : b) out += fmt::format("{:02x}", x);
  return out;
}

// Dereferences the result unchecked, which holds because generate_from_seed has no failing return.
PublicPrivateKey from_seed(std::string_view seed) { return *PublicPrivateKey::generate_from_seed(bytes_of(seed)); }

// A scratch directory removed with the test.
class KeyFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           fmt::format("user-keypair-{}-{}", ::getpid(), ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The process id and test name keep concurrent runs apart. Ids are reused, though, so a
    // directory left by a run that never reached TearDown is removed first.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path write(const std::string& name, std::string_view content) {
    const auto path = dir_ / name;
    // The unnamed stream is closed at the end of this statement, so the content is in the file
    // before the path is returned. Binary mode keeps line ends as given.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static unsigned mode(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission, set-id and sticky bits, so an
    // owner-only file compares equal to 0600.
    return st.st_mode & 07777;
  }

  std::filesystem::path dir_;
};

TEST(PublicPrivateKey, SeedGivesAFixedKeyOnEveryRun) {
  const auto key = from_seed("abc");
  EXPECT_EQ(key.to_base58(), "FVzRCSM8WNpjzzx16QqRjnKLxsSuyfwxwBEYNkCTaWfA");
  EXPECT_EQ(hex(key.public_key().as_bytes()), "da6017169215f25d3e5287fcfa7175259bb1d6aeb19a4e555e1c6aac32f90615");

  const auto again = from_seed("abc");
  EXPECT_EQ(again.to_base58(), key.to_base58());
  EXPECT_EQ(UserId::from_public_key(again.public_key().as_bytes()),
            UserId::from_public_key(key.public_key().as_bytes()));

  // An empty seed must give a usable key of its own that survives the trip through its text.
  const auto empty = PublicPrivateKey::generate_from_seed({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_NE(empty->to_base58(), key.to_base58());
  EXPECT_EQ(PublicPrivateKey::load_from_base58(empty->to_base58())->public_key(), empty->public_key());
}

TEST(PublicPrivateKey, GeneratedKeysDiffer) {
  // Two random 32-byte secrets are equal with a chance of 1 in 2^256, so a failure means that the
  // random source repeats itself.
  EXPECT_NE(PublicPrivateKey::generate().to_base58(), PublicPrivateKey::generate().to_base58());
}

TEST(PublicPrivateKey, KeyTextReadsBackToTheSameKey) {
  const auto key = from_seed("round trip");
  auto back = PublicPrivateKey::load_from_base58(key.to_base58());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->public_key(), key.public_key());
  // Plain Ed25519 signing is deterministic, so equal secrets must give equal signatures for the
  // same message.
  EXPECT_EQ(back->sign(bytes_of("m")), key.sign(bytes_of("m")));
}

TEST(PublicPrivateKey, LeadingZeroSecretByteIsALeadingOne) {
  std::array<std::uint8_t, 32> secret{};
  // The secret is 0, 7, 0 and so on, with one leading zero byte, which base58 writes as one '1'. A
  // decoder that dropped it would give 31 bytes, and the key would be refused.
  secret[1] = 7;
  const auto text = platform::base58::encode(secret);
  ASSERT_EQ(text[0], '1');
  auto key = PublicPrivateKey::load_from_base58(text);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->to_base58(), text);
}

TEST(PublicPrivateKey, MalformedKeyTextIsRefused) {
  const std::string valid = from_seed("abc").to_base58();
  // Both arrays begin with 1, so no leading zero is involved; they hold 31 and 33 bytes, one on
  // each side of the required 32.
  const std::array<std::uint8_t, 31> short_secret{1};
  const std::array<std::uint8_t, 33> long_secret{1};
  // The rows with a replaced character keep the length of the key text, so the character alone is
  // at fault. The two-byte UTF-8 character takes the place of two characters, hence substr(22)
  // after the first 20.
  const std::string cases[] = {
      "",
      valid + "\n",
      valid + "\r\n",
      " " + valid,
      valid + " ",
      "0" + valid.substr(1),  // '0' is not in the alphabet
      valid.substr(0, 20) + "l" + valid.substr(21),
      valid.substr(0, 20) + "\xc3\xa9" + valid.substr(22),
      platform::base58::encode(short_secret),
      platform::base58::encode(long_secret),
  };
  for (const auto& text : cases) {
    auto key = PublicPrivateKey::load_from_base58(text);
    ASSERT_FALSE(key.has_value()) << text;
    EXPECT_EQ(key.error().to_string(), "error while deserializing the keypair");
    EXPECT_EQ(key.error().source(), std::nullopt);
  }
}

TEST(PublicPrivateKey, TryFromBytesNeedsTheMatchingPublicHalf) {
  const auto key = from_seed("abc");
  const auto other = from_seed("other");
  auto secret = platform::base58::decode(key.to_base58());
  ASSERT_TRUE(secret.has_value());

  std::array<std::uint8_t, 64> bytes{};
  std::copy(secret->begin(), secret->end(), bytes.begin());
  std::copy(key.public_key().as_bytes().begin(), key.public_key().as_bytes().end(), bytes.begin() + 32);
  auto same = PublicPrivateKey::try_from_bytes(bytes);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->public_key(), key.public_key());

  // Only the public half changes, and it is a valid point, so the refusal can come only from the
  // comparison with the secret.
  std::copy(other.public_key().as_bytes().begin(), other.public_key().as_bytes().end(), bytes.begin() + 32);
  auto mismatched = PublicPrivateKey::try_from_bytes(bytes);
  ASSERT_FALSE(mismatched.has_value());
  EXPECT_EQ(mismatched.error().kind(), SignatureError::Kind::KeyMismatch);

  // An encoded point is y in little-endian order with the sign of x in the top bit, so a first
  // byte of 2 followed by zeros means y = 2. The point check runs before the comparison, hence
  // InvalidPublicKey and not KeyMismatch.
  std::fill(bytes.begin() + 32, bytes.end(), 0);
  bytes[32] = 2;  // no point has y = 2
  auto no_point = PublicPrivateKey::try_from_bytes(bytes);
  ASSERT_FALSE(no_point.has_value());
  EXPECT_EQ(no_point.error().kind(), SignatureError::Kind::InvalidPublicKey);
}

TEST(PublicPrivateKey, SignaturesVerifyUnderThePublicKeyOnly) {
  const auto key = from_seed("abc");
  const auto message = bytes_of("a request");
  const auto context = bytes_of("ctx");
  // Rebuilt from its bytes, as a receiver of the key would do, so parsing is covered as well.
  auto public_key = PublicKey::from_bytes(key.public_key().as_bytes());
  ASSERT_TRUE(public_key.has_value());

  const auto plain = key.sign(message);
  EXPECT_TRUE(public_key->verify(plain, message).has_value());
  // Ed25519ph mixes a prefix with a flag and the context into its hashes, so a plain signature
  // does not pass under a context, nor the reverse below.
  EXPECT_FALSE(public_key->verify_with_context(plain, message, context).has_value());

  auto with_context = key.sign_with_context(message, context);
  ASSERT_TRUE(with_context.has_value());
  EXPECT_TRUE(public_key->verify_with_context(*with_context, message, context).has_value());
  EXPECT_FALSE(public_key->verify(*with_context, message).has_value());
  EXPECT_FALSE(from_seed("other").public_key().verify_with_context(*with_context, message, context).has_value());
}

TEST(PublicPrivateKey, ContextUpTo255Bytes) {
  const auto key = from_seed("abc");
  // The scheme stores the context length in one byte, so 255 is the longest that fits and 256 is
  // the first refused.
  EXPECT_TRUE(key.sign_with_context(bytes_of("m"), Bytes(255, 'x')).has_value());
  auto refused = key.sign_with_context(bytes_of("m"), Bytes(256, 'x'));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), SignatureError::Kind::ContextTooLong);
}

TEST_F(KeyFiles, SaveThenLoadGivesTheSameUserId) {
  const auto key = from_seed("abc");
  const auto path = dir_ / "new.key";
  ASSERT_TRUE(key.save(path).has_value());
  // Comparing the whole content also shows that no line end is added.
  EXPECT_EQ(read(path), "FVzRCSM8WNpjzzx16QqRjnKLxsSuyfwxwBEYNkCTaWfA");
  EXPECT_EQ(mode(path), 0600u);
  auto loaded = PublicPrivateKey::load_from_file(path);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(UserId::from_public_key(loaded->public_key().as_bytes()), UserId::from_public_key(key.public_key().as_bytes()));
}

TEST_F(KeyFiles, SaveOverAReadableFileLeavesItOwnerOnly) {
  // The old content is longer than 44 characters, so without truncation its tail would remain
  // after the key. The 0644 below shows that the mode passed to open is not enough for a file that
  // exists.
  const auto path = write("old.key", "a much longer earlier content than any key text can be, to be cut off");
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  const auto key = from_seed("abc");
  ASSERT_TRUE(key.save(path).has_value());
  EXPECT_EQ(mode(path), 0600u);
  EXPECT_EQ(read(path), key.to_base58());
}

TEST_F(KeyFiles, SaveReportsTheFileSystemError) {
  // The parent directory does not exist and save does not create it, so open fails.
  auto saved = from_seed("abc").save(dir_ / "missing-dir" / "k.key");
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().to_string(), "No such file or directory (os error 2)");
}

TEST_F(KeyFiles, KeyFileIsReadAsItStands) {
  const std::string text = from_seed("abc").to_base58();
  struct Case {
    std::string content;
    const char* error;
  };
  // The 5000 characters are all in the base58 alphabet but exceed the 4096-byte read limit, so
  // that row covers the too-long case. The last row fails the UTF-8 check before base58 is tried,
  // hence the other text.
  const Case cases[] = {
      {text + "\n", "error while deserializing the keypair"},
      {" " + text, "error while deserializing the keypair"},
      {std::string(5000, '2'), "error while deserializing the keypair"},
      {"\xff\xfe", "error reading file: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto key = PublicPrivateKey::load_from_file(write("k.key", c.content));
    ASSERT_FALSE(key.has_value()) << c.content;
    EXPECT_EQ(key.error().to_string(), c.error);
  }
  // The same text without additions loads, so the refusals above come from the added bytes.
  EXPECT_TRUE(PublicPrivateKey::load_from_file(write("k.key", text)).has_value());
}

TEST_F(KeyFiles, MissingFileIsAReadError) {
  auto key = PublicPrivateKey::load_from_file(dir_ / "absent.key");
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error().kind(), PublicPrivateKeyError::Kind::FileRead);
  EXPECT_EQ(key.error().to_string(), "error reading file: No such file or directory (os error 2)");
}

// None of these may block or read without end: each is a read error at once.
TEST_F(KeyFiles, UnreadablePathsAreReadErrorsWithoutWaiting) {
  const auto fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The part before the NUL names a valid key file. If the path were cut there, as C string
  // functions do, the load would succeed and the test would fail.
  const std::string nul_path = write("k.key", from_seed("abc").to_base58()).string() + std::string(1, '\0') + "x";
  struct Case {
    std::filesystem::path path;
    const char* error;
  };
  // A plain blocking open of a FIFO for reading waits for a writer, and /dev/zero has no end, so a
  // careless reader would hang here rather than fail.
  const Case cases[] = {
      {fifo, "error reading file: not a regular file"},
      {"/dev/zero", "error reading file: not a regular file"},
      {dir_, "error reading file: Is a directory (os error 21)"},
      {nul_path, "error reading file: embedded null byte"},
  };
  for (const auto& c : cases) {
    auto key = PublicPrivateKey::load_from_file(c.path);
    ASSERT_FALSE(key.has_value()) << c.path;
    EXPECT_EQ(key.error().kind(), PublicPrivateKeyError::Kind::FileRead);
    EXPECT_EQ(key.error().to_string(), c.error);
  }
}

TEST(PublicPrivateKeyError, TextsAndSources) {
  EXPECT_EQ(PublicPrivateKeyError::seed_generation("rng down").to_string(), "error creating key from seed: rng down");
  EXPECT_EQ(PublicPrivateKeyError::seed_generation("rng down").source(), "rng down");
  // The description still appears in the error text, but is not offered as a source.
  EXPECT_EQ(PublicPrivateKeyError::file_read("denied").source(), std::nullopt);
}

}  // namespace public_private_key_test
