/*
 * Checks conversion between signed 64-bit nanosecond counts from the Unix epoch and text, in both
 * directions, plus the decimal text of byte amounts. DateTime::debug writes UTC text, and
 * DateTime::from_utc folds civil fields and an offset into nanoseconds. parse_rfc3339 reads strict
 * RFC 3339 text into the same count and yields no value for malformed text, impossible dates or
 * instants outside the 64-bit range. The range tests pin both ends of that range to the exact
 * nanosecond. The truncation test checks that a parse reads only the bytes it is given.
 */
#include "sarnix-common/datetime.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sarnix-common/byte_amount.h"

namespace sarnix::common {
namespace {

TEST(DateTimeTest, DebugText) {
  struct Case {
    int64_t nanos;
    const char* text;
  };
  // The expected texts show how the fraction is written: trailing zeros are dropped, so
  // 1'500'000'000 becomes ".5" and a whole second has no fraction. Negative counts step back from
  // the epoch, so -1 ns is 23:59:59.999999999 on the day before.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1'500'000'000, "1970-01-01T00:00:01.5Z"},
      {-1, "1969-12-31T23:59:59.999999999Z"},
      {1, "1970-01-01T00:00:00.000000001Z"},
      {-1'000'000'000, "1969-12-31T23:59:59Z"},
      {951'782'400'000'000'000, "2000-02-29T00:00:00Z"},
      {1'700'000'000'123'000'000, "2023-11-14T22:13:20.123Z"},
      {INT64_MAX, "2262-04-11T23:47:16.854775807Z"},
      {INT64_MIN, "1677-09-21T00:12:43.145224192Z"},
  };
  // Streaming c.nanos into the failure message names the case that failed.
  for (const Case& c : cases) EXPECT_EQ(DateTime{c.nanos}.debug(), c.text) << c.nanos;
}

TEST(DateTimeTest, FromUtc) {
  // The fields are year, month, day, hour, minute, second, nanoseconds and offset_seconds; the
  // test sets the last one on its own below.
  CivilDateTime civil{2000, 2, 29, 12, 30, 15, 500, 0};
  // 951'782'400 s is midnight of 2000-02-29, as the debug case above shows. The clock time adds
  // 12*3600 + 30*60 + 15 = 45'015 s, and the 500 is a nanosecond count, not milliseconds.
  EXPECT_EQ(DateTime::from_utc(civil)->nanos, (951'782'400LL + 12 * 3600 + 30 * 60 + 15) * 1'000'000'000LL + 500);
  civil.offset_seconds = 2 * 3600 + 30 * 60;  // +02:30 is earlier in UTC
  // The offset is subtracted, so 12:30:15 at +02:30 gives 10:00:15Z. The 500 ns prints with seven
  // digits as ".0000005".
  EXPECT_EQ(DateTime::from_utc(civil)->debug(), "2000-02-29T10:00:15.0000005Z");
  EXPECT_EQ(DateTime::from_utc(CivilDateTime{1969, 12, 31, 23, 59, 59, 0, 0})->nanos, -1'000'000'000);
  // Out of the 64-bit nanosecond range: no value instead of an overflow.
  EXPECT_FALSE(DateTime::from_utc(CivilDateTime{9999, 12, 31, 0, 0, 0, 0, 0}));
  // A year far outside the range also gives an empty result instead of a wrapped count.
  EXPECT_FALSE(DateTime::from_utc(CivilDateTime{-5'000'000'000LL, 1, 1, 0, 0, 0, 0, 0}));
  // The range ends exactly at its first and last nanosecond.
  EXPECT_EQ(parse_rfc3339("1677-09-21T00:12:43.145224192Z")->nanos, INT64_MIN);
  // 500'000'000 - 145'224'192 = 354'775'808, so ".5" in that second lies that many nanoseconds
  // after the first representable instant.
  EXPECT_EQ(parse_rfc3339("1677-09-21T00:12:43.5Z")->nanos, INT64_MIN + 354'775'808);
  // One nanosecond before INT64_MIN, and one after INT64_MAX below, must be refused and must not
  // wrap.
  EXPECT_FALSE(parse_rfc3339("1677-09-21T00:12:43.145224191Z"));
  EXPECT_EQ(parse_rfc3339("2262-04-11T23:47:16.854775807Z")->nanos, INT64_MAX);
  EXPECT_FALSE(parse_rfc3339("2262-04-11T23:47:16.854775808Z"));
  // The fraction counts forward even before the epoch: -1 s + 0.25 s = -750'000'000 ns.
  EXPECT_EQ(parse_rfc3339("1969-12-31T23:59:59.25Z")->nanos, -750'000'000);
}

// The expectations show decimal units of 1000 with two decimals. 999'999 B stays in KB and rounds
// to "1000.00 KB". UINT64_MAX stays in PB, the largest unit, as "18446.74 PB".
TEST(ByteAmountTest, Text) {
  struct Case {
    uint64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, "0 B"},           {999, "999 B"},          {1000, "1.00 KB"},
      {1500, "1.50 KB"},    {999'999, "1000.00 KB"}, {1'000'000, "1.00 MB"},
      {2'500'000'000, "2.50 GB"}, {1'000'000'000'000, "1.00 TB"}, {1'000'000'000'000'000, "1.00 PB"},
      {UINT64_MAX, "18446.74 PB"},
  };
  for (const Case& c : cases) EXPECT_EQ(ByteAmount{c.bytes}.text(), c.text) << c.bytes;
}

TEST(Rfc3339Test, ReadsDateTimes) {
  constexpr int64_t kSecond = 1'000'000'000;
  struct Case {
    const char* text;
    int64_t nanos;
  };
  // The offset is subtracted to reach UTC: 03:04:05+01:00 is 02:04:05Z, 3600 s below the lowercase
  // "t"/"z" case that reads as UTC. Negative offsets add, as with -08:00 (+28'800 s) and -00:30
  // (+1800 s).
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2024-01-02T03:04:05+01:00", 1704161045LL * kSecond},
      {"2024-01-02t03:04:05.5z", 1704164645LL * kSecond + 500'000'000},
      {"1996-12-19T16:39:57.123-08:00", (851013597LL + 8 * 3600) * kSecond + 123'000'000},
      // Digits beyond the nanosecond are cut off, not rounded.
      {"2024-02-29T23:59:59.1234567891-00:30", (1709251199LL + 1800) * kSecond + 123'456'789},
      {"1969-12-31T23:59:59.000000001Z", -kSecond + 1},
      {"2000-02-29T00:00:00+23:59", 951'782'400LL * kSecond - (23 * 3600 + 59 * 60) * kSecond},
  };
  for (const Case& c : cases) {
    auto parsed = parse_rfc3339(c.text);
    // ASSERT stops the test before a failed parse could be dereferenced on the next line.
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(parsed->nanos, c.nanos) << c.text;
  }
}

TEST(Rfc3339Test, RefusesOtherTexts) {
  // Each text breaks one rule of the accepted form: a missing or extra part, a wrong separator, a
  // day that does not exist, a field beyond its range, or an instant outside 64-bit nanoseconds.
  const char* texts[] = {
      "",
      "2024-01-02",
      "2024-01-02T03:04:05",         // no offset
      "2024-01-02 03:04:05Z",        // space instead of T
      "2024-01-02T03:04:05.Z",       // fraction without digits
      "2024-01-02T03:04:05Zx",       // trailing text
      "x2024-01-02T03:04:05Z",
      "2024-02-30T00:00:00Z",        // no such day
      "2023-02-29T00:00:00Z",        // not a leap year
      "2024-13-01T00:00:00Z",
      "2024-00-01T00:00:00Z",
      "2024-01-00T00:00:00Z",
      "2024-01-01T24:00:00Z",
      "2024-01-01T00:60:00Z",
      "2024-01-01T00:00:60Z",
      "2024-01-02T03:04:05+24:00",   // offset hours above 23
      "2024-01-02T03:04:05+01:60",
      "2024-01-02T03:04:05+0100",    // offset without colon
      "2024-01-02T03:04:05+01:00:00",
      "9999-12-31T23:59:59Z",        // beyond 64-bit nanoseconds
      "1600-01-01T00:00:00Z",
  };
  for (const char* text : texts) EXPECT_FALSE(parse_rfc3339(text)) << text;
}

// Every proper prefix of a valid text is refused, and reading never runs
// past the given bytes (the sanitizers check the exact-size copies).
TEST(Rfc3339Test, TruncationsAreRefused) {
  // The valid text holds every optional part, a nine-digit fraction and a numeric offset, so the
  // cuts end inside each kind of field.
  const std::string valid = "2024-01-02T03:04:05.123456789+01:00";
  ASSERT_TRUE(parse_rfc3339(valid));
  for (size_t cut = 0; cut < valid.size(); ++cut) {
    // The buffer holds exactly cut bytes, so any read past the view leaves the allocation. A cut
    // of 0 still allocates one byte, but the view stays empty.
    std::unique_ptr<char[]> exact(new char[cut == 0 ? 1 : cut]);
    std::copy(valid.begin(), valid.begin() + cut, exact.get());
    // The view is built with an explicit length, so no terminator follows the copied bytes.
    EXPECT_FALSE(parse_rfc3339(std::string_view(exact.get(), cut))) << valid.substr(0, cut);
  }
}

}  // namespace
}  // namespace sarnix::common
