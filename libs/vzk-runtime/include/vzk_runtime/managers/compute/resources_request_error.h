/*
 * Models a refusal as a kind plus a text that only two of the six kinds use. Values are made
 * through the named factories, which keep kind and text consistent. The free encode template
 * writes the kind's number and, where `has_text` says so, the string; decode reads the same
 * sequence and rebuilds the value through the same factories. The enum numbers, kCaseCount,
 * `has_text` and the switch in decode together define the format and must change together.
 */
#pragma once

// Why the nodes refused an operation's payment or preprocessing resources. The client only reads,
// shows and copies it: it arrives inside the operation errors' `ResourcesRequestFailed` cases.

#include <cstdint>
#include <string>
#include <utility>

#include "encoding/serialize.h"
#include "platform/result.h"

namespace vzk_runtime {

class ResourcesRequestError {
 public:
  // These numbers are written to the wire as they stand, so renumbering or reusing one changes
  // what the peer reads.
  enum class Kind : std::uint8_t {
    NotEnoughPreprocessing = 0,
    TransactionValidation = 1,
    QuoteExpired = 2,
    Internal = 3,
    QuoteInvalidSignature = 4,
    PaymentInsufficient = 5,
  };
  // Must stay one above the highest Kind; decode passes it to the reader as the number of cases.
  static constexpr std::uint32_t kCaseCount = 6;

  // NotEnoughPreprocessing; readers decode into a default value.
  ResourcesRequestError() = default;

  static ResourcesRequestError NotEnoughPreprocessing() { return ResourcesRequestError(Kind::NotEnoughPreprocessing); }
  static ResourcesRequestError TransactionValidation(std::string text) {
    return ResourcesRequestError(Kind::TransactionValidation, std::move(text));
  }
  static ResourcesRequestError QuoteExpired() { return ResourcesRequestError(Kind::QuoteExpired); }
  static ResourcesRequestError Internal(std::string text) {
    return ResourcesRequestError(Kind::Internal, std::move(text));
  }
  static ResourcesRequestError QuoteInvalidSignature() { return ResourcesRequestError(Kind::QuoteInvalidSignature); }
  static ResourcesRequestError PaymentInsufficient() { return ResourcesRequestError(Kind::PaymentInsufficient); }

  [[nodiscard]] Kind kind() const { return kind_; }
  // The payload of TransactionValidation and Internal; empty for the other cases.
  [[nodiscard]] const std::string& text() const { return text_; }
  // Decides whether encode writes a string, so it must agree with the kinds that read one in
  // decode. Otherwise the reader would take the following bytes for the wrong field.
  [[nodiscard]] bool has_text() const { return kind_ == Kind::TransactionValidation || kind_ == Kind::Internal; }

  // "quote expired", "transaction validation: <text>", ...
  [[nodiscard]] std::string to_string() const;
  // `QuoteExpired`, `Internal("<text>")`.
  [[nodiscard]] std::string debug_string() const;

 private:
  // Private, so a text can be attached only through TransactionValidation and Internal.
  explicit ResourcesRequestError(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}

  Kind kind_ = Kind::NotEnoughPreprocessing;
  std::string text_;
};

inline std::string to_string(const ResourcesRequestError& e) { return e.to_string(); }

template <encoding::WireWriter W>
void encode(W& w, const ResourcesRequestError& e) {
  // QuoteExpired writes just index 2; Internal("x") writes index 3 and then the string "x".
  w.put_variant(static_cast<std::uint32_t>(e.kind()));
  if (e.has_text()) w.put_str(e.text());
}

template <encoding::WireReader R>
platform::Result<void, encoding::DecodeError> decode(R& r, ResourcesRequestError& out) {
  auto index = r.variant(ResourcesRequestError::kCaseCount);
  if (!index) return platform::fail(std::move(index.error()));
  // There is no default branch: a Kind added without a case here would decode as success and leave
  // `out` as it was.
  switch (static_cast<ResourcesRequestError::Kind>(*index)) {
    case ResourcesRequestError::Kind::TransactionValidation:
    case ResourcesRequestError::Kind::Internal: {
      auto text = r.str();
      if (!text) return platform::fail(std::move(text.error()));
      // Both text kinds share this branch, so the index picks the factory: 1 is
      // TransactionValidation, otherwise it is 3, Internal. `out` is assigned only after the
      // string was read, so a failed read leaves it unchanged.
      out = *index == 1 ? ResourcesRequestError::TransactionValidation(std::move(*text))
                        : ResourcesRequestError::Internal(std::move(*text));
      return {};
    }
    case ResourcesRequestError::Kind::NotEnoughPreprocessing: out = ResourcesRequestError::NotEnoughPreprocessing(); break;
    case ResourcesRequestError::Kind::QuoteExpired: out = ResourcesRequestError::QuoteExpired(); break;
    case ResourcesRequestError::Kind::QuoteInvalidSignature: out = ResourcesRequestError::QuoteInvalidSignature(); break;
    case ResourcesRequestError::Kind::PaymentInsufficient: out = ResourcesRequestError::PaymentInsufficient(); break;
  }
  return {};
}

}  // namespace vzk_runtime
