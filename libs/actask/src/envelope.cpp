/*
 * Writes the log lines for a message being received and for a refused reply. Values arrive as a
 * type name plus an address that is printed but not read through, so neither function depends on
 * the message's type.
 */
#include "actask/envelope.h"

#include <fmt/format.h>

#include "actask/task_sender.h"
#include "platform/tracing.h"

namespace actask::detail {

namespace {

// Sets a present text apart from an absent one: A<0x1f> becomes Some("A<0x1f>"), no value becomes
// None. Quotes inside the text are not escaped.
std::string debug_text(const std::optional<std::string>& text) {
  return text ? fmt::format("Some(\"{}\")", *text) : std::string("None");
}

}  // namespace

void log_receiving(std::string_view message_type, const void* message, const CallerLocation& location,
                   std::string_view actor_type, const void* actor_where) {
  TAVRIX_DEBUG(kSenderTarget, "Receiving message {} from {}, in task {}", util::id_text(message_type, message),
               location_text(location), util::id_text(actor_type, actor_where));
}

void log_refused_reply(const std::string& message_id, const CallerLocation& location,
                       const std::optional<std::string>& answered_by, std::string_view value_type, const void* value) {
  TAVRIX_ERROR(kSenderTarget, "Error replying message {} sent from {} answered from Task : {} Return msg: {}",
               message_id, location_text(location), debug_text(answered_by), util::id_text(value_type, value));
}

}  // namespace actask::detail
