/*
 * Checks JSON output: doubles get the shortest digits that read back to the same value, in plain
 * or exponent form depending on magnitude, and non-finite values become null. Strings escape only
 * what JSON requires. nlohmann::json values are written compact or pretty with two-space indents,
 * and ordered_json keeps insertion order where plain json sorts keys by bytes.
 */
#include "sarnix-common/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace sarnix::common {
namespace {

std::string number_text(double value) {
  std::string out;
  append_json_double(out, value);
  return out;
}

TEST(JsonWriterTest, FloatsUseTheShortestRoundTripDigits) {
  struct Case {
    double value;
    const char* text;
  };
  // Whole numbers below 1e16 are written plainly with ".0". From 1e16 up, and for fractions below
  // 1e-5, the exponent form is used, with no "+" and no ".0". A widened float shows the full
  // digits of its double value. NaN and both infinities become null.
  const Case cases[] = {
      {1.0, "1.0"},
      {0.5, "0.5"},
      {-2.5, "-2.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {123.456, "123.456"},
      {1e15, "1000000000000000.0"},  // the last whole number written plainly
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {1234567890123456.0, "1234567890123456.0"},
      {12345678901234567.0, "1.2345678901234568e16"},
      {1e22, "1e22"},
      {1.5e300, "1.5e300"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},  // the last fraction written plainly
      {0.000001, "1e-6"},
      {1.5e-6, "1.5e-6"},
      {1e-7, "1e-7"},
      {5e-324, "5e-324"},
      {static_cast<double>(1.3862944f), "1.3862943649291992"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(number_text(c.value), c.text) << c.text;
}

TEST(JsonWriterTest, PlainFloatFormHasNoExponent) {
  // The plain form never uses an exponent, even where append_json_double would.
  EXPECT_EQ(format_double_plain(1e22), "10000000000000000000000.0");
  EXPECT_EQ(format_double_plain(1e-7), "0.0000001");
  EXPECT_EQ(format_double_plain(2.5), "2.5");
  EXPECT_EQ(format_double_plain(-0.0), "-0.0");
  EXPECT_EQ(format_double_plain(18446744073709551616.0), "18446744073709552000.0");
}

TEST(JsonWriterTest, IntegersAreWrittenInDecimal) {
  EXPECT_EQ(to_compact_json(nlohmann::json(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(to_compact_json(nlohmann::json(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(to_compact_json(nlohmann::json(0)), "0");
}

TEST(JsonWriterTest, StringsEscapeQuotesBackslashesAndControlCharacters) {
  const std::string text = std::string("q\"b\\\b\t\n\f\r") + '\0' + "\x01\x1f\x7f/caf\xC3\xA9 \xE4\xB8\xAD";
  EXPECT_EQ(to_compact_json(nlohmann::json(text)),
            "\"q\\\"b\\\\\\b\\t\\n\\f\\r\\u0000\\u0001\\u001f\x7f/caf\xC3\xA9 \xE4\xB8\xAD\"");
}

TEST(JsonWriterTest, PrettyFormIndentsByTwoAndOrdersKeysByBytes) {
  nlohmann::json payload = nlohmann::json::object();
  payload["b"] = 1;
  payload["a"] = "x";
  // nlohmann::json keeps object keys sorted, so "a" comes before "b" whatever the insertion order.
  EXPECT_EQ(to_pretty_json(payload), "{\n  \"a\": \"x\",\n  \"b\": 1\n}");

  const nlohmann::json nested = nlohmann::json::parse(R"({"list":[{"k":null,"e":{}},[],true,1.0],"Z":[]})");
  // "Z" sorts before "list" because uppercase letters have lower byte values. Empty containers
  // stay on one line as [] and {}.
  EXPECT_EQ(to_pretty_json(nested),
            "{\n"
            "  \"Z\": [],\n"
            "  \"list\": [\n"
            "    {\n"
            "      \"e\": {},\n"
            "      \"k\": null\n"
            "    },\n"
            "    [],\n"
            "    true,\n"
            "    1.0\n"
            "  ]\n"
            "}");
  EXPECT_EQ(to_pretty_json(nlohmann::json::array()), "[]");
  EXPECT_EQ(to_pretty_json(nlohmann::json::object()), "{}");
}

TEST(JsonWriterTest, OrderedValuesKeepDeclarationOrder) {
  nlohmann::ordered_json footer = nlohmann::ordered_json::object();
  footer["version"] = nlohmann::ordered_json::object();
  footer["version"]["major"] = 0;
  footer["version"]["minor"] = 22;
  footer["version"]["patch"] = 0;
  footer["version"]["index_format_version"] = 6;
  // The unsigned value above INT32_MAX is written in full decimal.
  footer["crc"] = 3'000'000'000u;
  EXPECT_EQ(to_compact_json(footer),
            R"({"version":{"major":0,"minor":22,"patch":0,"index_format_version":6},"crc":3000000000})");
  EXPECT_EQ(to_pretty_json(footer),
            "{\n  \"version\": {\n    \"major\": 0,\n    \"minor\": 22,\n    \"patch\": 0,\n"
            "    \"index_format_version\": 6\n  },\n  \"crc\": 3000000000\n}");
}

TEST(JsonWriterTest, CompactFormHasNoWhiteSpace) {
  const nlohmann::json value = nlohmann::json::parse(R"({"b":[1,2.5,"x y"],"a":{"c":null}})");
  // Compact output sorts keys too, and keeps the space inside "x y" because it is string data, not
  // layout.
  EXPECT_EQ(to_compact_json(value), R"({"a":{"c":null},"b":[1,2.5,"x y"]})");
  EXPECT_EQ(to_compact_json(nlohmann::json::array({"a.idx", "b.pos"})), R"(["a.idx","b.pos"])");
}

}  // namespace
}  // namespace sarnix::common
