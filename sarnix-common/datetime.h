#pragma once
// The engine's timestamp: signed nanoseconds since 1970-01-01T00:00:00 UTC.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sarnix::common {

// A calendar date-time as written, with its UTC offset.
struct CivilDateTime {
  int64_t year = 1970;
  uint32_t month = 1;  // 1..12
  uint32_t day = 1;    // 1..31
  uint32_t hour = 0;
  uint32_t minute = 0;
  uint32_t second = 0;
  uint32_t nanosecond = 0;
  int32_t offset_seconds = 0;  // east of UTC, e.g. +02:00 is 7200
};

struct DateTime {
  int64_t nanos = 0;

  static DateTime from_timestamp_nanos(int64_t nanos) { return DateTime{nanos}; }
  // (days since 1970-01-01 * 86400 + h*3600 + m*60 + s - offset) * 10^9 + ns;
  // nullopt when the instant does not fit in 64-bit nanoseconds.
  static std::optional<DateTime> from_utc(const CivilDateTime& civil);

  // RFC 3339 in UTC: "YYYY-MM-DDTHH:MM:SS[.fraction]Z", the fraction only
  // when not zero, trailing zeros trimmed; seconds are floored.
  std::string debug() const;

  friend auto operator<=>(const DateTime&, const DateTime&) = default;
};

// Reads an RFC 3339 date-time ("1996-12-19T16:39:57.123-08:00"; 'T'/'t',
// 'Z'/'z'); nullopt when the text is not one or its instant does not fit
// signed 64-bit nanoseconds.
std::optional<DateTime> parse_rfc3339(std::string_view text);

}  // namespace sarnix::common
