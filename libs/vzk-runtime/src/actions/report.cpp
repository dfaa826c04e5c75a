/*
 * Logs where a result is about to go and hands the deliveries to the transport service. A
 * transport failure is turned into the general platform error, keeping its text.
 */
#include "vzk_runtime/actions/report.h"

#include <fmt/format.h>

#include "platform/tracing.h"

namespace vzk_runtime::actions::report {

void log_sending_to_dealer(const char* target, const basic_types::PartyId& dealer) {
  TAVRIX_INFO(target, "Sending result to dealer ({})", basic_types::debug_string(dealer));
}

void log_sending_to_computes(const char* target, const std::vector<basic_types::PartyId>& parties) {
  // The party names are rendered before the log macro is reached, so this work is done whatever
  // the log level.
  std::vector<std::string> rendered;
  rendered.reserve(parties.size());
  for (const auto& p : parties) rendered.push_back(basic_types::debug_string(p));
  TAVRIX_INFO(target, "Sending result to computes ([{}])", fmt::join(rendered, ", "));
}

// The transport is held by reference across the await, so the caller must keep it alive until the
// coroutine ends. The deliveries are moved on to it.
platform::Awaitable<platform::Result<void>> send_all(services::transport::TransportService& transport,
                                                     std::vector<Delivery> deliveries) {
  auto sending = transport.send_many(std::move(deliveries));
  auto sent = co_await std::move(sending);
  if (!sent) co_return platform::fail(platform::Error(sent.error().to_string()));
  co_return platform::Result<void>{};
}

}  // namespace vzk_runtime::actions::report
