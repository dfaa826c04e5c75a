/*
 * Gives each direction of the conversion between clear values and per-party forms one error type
 * that can hold what a lower layer reported. Both types pair a kind tag with a variant payload,
 * which holds the wrapped error, a text or a type where the case has one. Wrapped errors enter
 * through converting constructors, while the other cases come from named static functions. The
 * templates that turn clear values into shares wrap a failed step's error this way and pass it up
 * through platform::fail, so their caller handles one type whichever step failed.
 */
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "basic_types/party_jar.h"
#include "basic_types/unimplemented_error.h"
#include "ludra_value/decoding_error.h"
#include "ludra_value/encoding_error.h"
#include "ludra_value/ludra_type.h"
#include "ludra_value/type_error.h"
#include "math/encoded_modular_number.h"
#include "math/overflow.h"
#include "shamir/errors.h"
#include "vzk/mask.h"

namespace ludra_value {

// A number did not fit the integer width it was converted into.
struct TryFromIntError {
  // With no fields, any two instances compare equal. EncryptedToClearError relies on this
  // operator, since comparing its payload variant needs == on every alternative.
  friend bool operator==(const TryFromIntError&, const TryFromIntError&) = default;
};
inline std::string to_string(const TryFromIntError&) { return "out of range integral type conversion attempted"; }

// Failure of turning clear values into per-party shares or particles. Every case that carries an
// error shows exactly that error's text.
class ClearToEncryptedError {
 public:
  enum class Kind : std::uint8_t {
    DuplicatePartyShare,
    NotEnoughValues,
    // Also covers a party missing from one set. If three parties send 2, 2 and 1 shares for a
    // name, in that order, two sets are made and the second lacks the third party; sets are used
    // from the end, so the first non-zero leaf already fails.
    NotEnoughBlindingFactorShares,
    // The leaf conversion reports a kind it has no share form for this way, and so does a
    // container that refuses its converted parts.
    Type,
    Encoding,
    GenerateShares,
    MaskConstruction,
    // Clear integers can have any magnitude but field elements cannot, so a number that does not
    // fit ends the conversion here.
    Overflow,
  };
  using Payload = std::variant<std::monostate, basic_types::DuplicatePartyShare, TypeError, EncodingError,
                               shamir::GenerateSharesError, vzk::MaskConstructionError, math::Overflow>;

  // The empty braces build the variant's first alternative, so std::monostate must stay first in
  // Payload for this to mean "no payload".
  static ClearToEncryptedError not_enough_values() { return ClearToEncryptedError(Kind::NotEnoughValues, {}); }
  static ClearToEncryptedError not_enough_blinding_factor_shares() {
    return ClearToEncryptedError(Kind::NotEnoughBlindingFactorShares, {});
  }
  // The argument's type alone picks the kind in these constructors. They are not explicit, so a
  // lower layer's error also converts implicitly where this type is expected.
  ClearToEncryptedError(basic_types::DuplicatePartyShare e) : kind_(Kind::DuplicatePartyShare), payload_(std::move(e)) {}
  ClearToEncryptedError(TypeError e) : kind_(Kind::Type), payload_(e) {}
  ClearToEncryptedError(EncodingError e) : kind_(Kind::Encoding), payload_(std::move(e)) {}
  ClearToEncryptedError(shamir::GenerateSharesError e) : kind_(Kind::GenerateShares), payload_(std::move(e)) {}
  ClearToEncryptedError(vzk::MaskConstructionError e) : kind_(Kind::MaskConstruction), payload_(std::move(e)) {}
  ClearToEncryptedError(math::Overflow e) : kind_(Kind::Overflow), payload_(e) {}

  [[nodiscard]] Kind kind() const { return kind_; }
  // The reference lives as long as this error. Check kind() first: std::get on an alternative that
  // is not held throws.
  [[nodiscard]] const Payload& payload() const { return payload_; }
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const ClearToEncryptedError&, const ClearToEncryptedError&) = default;

 private:
  // Nothing here checks that kind and payload belong together. It is private so that the pairing
  // is decided only by the functions and constructors above.
  ClearToEncryptedError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}
  Kind kind_;
  Payload payload_;
};

