#include "sarnix-common/datetime.h"

#include <gtest/gtest.h>

#include "sarnix-common/byte_amount.h"

namespace sarnix::common {
namespace {

TEST(DateTimeTest, DebugText) {
  struct Case {
    int64_t nanos;
    const char* text;
  };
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
  for (const Case& c : cases) EXPECT_EQ(DateTime{c.nanos}.debug(), c.text) << c.nanos;
}

TEST(DateTimeTest, FromUtc) {
  CivilDateTime civil{2000, 2, 29, 12, 30, 15, 500, 0};
  EXPECT_EQ(DateTime::from_utc(civil)->nanos, (951'782'400LL + 12 * 3600 + 30 * 60 + 15) * 1'000'000'000LL + 500);
  civil.offset_seconds = 2 * 3600 + 30 * 60;  // +02:30 is earlier in UTC
  EXPECT_EQ(DateTime::from_utc(civil)->debug(), "2000-02-29T10:00:15.0000005Z");
  EXPECT_EQ(DateTime::from_utc(CivilDateTime{1969, 12, 31, 23, 59, 59, 0, 0})->nanos, -1'000'000'000);
  // Out of the 64-bit nanosecond range: no value instead of an overflow.
  EXPECT_FALSE(DateTime::from_utc(CivilDateTime{9999, 12, 31, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(DateTime::from_utc(CivilDateTime{-5'000'000'000LL, 1, 1, 0, 0, 0, 0, 0}));
}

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

}  // namespace
}  // namespace sarnix::common
