/*
 * Turns an event's optional fields into key and text pairs for a query string. The chained setters
 * fill a field only while it is still empty, so a value set earlier wins. query_pairs then walks
 * the field list macro and renders each present field through the value_text overload for its
 * type. Doubles go through format_float_value, while the r field is formatted by format_time_value
 * at the moment it is set.
 */
#include "client_metrics/track_event.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <string_view>

#include "platform/wall_clock.h"

namespace client_metrics {

namespace {

std::string to_chars_text(double value, std::chars_format format) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, format);
  // 64 bytes hold every shortest form of a double in both notations.
  return ec == std::errc{} ? std::string(buffer, end) : std::string();
}

std::string value_text(const std::string& value) { return value; }
std::string value_text(std::int64_t value) { return std::to_string(value); }
std::string value_text(double value) { return format_float_value(value); }

}  // namespace

std::string format_float_value(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  double magnitude = std::fabs(value);
  // Plain notation covers 1e-5 up to, but not including, 1e16. A whole number gets ".0" so that it
  // still reads as a float: 3.0 prints as "3" and becomes "3.0".
  if (magnitude >= 1e-5 && magnitude < 1e16) {
    auto text = to_chars_text(value, std::chars_format::fixed);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
  }
  // "1.5e-06" -> "1.5e-6", "1e+16" -> "1e16".
  auto text = to_chars_text(value, std::chars_format::scientific);
  auto e = text.find('e');
  std::string mantissa = text.substr(0, e);
  std::string_view exponent(text);
  exponent.remove_prefix(e + 1);
  bool negative = false;
  if (!exponent.empty() && (exponent.front() == '+' || exponent.front() == '-')) {
    negative = exponent.front() == '-';
    exponent.remove_prefix(1);
  }
  while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
  return mantissa + "e" + (negative ? "-" : "") + std::string(exponent);
}

std::string format_time_value(double seconds) {
  // The negated test also catches NaN, which compares false with everything, so NaN, zero and
  // negative times all give "0".
  if (!(seconds > 0)) return "0";
  return to_chars_text(seconds, std::chars_format::fixed);
}

TrackEvent& TrackEvent::set_idsite_if_none(std::string site_id) {
  if (!idsite_) idsite_ = std::move(site_id);
  return *this;
}

TrackEvent& TrackEvent::set_rec_if_none() {
  if (!rec_) rec_ = 1;
  return *this;
}

TrackEvent& TrackEvent::set_r_if_none() {
  if (!r_) {
    auto since_epoch = platform::wall_now().time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    // secs is cut to whole seconds, so this is the remainder: 10250 ms gives 10 and 250000000,
    // which add up to 10.25.
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - secs);
    double value = since_epoch.count() < 0 ? 0.0 : static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1e9;
    r_ = format_time_value(value);
  }
  return *this;
}

std::vector<std::pair<std::string, std::string>> TrackEvent::query_pairs() const {
  std::vector<std::pair<std::string, std::string>> pairs;
// Each listed field expands to one if, so the pairs follow the order of the list and an unset
// field leaves no key.
#define TAVRIX_TRACK_EVENT_PAIR(key, kind) \
  if (key##_) pairs.emplace_back(#key, value_text(*key##_));
  TAVRIX_TRACK_EVENT_FIELDS(TAVRIX_TRACK_EVENT_PAIR)
#undef TAVRIX_TRACK_EVENT_PAIR
  return pairs;
}

}  // namespace client_metrics
