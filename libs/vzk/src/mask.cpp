/*
 * Puts a mask construction error into words, once as a display sentence and once as a debug form
 * that names the case. Both functions branch on the kind first and dereference the wrapped error
 * only under the kind it belongs to, then append that error's own text in the same form.
 */
#include "vzk/mask.h"

#include <fmt/format.h>

namespace vzk {

std::string to_string(const MaskConstructionError& e) {
  switch (e.kind()) {
    case MaskConstructionError::Kind::Recovery: return fmt::format("recovery: {}", shamir::to_string(*e.recovery()));
    case MaskConstructionError::Kind::Decoding: return fmt::format("decoding: {}", math::to_string(*e.decoding()));
    case MaskConstructionError::Kind::InconsistentShares: return "blinding factor shares do not lie on one polynomial";
    case MaskConstructionError::Kind::Unmasked: return "blinding factor leaves the value unmasked";
  }
  // Reached only when the kind matches none of the cases above.
  return "mask construction error";
}

std::string debug_string(const MaskConstructionError& e) {
  switch (e.kind()) {
    case MaskConstructionError::Kind::Recovery: return fmt::format("Recovery({})", shamir::debug_string(*e.recovery()));
    case MaskConstructionError::Kind::Decoding: return fmt::format("Decoding({})", math::debug_string(*e.decoding()));
    case MaskConstructionError::Kind::InconsistentShares: return "InconsistentShares";
    case MaskConstructionError::Kind::Unmasked: return "Unmasked";
  }
  return "MaskConstructionError";
}

}  // namespace vzk
