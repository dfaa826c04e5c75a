#include "vzk_runtime/messages.h"

#include <fmt/format.h>

#include "protocols/closed_set_wire.h"

namespace vzk_runtime {

TAVRIX_PROTOCOLS_DEFINE_WIRE(TransportMessage)

std::string to_string(const TransportMessage& message) {
  using T = TransportMessage;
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
