/*
 * Checks a JSON reader that builds a JsonValue tree, plus typed readers on top of it. The tree
 * keeps each number's original text and kind, keeps object members in written order with
 * duplicates, and records positions before and after each value. Errors carry the line and column
 * of the byte where the fault was met. read_into converts one value to a C++ type. StructReader
 * binds named fields to a record, and read_json_document runs such a reader over a document. When
 * a record fault and a syntax fault both occur, the one met first in the text is reported.
 */
#include "sarnix-common/json_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace sarnix::common {
namespace {

// Success maps to the sentinel "(parsed)", so success and failure are checked with one string
// comparison.
std::string parse_error(std::string_view text) {
  auto value = parse_json(text);
  if (value) return "(parsed)";
  return value.error().display();
}

// Reused for any pair of actual and expected message text, not only syntax errors.
struct SyntaxCase {
  std::string text;
  std::string message;
};

TEST(JsonReaderTest, SyntaxErrorsNameTheFaultAndWhereItWasFound) {
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"trux", "expected ident at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[,1]", "expected value at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"\"ab", "EOF while parsing a string at line 1 column 3"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\u12zz\"", "invalid escape at line 1 column 7"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\x\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"[\"\xff\"]", "invalid unicode code point at line 1 column 4"},
      {"{}\n x", "trailing characters at line 2 column 2"},
      {"1.5x", "trailing characters at line 1 column 4"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"\n\n  [\n 1,\n ]", "trailing comma at line 5 column 2"},
  };
  for (const SyntaxCase& c : cases) {
    EXPECT_EQ(parse_error(c.text), c.message) << "text: " << c.text;
  }
}

TEST(JsonReaderTest, EofFaultsAreToldApartFromSyntaxFaults) {
  // is_eof separates text that ends too soon from text that is wrong, which lets a caller tell
  // truncated input from bad input.
  EXPECT_TRUE(parse_json("{\"a\":").error().is_eof());
  EXPECT_TRUE(parse_json("\"abc").error().is_eof());
  EXPECT_FALSE(parse_json("{\"a\":x}").error().is_eof());
  EXPECT_EQ(parse_json("{\"a\":x}").error().category(), JsonErrorCategory::Syntax);
}

TEST(JsonReaderTest, NestingIsCappedAt256Levels) {
  // kJsonMaxDepth nested arrays still parse, and one more level fails.
  const std::string ok = std::string(kJsonMaxDepth, '[') + std::string(kJsonMaxDepth, ']');
  EXPECT_TRUE(parse_json(ok).has_value());
  const std::string deep = std::string(kJsonMaxDepth + 1, '[') + std::string(kJsonMaxDepth + 1, ']');
  // The failing '[' is at level kJsonMaxDepth + 1, column 257 for the 256 levels the test name
  // gives.
  EXPECT_EQ(parse_error(deep), "recursion limit exceeded at line 1 column 257");
  std::string objects;
  for (std::size_t k = 0; k <= kJsonMaxDepth; ++k) objects += "{\"a\":";
  // Each "{\"a\":" is five bytes, so the 257th '{' sits at 5*256 + 1 = 1281.
  EXPECT_EQ(parse_error(objects), "recursion limit exceeded at line 1 column 1281");
  // Far deeper input fails the same way instead of exhausting the stack.
  EXPECT_FALSE(parse_json(std::string(1'000'000, '[')).has_value());
}

