/*
 * Turns the two conversion errors into text. Kinds with a message of their own are answered in the
 * switch; the rest reach the default branch, where a visitor prints whatever the payload holds.
 */
#include "ludra_value/conversion_errors.h"

namespace ludra_value {

namespace {
// The text of a carried error, shown unchanged.
struct CarriedText {
  // An error without a payload that reaches the default branch prints as an empty string.
  std::string operator()(const std::monostate&) const { return {}; }
  std::string operator()(const std::string& s) const { return s; }
  std::string operator()(const LudraType& t) const { return t.to_string(); }
  // Takes every payload type that has no exact overload above, so a new payload type needs a
  // to_string that this call can find.
  template <class E>
  std::string operator()(const E& e) const {
    using ludra_value::to_string;
    return std::string(to_string(e));
  }
};
}  // namespace

std::string ClearToEncryptedError::to_string() const {
  switch (kind_) {
    case Kind::NotEnoughValues:
      return "not enough values";
    case Kind::NotEnoughBlindingFactorShares:
      return "not enough blinding factor shares";
    default:
      return std::visit(CarriedText{}, payload_);
  }
}

std::string EncryptedToClearError::to_string() const {
  switch (kind_) {
    case Kind::EmptyPartyJar:
      return "party jar provided is empty";
    case Kind::EncryptedMismatch:
      // std::get throws if the payload is not a string, so this kind must be built with one.
      return "provided encrypted " + std::get<std::string>(payload_) + " do not match";
    case Kind::BlobDecryption:
      return "blob decryption gone wrong";
    case Kind::TupleDecryption:
      return "tuple decryption gone wrong";
    case Kind::NotRecovered:
      return std::get<std::string>(payload_) + " could not be recovered from shares";
    case Kind::InvalidType:
      return "invalid type: " + std::get<LudraType>(payload_).to_string();
    case Kind::WrongBlobSize:
      return "wrong blob size";
    case Kind::PartyValuesNotFound:
      return "party values not found";
    case Kind::NotEnoughValues:
      return "not enough values";
    default:
      return std::visit(CarriedText{}, payload_);
  }
}

}  // namespace ludra_value
