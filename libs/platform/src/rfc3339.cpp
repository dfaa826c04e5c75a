/*
 * Formats a nanosecond time point as RFC 3339 text in UTC and parses such text back. Both
 * directions convert between dates and day numbers with years that start on 1 March, which puts
 * the leap day last. The parser moves a cursor over fixed-width fields, checks the syntax, then
 * the field ranges, and last whether the instant fits in 64-bit nanoseconds.
 */
#include "platform/rfc3339.h"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

#include <fmt/format.h>

namespace platform::rfc3339 {
namespace {

using std::chrono::days;
using std::chrono::nanoseconds;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm); exact for every
// int32 year.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February belong to the year before. For example 2000-03-01 gives era 5 with yoe,
  // doy and doe all 0, so 5 * 146097 - 719468 = 11017.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted to round down: year -1 falls in
  // era -1 with yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // (153 * m + 2) / 5 counts the days before month m, with March as 0: 0, 31, 61 and so on.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The inverse of days_from_civil, with the same eras of 146097 days.
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Leap days are taken out before dividing by 365: day 1460 is the 29 February ending year 3, and
  // 1459 / 365 gives 3 where 1460 / 365 would give 4.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

bool leap(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// m must be 1 to 12, as it indexes the table; parse tests the month before calling this.
unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  // Reads exactly n digits, and on failure leaves the cursor where it was. pos_ never passes the
  // size, so the subtraction cannot wrap.
  std::optional<unsigned> digits(std::size_t n) {
    if (s_.size() - pos_ < n) return std::nullopt;
    unsigned v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = s_[pos_ + i];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    pos_ += n;
    return v;
  }
  bool accept(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool accept_digit(unsigned& d) {
    if (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
      d = static_cast<unsigned>(s_[pos_++] - '0');
      return true;
    }
    return false;
  }
  [[nodiscard]] bool done() const { return pos_ == s_.size(); }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string format_utc(TimePoint t) {
  // Divided by hand: the first instant of the day of the earliest 64-bit instants lies before that
  // range, so `floor<days>` and the difference to it would overflow.
  constexpr std::int64_t kDay = 86'400'000'000'000;
  const std::int64_t count = t.time_since_epoch().count();
  std::int64_t day = count / kDay;
  std::int64_t in_day = count % kDay;  // 0 .. 86'399'999'999'999 once made non-negative
  // The remainder takes the sign of the count: -1 ns gives day 0 and -1, which becomes day -1 and
  // 86'399'999'999'999, the last nanosecond of 1969.
  if (in_day < 0) {
    in_day += kDay;
    --day;
  }
  const Civil c = civil_from_days(day);
  const std::int64_t secs = in_day / 1'000'000'000;
  const std::int64_t nanos = in_day % 1'000'000'000;

  std::string out;
  if (c.year >= 0 && c.year <= 9999) {
    out = fmt::format("{:04}", c.year);
  } else {
    out = fmt::format("{}{:04}", c.year < 0 ? '-' : '+', c.year < 0 ? -c.year : c.year);
  }
  out += fmt::format("-{:02}-{:02}T{:02}:{:02}:{:02}", c.month, c.day, secs / 3600, secs / 60 % 60, secs % 60);
  // Writes no fraction or the shortest of 3, 6 or 9 digits that loses nothing: 500'000'000 gives
  // .500 and 1'500 gives .000001500.
  if (nanos % 1'000'000 == 0) {
    if (nanos != 0) out += fmt::format(".{:03}", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0) {
    out += fmt::format(".{:06}", nanos / 1'000);
  } else {
    out += fmt::format(".{:09}", nanos);
  }
  out += 'Z';
  return out;
}

std::string_view to_string(ParseError e) {
  switch (e) {
    case ParseError::Malformed:
      return "malformed RFC 3339 date and time";
    case ParseError::OutOfRange:
      return "RFC 3339 date and time out of range";
  }
  return "invalid RFC 3339 date and time";
}

Result<TimePoint, ParseError> parse(std::string_view text) {
  const auto malformed = [] { return fail(ParseError::Malformed); };
  Cursor c(text);
  const auto year = c.digits(4);
  if (!year || !c.accept('-')) return malformed();
  const auto month = c.digits(2);
  if (!month || !c.accept('-')) return malformed();
  const auto day = c.digits(2);
  if (!day || !(c.accept('T') || c.accept('t'))) return malformed();
  const auto hour = c.digits(2);
  if (!hour || !c.accept(':')) return malformed();
  const auto minute = c.digits(2);
  if (!minute || !c.accept(':')) return malformed();
  const auto second = c.digits(2);
  if (!second) return malformed();

  std::int64_t nanos = 0;
  if (c.accept('.')) {
    unsigned d = 0;
    int count = 0;
    while (c.accept_digit(d)) {
      // Digits past the ninth are read but dropped, so the value is truncated, not rounded. A
      // shorter fraction is scaled up below: ".5" becomes 500'000'000.
      if (count < 9) nanos = nanos * 10 + d;
      ++count;
    }
    if (count == 0) return malformed();
    for (int i = count; i < 9; ++i) nanos *= 10;
  }

  std::int64_t offset_minutes = 0;
  if (!(c.accept('Z') || c.accept('z'))) {
    int sign = 0;
    if (c.accept('+')) sign = 1;
    else if (c.accept('-')) sign = -1;
    else return malformed();
    const auto oh = c.digits(2);
    if (!oh || !c.accept(':')) return malformed();
    const auto om = c.digits(2);
    if (!om) return malformed();
    if (*oh > 23 || *om > 59) return malformed();
    // The offset is how far local time is ahead of UTC, so it is subtracted below: 12:00+02:00 is
    // 10:00Z.
    offset_minutes = sign * static_cast<std::int64_t>(*oh * 60 + *om);
  }
  if (!c.done()) return malformed();

  // Second 60 is accepted for leap seconds in any minute and counts as the first second of the
  // next one, so 23:59:60 becomes 00:00:00 of the following day.
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month) || *hour > 23 ||
      *minute > 59 || *second > 60) {
    return malformed();
  }

  // Whole seconds since the epoch, then nanoseconds, checked against the range of the result.
  const std::int64_t secs = days_from_civil(*year, *month, *day) * 86'400 + *hour * 3'600 + *minute * 60 +
                            *second - offset_minutes * 60;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Tested by division, so that neither the product nor the sum below can overflow.
  if (secs > (kMax - nanos) / 1'000'000'000 || secs < kMin / 1'000'000'000 + 1) {
    return fail(ParseError::OutOfRange);
  }
  return TimePoint(nanoseconds(secs * 1'000'000'000 + nanos));
}

}  // namespace platform::rfc3339
