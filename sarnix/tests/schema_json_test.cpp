/*
 * Tests reading and writing a schema as JSON, an array of entries each with a name, a type and
 * options. The helpers parse text and pass the value to schema_from_json, or write schema_to_json
 * compactly. Tests can therefore check the defaults filled in on reading, the exact written text,
 * and the error description or position of each refusal. A seeded random round trip builds schemas
 * with SchemaBuilder and writes them pretty-printed. It reads them back and checks that they are
 * equal and write out identically.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "sarnix-common/json_reader.h"
#include "sarnix-common/json_writer.h"
#include "sarnix/schema/schema.h"

namespace sarnix {
namespace {

// A JSON syntax error is passed through in the same result type, so callers handle syntax and
// schema errors alike.
common::JsonResult<SchemaPtr> read_schema(std::string_view text) {
  auto value = common::parse_json(text);
  if (!value) return std::unexpected(value.error());
  return schema_from_json(*value);
}

std::string write_schema(const Schema& schema) { return common::to_compact_json(schema_to_json(schema)); }

// One field of the given type and options text, read back.
FieldEntry read_one(std::string_view type, std::string_view options) {
  // The options text goes in raw, so a case may give any JSON value, not only an object.
  const std::string text =
      R"([{"name":"f","type":")" + std::string(type) + R"(","options":)" + std::string(options) + "}]";
  auto schema = read_schema(text);
  // The check records a failure without ending the test, so table-driven callers go on to the next
  // case.
  EXPECT_TRUE(schema) << text << ": " << (schema ? "" : schema.error().display());
  // On failure a facet entry with an empty name is returned, so the caller still has a value to
  // compare.
  if (!schema) return FieldEntry{"", FieldType::facet({})};
  return (*schema)->fields().at(0);
}

// Only the options of the read entry are written. This shows the defaults that reading filled in,
// in the writer's key order.
std::string options_written(std::string_view type, std::string_view options) {
  FieldEntry entry = read_one(type, options);
  return common::to_compact_json(field_options_to_json(entry.field_type));
}

TEST(SchemaJsonTest, EmptyArrayIsEmptySchema) {
  auto schema = read_schema("[]");
  ASSERT_TRUE(schema);
  EXPECT_EQ((*schema)->num_fields(), 0u);
  EXPECT_EQ(write_schema(**schema), "[]");
}

TEST(SchemaJsonTest, DefaultsAndWrittenForms) {
  struct Case {
    std::string type;
    std::string options;
    std::string written;
  };
  // Each type writes its keys in a fixed order, whatever the input order. Unknown keys such as
  // "other" or "x" are dropped. Missing values get defaults: text indexing gets record basic,
  // fieldnorms true and tokenizer default, and date precision becomes seconds. A null numeric
  // fieldnorms with indexed false is written as false.
  const Case cases[] = {
      // Text options require nothing; indexing and coerce are left out when absent/false.
      {"text", "{}", R"({"stored":false,"fast":false})"},
      {"text", R"({"indexing":null,"coerce":false})", R"({"stored":false,"fast":false})"},
      {"text", R"({"indexing":{}})",
       R"({"indexing":{"record":"basic","fieldnorms":true,"tokenizer":"default"},"stored":false,"fast":false})"},
      {"text", R"({"coerce":true,"fast":{"with_tokenizer":"raw","other":1},"stored":true})",
       R"({"stored":true,"fast":{"with_tokenizer":"raw"},"coerce":true})"},
      {"text", R"({"indexing":{"tokenizer":"en_stem","record":"position","fieldnorms":false},"fast":true})",
       R"({"indexing":{"record":"position","fieldnorms":false,"tokenizer":"en_stem"},"stored":false,"fast":true})"},
      // Numeric fieldnorms follow "indexed" when missing or null.
      {"u64", R"({"indexed":true,"stored":false})",
       R"({"indexed":true,"fieldnorms":true,"fast":false,"stored":false})"},
      {"i64", R"({"indexed":false,"fieldnorms":null,"stored":true,"coerce":true})",
       R"({"indexed":false,"fieldnorms":false,"fast":false,"stored":true,"coerce":true})"},
      {"f64", R"({"indexed":true,"fieldnorms":false,"stored":true,"fast":true})",
       R"({"indexed":true,"fieldnorms":false,"fast":true,"stored":true})"},
      {"bool", R"({"stored":true,"indexed":true})", R"({"indexed":true,"fieldnorms":true,"fast":false,"stored":true})"},
      {"date", R"({"indexed":true,"fieldnorms":false,"stored":true})",
       R"({"indexed":true,"fieldnorms":false,"fast":false,"stored":true,"precision":"seconds"})"},
      {"date", R"({"indexed":true,"fieldnorms":false,"stored":true,"precision":"nanoseconds"})",
       R"({"indexed":true,"fieldnorms":false,"fast":false,"stored":true,"precision":"nanoseconds"})"},
      {"facet", R"({"stored":true,"x":[1,2]})", R"({"stored":true})"},
      {"bytes", R"({"indexed":true,"fast":true,"stored":false})",
       R"({"indexed":true,"fieldnorms":true,"fast":true,"stored":false})"},
      // JSON-object options always write "indexing", as null when absent.
      {"json_object", R"({"stored":true,"fast":false})",
       R"({"stored":true,"indexing":null,"fast":false,"expand_dots_enabled":false})"},
      {"json_object", R"({"expand_dots_enabled":true,"fast":{"with_tokenizer":"raw"},"stored":false,"indexing":{}})",
       R"({"stored":false,"indexing":{"record":"basic","fieldnorms":true,"tokenizer":"default"},"fast":{"with_tokenizer":"raw"},"expand_dots_enabled":true})"},
      {"ip_addr", R"({"fieldnorms":true,"indexed":false,"stored":true,"fast":true})",
       R"({"fast":true,"stored":true,"indexed":false,"fieldnorms":true})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(options_written(c.type, c.options), c.written) << c.type << " " << c.options;
  }
}

TEST(SchemaJsonTest, ReadValuesAndFlags) {
  FieldEntry text = read_one("text", "{}");
  ASSERT_NE(text.field_type.text_options(), nullptr);
  // "{}" reads as default TextOptions. Without an indexing block the field is not indexed.
  EXPECT_EQ(*text.field_type.text_options(), TextOptions{});
  EXPECT_FALSE(text.is_indexed());

  FieldEntry indexed = read_one("text", R"({"indexing":{}})");
  EXPECT_EQ(indexed.field_type.text_options()->indexing, (TextFieldIndexing{RecordOption::Basic, true, "default"}));
  EXPECT_TRUE(indexed.is_indexed());
  EXPECT_TRUE(indexed.has_fieldnorms());

  FieldEntry number = read_one("u64", R"({"indexed":true,"stored":false})");
  // Only indexed and stored were given. The written form above sets exactly indexed and fieldnorms
  // to true, which matches the two true flags expected here.
  EXPECT_EQ(*number.field_type.numeric_options(), (NumericOptions{true, true, false, false, false}));
  EXPECT_EQ(number.field_type.value_type(), ValueType::U64);

  FieldEntry fast = read_one("text", R"({"fast":{"with_tokenizer":"raw","more":true}})");
  // The extra key inside the fast object is ignored, and only the tokenizer name is kept.
  EXPECT_EQ(fast.field_type.text_options()->fast, FastFieldTextOptions::tokenizer("raw"));
  EXPECT_TRUE(fast.is_fast());

  // A facet field counts as fast and indexed even with stored false, and it never has fieldnorms.
  EXPECT_TRUE(read_one("facet", R"({"stored":false})").is_fast());
  EXPECT_TRUE(read_one("facet", R"({"stored":false})").is_indexed());
  EXPECT_FALSE(read_one("facet", R"({"stored":false})").has_fieldnorms());
  // The tag is the type name used in the JSON.
  EXPECT_EQ(read_one("bool", R"({"indexed":true,"stored":true})").field_type.tag(), std::string("bool"));
}

TEST(SchemaJsonTest, KeyOrderAndUnknownKeysDoNotMatter) {
  // This input moves the keys around and adds unknown keys at both the entry level and the options
  // level. Both schemas compare equal and write in the order name, type, options.
  auto a = read_schema(R"([{"options":{"stored":true,"zzz":1},"type":"facet","extra":{},"name":"f"}])");
  auto b = read_schema(R"([{"name":"f","type":"facet","options":{"stored":true}}])");
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(**a, **b);
  EXPECT_EQ(write_schema(**a), R"([{"name":"f","type":"facet","options":{"stored":true}}])");
}

TEST(SchemaJsonTest, Refusals) {
  struct Case {
    std::string text;
    std::string description;
  };
  // Every malformed fast value gets this one message: a string, null, a wrong key, or a non-string
  // tokenizer.
  const std::string untagged = "data did not match any variant of untagged enum FastFieldTextOptions";
  // The required options differ by type. For u64, fieldnorms may be missing, but date and ip_addr
  // refuse without it, and ip_addr needs all four flags. A repeated key is refused at any level. A
  // repeated field name is refused on reading with the same message the builder stops on.
  const Case cases[] = {
      {R"({})", "invalid type: map, expected struct Schema"},
      {R"([1])", "invalid type: integer `1`, expected struct FieldEntry"},
      {R"([{"type":"facet","options":{"stored":true}}])", "missing field `name`"},
      {R"([{"name":"f","options":{"stored":true}}])", "missing field `type`"},
      {R"([{"name":"f","type":"facet"}])", "missing field `options`"},
      {R"([{"name":"f","name":"g","type":"facet","options":{"stored":true}}])", "duplicate field `name`"},
      {R"([{"name":"f","type":"facet","type":"facet","options":{"stored":true}}])", "duplicate field `type`"},
      {R"([{"name":"f","type":"facet","options":{"stored":true},"options":{}}])", "duplicate field `options`"},
      {R"([{"name":7,"type":"facet","options":{"stored":true}}])", "invalid type: integer `7`, expected a string"},
      {R"([{"name":"f","type":"string","options":{}}])",
       "unknown variant `string`, expected one of `text`, `u64`, `i64`, `f64`, `bool`, `date`, `facet`, `bytes`, "
       "`json_object`, `ip_addr`"},
      {R"([{"name":"f","type":"date","options":{"indexed":true,"stored":true}}])", "missing field `fieldnorms`"},
      {R"([{"name":"f","type":"date","options":{"indexed":true,"stored":true,"fieldnorms":true,"precision":"days"}}])",
       "unknown variant `days`, expected one of `seconds`, `milliseconds`, `microseconds`, `nanoseconds`"},
      {R"([{"name":"f","type":"json_object","options":{"stored":true}}])", "missing field `fast`"},
      {R"([{"name":"f","type":"json_object","options":{"fast":true}}])", "missing field `stored`"},
      {R"([{"name":"f","type":"bytes","options":{"indexed":true,"stored":true}}])", "missing field `fast`"},
      {R"([{"name":"f","type":"u64","options":{"stored":true}}])", "missing field `indexed`"},
      {R"([{"name":"f","type":"u64","options":{"indexed":true}}])", "missing field `stored`"},
      {R"([{"name":"f","type":"facet","options":{}}])", "missing field `stored`"},
      {R"([{"name":"f","type":"ip_addr","options":{"stored":true,"indexed":true,"fieldnorms":true}}])",
       "missing field `fast`"},
      {R"([{"name":"f","type":"ip_addr","options":{"fast":true,"indexed":true,"fieldnorms":true}}])",
       "missing field `stored`"},
      {R"([{"name":"f","type":"ip_addr","options":{"fast":true,"stored":true,"fieldnorms":true}}])",
       "missing field `indexed`"},
      {R"([{"name":"f","type":"ip_addr","options":{"fast":true,"stored":true,"indexed":true}}])",
       "missing field `fieldnorms`"},
      {R"([{"name":"f","type":"text","options":{"fast":"raw"}}])", untagged},
      {R"([{"name":"f","type":"text","options":{"fast":null}}])", untagged},
      {R"([{"name":"f","type":"text","options":{"fast":{"tokenizer":"raw"}}}])", untagged},
      {R"([{"name":"f","type":"json_object","options":{"stored":true,"fast":{"with_tokenizer":5}}}])", untagged},
      {R"([{"name":"f","type":"text","options":{"indexing":{"record":"positions"}}}])",
       "unknown variant `positions`, expected one of `basic`, `freq`, `position`"},
      {R"([{"name":"f","type":"text","options":{"stored":"yes"}}])",
       "invalid type: string \"yes\", expected a boolean"},
      {R"([{"name":"f","type":"text","options":5}])", "invalid type: integer `5`, expected struct TextOptions"},
      {R"([{"name":"f","type":"text","options":{"stored":true,"stored":false}}])", "duplicate field `stored`"},
      // A stored schema with a repeated name is refused, never handed to add_field.
      {R"([{"name":"a","type":"facet","options":{"stored":true}},{"name":"a","type":"text","options":{}}])",
       "Field already exists in schema a"},
  };
  for (const Case& c : cases) {
    auto schema = read_schema(c.text);
    ASSERT_FALSE(schema) << c.text;
    // Only the description is compared here. Positions are checked in the next test.
    EXPECT_EQ(schema.error().description(), c.description) << c.text;
  }
}

TEST(SchemaJsonTest, HeldBackFaultsAreReportedAtTheEndOfTheElement) {
  const std::string text =
      "[\n  {\"name\": \"f\", \"type\": \"date\",\n   \"options\": {\"indexed\": true, \"stored\": true}}\n]";
  auto schema = read_schema(text);
  ASSERT_FALSE(schema);
  // The element's closing brace is the last byte of line 3.
  const size_t line_start = text.rfind("   \"options\"");
  const size_t close = text.rfind('}');
  EXPECT_EQ(schema.error().position(), (common::JsonPosition{3, close + 1 - line_start}));
}

TEST(SchemaJsonTest, FieldNumbersFollowArrayPositions) {
  auto schema = read_schema(
      R"([{"name":"b","type":"facet","options":{"stored":true}},{"name":"a","type":"text","options":{}}])");
  ASSERT_TRUE(schema);
  // Field numbers follow array order, not name order, so "b" is 0 and "a" is 1.
  EXPECT_EQ((*schema)->get_field("b"), Field{0});
  EXPECT_EQ((*schema)->get_field("a"), Field{1});
  EXPECT_EQ((*schema)->get_field_name(1), "a");
}

// Random schemas: write, read back, compare, and write again byte for byte.
TEST(SchemaJsonTest, RandomSchemasRoundTrip) {
  // A fixed seed makes every run build the same schemas, so a failure can be reproduced.
  std::mt19937_64 rng(20240611);
  auto coin = [&] { return (rng() & 1) != 0; };
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  auto indexing = [&]() -> std::optional<TextFieldIndexing> {
    if (coin()) return std::nullopt;
    // pick(3) ranges over the three record options named in the refusal message: basic, freq and
    // position.
    return TextFieldIndexing{static_cast<RecordOption>(pick(3)), coin(), coin() ? "default" : "raw"};
  };
  auto fast_text = [&] {
    // The tokenizer name with a quote checks that the writer escapes it and the reader restores
    // it.
    return coin() ? FastFieldTextOptions::flag(coin()) : FastFieldTextOptions::tokenizer(coin() ? "raw" : "x\"y");
  };
  for (int round = 0; round < 200; ++round) {
    SchemaBuilder builder;
    // From 0 to 11 fields, so the empty schema is included.
    const size_t count = pick(12);
    for (size_t k = 0; k < count; ++k) {
      // The index k keeps names unique, so add_field never meets a repeat. Dotted names and a
      // non-ASCII UTF-8 suffix must survive writing and reading unchanged.
      std::string name = "f" + std::to_string(k) + (coin() ? ".dotted" : "") + (coin() ? "\xc3\xa9" : "");
      NumericOptions numeric{coin(), coin(), coin(), coin(), coin()};
      // Ten cases, one per field type, with ip_addr on the default branch.
      switch (pick(10)) {
        case 0: builder.add_field(name, FieldType::text(TextOptions{indexing(), coin(), fast_text(), coin()})); break;
        case 1: builder.add_field(name, FieldType::u64(numeric)); break;
        case 2: builder.add_field(name, FieldType::i64(numeric)); break;
        case 3: builder.add_field(name, FieldType::f64(numeric)); break;
        case 4: builder.add_field(name, FieldType::boolean(numeric)); break;
        case 5:
          builder.add_field(name, FieldType::date(DateOptions{coin(), coin(), coin(), coin(),
                                                              static_cast<DatePrecision>(pick(4))}));
          break;
        case 6: builder.add_field(name, FieldType::facet(FacetOptions{coin()})); break;
        case 7: builder.add_field(name, FieldType::bytes(BytesOptions{coin(), coin(), coin(), coin()})); break;
        case 8:
          builder.add_field(name, FieldType::json_object(JsonObjectOptions{coin(), indexing(), fast_text(), coin()}));
          break;
        default: builder.add_field(name, FieldType::ip_addr(IpAddrOptions{coin(), coin(), coin(), coin()})); break;
      }
    }
    SchemaPtr schema = builder.build();
    // The pretty form is used, so the second write also checks the layout with whitespace.
    const std::string text = common::to_pretty_json(schema_to_json(*schema));
    auto back = read_schema(text);
    ASSERT_TRUE(back) << text << "\n" << back.error().display();
    ASSERT_EQ(**back, *schema) << text;
    // A second write of the read-back schema must match the first byte for byte.
    EXPECT_EQ(common::to_pretty_json(schema_to_json(**back)), text);
  }
}

TEST(SchemaBuilderDeathTest, AddingANameTwiceStops) {
  // The builder stops the process on a repeated name instead of returning an error. For that
  // reason the JSON reader checks names itself before calling it.
  EXPECT_DEATH(
      {
        SchemaBuilder builder;
        builder.add_field("kind", FieldType::facet({}));
        builder.add_field("kind", FieldType::facet({}));
      },
      "Field already exists in schema kind");
}

}  // namespace
}  // namespace sarnix
