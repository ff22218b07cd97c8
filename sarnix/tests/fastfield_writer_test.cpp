/*
 * Exercises the fast-field writer by building schemas whose fields are marked fast, creating a
 * writer from each schema, and feeding it values through record_field_value or add_document. The
 * recorded column operations are then read back from the underlying columnar writer. numbers_of
 * and str_value_count decode those operation streams. numbers_of uses each NewRow operation to set
 * the row that the following values belong to. The tests cover which fields get columns, text
 * tokenization, array flattening, date truncation, JSON path naming and depth limits, and which
 * values are skipped and how they are reported.
 */
#include "sarnix/fastfield/writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sarnix {
namespace {

using columnar::ColumnKind;
using columnar::ColumnOperation;
using columnar::ColumnOperationKind;
using columnar::NumericalValue;
using columnar::Cardinality;

// Sets only the fast flag, so every other numeric option keeps its default.
NumericOptions fast_numeric() {
  NumericOptions options;
  options.fast = true;
  return options;
}

// Without a tokenizer name the text is marked fast by flag and recorded whole; with a name, that
// fast tokenizer splits it into tokens, as TextIsWholeOrSplitByTheFastTokenizer shows.
TextOptions fast_text(std::optional<std::string> tokenizer = std::nullopt) {
  TextOptions options;
  options.fast = tokenizer ? FastFieldTextOptions::tokenizer(*tokenizer) : FastFieldTextOptions::flag(true);
  return options;
}

// expand_dots decides whether a key such as "x.y" becomes the two path segments x and y or stays
// one key; JsonPathsNameTheColumns checks both forms.
JsonObjectOptions fast_json(bool expand_dots = false) {
  JsonObjectOptions options;
  options.fast = FastFieldTextOptions::flag(true);
  options.expand_dots_enabled = expand_dots;
  return options;
}

struct Fixture {
  SchemaPtr schema;
  FastFieldsWriter writer;
};

// Uses the default tokenizer manager, so only tokenizer names it knows pass creation; a failure
// shows up in the expectation with the error's display text.
FastFieldsWriter make_writer(const Schema& schema) {
  auto writer = FastFieldsWriter::from_schema(schema, TokenizerManager::make_default());
  EXPECT_TRUE(writer) << (writer ? "" : writer.error().display());
  return std::move(*writer);
}

// The recorded (row, value) pairs of a numerical or date column, in order.
std::vector<std::pair<uint32_t, NumericalValue>> numbers_of(const FastFieldsWriter& writer, ColumnKind kind,
                                                            std::string_view name) {
  std::vector<std::pair<uint32_t, NumericalValue>> out;
  // A column that was never created yields an empty list rather than a failure, which the tests
  // use to check that nothing was recorded under a name.
  auto record = writer.columnar_writer().find_column(kind, name);
  if (!record) return out;
  std::vector<uint8_t> ops;
  writer.columnar_writer().read_ops(*record, ops);
  std::span<const uint8_t> cursor = ops;
  uint32_t row = 0;
  // Decodes operations one after another until deserialize yields nothing; a value arriving before
  // any NewRow is counted as row 0.
  while (auto op = ColumnOperation<NumericalValue>::deserialize(cursor)) {
    if (op->kind == ColumnOperationKind::NewRow) {
      row = op->row;
    } else {
      out.emplace_back(row, op->value);
    }
  }
  return out;
}

// The number of values recorded in a Str column.
size_t str_value_count(const FastFieldsWriter& writer, std::string_view name) {
  auto record = writer.columnar_writer().find_column(ColumnKind::Str, name);
  if (!record) return 0;
  std::vector<uint8_t> ops;
  writer.columnar_writer().read_ops(*record, ops);
  std::span<const uint8_t> cursor = ops;
  // Adds one for each Value operation and zero for NewRow and any other kind, so only recorded
  // values are counted.
  size_t n = 0;
  while (auto op = ColumnOperation<uint32_t>::deserialize(cursor)) n += op->kind == ColumnOperationKind::Value;
  return n;
}

// Each fast field must get a column of the kind matching its type, while the JSON field, the
// non-fast u64 and the non-fast text get no column under their own names.
TEST(FastFieldsWriter, CreationRegistersAColumnPerFastFieldButJson) {
  SchemaBuilder builder;
  builder.add_field("u", FieldType::u64(fast_numeric()));
  builder.add_field("i", FieldType::i64(fast_numeric()));
  builder.add_field("f", FieldType::f64(fast_numeric()));
  builder.add_field("b", FieldType::boolean(fast_numeric()));
  DateOptions date;
  date.fast = true;
  builder.add_field("d", FieldType::date(date));
  builder.add_field("facet", FieldType::facet(FacetOptions{}));
  BytesOptions bytes;
  bytes.fast = true;
  builder.add_field("bytes", FieldType::bytes(bytes));
  IpAddrOptions ip;
  ip.fast = true;
  builder.add_field("ip", FieldType::ip_addr(ip));
  builder.add_field("text", FieldType::text(fast_text()));
  builder.add_field("json", FieldType::json_object(fast_json()));
  builder.add_field("slow", FieldType::u64(NumericOptions{}));
  builder.add_field("slow_text", FieldType::text(TextOptions{}));
  auto schema = builder.build();
  FastFieldsWriter writer = make_writer(*schema);
  const auto& columns = writer.columnar_writer();

  struct Expected {
    ColumnKind kind;
    const char* name;
  };
  for (const Expected e : {Expected{ColumnKind::Numerical, "u"}, Expected{ColumnKind::Numerical, "i"},
                           Expected{ColumnKind::Numerical, "f"}, Expected{ColumnKind::Bool, "b"},
                           Expected{ColumnKind::DateTime, "d"}, Expected{ColumnKind::Str, "facet"},
                           Expected{ColumnKind::Bytes, "bytes"}, Expected{ColumnKind::IpAddr, "ip"},
                           Expected{ColumnKind::Str, "text"}}) {
    EXPECT_TRUE(columns.find_column(e.kind, e.name)) << e.name;
  }
  // A u64 field forces its numerical column to U64 and an f64 field forces F64, so values of
  // another numerical type are refused, as AddDocumentNumbersRowsAndReportsRefusedValues shows.
  const auto u = columns.find_column(ColumnKind::Numerical, "u")->compatible_numerical_types;
  EXPECT_TRUE(u.forced);
  EXPECT_EQ(u.forced_type, columnar::NumericalType::U64);
  EXPECT_EQ(columns.find_column(ColumnKind::Numerical, "f")->compatible_numerical_types.forced_type,
            columnar::NumericalType::F64);
  // The facet column orders the values within a row, while the text column keeps them in arrival
  // order.
  EXPECT_TRUE(columns.find_column(ColumnKind::Str, "facet")->order_row_values);
  EXPECT_FALSE(columns.find_column(ColumnKind::Str, "text")->order_row_values);
  EXPECT_FALSE(columns.find_column(ColumnKind::Str, "json"));
  EXPECT_FALSE(columns.find_column(ColumnKind::Numerical, "slow"));
  EXPECT_FALSE(columns.find_column(ColumnKind::Str, "slow_text"));

  // Values of fields without a column are not recorded.
  std::vector<SkippedValue> skipped;
  // Field 10 is "slow", the eleventh field added; recording into it succeeds, creates no column
  // and reports nothing.
  ASSERT_TRUE(writer.record_field_value(0, 10, OwnedValue::from_u64(3), skipped));
  EXPECT_FALSE(writer.columnar_writer().find_column(ColumnKind::Numerical, "slow"));
  EXPECT_TRUE(skipped.empty());
}

// For both a text field and a JSON field, the error quotes the unknown tokenizer name with its
// inner quotes escaped and is of kind InvalidArgument.
TEST(FastFieldsWriter, UnknownTokenizerFailsCreationWithTheQuotedName) {
  for (bool json : {false, true}) {
    SchemaBuilder builder;
    if (json) {
      JsonObjectOptions options = fast_json();
      options.fast = FastFieldTextOptions::tokenizer("my \"tok\"");
      builder.add_field("j", FieldType::json_object(options));
    } else {
      builder.add_field("t", FieldType::text(fast_text("my \"tok\"")));
    }
    auto schema = builder.build();
    auto writer = FastFieldsWriter::from_schema(*schema, TokenizerManager::make_default());
    ASSERT_FALSE(writer);
    EXPECT_EQ(writer.error().kind(), EngineErrorKind::InvalidArgument);
    EXPECT_EQ(*writer.error().text(), R"(Tokenizer "my \"tok\"" not found)");
  }
}

TEST(FastFieldsWriter, TextIsWholeOrSplitByTheFastTokenizer) {
  SchemaBuilder builder;
  builder.add_field("whole", FieldType::text(fast_text()));
  builder.add_field("split", FieldType::text(fast_text("default")));
  auto schema = builder.build();
  FastFieldsWriter writer = make_writer(*schema);
  std::vector<SkippedValue> skipped;
  // Fields 0 and 1 get the same text in row 0: the whole field records one value, while the split
  // field records the two tokens.
  ASSERT_TRUE(writer.record_field_value(0, 0, OwnedValue::from_str("Hello World"), skipped));
  ASSERT_TRUE(writer.record_field_value(0, 1, OwnedValue::from_str("Hello World"), skipped));
  EXPECT_EQ(str_value_count(writer, "whole"), 1u);
  EXPECT_EQ(str_value_count(writer, "split"), 2u);
  // One value per row gives Full cardinality for the whole field; two values in row 0 make the
  // split field Multivalued.
  EXPECT_EQ(writer.columnar_writer().find_column(ColumnKind::Str, "whole")->cardinality, Cardinality::Full);
  EXPECT_EQ(writer.columnar_writer().find_column(ColumnKind::Str, "split")->cardinality,
            Cardinality::Multivalued);

  // Pre-tokenized text gives its tokens' texts.
  PreTokenizedString pre;
  pre.text = "a b c";
  for (const char* t : {"a", "b", "c"}) {
    Token token;
    token.text = t;
    pre.tokens.push_back(token);
  }
  // A pre-tokenized value in the whole field records one value per token, without re-tokenizing,
  // so the count goes from 1 to 4 with its three tokens.
  ASSERT_TRUE(writer.record_field_value(1, 0, OwnedValue::from_pre_tokenized(pre), skipped));
  EXPECT_EQ(str_value_count(writer, "whole"), 4u);
  EXPECT_TRUE(skipped.empty());
}

TEST(FastFieldsWriter, ArraysAreFlattenedIntoOneRow) {
  SchemaBuilder builder;
  builder.add_field("n", FieldType::u64(fast_numeric()));
  auto schema = builder.build();
  FastFieldsWriter writer = make_writer(*schema);
  std::vector<SkippedValue> skipped;
  // The null and the empty array add nothing, and the inner array is spliced in place, so row 4
  // gets 1, 2 and 3 in that order.
  OwnedValue inner = OwnedValue::from_array({OwnedValue::from_u64(2), OwnedValue::null(), OwnedValue::from_u64(3)});
  ASSERT_TRUE(writer.record_field_value(
      4, 0, OwnedValue::from_array({OwnedValue::from_u64(1), std::move(inner), OwnedValue::from_array({})}), skipped));
  const auto numbers = numbers_of(writer, ColumnKind::Numerical, "n");
  ASSERT_EQ(numbers.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(numbers[k].first, 4u);
    EXPECT_EQ(numbers[k].second, NumericalValue::from_u64(k + 1));
  }

  // Nested arrays flatten at any depth.
  OwnedValue deep = OwnedValue::from_u64(9);
  // Wraps the value in 2000 nested arrays; a plain numeric field still records it, unlike the
  // depth allowance that JsonDepthAllowance shows for JSON.
  for (int i = 0; i < 2'000; ++i) {
    OwnedValue::Array wrapper;
    wrapper.push_back(std::move(deep));
    deep = OwnedValue::from_array(std::move(wrapper));
  }
  ASSERT_TRUE(writer.record_field_value(5, 0, deep, skipped));
  EXPECT_EQ(numbers_of(writer, ColumnKind::Numerical, "n").back(), std::pair(5u, NumericalValue::from_u64(9)));
}

// Inputs are nanoseconds, as the Nanoseconds case leaving its value unchanged shows. Cutting
// toward zero turns -1.5 s into -1 s rather than -2 s.
TEST(FastFieldsWriter, DatesAreCutTowardZeroToTheFieldPrecision) {
  struct Case {
    DatePrecision precision;
    int64_t in;
    int64_t out;
  };
  // In the millisecond case, -1,500,600 ns becomes -1,000,000 ns, that is -1 ms, because the
  // fraction is dropped toward zero.
  const Case cases[] = {
      {DatePrecision::Seconds, 1'500'000'000, 1'000'000'000},
      {DatePrecision::Seconds, -1'500'000'000, -1'000'000'000},
      {DatePrecision::Milliseconds, -1'500'600, -1'000'000},
      {DatePrecision::Microseconds, 1'999, 1'000},
      {DatePrecision::Nanoseconds, -1'500'000'001, -1'500'000'001},
  };
  for (const Case& c : cases) {
    SchemaBuilder builder;
    DateOptions options;
    options.fast = true;
    options.precision = c.precision;
    builder.add_field("d", FieldType::date(options));
    builder.add_field("j", FieldType::json_object(fast_json()));
    auto schema = builder.build();
    FastFieldsWriter writer = make_writer(*schema);
    std::vector<SkippedValue> skipped;
    const OwnedValue date = OwnedValue::from_date(common::DateTime{c.in});
    ASSERT_TRUE(writer.record_field_value(0, 0, date, skipped));
    // The same date under key "at" of the JSON field lands in the DateTime column named "j\x01at".
    ASSERT_TRUE(writer.record_field_value(0, 1, OwnedValue::from_object({{"at", date}}), skipped));
    EXPECT_EQ(numbers_of(writer, ColumnKind::DateTime, "d"), (std::vector{std::pair(0u, NumericalValue::from_i64(c.out))}));
    // Dates below a JSON field keep every nanosecond.
    EXPECT_EQ(numbers_of(writer, ColumnKind::DateTime, "j\x01" "at"),
              (std::vector{std::pair(0u, NumericalValue::from_i64(c.in))}));
  }
}

// Column names join the field name and each key with the byte 0x01; a dot in a key is kept or
// split depending on expand_dots.
TEST(FastFieldsWriter, JsonPathsNameTheColumns) {
  SchemaBuilder builder;
  builder.add_field("attrs", FieldType::json_object(fast_json(false)));
  builder.add_field("dotted", FieldType::json_object(fast_json(true)));
  auto schema = builder.build();
  FastFieldsWriter writer = make_writer(*schema);
  std::vector<SkippedValue> skipped;
  const OwnedValue nested = OwnedValue::from_object({{"a", OwnedValue::from_object({{"b", OwnedValue::from_u64(1)}})}});
  ASSERT_TRUE(writer.record_field_value(0, 0, nested, skipped));
  EXPECT_EQ(numbers_of(writer, ColumnKind::Numerical, "attrs\x01" "a\x01" "b").size(), 1u);

  const OwnedValue dotted = OwnedValue::from_object({{"x.y", OwnedValue::from_i64(-2)}});
  // The same object goes to field 0, which has no dot expansion and keeps "x.y" as one key, and to
  // field 1, which splits it into x and y.
  ASSERT_TRUE(writer.record_field_value(0, 0, dotted, skipped));
  ASSERT_TRUE(writer.record_field_value(0, 1, dotted, skipped));
  EXPECT_EQ(numbers_of(writer, ColumnKind::Numerical, "attrs\x01x.y").size(), 1u);
  EXPECT_EQ(numbers_of(writer, ColumnKind::Numerical, "dotted\x01x\x01y").size(), 1u);

  // One path holding a number in one row and a text in another gives two columns.
  ASSERT_TRUE(writer.record_field_value(1, 0, OwnedValue::from_object({{"k", OwnedValue::from_str("v")}}), skipped));
  ASSERT_TRUE(writer.record_field_value(2, 0, OwnedValue::from_object({{"k", OwnedValue::from_f64(0.5)}}), skipped));
  EXPECT_EQ(str_value_count(writer, "attrs\x01k"), 1u);
  EXPECT_EQ(numbers_of(writer, ColumnKind::Numerical, "attrs\x01k").size(), 1u);
  // Arrays inside objects record every element at the same path; bools too.
  ASSERT_TRUE(writer.record_field_value(
      3, 0, OwnedValue::from_object({{"list", OwnedValue::from_array({OwnedValue::from_bool(true), OwnedValue::from_bool(false)})}}),
      skipped));
  // Both booleans of the list are recorded at the list's own path, in a Bool column.
  EXPECT_TRUE(writer.columnar_writer().find_column(ColumnKind::Bool, "attrs\x01list"));
  EXPECT_TRUE(skipped.empty());
}

// Twenty nested objects are recorded; at 21 the value is dropped without any entry in skipped.
TEST(FastFieldsWriter, JsonDepthAllowance) {
  SchemaBuilder builder;
  builder.add_field("j", FieldType::json_object(fast_json()));
  auto schema = builder.build();
  for (const auto& [levels, recorded] : {std::pair(20, true), std::pair(21, false)}) {
    FastFieldsWriter writer = make_writer(*schema);
    OwnedValue value = OwnedValue::from_u64(1);
    std::string path = "j";
    for (int level = 0; level < levels; ++level) {
      value = OwnedValue::from_object({{"k", std::move(value)}});
      path += "\x01k";
    }
    std::vector<SkippedValue> skipped;
    ASSERT_TRUE(writer.record_field_value(0, 0, value, skipped));
    EXPECT_EQ(numbers_of(writer, ColumnKind::Numerical, path).size(), recorded ? 1u : 0u) << levels;
    EXPECT_TRUE(skipped.empty());
  }
  // An array element counts as one more level than its array.
  for (const auto& [objects, recorded] : {std::pair(19, true), std::pair(20, false)}) {
    FastFieldsWriter writer = make_writer(*schema);
    // Wrapping the value in an array costs one level, so 19 objects around the array is the
    // deepest that is still recorded, matching 20 objects alone.
    OwnedValue value = OwnedValue::from_array({OwnedValue::from_u64(1)});
    std::string path = "j";
    for (int level = 0; level < objects; ++level) {
      value = OwnedValue::from_object({{"k", std::move(value)}});
      path += "\x01k";
    }
    std::vector<SkippedValue> skipped;
    ASSERT_TRUE(writer.record_field_value(0, 0, value, skipped));
    EXPECT_EQ(numbers_of(writer, ColumnKind::Numerical, path).size(), recorded ? 1u : 0u) << objects;
  }
}

// Facet, bytes, IP and pre-tokenized values under a JSON key, and a key holding a 0 byte, are each
// skipped and reported with the full column name, while the sibling "good" is still recorded.
TEST(FastFieldsWriter, ValuesWithoutAColumnKindInJsonAreSkippedAndReported) {
  SchemaBuilder builder;
  builder.add_field("j", FieldType::json_object(fast_json()));
  auto schema = builder.build();
  FastFieldsWriter writer = make_writer(*schema);
  PreTokenizedString pre;
  pre.text = "x";
  OwnedValue::Object object;
  object["facet"] = OwnedValue::from_facet(*Facet::from_text("/a/b"));
  object["bytes"] = OwnedValue::from_bytes({1, 2});
  object["ip"] = OwnedValue::from_ip_addr(Ipv6Addr{});
  object["pre"] = OwnedValue::from_pre_tokenized(pre);
  // The length constructor keeps the embedded 0 byte, which a plain string literal would cut off.
  object[std::string("bad\0key", 7)] = OwnedValue::from_u64(1);
  object["good"] = OwnedValue::from_u64(2);
  std::vector<SkippedValue> skipped;
  ASSERT_TRUE(writer.record_field_value(0, 0, OwnedValue::from_object(std::move(object)), skipped));
  std::vector<std::pair<std::string, std::string>> got;
  // The expected list follows the keys in byte order, so "bad\0key" comes before "bytes".
  for (const auto& s : skipped) got.emplace_back(s.column_name, s.message);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {std::string("j\x01" "bad\0key", 9), "key may not contain the 0 byte"},
      {"j\x01" "bytes", "not implemented: Bytes support in dynamic fields is not yet implemented"},
      {"j\x01" "facet", "not implemented: Facet support in dynamic fields is not yet implemented"},
      {"j\x01" "ip", "not implemented: IP address support in dynamic fields is not yet implemented"},
      {"j\x01" "pre", "not implemented: Pre-tokenized string support in dynamic fields is not yet implemented"},
  };
  EXPECT_EQ(got, expected);
  EXPECT_EQ(numbers_of(writer, ColumnKind::Numerical, "j\x01good").size(), 1u);
}

