// The YAML node tree, its limits, the core-schema reading of scalars, the
// generic value, and the typed record rules that every vault record uses.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "src/vault/yaml.h"
#include "src/vault/yaml_record.h"

namespace velmora {
namespace {

// Parses text and reports a failed parse as a non-fatal failure carrying the error's display. It
// returns the root, or nullptr on failure, so callers still ASSERT on the result. An empty
// document also returns nullptr, but without any failure (see DocumentCount).
YamlNodePtr parse_ok(std::string_view text) {
  auto root = parse_yaml(text);
  EXPECT_TRUE(root) << root.error().display();
  return root ? *root : nullptr;
}

// Expects the parse to fail and returns the displayed error. If the text parsed, it returns an
// empty string, so every later find() gives npos and the check fails too.
std::string parse_error(std::string_view text) {
  auto root = parse_yaml(text);
  EXPECT_FALSE(root) << "parsed: " << text;
  return root ? std::string() : root.error().display();
}

// Each case is a one-pair mapping "v: ...", checked on the value node. Plain scalars keep their
// written text unresolved ("~", "007"), and an empty value is Plain with empty text. Quoting,
// escapes and block folding are applied: the folded "one\ntwo\n" becomes "one two\n". The
// shorthand !!str is stored expanded to its full tag, while a local tag stays as written.
TEST(YamlTree, ScalarsKeepWrittenTextStyleAndTag) {
  struct Case {
    const char* yaml;
    const char* text;
    YamlScalarStyle style;
    const char* tag;
  };
  const Case cases[] = {
      {"v: ~", "~", YamlScalarStyle::Plain, ""},
      {"v: null", "null", YamlScalarStyle::Plain, ""},
      {"v:", "", YamlScalarStyle::Plain, ""},
      {"v: 007", "007", YamlScalarStyle::Plain, ""},
      {"v: 2024-01-02", "2024-01-02", YamlScalarStyle::Plain, ""},
      {"v: 'null'", "null", YamlScalarStyle::SingleQuoted, ""},
      {"v: \"a\\tb\"", "a\tb", YamlScalarStyle::DoubleQuoted, ""},
      {"v: |\n  one\n  two\n", "one\ntwo\n", YamlScalarStyle::Literal, ""},
      {"v: >\n  one\n  two\n", "one two\n", YamlScalarStyle::Folded, ""},
      {"v: !!str 12", "12", YamlScalarStyle::Plain, "tag:yaml.org,2002:str"},
      {"v: !rocket go", "go", YamlScalarStyle::Plain, "!rocket"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    YamlNodePtr root = parse_ok(c.yaml);
    // A failed ASSERT here ends the whole test, not just this case, because pairs[0] must not be
    // read from a missing or non-mapping root.
    ASSERT_TRUE(root && root->is_mapping());
    ASSERT_EQ(root->pairs.size(), 1u);
    const YamlNode& value = *root->pairs[0].value;
    EXPECT_EQ(value.text, c.text);
    EXPECT_EQ(value.style, c.style);
    EXPECT_EQ(value.tag, c.tag);
  }
}

TEST(YamlTree, MappingKeepsPairsInOrderWithRepeats) {
  YamlNodePtr root = parse_ok("b: 1\na: 2\nb: 3\n");
  ASSERT_TRUE(root && root->is_mapping());
  ASSERT_EQ(root->pairs.size(), 3u);
  EXPECT_EQ(root->pairs[0].key->text, "b");
  EXPECT_EQ(root->pairs[1].key->text, "a");
  EXPECT_EQ(root->pairs[2].key->text, "b");
  EXPECT_EQ(root->pairs[2].value->text, "3");
  EXPECT_EQ(root->mark.line, 1u);
  EXPECT_EQ(root->pairs[1].key->mark.line, 2u);
}

// Each alias holds the very node its anchor named, compared by pointer, so all three values are
// one object.
TEST(YamlTree, AliasesShareTheNodeTheyName) {
  YamlNodePtr root = parse_ok("base: &b {x: 1}\none: *b\ntwo: *b\n");
  ASSERT_TRUE(root);
  ASSERT_EQ(root->pairs.size(), 3u);
  EXPECT_EQ(root->pairs[0].value.get(), root->pairs[1].value.get());
  EXPECT_EQ(root->pairs[1].value.get(), root->pairs[2].value.get());
}

// Empty text, blank lines alone or a comment alone parse successfully to a null root, meaning no
// document. The explicit "---" document instead gives a node.
TEST(YamlTree, DocumentCount) {
  for (const char* empty : {"", "   \n\n", "# only a comment\n"}) {
    auto root = parse_yaml(empty);
    ASSERT_TRUE(root) << root.error().display();
    EXPECT_EQ(*root, nullptr) << "text: " << empty;
  }
  // An explicit but empty document is one empty value.
  YamlNodePtr explicit_empty = parse_ok("---\n");
  ASSERT_TRUE(explicit_empty);
  EXPECT_TRUE(explicit_empty->is_empty_value());

  // A marker followed by a blank still counts as a second document. A "..." end marker before the
  // next "---" does not make two documents acceptable either.
  EXPECT_NE(parse_error("a: 1\n--- \nb: 2\n").find("more than one YAML document"), std::string::npos);
  EXPECT_NE(parse_error("a: 1\n...\n---\nb: 2\n").find("more than one YAML document"), std::string::npos);
}

// Errors carry 1-based positions. In "a: *nowhere" the alias starts at the fourth character, hence
// column 4.
TEST(YamlTree, MalformedTextAndUnknownAliasesAreErrorsWithPositions) {
  const std::string broken = parse_error("a: 1\nb: [1, 2\n");
  EXPECT_NE(broken.find(" at line "), std::string::npos) << broken;
  EXPECT_NE(parse_error("a: *nowhere\n").find("unknown anchor *nowhere at line 1 column 4"), std::string::npos);
  // An anchor is usable only after its node is complete: no alias can name
  // its own ancestor.
  EXPECT_NE(parse_error("a: &loop [1, *loop]\n").find("unknown anchor *loop"), std::string::npos);
  // Control characters (a NUL byte among them) are refused by the scanner.
  parse_error(std::string_view("a: b\0c\n", 7));
}

// n nested flow sequences give a root of height n. Exactly kMaxYamlDepth levels pass, and one more
// fails with the message naming 256 levels.
TEST(YamlTree, NestingLimit) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  YamlNodePtr deepest = parse_ok(nested(kMaxYamlDepth));
  ASSERT_TRUE(deepest);
  EXPECT_EQ(deepest->height, kMaxYamlDepth);
  EXPECT_NE(parse_error(nested(kMaxYamlDepth + 1)).find("nesting deeper than 256 levels"), std::string::npos);
  // Ten thousand levels fail as soon as the limit is passed.
  EXPECT_NE(parse_error(nested(10'000)).find("nesting deeper than 256 levels"), std::string::npos);
  // The same limit holds for block sequences: ten thousand "- " indicators on one line nest that
  // many sequences.
  std::string block;
  for (int i = 0; i < 10'000; ++i) block += "- ";
  EXPECT_NE(parse_error(block + "x\n").find("nesting deeper"), std::string::npos);
  // Depth reached only through an alias counts too.
  const std::string via_alias = "a: &deep " + nested(200) + "\nb: " + std::string(100, '[') + "*deep" +
                                std::string(100, ']') + "\n";
  // The anchored value is 200 levels deep and is used inside 100 more levels, so it reaches 300
  // levels. Neither part alone passes the limit.
  EXPECT_NE(parse_error(via_alias).find("through aliases"), std::string::npos);
}

// Each level from b to i holds nine aliases of the level before, and a holds nine strings. Level i
// therefore expands to 9^9 = 387,420,489 strings, far beyond the repetition limit, while the text
// itself stays a few hundred bytes.
TEST(YamlTree, AliasExpansionBombFails) {
  std::string bomb = "a: &a [\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\"]\n";
  for (char level = 'b'; level <= 'i'; ++level) {
    const char previous = static_cast<char>(level - 1);
    bomb += std::string(1, level) + ": &" + level + " [";
    // The first alias of each list is written without a leading comma.
    for (int i = 0; i < 9; ++i) bomb += std::string(i ? "," : "") + "*" + previous;
    bomb += "]\n";
  }
  EXPECT_NE(parse_error(bomb).find("repetition limit exceeded"), std::string::npos);

  // Ordinary reuse of an anchor is fine.
  YamlNodePtr reuse = parse_ok("x: &x {a: 1, b: 2}\nlist: [*x, *x, *x, *x]\n");
  ASSERT_TRUE(reuse);

  // A long text repeated by many aliases would be copied out by every
  // record that reads the list: it weighs its length each time.
  const std::string long_text(1 << 20, 'x');
  std::string repeated = "a: &a \"" + long_text + "\"\nlist: [";
  for (int i = 0; i < 20'000; ++i) repeated += "*a,";
  repeated += "]\n";
  EXPECT_NE(parse_error(repeated).find("repetition limit exceeded"), std::string::npos);
  // A long text named a few times stays well within the limit.
  ASSERT_TRUE(parse_ok("a: &a \"" + long_text + "\"\nb: *a\nc: [*a, *a]\n"));
}

TEST(YamlScalar, CoreSchemaReading) {
  using Type = YamlScalarValue::Type;
  using Form = YamlNumber::Form;
  struct Case {
    const char* yaml;
    Type type;
    Form form;  // for numbers
  };
  // Only the lowercase, capitalized and all-caps spellings of null and true are special, and "yes"
  // stays a string. A leading "+" or a 0x or 0o prefix stays Unsigned. 2^64, one past the u64
  // range, falls back to Float instead of failing. Quoting or !!str forces String, and !!int on a
  // quoted text forces Number. Underscore separators, sexagesimal and date forms stay strings.
  const Case cases[] = {
      {"~", Type::Null, Form::Unsigned},          {"NULL", Type::Null, Form::Unsigned},
      {"'~'", Type::String, Form::Unsigned},      {"True", Type::Bool, Form::Unsigned},
      {"yes", Type::String, Form::Unsigned},      {"tRUE", Type::String, Form::Unsigned},
      {"42", Type::Number, Form::Unsigned},       {"+42", Type::Number, Form::Unsigned},
      {"-7", Type::Number, Form::Negative},       {"0x1F", Type::Number, Form::Unsigned},
      {"0o17", Type::Number, Form::Unsigned},     {"1.5", Type::Number, Form::Float},
      {".5", Type::Number, Form::Float},          {"1e3", Type::Number, Form::Float},
      {"-.inf", Type::Number, Form::Float},       {".nan", Type::Number, Form::Float},
      {"18446744073709551615", Type::Number, Form::Unsigned},
      {"18446744073709551616", Type::Number, Form::Float},
      {"\"12\"", Type::String, Form::Unsigned},   {"!!str 12", Type::String, Form::Unsigned},
      {"!!int \"12\"", Type::Number, Form::Unsigned},
      {"1_000", Type::String, Form::Unsigned},    {"12:30", Type::String, Form::Unsigned},
      {"2024-01-02", Type::String, Form::Unsigned},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    YamlNodePtr root = parse_ok(c.yaml);
    ASSERT_TRUE(root);
    auto value = read_scalar_value(*root);
    ASSERT_TRUE(value) << value.error().display();
    EXPECT_EQ(value->type, c.type);
    // The form is compared only for numbers.
    if (c.type == Type::Number) {
      EXPECT_EQ(value->number.form, c.form);
    }
  }
  // 0x1F is 1*16 + 15 = 31. INT64_MIN must come back exact: its magnitude 2^63 does not fit a
  // positive int64, so it has to be read as a negative value directly.
  YamlNodePtr hex = parse_ok("0x1F");
  EXPECT_EQ(read_scalar_value(*hex)->number.unsigned_value, 31u);
  YamlNodePtr minimum = parse_ok("-9223372036854775808");
  EXPECT_EQ(read_scalar_value(*minimum)->number.negative_value, INT64_MIN);

  // A core tag whose text does not fit it is an error.
  YamlNodePtr wrong = parse_ok("!!int abc");
  EXPECT_FALSE(read_scalar_value(*wrong));
}

// Magnitudes past the double range round to plus or minus infinity, and values too small for it
// round to zero with their sign kept. EXPECT_EQ treats -0.0 and 0.0 as equal, so signbit is
// checked separately. The exponent in the last case is beyond any integer type and still gives
// infinity.
TEST(YamlScalar, NumbersBeyondTheDoubleRangeGoTheRightWay) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string yaml;
    double value;
  };
  const Case cases[] = {
      {"1e400", inf},
      {"-1E+400", -inf},
      {"1e-400", 0.0},
      {"1E-400", 0.0},
      {"-1E-400", -0.0},
      {"0." + std::string(400, '0') + "1", 0.0},
      {"1" + std::string(400, '0') + ".5", inf},
      {std::string(400, '0') + "1e-400", 0.0},
      {"0.001e99999999999999999999", inf},
  };
  for (const Case& c : cases) {
    // Only the first 40 characters go into the trace, since some cases are over 400 digits long.
    SCOPED_TRACE(c.yaml.substr(0, 40));
    YamlNodePtr root = parse_ok(c.yaml);
    ASSERT_TRUE(root);
    auto value = read_scalar_value(*root);
    ASSERT_TRUE(value) << value.error().display();
    ASSERT_EQ(value->type, YamlScalarValue::Type::Number);
    ASSERT_EQ(value->number.form, YamlNumber::Form::Float);
    EXPECT_EQ(value->number.float_value, c.value);
    EXPECT_EQ(std::signbit(value->number.float_value), std::signbit(c.value));
  }
}

// Mapping to generic values wraps a locally tagged scalar as Tagged, and untagged() reaches the
// plain string inside. A null item becomes Null. Both names for the shared sequence find one
// YamlValue, compared by pointer. find() returns nullptr for an absent key. A null root, meaning
// no document, converts to a Null value rather than an error.
TEST(YamlValueTest, GenericValueResolvesTypesTagsAndSharing) {
  YamlNodePtr root = parse_ok("kind: !wrapped meeting\nn: 3\nlist: &l [a, ~]\nagain: *l\n");
  auto value = to_yaml_value(root);
  ASSERT_TRUE(value) << value.error().display();
  const YamlValue* kind = (*value)->find("kind");
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(kind->kind, YamlValue::Kind::Tagged);
  EXPECT_EQ(kind->tag, "!wrapped");
  EXPECT_EQ(kind->untagged().string, "meeting");
  EXPECT_EQ((*value)->find("n")->kind, YamlValue::Kind::Number);
  const YamlValue* list = (*value)->find("list");
  ASSERT_EQ(list->items.size(), 2u);
  EXPECT_EQ(list->items[1]->kind, YamlValue::Kind::Null);
  EXPECT_EQ(list, (*value)->find("again"));  // one value for the shared node
  EXPECT_EQ((*value)->find("missing"), nullptr);

  auto none = to_yaml_value(nullptr);
  ASSERT_TRUE(none);
  EXPECT_EQ((*none)->kind, YamlValue::Kind::Null);
}

// Type errors read the same whether they come from a node or from its
// generic value; only a tagged value has a description of its own.
TEST(YamlValueTest, DescriptionsAgreeWithTheNodeDescriptions) {
  struct Case {
    const char* yaml;
    const char* description;
  };
  // Descriptions normalize numbers rather than echo them: "1e3" reads as `1000.0`, "-.INF" as
  // `-.inf`, and floats always show a fraction. Numbers and booleans use backticks, while strings
  // use double quotes.
  const Case cases[] = {
      {"~", "null"},
      {"True", "boolean `true`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"-9223372036854775808", "integer `-9223372036854775808`"},
      {"2.0", "floating point `2.0`"},
      {"1e3", "floating point `1000.0`"},
      {"-.INF", "floating point `-.inf`"},
      {".NaN", "floating point `.nan`"},
      {"'5'", "string \"5\""},
      {"[a]", "sequence"},
      {"{a: 1}", "mapping"},
  };
  for (const Case& c : cases) {
    YamlNodePtr node = parse_ok(c.yaml);
    ASSERT_NE(node, nullptr) << c.yaml;
    auto value = to_yaml_value(node);
    ASSERT_TRUE(value) << c.yaml;
    EXPECT_EQ(describe_yaml_node(*node), c.description) << c.yaml;
    EXPECT_EQ(describe_yaml_value(**value), c.description) << c.yaml;
  }
  auto tagged = to_yaml_value(parse_ok("!star x"));
  ASSERT_TRUE(tagged);
  EXPECT_EQ(describe_yaml_value(**tagged), "tagged value !star");
}

// Keys compare by value at any depth, not by written text. 1 and 0x1 are one integer, every NaN
// equals every NaN, and 0.0 equals -0.0. Collections compare structurally, and tagged values
// compare tag and content. An alias equals a written copy of its node.
TEST(YamlValueTest, RepeatedKeyAnywhereIsAnError) {
  const char* repeated[] = {
      "a: 1\na: 2\n",
      "outer:\n  x: 1\n  x: 1\n",
      "list:\n  - {k: 1, k: 2}\n",
      "1: a\n0x1: b\n",           // the same integer written twice
      "? [1, 2]\n: a\n? [1, 2]\n: b\n",  // the same sequence as key
      "? {x: [1]}\n: a\n? {x: [1]}\n: b\n",  // the same mapping as key
      ".nan: a\n.NaN: b\n",                // every NaN is the same key
      "0.0: a\n-0.0: b\n",                 // and so are the two zeros
      "!t x: a\n!t x: b\n",                // the same tagged value
      "k: &k [1, {y: 2}]\n? *k\n: a\n? [1, {y: 2}]\n: b\n",  // an alias and its copy
  };
  for (const char* yaml : repeated) {
    SCOPED_TRACE(yaml);
    auto value = to_yaml_value(parse_ok(yaml));
    ASSERT_FALSE(value);
    EXPECT_NE(value.error().message().find("duplicate entry"), std::string::npos);
  }
  // These keys all differ: string '1' versus integer 1, different tags on the same text, and float
  // 1.0 versus integer 1.
  auto distinct = to_yaml_value(parse_ok("'1': a\n1: b\n? [1]\n: c\n? [2]\n: d\n!t x: e\n!u x: f\n1.0: g\n"));
  EXPECT_TRUE(distinct) << distinct.error().display();

  // Many collections as keys: all distinct is fine, and a repeat of the
  // first one at the very end is still found.
  std::string many = "{";
  for (int i = 0; i < 20'000; ++i) many += "[" + std::to_string(i) + ", {k: " + std::to_string(i) + "}]: 0, ";
  auto many_distinct = to_yaml_value(parse_ok(many + "}"));
  EXPECT_TRUE(many_distinct) << many_distinct.error().display();
  auto repeated_last = to_yaml_value(parse_ok(many + "[0, {k: 0}]: 1}"));
  ASSERT_FALSE(repeated_last);
  EXPECT_NE(repeated_last.error().message().find("duplicate entry"), std::string::npos);
}

// A record with one field of each kind, as the vault records declare them.
struct Sample {
  std::string text;
  std::optional<std::string> note;
  std::optional<std::uint64_t> count;
  // Required, so it has no default meaning beyond the zero set here.
  std::uint32_t version = 0;
  std::optional<std::int64_t> offset;
  std::optional<double> ratio;
  bool flag = false;
  std::vector<std::string> tags;
  // An index into kLevels, not the level text.
  std::size_t level = 0;
  // Filled only when keep_unknown is requested.
  YamlExtra extra;
};

// The position in this array is the value stored, so "low" reads as 2.
constexpr std::array<std::string_view, 3> kLevels = {"high", "medium", "low"};

// A parse error is returned as it is. The reader's name is what type errors report, as in
// "expected struct Sample". Required fields are checked in the order they are declared here. The
// level field uses a custom reader that maps its text to an index in kLevels. For empty text
// root->get() is null, which reads as a record with no fields: the result is "missing field
// `text`", not a type error.
YamlStatus read_sample(std::string_view yaml, Sample& out, bool keep_extra = false) {
  auto root = parse_yaml(yaml);
  if (!root) return std::unexpected(root.error());
  YamlRecordReader reader("struct Sample");
  reader.required("text", yaml_field(out.text))
      .optional("note", yaml_field(out.note))
      .optional("count", yaml_field(out.count))
      .required("version", yaml_field(out.version))
      .optional("offset", yaml_field(out.offset))
      .optional("ratio", yaml_field(out.ratio))
      .optional("flag", yaml_field(out.flag))
      .optional("tags", yaml_field(out.tags))
      .optional("level", yaml_field_with(out.level, [](const YamlNode& node) { return read_yaml_enum(node, kLevels); }));
  if (keep_extra) reader.keep_unknown(out.extra);
  return reader.read(root->get());
}

// Values keep their written meaning. A date-like text is a string, and the quoted 'null' is the
// text "null". The integer 1 fills the double ratio, and TRUE is a boolean. Sequence items become
// strings, so ~ yields "~". The quoted "low" still names a variant.
TEST(YamlRecord, FieldsTakeValuesAsWritten) {
  Sample s;
  auto done = read_sample(
      "text: 2024-01-02\nnote: 'null'\ncount: 18446744073709551615\nversion: 4294967295\n"
      "offset: -3\nratio: 1\nflag: TRUE\ntags: [a, 1, ~]\nlevel: \"low\"\n",
      s);
  ASSERT_TRUE(done) << done.error().display();
  EXPECT_EQ(s.text, "2024-01-02");
  EXPECT_EQ(s.note, "null");
  EXPECT_EQ(s.count, UINT64_MAX);
  EXPECT_EQ(s.version, UINT32_MAX);
  EXPECT_EQ(s.offset, -3);
  EXPECT_EQ(s.ratio, 1.0);
  EXPECT_TRUE(s.flag);
  EXPECT_EQ(s.tags, (std::vector<std::string>{"a", "1", "~"}));
  EXPECT_EQ(s.level, 2u);
}

// A string field takes an empty value, ~ or null as its written text. An optional field treats all
// three as absent, while a quoted '~' is present. An empty value for tags leaves the vector empty,
// yet "tags: ~" is an error (see the next test). A flag that is not given keeps false.
TEST(YamlRecord, NullsEmptyValuesAndDefaults) {
  struct Case {
    const char* yaml;
    bool note_absent;
    const char* text;
  };
  const Case cases[] = {
      {"text:\nversion: 1\nnote:\n", true, ""},
      {"text: ~\nversion: 1\nnote: ~\n", true, "~"},
      {"text: null\nversion: 1\nnote: NULL\n", true, "null"},
      {"text: x\nversion: 1\nnote: '~'\n", false, "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    Sample s;
    auto done = read_sample(c.yaml, s);
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_EQ(s.text, c.text);
    EXPECT_EQ(!s.note.has_value(), c.note_absent);
  }
  Sample s;
  ASSERT_TRUE(read_sample("text: x\nversion: 1\ncount: ~\nratio: null\noffset:\ntags:\n", s));
  EXPECT_FALSE(s.count);
  EXPECT_FALSE(s.ratio);
  EXPECT_FALSE(s.offset);
  EXPECT_TRUE(s.tags.empty());
  EXPECT_FALSE(s.flag);
}

TEST(YamlRecord, RuleViolationsGiveTheirErrors) {
  struct Case {
    const char* yaml;
    const char* error;
  };
  // An integer that is out of range is an "invalid value", while the wrong kind of scalar is an
  // "invalid type". A quoted number is never coerced. Variant names match case-sensitively, and a
  // root that is not a mapping is reported against the reader's name.
  const Case cases[] = {
      {"version: 1\n", "missing field `text`"},
      {"{}", "missing field `text`"},
      {"", "missing field `text`"},
      {"text: a\ntext: a\nversion: 1\n", "duplicate field `text`"},
      {"text: [a]\nversion: 1\n", "invalid type: sequence, expected a string"},
      {"text: {a: 1}\nversion: 1\n", "invalid type: mapping, expected a string"},
      {"text: a\nversion: 4294967296\n", "invalid value: integer `4294967296`, expected u32"},
      {"text: a\nversion: -1\n", "invalid value: integer `-1`, expected u32"},
      {"text: a\nversion: '1'\n", "invalid type: string \"1\", expected u32"},
      {"text: a\nversion: 1.5\n", "invalid type: floating point `1.5`, expected u32"},
      {"text: a\nversion: ~\n", "invalid type: null, expected u32"},
      {"text: a\nversion: 1\ncount: 18446744073709551616\n", "expected u64"},
      {"text: a\nversion: 1\nratio: '0.5'\n", "invalid type: string \"0.5\", expected f64"},
      {"text: a\nversion: 1\nflag: 'true'\n", "invalid type: string \"true\", expected a boolean"},
      {"text: a\nversion: 1\nflag: yes\n", "expected a boolean"},
      {"text: a\nversion: 1\ntags: ~\n", "invalid type: null, expected a sequence"},
      {"text: a\nversion: 1\ntags: a\n", "expected a sequence"},
      {"text: a\nversion: 1\ntags: [[a]]\n", "expected a string"},
      {"text: a\nversion: 1\nlevel: High\n", "unknown variant `High`, expected one of `high`, `medium`, `low`"},
      {"[text, 1]", "invalid type: sequence, expected struct Sample"},
      {"just words", "invalid type: string \"just words\", expected struct Sample"},
      {"~", "invalid type: null, expected struct Sample"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    Sample s;
    auto done = read_sample(c.yaml, s);
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().message().find(c.error), std::string::npos) << done.error().message();
  }
}

// With neither required field present, the first one declared is reported. With text present,
// version is reported next.
TEST(YamlRecord, FirstMissingRequiredFieldInDeclarationOrder) {
  Sample s;
  auto done = read_sample("note: n\n", s);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "missing field `text`");
  done = read_sample("text: t\n", s);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "missing field `version`");
}

// Keys are case-sensitive, so "TEXT" is unknown. A repeated unknown key raises no duplicate error.
// By default unknown keys are dropped.
TEST(YamlRecord, UnknownKeysSkippedOrKept) {
  const char* yaml = "text: a\nversion: 1\nTEXT: upper\nother: [1, {deep: x}]\nother: last\n";
  Sample skipped;
  ASSERT_TRUE(read_sample(yaml, skipped));
  EXPECT_TRUE(skipped.extra.empty());

  Sample kept;
  ASSERT_TRUE(read_sample(yaml, kept, /*keep_extra=*/true));
  ASSERT_EQ(kept.extra.size(), 2u);
  EXPECT_EQ(kept.extra.at("TEXT")->text, "upper");
  EXPECT_EQ(kept.extra.at("other")->text, "last");  // a repeated unknown key keeps its last value
}

}  // namespace
}  // namespace velmora
