/*
 * Checks the text of query parse errors and the strict parsers for typed query values. Each error
 * kind has one factory, and the tests check its display text, its debug text in compact and
 * alternate form, its index as a kind, and the inner error that source() returns. The value parser
 * tests list exact inputs that are accepted and rejected, with the error kind or debug text each
 * rejection must carry. The expected strings are exact, so any change to spacing, quoting or
 * escaping in the formatters breaks these tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "sarnix/query/query_parser/query_parse_error.h"
#include "sarnix/query/query_parser/value_parsers.h"

namespace sarnix {
namespace {

using K = ParseIntError::Kind;

// Cases are listed in kind order: the loop checks that each error's kind, as a number, equals its
// index, so inserting a kind or reordering cases breaks the test.
TEST(QueryParseErrorTest, Messages) {
  struct Case {
    QueryParseError error;
    std::string display;
    std::string debug;
  };
  // Debug text quotes string payloads and escapes them, so the field name title.a"b shows as
  // "title.a\"b" in debug but unescaped in display.
  const Case cases[] = {
      {QueryParseError::syntax_error("  a AND"), "Syntax Error:   a AND", R"(SyntaxError("  a AND"))"},
      {QueryParseError::unsupported_query("Range query need to target a specific field."),
       "Unsupported query: Range query need to target a specific field.",
       R"(UnsupportedQuery("Range query need to target a specific field."))"},
      {QueryParseError::field_does_not_exist("title.a\"b"), "Field does not exist: 'title.a\"b'",
       R"(FieldDoesNotExist("title.a\"b"))"},
      {QueryParseError::expected_int(ParseIntError(K::InvalidDigit)),
       "Expected a valid integer: 'ParseIntError { kind: InvalidDigit }'",
       "ExpectedInt(ParseIntError { kind: InvalidDigit })"},
      {QueryParseError::expected_base64(Base64DecodeError::invalid_byte(3, 33)), "Expected base64: 'InvalidByte(3, 33)'",
       "ExpectedBase64(InvalidByte(3, 33))"},
      {QueryParseError::expected_float(ParseFloatError(ParseFloatError::Kind::Invalid)),
       "Expected a float value: 'ParseFloatError { kind: Invalid }'",
       "ExpectedFloat(ParseFloatError { kind: Invalid })"},
      {QueryParseError::expected_bool(ParseBoolError()), "Expected a bool value: 'ParseBoolError'",
       "ExpectedBool(ParseBoolError)"},
      {QueryParseError::all_but_query_forbidden(), "Invalid query: Only excluding terms given", "AllButQueryForbidden"},
      {QueryParseError::no_default_field_declared(), "No default field declared and no field specified in query",
       "NoDefaultFieldDeclared"},
      {QueryParseError::field_not_indexed("title"), "The field 'title' is not declared as indexed",
       R"(FieldNotIndexed("title"))"},
      {QueryParseError::field_does_not_have_positions_indexed("title"),
       "The field 'title' does not have positions indexed", R"(FieldDoesNotHavePositionsIndexed("title"))"},
      {QueryParseError::phrase_prefix_requires_at_least_two_terms("abc", "default"),
       "The phrase 'abc' does not produce at least two terms using the tokenizer 'default'",
       R"(PhrasePrefixRequiresAtLeastTwoTerms { phrase: "abc", tokenizer: "default" })"},
      {QueryParseError::unknown_tokenizer("special", "title"), "The tokenizer 'special' for the field 'title' is unknown",
       R"(UnknownTokenizer { tokenizer: "special", field: "title" })"},
      {QueryParseError::range_must_not_have_phrase(), "A range query cannot have a phrase as one of the bounds",
       "RangeMustNotHavePhrase"},
      {QueryParseError::date_format_error(DateParseError()), "The date field has an invalid format",
       "DateFormatError(InvalidDateTime)"},
      {QueryParseError::facet_format_error(FacetParseError{"abc"}),
       "The facet field is malformed: Failed to parse the facet string: 'abc'",
       R"(FacetFormatError(FacetParseError("abc")))"},
      {QueryParseError::ip_format_error(AddrParseError()), "The ip field is malformed: invalid IP address syntax",
       "IpFormatError(AddrParseError)"},
  };
  // Each case is checked three ways: kind index, display text and debug text.
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(static_cast<size_t>(c.error.kind()), i);
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

// Alternate debug puts each payload on its own line, indented four spaces with a trailing comma; a
// nested payload is indented four more, and a kind without a payload prints the same as in compact
// form.
TEST(QueryParseErrorTest, AlternateDebugPutsOnePayloadPerLine) {
  EXPECT_EQ(QueryParseError::unknown_tokenizer("t", "f").debug(true),
            "UnknownTokenizer {\n    tokenizer: \"t\",\n    field: \"f\",\n}");
  EXPECT_EQ(QueryParseError::expected_int(ParseIntError(K::Empty)).debug(true),
            "ExpectedInt(\n    ParseIntError {\n        kind: Empty,\n    },\n)");
  EXPECT_EQ(QueryParseError::all_but_query_forbidden().debug(true), "AllButQueryForbidden");
}

// Kinds that carry only strings have no source; the seven that wrap a parser error expose it, and
// its debug text is the wrapped error's own.
TEST(QueryParseErrorTest, Sources) {
  EXPECT_EQ(QueryParseError::field_not_indexed("f").source(), nullptr);
  EXPECT_EQ(QueryParseError::syntax_error("q").source(), nullptr);
  const QueryParseError wrapped[] = {
      QueryParseError::expected_int(ParseIntError(K::Empty)),
      QueryParseError::expected_base64(Base64DecodeError::invalid_padding()),
      QueryParseError::expected_float(ParseFloatError(ParseFloatError::Kind::Empty)),
      QueryParseError::expected_bool(ParseBoolError()),
      QueryParseError::date_format_error(DateParseError()),
      QueryParseError::facet_format_error(FacetParseError{"x"}),
      QueryParseError::ip_format_error(AddrParseError()),
  };
  const std::string inner_debug[] = {"ParseIntError { kind: Empty }", "InvalidPadding", "ParseFloatError { kind: Empty }",
                                     "ParseBoolError", "InvalidDateTime", R"(FacetParseError("x"))", "AddrParseError"};
  for (size_t i = 0; i < std::size(wrapped); ++i) {
    ASSERT_NE(wrapped[i].source(), nullptr) << i;
    EXPECT_EQ(wrapped[i].source()->debug(), inner_debug[i]);
  }
  // The wrapped address error's display text passes through unchanged.
  EXPECT_EQ(QueryParseError::ip_format_error(AddrParseError()).source()->display(), "invalid IP address syntax");
}

// Both parsers take a leading '+', allow leading zeros and reject whitespace, underscores and
// doubled signs. Only the signed parser takes '-'. An empty text is Empty, a lone sign is
// InvalidDigit. Values past the range are PosOverflow or NegOverflow: u64 max parses as u64 but
// overflows i64, and i64 min is accepted.
TEST(ValueParsersTest, Integers) {
  struct Case {
    std::string text;
    std::expected<uint64_t, ParseIntError> u64;
    std::expected<int64_t, ParseIntError> i64;
  };
  auto err = [](K kind) { return std::unexpected(ParseIntError(kind)); };
  const Case cases[] = {
      {"42", 42, 42},
      {"+7", 7, 7},
      {"-1", err(K::InvalidDigit), -1},
      {"", err(K::Empty), err(K::Empty)},
      {"+", err(K::InvalidDigit), err(K::InvalidDigit)},
      {"-", err(K::InvalidDigit), err(K::InvalidDigit)},
      {"x", err(K::InvalidDigit), err(K::InvalidDigit)},
      {" 1", err(K::InvalidDigit), err(K::InvalidDigit)},
      {"1 ", err(K::InvalidDigit), err(K::InvalidDigit)},
      {"1_000", err(K::InvalidDigit), err(K::InvalidDigit)},
      {"++1", err(K::InvalidDigit), err(K::InvalidDigit)},
      {"007", 7, 7},
      {"18446744073709551615", std::numeric_limits<uint64_t>::max(), err(K::PosOverflow)},
      {"18446744073709551616", err(K::PosOverflow), err(K::PosOverflow)},
      {std::string(20, '9'), err(K::PosOverflow), err(K::PosOverflow)},
      {"9223372036854775807", 9223372036854775807ull, std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", err(K::InvalidDigit), std::numeric_limits<int64_t>::min()},
      {"-9223372036854775809", err(K::InvalidDigit), err(K::NegOverflow)},
      {"-" + std::string(30, '9'), err(K::InvalidDigit), err(K::NegOverflow)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_u64_strict(c.text), c.u64) << c.text;
    EXPECT_EQ(parse_i64_strict(c.text), c.i64) << c.text;
  }
}

// The parser accepts an optional sign, digits on either side of an optional point and an optional
// exponent, and inf or infinity in any case. Overflow gives ±inf and underflow gives 0, not
// errors. Only the empty text is Empty; every other rejection is Invalid.
TEST(ValueParsersTest, Floats) {
  struct Case {
    std::string text;
    double value;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case good[] = {{"1", 1.0},     {"+1.5", 1.5},    {"-2.", -2.0},   {".5", 0.5},      {"1e3", 1000.0},
                       {"1E-2", 0.01}, {"-0.0", -0.0},   {"inf", inf},    {"-Infinity", -inf}, {"+INF", inf},
                       {"1e400", inf}, {"-1e400", -inf}, {"1e-400", 0.0}, {"2.5e+1", 25.0}};
  for (const Case& c : good) {
    auto value = parse_f64_strict(c.text);
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(*value, c.value) << c.text;
    // The sign bit is checked because -0.0 == 0.0, so the value comparison alone would pass for
    // "-0.0" parsed as +0.0.
    EXPECT_EQ(std::signbit(*value), std::signbit(c.value)) << c.text;
  }
  // "NaN" parses, but NaN never equals itself, so it is checked with isnan instead of the table.
  auto nan = parse_f64_strict("NaN");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
  EXPECT_EQ(parse_f64_strict(""), std::unexpected(ParseFloatError(ParseFloatError::Kind::Empty)));
  for (std::string bad : {".", "+", "-", "e5", "1e", "1e+", "0x10", " 1", "1 ", "1_0", "infinit", "nana", "1.2.3",
                          "--1", "1e5.0", "in f"}) {
    EXPECT_EQ(parse_f64_strict(bad), std::unexpected(ParseFloatError(ParseFloatError::Kind::Invalid))) << bad;
  }
}

// Only the exact lowercase words are accepted; case variants, digits, empty text and trailing
// space all fail.
TEST(ValueParsersTest, Booleans) {
  EXPECT_EQ(parse_bool_strict("true"), true);
  EXPECT_EQ(parse_bool_strict("false"), false);
  for (std::string bad : {"True", "FALSE", "", "1", "true "}) EXPECT_FALSE(parse_bool_strict(bad)) << bad;
}

// Uses the standard alphabet, where "+/+/" decodes to 0xfb 0xff 0xbf. Padding is required, so the
// input is a whole number of four-symbol groups.
TEST(ValueParsersTest, Base64) {
  using Bytes = std::vector<uint8_t>;
  auto text = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
  EXPECT_EQ(decode_base64_strict(""), Bytes{});
  EXPECT_EQ(decode_base64_strict("YQ=="), text("a"));
  EXPECT_EQ(decode_base64_strict("YWI="), text("ab"));
  EXPECT_EQ(decode_base64_strict("YWJj"), text("abc"));
  EXPECT_EQ(decode_base64_strict("+/+/"), (Bytes{0xfb, 0xff, 0xbf}));
  struct Bad {
    std::string text;
    std::string debug;
  };
  // InvalidByte carries an offset and a byte value: '!' at 3, '=' before the end at 2, the
  // URL-safe '-' at 2, a space at 2. InvalidLength carries the symbol count before padding, 5 or
  // 1, which leaves one symbol over. Missing or extra padding is InvalidPadding. InvalidLastSymbol
  // marks a final symbol whose unused bits are set: "YQ==" decodes but "YR==" does not.
  const Bad bad[] = {
      {"YWJ!", "InvalidByte(3, 33)"},   {"YW=j", "InvalidByte(2, 61)"},  {"YW-_", "InvalidByte(2, 45)"},
      {"YWJjZ", "InvalidLength(5)"},    {"Y===", "InvalidLength(1)"},    {"YQ", "InvalidPadding"},
      {"YQ=", "InvalidPadding"},        {"YWI", "InvalidPadding"},       {"YWJj=", "InvalidPadding"},
      {"YQ===", "InvalidPadding"},      {"YR==", "InvalidLastSymbol(1, 82)"}, {"YWJ=", "InvalidLastSymbol(2, 74)"},
      {"YW Jj", "InvalidByte(2, 32)"},
  };
  for (const Bad& b : bad) {
    auto decoded = decode_base64_strict(b.text);
    ASSERT_FALSE(decoded) << b.text;
    EXPECT_EQ(decoded.error().debug(), b.debug) << b.text;
  }
}

// An IPv4 address is stored in IPv4-mapped IPv6 form, so it equals the parse of ::ffff:1.2.3.4.
TEST(ValueParsersTest, IpAddresses) {
  using Ip = std::array<uint8_t, 16>;
  EXPECT_EQ(parse_ip_addr("1.2.3.4"), (Ip{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4}));
  EXPECT_EQ(parse_ip_addr("::1"), (Ip{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(parse_ip_addr("2001:db8::ff00:42:8329"),
            (Ip{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0xff, 0, 0, 0x42, 0x83, 0x29}));
  EXPECT_EQ(parse_ip_addr("::ffff:1.2.3.4"), parse_ip_addr("1.2.3.4"));
  // Rejects: wrong part counts, an octet over 255, trailing space, a non-hex digit, two "::",
  // brackets, a zone suffix, an embedded NUL and a group of five hex digits.
  for (const std::string& bad : std::vector<std::string>{"1.2.3.4.5", "", "1.2.3", "256.1.1.1", "1.2.3.4 ", "::g", "1::2::3", "[::1]",
                          "fe80::1%eth0", std::string("1.2.3.4\0", 8), "12345::"}) {
    EXPECT_FALSE(parse_ip_addr(bad)) << bad;
  }
}

// An offset is required, and the value is brought to UTC, so +02:00 at 12:20 equals Z at 10:20;
// debug prints the UTC form with its fraction. The accepted range ends between the shown pairs of
// instants, one nanosecond apart at the upper end.
TEST(ValueParsersTest, Dates) {
  auto date = parse_date_strict("2024-03-01T10:20:30.999Z");
  ASSERT_TRUE(date);
  EXPECT_EQ(date->debug(), "2024-03-01T10:20:30.999Z");
  EXPECT_EQ(parse_date_strict("2024-03-01T12:20:30+02:00"), parse_date_strict("2024-03-01T10:20:30Z"));
  EXPECT_TRUE(parse_date_strict("1677-09-21T00:12:44Z"));
  EXPECT_TRUE(parse_date_strict("2262-04-11T23:47:16.854775807Z"));
  for (std::string bad : {"2024-03-01", "2024-03-01T10:20:30", "1677-09-21T00:12:43.145224191Z",
                          "2262-04-11T23:47:16.854775808Z", "9999-12-31T23:59:59-23:59", "0000-01-01T00:00:00+23:59",
                          "2024-02-30T00:00:00Z", " 2024-03-01T10:20:30Z"}) {
    // Every failure is the same DateParseError with no detail, whether bad format, missing offset,
    // impossible day or out of range.
    EXPECT_EQ(parse_date_strict(bad), std::unexpected(DateParseError())) << bad;
  }
}

}  // namespace
}  // namespace sarnix
