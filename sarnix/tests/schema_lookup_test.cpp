#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sarnix/schema/json_path_writer.h"
#include "sarnix/schema/schema.h"

namespace sarnix {
namespace {

SchemaPtr schema_of(std::vector<std::string> names) {
  SchemaBuilder builder;
  for (std::string& name : names) builder.add_field(std::move(name), FieldType::json_object(JsonObjectOptions{}));
  return builder.build();
}

TEST(SchemaLookupTest, GetFieldByExactName) {
  SchemaPtr schema = schema_of({"kind", "path", "text"});
  EXPECT_EQ(schema->get_field("kind"), Field{0});
  EXPECT_EQ(schema->get_field("text"), Field{2});
  auto missing = schema->get_field("Text");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), EngineErrorKind::FieldNotFound);
  EXPECT_EQ(*missing.error().text(), "Text");
  EXPECT_EQ(missing.error().display(), "The field does not exist: 'Text'");
}

TEST(SchemaLookupTest, FindField) {
  struct Case {
    std::vector<std::string> fields;
    std::string path;
    std::optional<std::pair<Field, std::string>> expected;
  };
  using P = std::pair<Field, std::string>;
  const Case cases[] = {
      // The whole name wins before any split.
      {{"a", "a.b"}, "a.b", P{1, ""}},
      // The last dot is tried first, then the earlier ones.
      {{"attrs"}, "attrs.color.dark", P{0, "color.dark"}},
      {{"attrs", "attrs.color"}, "attrs.color.dark", P{1, "dark"}},
      // An escaped dot in the prefix is found through the unescaped name.
      {{"a.b"}, "a\\.b.c", P{0, "c"}},
      {{"a.b"}, "a\\.b", std::nullopt},
      // The rest keeps its escapes.
      {{"a"}, "a.b\\.c", P{0, "b\\.c"}},
      {{"a"}, "a.", P{0, ""}},
      {{"a"}, "", std::nullopt},
      {{""}, "", P{0, ""}},
      {{"a"}, "b.c", std::nullopt},
      // An escaped backslash does not escape the dot after it.
      {{"a\\"}, "a\\\\.x", P{0, "x"}},
  };
  for (const Case& c : cases) {
    SchemaPtr schema = schema_of(c.fields);
    EXPECT_EQ(schema->find_field(c.path), c.expected) << c.path;
  }
}

TEST(SchemaLookupTest, SplitJsonPath) {
  struct Case {
    std::string path;
    std::vector<std::string> segments;
  };
  const Case cases[] = {
      {"a.b", {"a", "b"}},
      {"a\\.b", {"a.b"}},
      {"a..b", {"a", "", "b"}},
      {"a.", {"a", ""}},
      {"", {""}},
      {"a\\\\", {"a\\"}},
      {"a\\", {"a"}},
      {"\\\xc3\xa9.x", {"\xc3\xa9", "x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_json_path(c.path), c.segments) << c.path;
}

TEST(JsonPathWriterTest, PushPopAndExpandDots) {
  JsonPathWriter writer;
  writer.pop();  // nothing to pop
  EXPECT_EQ(writer.as_str(), "");

  writer.set_expand_dots(true);
  writer.push("k1");
  writer.push("k2.x");
  EXPECT_EQ(writer.as_str(), "k1\x01k2\x01x");
  writer.pop();
  EXPECT_EQ(writer.as_str(), "k1");

  writer.clear();
  EXPECT_FALSE(writer.expand_dots());
  writer.push("k1");
  writer.push("k2.x");
  EXPECT_EQ(writer.as_str(), "k1\x01k2.x");
  writer.pop();
  EXPECT_EQ(writer.as_str(), "k1");
  writer.pop();
  EXPECT_EQ(writer.as_str(), "");
  // The separator goes only after a non-empty path, so an empty first
  // segment leaves no trace.
  writer.push("");
  writer.push("a");
  EXPECT_EQ(writer.as_str(), "a");
}

}  // namespace
}  // namespace sarnix
