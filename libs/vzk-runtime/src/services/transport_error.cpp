/*
 * Renders a transport error for debugging, with its text quoted inside the type's name.
 */
#include "vzk_runtime/services/transport_error.h"

#include "basic_types/unimplemented_error.h"

namespace vzk_runtime::services::transport {

std::string TransportError::debug_string() const { return "TransportError(" + basic_types::quoted(text_) + ")"; }

}  // namespace vzk_runtime::services::transport
