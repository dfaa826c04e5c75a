#pragma once

// Fans one addressed state-machine message out into one transport message per addressee and sends
// them all in one multi-destination send. Nothing is sent unless every message could be built.

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "basic_types/party_id.h"
#include "platform/asio.h"
#include "platform/concurrently.h"
#include "platform/error.h"
#include "platform/result.h"
#include "state_machine/recipient_message.h"

namespace vzk_runtime::actions::action_sm {

// A base of the actor type `Derived`, which supplies:
//   transport() -> the shared transport service (a reference or a shared handle), whose
//     `Delivery` is a pair of a party and a transport message;
//   build_transport_messages(PartyId, Message) -> platform::Result<Delivery>.
template <class Derived, class Message>
class StateMachineAction {
 public:
  platform::Awaitable<platform::Result<void>> send_message(
      state_machine::RecipientMessage<basic_types::PartyId, Message> message) {
    Derived& self = static_cast<Derived&>(*this);
    auto [recipient, contents] = std::move(message).into_parts();
    std::vector<basic_types::PartyId> parties;
    if (const auto* single = recipient.as_single()) {
      parties.push_back(single->party);
    } else {
      parties = recipient.as_multiple()->parties;
    }
    using Delivery = typename std::remove_cvref_t<decltype(*transport_of(self))>::Delivery;
    std::vector<Delivery> deliveries;
    deliveries.reserve(parties.size());
    for (std::size_t i = 0; i < parties.size(); ++i) {
      // The last addressee takes the contents over: a message of values is costly to copy.
      auto built = i + 1 == parties.size()
                       ? self.build_transport_messages(std::move(parties[i]), std::move(contents))
                       : self.build_transport_messages(std::move(parties[i]), contents);
      if (!built) co_return platform::fail(std::move(built.error()));
      deliveries.push_back(std::move(*built));
    }
    auto sending = transport_of(self)->send_many(std::move(deliveries));
    auto sent = co_await std::move(sending);
    if (!sent) co_return platform::fail(platform::Error(sent.error().to_string()));
    co_return platform::Result<void>{};
  }

  // A round of addressed messages (one for each node, say) as one multi-destination send, so that
  // no node waits for another's acknowledgement. Each transport message is built (signed: a pass
  // over its bytes) on a thread of its own when `at_once`; `build_transport_messages` must then
  // only read the actor. Nothing is sent unless every message could be built; the first failure in
  // list order is the result.
  platform::Awaitable<platform::Result<void>> send_messages(
      std::vector<state_machine::RecipientMessage<basic_types::PartyId, Message>> messages, bool at_once) {
    Derived& self = static_cast<Derived&>(*this);
    std::vector<std::pair<basic_types::PartyId, Message>> addressed;
    for (auto& message : messages) {
      auto [recipient, contents] = std::move(message).into_parts();
      if (const auto* single = recipient.as_single()) {
        addressed.emplace_back(single->party, std::move(contents));
        continue;
      }
      const auto& parties = recipient.as_multiple()->parties;
      for (std::size_t i = 0; i < parties.size(); ++i) {
        if (i + 1 == parties.size()) {
          addressed.emplace_back(parties[i], std::move(contents));
        } else {
          addressed.emplace_back(parties[i], contents);
        }
      }
    }
    messages.clear();
    using Delivery = typename std::remove_cvref_t<decltype(*transport_of(self))>::Delivery;
    std::vector<std::optional<platform::Result<Delivery>>> built(addressed.size());
    platform::run_concurrently(
        addressed.size(),
        [&](std::size_t i) {
          built[i] = self.build_transport_messages(std::move(addressed[i].first), std::move(addressed[i].second));
        },
        at_once);
    std::vector<Delivery> deliveries;
    deliveries.reserve(built.size());
    for (auto& delivery : built) {
      if (!*delivery) co_return platform::fail(std::move(delivery->error()));
      deliveries.push_back(std::move(**delivery));
    }
    auto sending = transport_of(self)->send_many(std::move(deliveries));
    auto sent = co_await std::move(sending);
    if (!sent) co_return platform::fail(platform::Error(sent.error().to_string()));
    co_return platform::Result<void>{};
  }

 private:
  // The service, as a pointer, whether `transport()` gives a reference or a shared handle.
  static auto transport_of(Derived& self) {
    if constexpr (requires { self.transport().get(); }) {
      return self.transport().get();
    } else {
      return &self.transport();
    }
  }
};

}  // namespace vzk_runtime::actions::action_sm
