// The node and user key files, read from disk as the client reads them. The first byte chooses
// the kind. A key that loads writes back to text that loads to the same key.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "p2p_transport/keypair_utils.h"
#include "user_keypair/public_private_key.h"

namespace tavrix_fuzz {
namespace {

// Worked out once and reused for every input. The process id keeps fuzzing processes that run side
// by side from overwriting each other's file.
const std::filesystem::path& key_path() {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("tavrix-fuzz-key-" + std::to_string(::getpid()));
  return path;
}

// Truncates first, so nothing of a longer earlier input remains. The stream closes when the
// function returns, which puts the bytes in the file before a loader opens it.
void write_file(std::span<const std::uint8_t> bytes) {
  std::ofstream out(key_path(), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes text_bytes(std::uint8_t selector, const std::string& text) {
  return prefixed(selector, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace

void fuzz_one(std::span<const std::uint8_t> input) {
  const auto [selector, rest] = select(input);
  write_file(rest);
  // Even selectors mean a node key and odd ones a user key, so 0 and 2 take the same path. An
  // empty input gives selector 0 and an empty file.
  if (selector % 2 == 0) {
    namespace keys = p2p_transport::keypair_utils;
    auto node = keys::load_from_file(key_path().string());
    if (!node) return;
    auto text = keys::keypair_to_base58(*node);
    FUZZ_CHECK(text.has_value());
    auto again = keys::get_keypair_from_base58(*text);
    // The keys are compared through the peer ids derived from them.
    FUZZ_CHECK(again.has_value() && keys::get_peer_id_from_keypair(*again) == keys::get_peer_id_from_keypair(*node));
  } else {
    auto user = user_keypair::PublicPrivateKey::load_from_file(key_path());
    if (!user) return;
    // The second load goes through the text directly, not the file, so it also checks the two
    // loaders against each other.
    auto again = user_keypair::PublicPrivateKey::load_from_base58(user->to_base58());
    FUZZ_CHECK(again.has_value() && again->public_key() == user->public_key());
  }
}

std::vector<Bytes> fuzz_seeds() {
  namespace keys = p2p_transport::keypair_utils;
  // A fixed seed of 32 bytes, shared by both kinds of key.
  const Bytes seed(32, 7);
  const auto node = keys::create_keypair_from_seed(seed).value();
  const auto user = user_keypair::PublicPrivateKey::generate_from_seed(seed).value();
  // Each kind appears as plain text and with whitespace around it, as a hand-edited file might
  // have.
  return {
      text_bytes(0, keys::keypair_to_base58(node).value()),
      text_bytes(0, "  " + keys::keypair_to_base58(node).value() + "\n"),
      text_bytes(1, user.to_base58()),
      text_bytes(1, user.to_base58() + "\n"),
  };
}

}  // namespace tavrix_fuzz