// The 0 byte in field 0's name makes add_document report that field's value with the key message,
// while field 1 in the same document is still recorded.
TEST(FastFieldsWriter, AFieldNameWithANulByteRefusesItsValues) {
  SchemaBuilder builder;
  builder.add_field(std::string("a\0b", 3), FieldType::u64(fast_numeric()));
  builder.add_field("ok", FieldType::u64(fast_numeric()));
  auto schema = builder.build();
  FastFieldsWriter writer = make_writer(*schema);
  const std::vector<FieldValue> doc = {{0, OwnedValue::from_u64(1)}, {1, OwnedValue::from_u64(2)}};
  auto skipped = writer.add_document(doc);
  ASSERT_TRUE(skipped);
  ASSERT_EQ(skipped->size(), 1u);
  EXPECT_EQ((*skipped)[0].field, 0u);
  EXPECT_EQ((*skipped)[0].message, "key may not contain the 0 byte");
  EXPECT_EQ(numbers_of(writer, ColumnKind::Numerical, "ok").size(), 1u);
}

// add_document numbers rows by call, 0, 1 and 2. The i64 in the third document is refused by the
// U64-forced column, and the u64 after it in the same document is still recorded at row 2.
TEST(FastFieldsWriter, AddDocumentNumbersRowsAndReportsRefusedValues) {
  SchemaBuilder builder;
  builder.add_field("n", FieldType::u64(fast_numeric()));
  builder.add_field("t", FieldType::text(fast_text()));
  auto schema = builder.build();
  FastFieldsWriter writer = make_writer(*schema);
  ASSERT_TRUE(writer.add_document(std::vector<FieldValue>{{0, OwnedValue::from_u64(10)}}));
  ASSERT_TRUE(writer.add_document(std::vector<FieldValue>{{1, OwnedValue::from_str("x")}}));
  auto skipped = writer.add_document(std::vector<FieldValue>{{0, OwnedValue::from_i64(-1)}, {0, OwnedValue::from_u64(12)}});
  ASSERT_TRUE(skipped);
  ASSERT_EQ(skipped->size(), 1u);
  EXPECT_EQ((*skipped)[0].message, "Input type forbidden. This column has been forced to type U64, received I64");
  EXPECT_EQ(writer.num_docs(), 3u);
  EXPECT_EQ(numbers_of(writer, ColumnKind::Numerical, "n"),
            (std::vector{std::pair(0u, NumericalValue::from_u64(10)), std::pair(2u, NumericalValue::from_u64(12))}));
  // Row 1 holds no value for n, so the column is Optional rather than Full.
  EXPECT_EQ(writer.columnar_writer().find_column(ColumnKind::Numerical, "n")->cardinality,
            Cardinality::Optional);
  // The numerical and text maps' arenas and the shared arena hold a page each.
  EXPECT_GT(writer.memory_usage(), 3 * (size_t{1} << 20));
}

}  // namespace
}  // namespace sarnix
