/*
 * Joins the manager message families into the single TransportMessage that is sent between
 * parties, and prints it. Constructors or a factory wrap a family message in its case, and
 * to_string adds the family name around the inner text.
 */
#include "vzk_runtime/messages.h"

#include <utility>

#include <fmt/format.h>

#include "protocols/closed_set_wire.h"

namespace vzk_runtime {

TAVRIX_PROTOCOLS_DEFINE_MEMBERS(TransportMessage)

TransportMessage::TransportMessage(PreprocessingManagerMessage message) {
  cases().emplace<Preprocessing>(std::move(message));
}
TransportMessage::TransportMessage(DealerManagerMessage message) { cases().emplace<Dealer>(std::move(message)); }
TransportMessage::TransportMessage(ResultManagerMessage message) { cases().emplace<Result>(std::move(message)); }
TransportMessage::TransportMessage(ComputeManagerMessage message) { cases().emplace<Compute>(std::move(message)); }
// The one family that is wrapped by a named factory; the other four have constructors.
TransportMessage TransportMessage::coordination(CoordinationManagerMessage message) {
  return make<Coordination>(std::move(message));
}

TAVRIX_PROTOCOLS_DEFINE_WIRE(TransportMessage)

std::string to_string(const TransportMessage& message) {
  using T = TransportMessage;
  // Labels nest, for example "Dealer(StoreEncryptedBlob(<id>, Ready))". The default branch stands
  // for Coordination, so a new family needs its own label.
  switch (message.tag()) {
    case T::Preprocessing:
      return fmt::format("Preprocessing({})", to_string(*message.get_if<T::Preprocessing>()));
    case T::Dealer:
      return fmt::format("Dealer({})", to_string(*message.get_if<T::Dealer>()));
    case T::Result:
      return fmt::format("Result({})", to_string(*message.get_if<T::Result>()));
    case T::Compute:
      return fmt::format("Compute({})", to_string(*message.compute()));
    default:
      return fmt::format("Coordination({})", to_string(*message.get_if<T::Coordination>()));
  }
}

}  // namespace vzk_runtime
