/*
 * Converts between calendar date-times and signed nanoseconds since the 1970 epoch, using
 * proleptic Gregorian day arithmetic. parse_rfc3339 checks the fixed-width fields of a timestamp
 * and their ranges, reads an optional fraction and a Z or a numeric offset, then passes the parts
 * to DateTime::from_utc. from_utc subtracts the offset and scales to nanoseconds with overflow
 * checks. DateTime::debug goes the other way with floor division and civil_from_days, and always
 * prints UTC with a Z.
 */
#include "sarnix-common/datetime.h"

#include <cstddef>
#include <cstdio>

namespace sarnix::common {

namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;

// Days since 1970-01-01 of a proleptic Gregorian date (any year).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, so February's leap day ends the year: January and February
  // belong to the year before.
  y -= m <= 2;
  // Splits the count into 400-year eras of 146097 days; subtracting 399 makes the division floor
  // for negative years.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day within the March-based year: March 1 is 0 and April 1 is (153+2)/5 = 31.
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Shifts the count so that 1970-01-01 is 0: era 4, year of era 369, and day of year 306 sum to
  // exactly 719468.
  return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // Inverts days_from_civil: it shifts to the March-based count, then finds the era, the year of
  // the era, and then the month and day.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The corrections take out the leap days, so a plain division by 365 gives the year of the era,
  // from 0 to 399.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // Moves January and February back into the following calendar year.
  y += m <= 2;
}

bool read_digits(std::string_view text, size_t pos, size_t count, uint32_t& out) {
  // A read past the end fails instead of indexing out of bounds.
  if (pos + count > text.size()) return false;
  uint32_t v = 0;
  for (size_t k = pos; k < pos + count; ++k) {
    if (text[k] < '0' || text[k] > '9') return false;
    v = v * 10 + static_cast<uint32_t>(text[k] - '0');
  }
  out = v;
  return true;
}

bool is_leap(uint32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

uint32_t days_in_month(uint32_t year, uint32_t month) {
  static constexpr uint32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must be 1..12; parse_rfc3339 checks that range before calling this.
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<DateTime> DateTime::from_utc(const CivilDateTime& c) {
  // Years beyond this cannot fit 64-bit nanoseconds anyway; the bound keeps
  // the day arithmetic itself from overflowing.
  if (c.year < -1'000'000 || c.year > 1'000'000) return std::nullopt;
  const int64_t days = days_from_civil(c.year, c.month, c.day);
  // Subtracting the offset turns local time into UTC: 10:00 at +02:00 becomes 08:00.
  const int64_t seconds = days * 86400 + int64_t{c.hour} * 3600 + int64_t{c.minute} * 60 + c.second -
                          int64_t{c.offset_seconds};
  // Before 1970 the whole seconds alone can lie just below the range that the
  // fraction brings back into it, so a negative second gives one second to
  // the fraction before scaling.
  int64_t whole = seconds;
  int64_t fraction = c.nanosecond;
  // Half a second before the epoch: whole -1 and fraction 500000000 become 0 and -500000000,
  // giving -500000000 ns.
  if (whole < 0 && fraction > 0) {
    whole += 1;
    fraction -= kNanosPerSecond;
  }
  int64_t nanos = 0;
  // If the 64-bit nanosecond count would overflow, the result is nullopt, not a wrapped value.
  if (__builtin_mul_overflow(whole, kNanosPerSecond, &nanos)) return std::nullopt;
  if (__builtin_add_overflow(nanos, fraction, &nanos)) return std::nullopt;
  return DateTime{nanos};
}

std::string DateTime::debug() const {
  // Floor division keeps the fraction non-negative before 1970.
  int64_t seconds = nanos / kNanosPerSecond;
  int64_t fraction = nanos % kNanosPerSecond;
  // For -1 ns, seconds 0 and fraction -1 become seconds -1 and fraction 999999999.
  if (fraction < 0) {
    fraction += kNanosPerSecond;
    seconds -= 1;
  }
  int64_t days = seconds / 86400;
  int64_t second_of_day = seconds % 86400;
  // The same floor step for days keeps second_of_day in 0..86399, so -1 seconds gives day -1 at
  // 23:59:59.
  if (second_of_day < 0) {
    second_of_day += 86400;
    days -= 1;
  }
  int64_t year = 0;
  unsigned month = 0, day = 0;
  civil_from_days(days, year, month, day);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(year), month,
                day, static_cast<long long>(second_of_day / 3600), static_cast<long long>(second_of_day / 60 % 60),
                static_cast<long long>(second_of_day % 60));
  std::string out = buffer;
  if (fraction != 0) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%09lld", static_cast<long long>(fraction));
    std::string text = digits;
    while (!text.empty() && text.back() == '0') text.pop_back();
    out += "." + text;
  }
  return out + "Z";
}

std::optional<DateTime> parse_rfc3339(std::string_view t) {
  uint32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The length check of 20 guards every fixed index read below; a timestamp with seconds and a Z
  // needs at least that many characters.
  if (!read_digits(t, 0, 4, year) || t.size() < 20 || t[4] != '-' || !read_digits(t, 5, 2, month) || t[7] != '-' ||
      !read_digits(t, 8, 2, day) || (t[10] != 'T' && t[10] != 't') || !read_digits(t, 11, 2, hour) || t[13] != ':' ||
      !read_digits(t, 14, 2, minute) || t[16] != ':' || !read_digits(t, 17, 2, second)) {
    return std::nullopt;
  }
  // The day is checked against the real month length, so the 29th of February passes only in leap
  // years, and second 60 is refused.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }
  size_t pos = 19;
  uint32_t nanos = 0;
  if (pos < t.size() && t[pos] == '.') {
    ++pos;
    size_t count = 0;
    while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
      // Digits beyond nanoseconds cannot be kept; they are cut off.
      if (count < 9) nanos = nanos * 10 + static_cast<uint32_t>(t[pos] - '0');
      ++count;
      ++pos;
    }
    // A dot must be followed by at least one digit.
    if (count == 0) return std::nullopt;
    // Pads to nine digits, so ".5" gives 500000000.
    for (size_t k = count; k < 9; ++k) nanos *= 10;
  }
  // A Z or an offset is required, so text that ends after the seconds or the fraction fails.
  if (pos >= t.size()) return std::nullopt;
  int32_t offset = 0;
  if (t[pos] == 'Z' || t[pos] == 'z') {
    ++pos;
  } else if (t[pos] == '+' || t[pos] == '-') {
    uint32_t oh = 0, om = 0;
    // Only the +HH:MM form is accepted; the pos+3 bound guards the read of the colon.
    if (!read_digits(t, pos + 1, 2, oh) || pos + 3 >= t.size() || t[pos + 3] != ':' || !read_digits(t, pos + 4, 2, om) ||
        oh > 23 || om > 59) {
      return std::nullopt;
    }
    // An offset of -05:30 gives -19800 seconds, which from_utc then subtracts.
    offset = static_cast<int32_t>(oh * 3600 + om * 60) * (t[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  // Any characters after the offset fail the parse.
  if (pos != t.size()) return std::nullopt;
  return DateTime::from_utc(CivilDateTime{year, month, day, hour, minute, second, nanos, offset});
}

}  // namespace sarnix::common
