/*
 * Builds the display texts of the discovery failures in free functions, to which the member
 * versions forward.
 */
#include "discovery/error.h"

#include "basic_types/unimplemented_error.h"

namespace discovery::error {

std::string to_string(const RegistrationFailure& e) { return "registration failed: " + e.text; }

std::string to_string(const UnRegistrationFailure& e) {
  // A missing text gives None; a present one is quoted inside Some, so gone becomes Some("gone").
  return "unregistration failed: " + (e.text ? "Some(" + basic_types::quoted(*e.text) + ")" : std::string("None"));
}

std::string to_string(const QueryFailure& e) {
  switch (e.kind()) {
    case QueryFailure::Kind::KeyNotFound: return "key not found";
    case QueryFailure::Kind::QueryInterrupted: return "query interrupted";
    case QueryFailure::Kind::Internal: return "internal: " + e.text();
  }
  return "query failed";
}

// The error:: qualifier matters: inside the class, a bare to_string would find this member, which
// takes no argument.
std::string RegistrationFailure::to_string() const { return error::to_string(*this); }
std::string UnRegistrationFailure::to_string() const { return error::to_string(*this); }
std::string QueryFailure::to_string() const { return error::to_string(*this); }

}  // namespace discovery::error
