/*
 * Turns a state machine error into its texts, chosen by `kind_`: fixed words for the two plain
 * cases, the wrapped error's text or chain for an unexpected one.
 */
#include "state_machine/state_machine_error.h"

#include <fmt/format.h>

namespace state_machine {

std::string StateMachineError::to_string() const {
  switch (kind_) {
    case Kind::Finished:
      return "final state";
    case Kind::StateIsNotCompleted:
      return "state is not completed";
    case Kind::UnexpectedError:
      break;
  }
  return error_.to_string();
}

std::string StateMachineError::to_string_alternate() const {
  return kind_ == Kind::UnexpectedError ? error_.to_string_chain() : to_string();
}

std::optional<std::string> StateMachineError::source() const {
  if (kind_ != Kind::UnexpectedError) return std::nullopt;
  // The chain runs from the outermost text inwards, so index 1 is the direct cause; a chain of one
  // text has none.
  const auto chain = error_.chain();
  if (chain.size() < 2) return std::nullopt;
  return chain[1];
}

std::string StateMachineError::debug_string() const {
  switch (kind_) {
    case Kind::Finished:
      return "Finished";
    case Kind::StateIsNotCompleted:
      return "StateIsNotCompleted";
    case Kind::UnexpectedError:
      break;
  }
  // `{:?}` puts the chain in quotes and escapes it.
  return fmt::format("UnexpectedError({:?})", error_.to_string_chain());
}

}  // namespace state_machine