inline std::string to_string(const ClearToEncryptedError& e) { return e.to_string(); }

// Failure of rebuilding clear values from the parties' shares or particles.
class EncryptedToClearError {
 public:
  enum class Kind : std::uint8_t {
    Encoding,
    EmptyPartyJar,
    EncryptedMismatch,
    // Carries math::DecodeError, unlike the similarly named Decoding, which carries this library's
    // DecodingError.
    Decode,
    BlobDecryption,
    DuplicatePartyShare,
    MaskConstruction,
    TupleDecryption,
    NotRecovered,
    TryFromInt,
    Decoding,
    InvalidType,
    Unimplemented,
    WrongBlobSize,
    PartyValuesNotFound,
    NotEnoughValues,
    Type,
  };
  using Payload =
      std::variant<std::monostate, std::string, EncodingError, math::DecodeError, basic_types::DuplicatePartyShare,
                   vzk::MaskConstructionError, TryFromIntError, DecodingError, LudraType,
                   basic_types::UnimplementedError, TypeError>;

  static EncryptedToClearError empty_party_jar() { return EncryptedToClearError(Kind::EmptyPartyJar, {}); }
  // "provided encrypted {what} do not match"
  static EncryptedToClearError encrypted_mismatch(std::string what) {
    return EncryptedToClearError(Kind::EncryptedMismatch, std::move(what));
  }
  static EncryptedToClearError blob_decryption() { return EncryptedToClearError(Kind::BlobDecryption, {}); }
  static EncryptedToClearError tuple_decryption() { return EncryptedToClearError(Kind::TupleDecryption, {}); }
  // "{what} could not be recovered from shares"
  static EncryptedToClearError not_recovered(std::string what) {
    // EncryptedMismatch stores a std::string too, so the payload's type cannot tell the two cases
    // apart; only the kind can.
    return EncryptedToClearError(Kind::NotRecovered, std::move(what));
  }
  // "invalid type: {type}"
  static EncryptedToClearError invalid_type(LudraType type) {
    // A LudraType gets in only through this named function, as no public constructor takes one, so
    // a type is never turned into an error implicitly.
    return EncryptedToClearError(Kind::InvalidType, std::move(type));
  }
  static EncryptedToClearError wrong_blob_size() { return EncryptedToClearError(Kind::WrongBlobSize, {}); }
  static EncryptedToClearError party_values_not_found() {
    return EncryptedToClearError(Kind::PartyValuesNotFound, {});
  }
  static EncryptedToClearError not_enough_values() { return EncryptedToClearError(Kind::NotEnoughValues, {}); }

  EncryptedToClearError(EncodingError e) : kind_(Kind::Encoding), payload_(std::move(e)) {}
  EncryptedToClearError(math::DecodeError e) : kind_(Kind::Decode), payload_(std::move(e)) {}
  EncryptedToClearError(basic_types::DuplicatePartyShare e) : kind_(Kind::DuplicatePartyShare), payload_(std::move(e)) {}
  EncryptedToClearError(vzk::MaskConstructionError e) : kind_(Kind::MaskConstruction), payload_(std::move(e)) {}
  EncryptedToClearError(TryFromIntError e) : kind_(Kind::TryFromInt), payload_(e) {}
  EncryptedToClearError(DecodingError e) : kind_(Kind::Decoding), payload_(std::move(e)) {}
  EncryptedToClearError(basic_types::UnimplementedError e) : kind_(Kind::Unimplemented), payload_(std::move(e)) {}
  EncryptedToClearError(TypeError e) : kind_(Kind::Type), payload_(e) {}

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const Payload& payload() const { return payload_; }
  [[nodiscard]] std::string to_string() const;

  // Kind and payload must both match: a mismatch and a not-recovered error with the same text
  // differ, as do two mismatches with different texts.
  friend bool operator==(const EncryptedToClearError&, const EncryptedToClearError&) = default;

 private:
  EncryptedToClearError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}
  Kind kind_;
  Payload payload_;
};

// Forwards to the member so that generic code can call to_string(e) on this error as it does on
// TryFromIntError.
inline std::string to_string(const EncryptedToClearError& e) { return e.to_string(); }

}  // namespace ludra_value