TEST(JsonReaderTest, NumbersKeepTheirTextAndExactForm) {
  struct Case {
    std::string text;
    JsonNumberKind kind;
  };
  // Integers that fit in u64 are PosInt, and one above the maximum becomes Float. Negative
  // integers down to INT64_MIN are NegInt. "-0" counts as PosInt. Any fraction or exponent makes
  // the number Float, even when its value is whole, as with "1.0".
  const Case cases[] = {
      {"0", JsonNumberKind::PosInt},
      {"18446744073709551615", JsonNumberKind::PosInt},
      {"18446744073709551616", JsonNumberKind::Float},
      {"-1", JsonNumberKind::NegInt},
      {"-9223372036854775808", JsonNumberKind::NegInt},
      {"-9223372036854775809", JsonNumberKind::Float},
      {"-0", JsonNumberKind::PosInt},
      {"1.0", JsonNumberKind::Float},
      {"1E+2", JsonNumberKind::Float},
  };
  for (const Case& c : cases) {
    auto value = parse_json(c.text);
    ASSERT_TRUE(value.has_value()) << c.text;
    EXPECT_EQ(value->type, JsonType::Number);
    EXPECT_EQ(value->number_kind, c.kind) << c.text;
    // text keeps the number exactly as written, e.g. "1E+2", not a reformatted form.
    EXPECT_EQ(value->text, c.text);
  }
  EXPECT_EQ(parse_json("18446744073709551615")->u64, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(parse_json("-9223372036854775808")->i64, std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(std::signbit(parse_json("-0.0")->f64));
  EXPECT_EQ(parse_json("1E+2")->f64, 100.0);
  // Underflow to zero is accepted, while an overflow of a nonzero mantissa below is an error at
  // the end of the 22-byte text.
  EXPECT_EQ(parse_json("1e-400")->f64, 0.0);
  EXPECT_EQ(parse_json("0e99999999999999999999")->f64, 0.0);
  EXPECT_EQ(parse_error("1e99999999999999999999"), "number out of range at line 1 column 22");
}

TEST(JsonReaderTest, StringsDecodeEveryEscape) {
  // The surrogate pair is joined into a single four-byte UTF-8 character.
  auto value = parse_json(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->text, "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
  // Raw UTF-8 bytes inside a string pass through unchanged.
  EXPECT_EQ(parse_json("\"caf\xC3\xA9\"")->text, "caf\xC3\xA9");
}

TEST(JsonReaderTest, ObjectsKeepWrittenOrderDuplicatesAndPositions) {
  auto value = parse_json("{\"b\":1,\n \"a\" :[true,null],\"b\":\"x\"}");
  ASSERT_TRUE(value.has_value());
  ASSERT_EQ(value->members.size(), 3u);
  EXPECT_EQ(value->members[0].key, "b");
  EXPECT_EQ(value->members[1].key, "a");
  EXPECT_EQ(value->members[2].key, "b");
  // find returns the first member with the key, the 1 and not the later "x", and returns nullptr
  // when no member has it.
  EXPECT_EQ(value->find("b")->u64, 1u);
  EXPECT_EQ(value->find("c"), nullptr);
  // The key's end includes the blank before the colon.
  EXPECT_EQ(value->members[1].key_end, (JsonPosition{2, 5}));
  const JsonValue& array = value->members[1].value;
  // before is the byte just ahead of the value, here the colon at 6, and after is the value's last
  // byte, the ']' at 17. "null" ends at 16.
  EXPECT_EQ(array.before, (JsonPosition{2, 6}));
  EXPECT_EQ(array.after, (JsonPosition{2, 17}));
  EXPECT_EQ(array.items[1].after, (JsonPosition{2, 16}));
  // Conversion keeps the last duplicate, as a map would.
  EXPECT_EQ(to_nlohmann(*value), nlohmann::json::parse(R"({"a":[true,null],"b":"x"})"));
}

TEST(JsonReaderTest, ConversionToNlohmannKeepsNumberForms) {
  auto value = parse_json(R"([1, -1, 1.5, "s", {}, []])");
  ASSERT_TRUE(value.has_value());
  const nlohmann::json json = to_nlohmann(*value);
  // 1 converts to unsigned, -1 to a signed integer and 1.5 to a float, following the number kinds.
  EXPECT_TRUE(json[0].is_number_unsigned());
  EXPECT_TRUE(json[1].is_number_integer());
  EXPECT_TRUE(json[2].is_number_float());
  EXPECT_TRUE(json[4].is_object());
  EXPECT_TRUE(json[5].is_array());
}

// Returns the parse error, "(read)", or the conversion error, so each case is one string
// comparison.
template <class T>
std::string typed_error(std::string_view text) {
  auto value = parse_json(text);
  if (!value) return "parse failed: " + value.error().display();
  T out{};
  auto status = read_into(*value, out);
  if (status) return "(read)";
  return status.error().display();
}

TEST(JsonReaderTest, TypedConversionsReportTypeAndRangeFaults) {
  // Scalar faults are placed at the value's last byte ("4294967296" ends at column 10). Container
  // faults are placed at the byte before the value ("[1]" at 0, " {}" at 1). Floats are quoted in
  // plain form with ".0", so 1e3 shows as `1000.0`. "-0" reads as the integer 0, while "-0.0" is a
  // float and is refused.
  const SyntaxCase cases[] = {
      {typed_error<std::uint32_t>("4294967296"), "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {typed_error<std::uint32_t>("4294967295"), "(read)"},
      {typed_error<std::uint64_t>("-1"), "invalid value: integer `-1`, expected u64 at line 1 column 2"},
      {typed_error<std::uint64_t>("2.5"), "invalid type: floating point `2.5`, expected u64 at line 1 column 3"},
      {typed_error<std::uint64_t>("1e3"), "invalid type: floating point `1000.0`, expected u64 at line 1 column 3"},
      {typed_error<std::uint64_t>("-0"), "(read)"},  // an integer whose value is zero
      {typed_error<std::uint64_t>("-0.0"), "invalid type: floating point `-0.0`, expected u64 at line 1 column 4"},
      {typed_error<std::uint64_t>("18446744073709551616"),
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 20"},
      {typed_error<std::int64_t>("9223372036854775808"),
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
      {typed_error<std::int64_t>("-9223372036854775808"), "(read)"},
      {typed_error<std::string>("null"), "invalid type: null, expected a string at line 1 column 4"},
      {typed_error<std::string>("[1]"), "invalid type: sequence, expected a string at line 1 column 0"},
      {typed_error<std::string>(" {}"), "invalid type: map, expected a string at line 1 column 1"},
      {typed_error<bool>(R"("x\ny")"), "invalid type: string \"x\\ny\", expected a boolean at line 1 column 6"},
      {typed_error<std::filesystem::path>("5"), "invalid type: integer `5`, expected path string at line 1 column 1"},
      {typed_error<double>("true"), "invalid type: boolean `true`, expected f64 at line 1 column 4"},
      {typed_error<double>("3"), "(read)"},
      {typed_error<std::vector<std::string>>("{}"), "invalid type: map, expected a sequence at line 1 column 0"},
      {typed_error<std::vector<std::string>>("[\"a\", 1]"),
       "invalid type: integer `1`, expected a string at line 1 column 7"},
      {typed_error<std::vector<std::optional<std::string>>>("[\"a\", null]"), "(read)"},
  };
  for (const SyntaxCase& c : cases) EXPECT_EQ(c.text, c.message);
}

TEST(JsonReaderTest, MessagesQuoteStringsAndListVariants) {
  // Quote, backslash, tab, CR and LF get short escapes, and other control bytes and DEL get
  // unpadded braced hex. UTF-8 text is left as it is.
  EXPECT_EQ(debug_quote("a\"b\\c\t\r\n\x01\x7f"), R"("a\"b\\c\t\r\n\u{1}\u{7f}")");
  EXPECT_EQ(debug_quote("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
  auto value = parse_json("\"x\"");
  ASSERT_TRUE(value.has_value());
  const std::string_view one[] = {"a"};
  const std::string_view two[] = {"a", "b"};
  const std::string_view three[] = {"a", "b", "c"};
  // display adds the value's end position, and description leaves it out. The wording changes with
  // the number of variants: one, two, three or more, or none.
  EXPECT_EQ(unknown_variant(*value, "x", one).display(), "unknown variant `x`, expected `a` at line 1 column 3");
  EXPECT_EQ(unknown_variant(*value, "x", two).description(), "unknown variant `x`, expected `a` or `b`");
  EXPECT_EQ(unknown_variant(*value, "x", three).description(), "unknown variant `x`, expected one of `a`, `b`, `c`");
  EXPECT_EQ(unknown_variant(*value, "x", {}).description(), "unknown variant `x`, there are no variants");
}

TEST(JsonReaderTest, ErrorDebugFormQuotesTheDescription) {
  const JsonError error = parse_json("{\"a\" 1}").error();
  EXPECT_EQ(error.debug(), "Error(\"expected `:`\", line: 1, column: 6)");
  // An error made with data has no position, so display adds nothing.
  EXPECT_EQ(JsonError::data("custom").display(), "custom");
}

// A small record with one field of each presence.
struct Sample {
  std::string name;
  std::uint32_t count = 0;
  std::optional<std::string> note;
  bool flag = false;
  // Receives unknown keys only when keep_unknown is set.
  std::map<std::string, nlohmann::json> extra;
};

// The reader holds references to s's fields, so s must outlive it. Fields are registered in the
// order name, count, note, flag, and the sequence form reads elements in that order.
StructReader sample_reader(Sample& s) {
  StructReader reader("Sample");
  reader.required("name", s.name).required("count", s.count).optional("note", s.note).defaulted("flag", s.flag);
  return reader;
}

// The sample is copied out even when reading fails. sequence toggles whether a JSON array is
// accepted as a record.
std::string read_sample(std::string_view text, Sample* out = nullptr, bool keep = false, bool sequence = true) {
  Sample sample;
  StructReader reader = sample_reader(sample);
  if (keep) reader.keep_unknown(sample.extra);
  reader.allow_sequence(sequence);
  auto status = read_json_document(text, [&](const JsonValue& v) { return reader.read(v); });
  if (out != nullptr) *out = sample;
  return status ? "(read)" : status.error().display();
}

TEST(JsonReaderTest, RecordsReportFaultsAsAStreamingReaderMeetsThem) {
  // Missing fields are reported at the closing brace ({"name":"a"} ends at 12). Duplicates are
  // reported at the end of the repeated key, counting a blank before the colon. Type faults are
  // reported where read_into places them. A fifth array element is reported as trailing characters
  // at its first byte, column 18. In the mixed cases the fault met first in the text wins, so a
  // type fault at column 8 or 12 beats a broken list later on.
  const SyntaxCase cases[] = {
      {read_sample(R"({"name":"a"})"), "missing field `count` at line 1 column 12"},
      {read_sample(R"({})"), "missing field `name` at line 1 column 2"},
      {read_sample(R"({"name":"a","name":"b"})"), "duplicate field `name` at line 1 column 18"},
      {read_sample(R"({"name":"a","name" :"b"})"), "duplicate field `name` at line 1 column 19"},
      {read_sample(R"({"note":null,"note":"x"})"), "duplicate field `note` at line 1 column 19"},
      {read_sample(R"({"name":null})"), "invalid type: null, expected a string at line 1 column 12"},
      {read_sample(R"({"flag":null,"name":"a","count":1})"), "invalid type: null, expected a boolean at line 1 column 12"},
      {read_sample(R"({"count":"x"})"), "invalid type: string \"x\", expected u32 at line 1 column 12"},
      {read_sample(R"({"count":"x"} junk)"), "invalid type: string \"x\", expected u32 at line 1 column 12"},
      {read_sample(R"({"name":"a","count":1} x)"), "trailing characters at line 1 column 24"},
      {read_sample("5"), "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
      {read_sample(R"("s")"), "invalid type: string \"s\", expected struct Sample at line 1 column 3"},
      {read_sample(R"(["a"])"), "invalid length 1, expected struct Sample with 4 elements at line 1 column 5"},
      {read_sample(R"(["a",1,null,true,5])"), "trailing characters at line 1 column 18"},
      {read_sample(R"(["a",-1])"), "invalid value: integer `-1`, expected u32 at line 1 column 7"},
      {read_sample("[]", nullptr, false, false), "invalid type: sequence, expected struct Sample at line 1 column 0"},
      // A syntax fault later in the text does not hide a record fault met
      // before it; one met at or after it does not hide the syntax fault.
      {read_sample(R"({"count":"x","other":[1,,2]})"), "invalid type: string \"x\", expected u32 at line 1 column 12"},
      {read_sample(R"({"name":"a","name":[1,,2]})"), "duplicate field `name` at line 1 column 18"},
      {read_sample(R"({"name":{"a":1,"b":[1,,)"), "invalid type: map, expected a string at line 1 column 8"},
      {read_sample(R"({"name":["a",)"), "invalid type: sequence, expected a string at line 1 column 8"},
      {read_sample(R"({"other":[{"x":"y"}],"count":1,"name":"a" "flag":true})"),
       "expected `,` or `}` at line 1 column 43"},
      {read_sample(R"({"name":"a","count":1)"), "EOF while parsing an object at line 1 column 21"},
      {read_sample(R"({"count":"12)"), "EOF while parsing a string at line 1 column 12"},
      {read_sample(R"({"count":1.)"), "EOF while parsing a value at line 1 column 11"},
      {read_sample("[\"a\",\"x\",nul]"), "invalid type: string \"x\", expected u32 at line 1 column 8"},
      {read_sample("[\"a\",1,nul]"), "expected ident at line 1 column 11"},
  };
  for (const SyntaxCase& c : cases) EXPECT_EQ(c.text, c.message);
}

TEST(JsonReaderTest, RecordsAcceptAnyKeyOrderNullOptionalsAndSequences) {
  Sample sample;
  // Unknown keys are skipped when they are not kept, a null optional stays empty and a defaulted
  // field keeps false.
  EXPECT_EQ(read_sample(R"({"other":[1,{"x":2}],"count":7,"note":null,"name":"n"})", &sample), "(read)");
  EXPECT_EQ(sample.name, "n");
  EXPECT_EQ(sample.count, 7u);
  EXPECT_FALSE(sample.note.has_value());
  EXPECT_FALSE(sample.flag);
  EXPECT_TRUE(sample.extra.empty());

  // Four elements fill every field. The three-element case below leaves flag at its default. Each
  // call reads into a fresh Sample, so values from earlier reads do not carry over.
  EXPECT_EQ(read_sample(R"(["a",2,"n",true])", &sample), "(read)");
  EXPECT_EQ(sample.note, std::optional<std::string>("n"));
  EXPECT_TRUE(sample.flag);
  EXPECT_EQ(read_sample(R"(["a",2,null])", &sample), "(read)");
  EXPECT_FALSE(sample.note.has_value());
}

TEST(JsonReaderTest, UnknownKeysCanBeKeptWithTheLastValueWinning) {
  Sample sample;
  // The key "x" appears twice, and the map keeps the later object.
  EXPECT_EQ(read_sample(R"({"name":"a","x":1,"count":1,"x":{"y":[1,null]}})", &sample, true), "(read)");
  ASSERT_EQ(sample.extra.size(), 1u);
  EXPECT_EQ(sample.extra["x"], nlohmann::json::parse(R"({"y":[1,null]})"));
}

TEST(JsonReaderTest, FieldReaderFaultsWithoutPositionGetTheValuesEnd) {
  StructReader reader("Tagged");
  // The field reader's error has no position, so it gets the end of the value: the closing quote
  // of "zz" at column 13.
  reader.field("kind", FieldPresence::Required,
               [](const JsonValue&) -> JsonStatus { return std::unexpected(JsonError::data("no such kind")); });
  auto status = read_json_document(R"({"kind": "zz" })", [&](const JsonValue& v) { return reader.read(v); });
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().display(), "no such kind at line 1 column 13");
}

}  // namespace
}  // namespace sarnix::common
