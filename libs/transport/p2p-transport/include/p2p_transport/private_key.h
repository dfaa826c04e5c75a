#pragma once

#include <string>
#include <utility>

namespace p2p_transport {

// Where a node key comes from: a seed text, a key file, or the key pair as base58 text. Only the
// text or path is held; the key pair is derived from it whenever it is needed. The text is secret
// for seeds and base58 keys: there is deliberately no display form, and it is wiped on destruction.
class PrivateKey {
 public:
  enum class Kind { Seed, File, Base58 };

  static PrivateKey seed(std::string seed) { return PrivateKey(Kind::Seed, std::move(seed)); }
  static PrivateKey file(std::string path) { return PrivateKey(Kind::File, std::move(path)); }
  static PrivateKey base58(std::string text) { return PrivateKey(Kind::Base58, std::move(text)); }

  PrivateKey(const PrivateKey&) = default;
  PrivateKey& operator=(const PrivateKey&) = default;
  PrivateKey(PrivateKey&&) = default;
  PrivateKey& operator=(PrivateKey&&) = default;
  ~PrivateKey();

  [[nodiscard]] Kind kind() const { return kind_; }
  // The seed text, the file path or the base58 text.
  [[nodiscard]] const std::string& value() const { return value_; }

 private:
  PrivateKey(Kind kind, std::string value) : kind_(kind), value_(std::move(value)) {}
  Kind kind_;
  std::string value_;
};

}  // namespace p2p_transport
