/*
 * Does the arithmetic, merging and formatting behind the metrics. Duration sums and divisions go
 * through a 128-bit nanosecond count and come back through from_total_nanos, which normalizes and
 * caps them. Single calls enter a MinMaxDuration by update, and already summarized records are
 * combined by merge. OnlineProtocol::merge adds two records up, whereas MetricsResult::merge
 * produces averages over several results.
 */
#include "execution_engine_vm/metrics_result.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

namespace execution_engine_vm::metrics {

namespace {

// The seconds take 64 bits and the factor of a billion another 30, so the product would overflow a
// 64-bit integer.
__extension__ typedef unsigned __int128 U128;

U128 total_nanos(Duration d) { return static_cast<U128>(d.secs) * Duration::kNanosPerSec + d.nanos; }

Duration from_total_nanos(U128 nanos) {
  const U128 secs = nanos / Duration::kNanosPerSec;
  // Saturates at the largest duration instead of wrapping when the seconds no longer fit.
  if (secs > UINT64_MAX) return Duration::max();
  return {static_cast<std::uint64_t>(secs), static_cast<std::uint32_t>(nanos % Duration::kNanosPerSec)};
}

// Appends "{n}{unit}", with a plural "s" for the calendar units, when `n` is not zero.
void append_part(std::string& out, std::uint64_t n, std::string_view unit, bool plural) {
  if (n == 0) return;
  if (!out.empty()) out += ' ';
  fmt::format_to(std::back_inserter(out), "{}{}", n, unit);
  if (plural && n > 1) out += 's';
}

}  // namespace

Duration Duration::from_chrono(std::chrono::steady_clock::duration d) {
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  // A negative count must stop here, as the unsigned cast below would turn it into a huge
  // duration.
  if (nanos <= 0) return {};
  return from_total_nanos(static_cast<U128>(nanos));
}

Duration Duration::elapsed(TimePoint earlier, TimePoint later) {
  if (later <= earlier) return {};
  return from_chrono(later - earlier);
}

// The round trip carries full seconds over: 0.7 s plus 0.6 s is 1300000000 ns, which gives 1 s and
// 300000000 ns.
Duration Duration::plus(Duration other) const { return from_total_nanos(total_nanos(*this) + total_nanos(other)); }

// Drops fractions of a nanosecond; `n` must not be zero.
Duration Duration::divided_by(std::uint64_t n) const { return from_total_nanos(total_nanos(*this) / n); }

std::string to_string(const Duration& d) {
  if (d.is_zero()) return "0s";
  // A year counts as 365.25 days and a month as 30.44 days. Each unit takes what the larger ones
  // leave: 90061 s prints as "1day 1h 1m 1s".
  constexpr std::uint64_t kYear = 31'557'600;
  constexpr std::uint64_t kMonth = 2'630'016;
  constexpr std::uint64_t kDay = 86'400;
  std::uint64_t secs = d.secs;
  const std::uint64_t years = secs / kYear;
  secs %= kYear;
  const std::uint64_t months = secs / kMonth;
  secs %= kMonth;
  const std::uint64_t days = secs / kDay;
  secs %= kDay;
  std::string out;
  append_part(out, years, "year", true);
  append_part(out, months, "month", true);
  append_part(out, days, "day", true);
  append_part(out, secs / 3600, "h", false);
  append_part(out, secs % 3600 / 60, "m", false);
  append_part(out, secs % 60, "s", false);
  // Splits the nanoseconds into groups of three digits: 1002003 becomes "1ms 2us 3ns".
  append_part(out, d.nanos / 1'000'000, "ms", false);
  append_part(out, d.nanos / 1'000 % 1'000, "us", false);
  append_part(out, d.nanos % 1'000, "ns", false);
  return out;
}

std::string size_text(std::uint64_t bytes) {
  static constexpr std::string_view kUnits[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
  // The shown value is bytes / divisor; exact integer arithmetic avoids binary rounding surprises.
  std::size_t unit = 0;
  U128 divisor = 1;
  // Ends at EB at the latest, as 64 bits hold less than 19 EB, so the unit index stays within the
  // table. The 128-bit divisor keeps the multiplication by 1000 from overflowing there.
  while (bytes >= divisor * 1000) {
    divisor *= 1000;
    ++unit;
  }
  if (bytes % divisor == 0) return fmt::format("{} {}", static_cast<std::uint64_t>(bytes / divisor), kUnits[unit]);
  // Rounds half up to two decimals: 1234567 bytes give 123 hundredths, so "1.23 MB". The unit is
  // already fixed, so 999999 bytes print as "1000.00 kB".
  const U128 hundredths = (static_cast<U128>(bytes) * 100 + divisor / 2) / divisor;
  return fmt::format("{}.{:02} {}", static_cast<std::uint64_t>(hundredths / 100),
                     static_cast<unsigned>(hundredths % 100), kUnits[unit]);
}

// A record with total, min and max of 3 ms updated with 5 ms has total 8 ms, min 3 ms and max 5
// ms.
MinMaxDuration MinMaxDuration::update(Duration d) const { return {total.plus(d), std::min(min, d), std::max(max, d)}; }

MinMaxDuration MinMaxDuration::merge(const MinMaxDuration& other) const {
  return {total.plus(other.total), std::min(min, other.min), std::max(max, other.max)};
}

std::string to_string(const MinMaxDuration& d) {
  return fmt::format("total duration: {} (min: {}, max: {})", to_string(d.total), to_string(d.min), to_string(d.max));
}

std::string LocalProtocol::display() const {
  return fmt::format("\t\t\tcalls: {}\n\t\t\t{}\n", calls, to_string(total_duration));
}

// Leaves active_time and started_at at their defaults, so the outcome describes finished calls
// only.
OnlineProtocol OnlineProtocol::merge(const OnlineProtocol& a, const OnlineProtocol& b) {
  OnlineProtocol out;
  out.calls = a.calls + b.calls;
  out.rounds = a.rounds + b.rounds;
  out.total_round_data_size = a.total_round_data_size + b.total_round_data_size;
  out.total_duration = a.total_duration.merge(b.total_duration);
  return out;
}

std::string OnlineProtocol::display(bool show_round_data) const {
  std::string out =
      fmt::format("\t\t\tcalls: {}\n\t\t\t{}\n\t\t\trounds: {}\n", calls, to_string(total_duration), rounds);
  if (show_round_data) {
    out += "\t\t\ttotal round data: " + size_text(total_round_data_size) + "\n";
  }
  return out;
}

MetricsResult MetricsResult::create(PreprocessingElementCounts preprocessing_elements, MetricsOptions options) {
  MetricsResult out;
  out.preprocessing_elements = std::move(preprocessing_elements);
  out.round_size_calculation_was_enabled = options.round_size_calculation;
  return out;
}

std::optional<MetricsResult> MetricsResult::merge(std::vector<MetricsResult> results) {
  // Besides having nothing to return, an empty list would make the divisor `n` below zero.
  if (results.empty()) return std::nullopt;
  // The first result becomes the accumulator, which is why the loop starts at 1.
  MetricsResult out = std::move(results.front());
  for (std::size_t i = 1; i < results.size(); ++i) {
    const MetricsResult& next = results[i];
    out.execution_duration = out.execution_duration.plus(next.execution_duration);
    for (const auto& [text, count] : next.preprocessing_elements) out.preprocessing_elements[text] += count;
    for (const auto& [name, protocol] : next.local_protocols) {
      LocalProtocol& entry = out.local_protocols.entry(name);
      entry.calls += protocol.calls;
      entry.total_duration = entry.total_duration.merge(protocol.total_duration);
    }
    for (const auto& [name, protocol] : next.online_protocols) {
      OnlineProtocol& entry = out.online_protocols.entry(name);
      entry.calls += protocol.calls;
      entry.rounds += protocol.rounds;
      entry.total_round_data_size += protocol.total_round_data_size;
      entry.total_duration = entry.total_duration.merge(protocol.total_duration);
    }
  }

  const std::uint64_t n = results.size();
  // From here the sums become means over all results, while min and max stay the extremes seen in
  // any of them.
  out.execution_duration = out.execution_duration.divided_by(n);
  for (auto& [text, count] : out.preprocessing_elements) count /= n;
  for (auto& [name, protocol] : out.local_protocols) {
    // Integer division rounds down, and results without this protocol count as zero: 5 calls in
    // one of two results average to 2.
    protocol.calls /= n;
    protocol.total_duration.total = protocol.total_duration.total.divided_by(n);
  }
  for (auto& [name, protocol] : out.online_protocols) {
    protocol.calls /= n;
    protocol.rounds /= n;
    protocol.total_round_data_size /= n;
    protocol.total_duration.total = protocol.total_duration.total.divided_by(n);
  }
  return out;
}

}  // namespace execution_engine_vm::metrics
