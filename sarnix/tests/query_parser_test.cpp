/*
 * Tests the query parser end to end, covering both its resolved-tree stage (`resolve_query`,
 * `compute_resolved_ast`) and its query-building stage (`parse_query`, `convert_to_query`). A
 * fixture builds one schema with a field of every value type plus fields that are not indexed,
 * have an unknown tokenizer or hold JSON. Each test feeds query text through a parser made over
 * chosen default fields and compares the debug text, or the first error's message, with strings
 * built from the same Term constructors. Most tests are tables of query and expected text run in
 * one loop, so a new case needs only one more row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sarnix-query-grammar/query_grammar.h"
#include "sarnix/query/boolean_query.h"
#include "sarnix/query/query_parser/query_parser.h"
#include "sarnix/query/query_parser/value_parsers.h"

namespace sarnix {
namespace {

using Occur = query_grammar::Occur;

// Builds text options with the given record option and tokenizer name. `title`, `body` and
// `special` differ only in these two arguments, which is what the positions and tokenizer error
// cases depend on.
TextOptions text_field(RecordOption record, std::string tokenizer = "default") {
  TextOptions options;
  options.indexing = TextFieldIndexing{record, true, std::move(tokenizer)};
  return options;
}

// Numeric options whose first flag is true. `count` uses these and accepts term queries, while
// `fastnum` has that flag false and is refused as not indexed.
NumericOptions indexed() { return NumericOptions{true, false, false, false, false}; }

// JSON options with positions recorded and the default tokenizer. Only `expand_dots` varies
// between `attrs` (false) and `dotted` (true).
JsonObjectOptions json_field(bool expand_dots) {
  JsonObjectOptions options;
  options.indexing = TextFieldIndexing{RecordOption::Position, true, "default"};
  options.expand_dots_enabled = expand_dots;
  return options;
}

// One handle per schema field, filled in by the fixture constructor in declaration order.
struct Fields {
  Field title, body, count, flag, created, cat, blob, ip, attrs, price, delta, special, hidden, fastnum, dotted;
};

class QueryParserTest : public ::testing::Test {
 protected:
  // The order of `add_field` calls fixes each field's number. `title` is added first, so the
  // expected `PhraseQuery` text says `Field(0)`. Reordering these lines changes those strings.
  QueryParserTest() {
    SchemaBuilder builder;
    f.title = builder.add_field("title", FieldType::text(text_field(RecordOption::Position)));
    f.body = builder.add_field("body", FieldType::text(text_field(RecordOption::Freq)));
    f.count = builder.add_field("count", FieldType::u64(indexed()));
    f.flag = builder.add_field("flag", FieldType::boolean(indexed()));
    f.created = builder.add_field("created", FieldType::date(DateOptions{true, false, false, false, {}}));
    f.cat = builder.add_field("cat", FieldType::facet(FacetOptions{}));
    f.blob = builder.add_field("blob", FieldType::bytes(BytesOptions{true, false, false, false}));
    f.ip = builder.add_field("ip", FieldType::ip_addr(IpAddrOptions{false, false, true, false}));
    f.attrs = builder.add_field("attrs", FieldType::json_object(json_field(false)));
    f.price = builder.add_field("price", FieldType::f64(indexed()));
    f.delta = builder.add_field("delta", FieldType::i64(indexed()));
    // The `special` tokenizer is never registered with the default tokenizer manager, so any query
    // on this field fails when the tokenizer is looked up.
    f.special = builder.add_field("special", FieldType::text(text_field(RecordOption::Position, "special")));
    // Default `TextOptions` leave the field without indexing, which the cases expect to be
    // reported as "not declared as indexed".
    f.hidden = builder.add_field("hidden", FieldType::text(TextOptions{}));
    f.fastnum = builder.add_field("fastnum", FieldType::u64(NumericOptions{false, false, true, false, false}));
    f.dotted = builder.add_field("dotted", FieldType::json_object(json_field(true)));
    schema = builder.build();
  }

  // Makes a fresh parser over the fixture schema each call, so settings such as boosts or default
  // occur made on one parser never leak into another test.
  QueryParser parser(std::vector<Field> defaults) const {
    return QueryParser(schema, std::move(defaults), TokenizerManager::make_default());
  }

  // The printed resolved tree, or "error: " and the first error's message.
  static std::string resolve(const QueryParser& parser, std::string_view text) {
    // `resolve_query` returns either the tree or an error. Only the first error's message is
    // shown, so cases with several faults check walk order rather than every error.
    auto resolved = parser.resolve_query(text);
    return resolved ? resolved->debug() : "error: " + resolved.error().display();
  }

  // Builds the text term directly, with no tokenizer, so expected values must already be in the
  // form the tokenizer would output, for example lowercase "lazy" for the query "Lazy".
  std::string term(Field field, std::string_view text) const { return Term::from_field_text(field, text).debug(); }

  Fields f{};
  SchemaPtr schema;
};

TEST_F(QueryParserTest, TextValues) {
  const QueryParser p = parser({f.title});
  const std::string lazy = term(f.title, "lazy"), dog = term(f.title, "dog");
  // A 40-letter word, used in cases where the tokenizer drops a word yet still counts its
  // position.
  const std::string word40(40, 'x');
  struct Case {
    std::string query;
    std::string expected;
  };
  // In the phrase cases, "lazy" alone with `~3` collapses to a single term, but with `*` it needs
  // at least two terms and fails. In the "a x…x b" phrase, "b" sits at position 2 because the
  // dropped word still takes position 1.
  const Case cases[] = {
      {"lazy dog", "Clause [(Should, " + lazy + "), (Should, " + dog + ")]"},
      {"Lazy", lazy},
      {"\"lazy dog\"", "Phrase([(0, " + lazy + "), (1, " + dog + ")], slop=0, prefix=false)"},
      {"\"lazy dog\"~2", "Phrase([(0, " + lazy + "), (1, " + dog + ")], slop=2, prefix=false)"},
      {"\"lazy dog\"*", "Phrase([(0, " + lazy + "), (1, " + dog + ")], slop=0, prefix=true)"},
      {"\"lazy\"~3", lazy},
      {"\"lazy\"*",
       "error: The phrase 'lazy' does not produce at least two terms using the tokenizer 'default'"},
      {"\"\"*", "error: The phrase '' does not produce at least two terms using the tokenizer 'default'"},
      {"body:\"lazy dog\"", "error: The field 'body' does not have positions indexed"},
      {"body:lazy", term(f.body, "lazy")},
      {"\"a " + word40 + " b\"",
       "Phrase([(0, " + term(f.title, "a") + "), (2, " + term(f.title, "b") + ")], slop=0, prefix=false)"},
      // A word the tokenizer removes matches nothing; only excluded or
      // empty parts make the query fail.
      {word40, "Clause []"},
      {"lazy " + word40, "Clause [(Should, " + lazy + "), (Should, Clause [])]"},
      {word40 + " " + word40, "error: Invalid query: Only excluding terms given"},
      {word40 + "^2", "error: Invalid query: Only excluding terms given"},
      {"-lazy", "error: Invalid query: Only excluding terms given"},
      {"lazy -dog", "Clause [(Should, " + lazy + "), (MustNot, " + dog + ")]"},
      {"lazy^2", "Boost(" + lazy + ", 2.0)"},
      {"lazy^1.00000001", lazy},
      {"(lazy dog)^0.5", "Boost(Clause [(Should, " + lazy + "), (Should, " + dog + ")], 0.5)"},
      {"", "Clause []"},
      {"   ", "Clause []"},
      {"*", "All"},
      {"special:x", "error: The tokenizer 'special' for the field 'special' is unknown"},
      {"hidden:x", "error: The field 'hidden' is not declared as indexed"},
      {"nothere:x", "error: Field does not exist: 'nothere'"},
      {"title.sub:x", "error: Field does not exist: 'title.sub'"},
      {"f:*", "error: Unsupported query: Exists queries are not supported: f:*"},
      {">5", "error: Unsupported query: Range query need to target a specific field."},
      {"IN [a]", "error: Unsupported query: Range query need to target a specific field."},
      {"  (lazy", "error: Syntax Error:   (lazy"},
      {"a AND", "error: Syntax Error: a AND"},
  };
  // Streaming the query after a failed `EXPECT_EQ` names the failing row, since every row runs in
  // the same loop.
  for (const Case& c : cases) EXPECT_EQ(resolve(p, c.query), c.expected) << c.query;
}

// Checks that each typed field parses its value with its own rules and that parse failures carry
// the underlying error kind.
TEST_F(QueryParserTest, TypedValues) {
  const QueryParser p = parser({f.title});
  const std::string date = Term::from_field_date(f.created, *common::parse_rfc3339("2024-03-01T10:20:30Z")).debug();
  struct Case {
    std::string query;
    std::string expected;
  };
  // Twenty nines (99999999999999999999) exceed the largest u64 (18446744073709551615, also twenty
  // digits), so that row gives `PosOverflow`. The `.999Z` and `Z` date rows expect the same term,
  // so fractional seconds do not reach the date term. An unquoted date is a syntax error in a term
  // but accepted after `>=`. For `blob`, the expected bytes are 'a' and 'b', while the unpadded
  // form fails on padding.
  const Case cases[] = {
      {"count:42", Term::from_field_u64(f.count, 42).debug()},
      {"count:+7", Term::from_field_u64(f.count, 7).debug()},
      {"count:-1", "error: Expected a valid integer: 'ParseIntError { kind: InvalidDigit }'"},
      {"count:x", "error: Expected a valid integer: 'ParseIntError { kind: InvalidDigit }'"},
      {"count:" + std::string(20, '9'), "error: Expected a valid integer: 'ParseIntError { kind: PosOverflow }'"},
      {"count:\"\"", "error: Expected a valid integer: 'ParseIntError { kind: Empty }'"},
      {"delta:-5", Term::from_field_i64(f.delta, -5).debug()},
      {"price:-1.5", Term::from_field_f64(f.price, -1.5).debug()},
      {"price:abc", "error: Expected a float value: 'ParseFloatError { kind: Invalid }'"},
      {"flag:true", Term::from_field_bool(f.flag, true).debug()},
      {"flag:false", Term::from_field_bool(f.flag, false).debug()},
      {"flag:True", "error: Expected a bool value: 'ParseBoolError'"},
      {"created:\"2024-03-01T10:20:30.999Z\"", date},
      {"created:\"2024-03-01T10:20:30Z\"", date},
      {"created:2024-03-01T10:20:30Z", "error: Syntax Error: created:2024-03-01T10:20:30Z"},
      {"created:\"3000-01-01T00:00:00Z\"", "error: The date field has an invalid format"},
      {"created:\"9999-12-31T23:59:59-23:59\"", "error: The date field has an invalid format"},
      {"created:>=2024-03-01T10:20:30Z", "Range(\"created\", Date, Included(" + date + "), Unbounded)"},
      {"cat:/a/b", Term::from_field_facet(f.cat, *Facet::from_text("/a/b")).debug()},
      {"cat:abc", "error: The facet field is malformed: Failed to parse the facet string: 'abc'"},
      {"blob:YWI=", Term::from_field_bytes(f.blob, std::vector<uint8_t>{'a', 'b'}).debug()},
      {"blob:YWI", "error: Expected base64: 'InvalidPadding'"},
      {"ip:1.2.3.4", Term::from_field_ip_addr(f.ip, *parse_ip_addr("1.2.3.4")).debug()},
      {"ip:1.2.3.4.5", "error: The ip field is malformed: invalid IP address syntax"},
      {"count.x:5", "error: Field does not exist: 'count.x'"},
      {"fastnum:5", "error: The field 'fastnum' is not declared as indexed"},
  };
  // Same table-driven loop as `TextValues`, which streams the failing query into the assertion
  // message.
  for (const Case& c : cases) EXPECT_EQ(resolve(p, c.query), c.expected) << c.query;
}

// Covers range bounds (inclusive, exclusive, `*` for unbounded), the `>`, `>=`, `<`, `<=`
// shorthands and `IN` sets, including which field kinds refuse them.
TEST_F(QueryParserTest, RangesAndSets) {
  const QueryParser p = parser({f.title});
  const std::string five = Term::from_field_u64(f.count, 5).debug();
  struct Case {
    std::string query;
    std::string expected;
  };
  // `fastnum` is refused for a term but accepted for a range. Text bounds are tokenized, so "A"
  // becomes "a", and a bound that tokenizes into more than one token ("b-c") is refused. The `IN`
  // set keeps the order of its values in the resolved tree, and an empty set is accepted.
  const Case cases[] = {
      {"count:[1 TO 5}", "Range(\"count\", U64, Included(" + Term::from_field_u64(f.count, 1).debug() + "), Excluded(" +
                             five + "))"},
      {"count:[* TO 5]", "Range(\"count\", U64, Unbounded, Included(" + five + "))"},
      {"count:>*", "Range(\"count\", U64, Unbounded, Unbounded)"},
      {"count:<=5", "Range(\"count\", U64, Unbounded, Included(" + five + "))"},
      {"fastnum:>5", "Range(\"fastnum\", U64, Excluded(" + Term::from_field_u64(f.fastnum, 5).debug() + "), Unbounded)"},
      {"count:[x TO y]", "error: Expected a valid integer: 'ParseIntError { kind: InvalidDigit }'"},
      {"title:[a TO b-c]", "error: Unsupported query: Range query boundary cannot have multiple tokens: b-c."},
      {"title:[a TO !]", "error: Unsupported query: Range query boundary cannot have multiple tokens: !."},
      {"title:{A TO b}", "Range(\"title\", Str, Excluded(" + term(f.title, "a") + "), Excluded(" + term(f.title, "b") + "))"},
      {"attrs:>5", "error: Unsupported query: Range query are not supported on json field."},
      {"attrs.x:>5", "error: Unsupported query: Range query are not supported on json field."},
      {"count.x:>5", "error: Unsupported query: Json path is not supported for field count"},
      {"hidden:>a", "error: The field 'hidden' is not declared as indexed"},
      {"nothere:>5", "error: Field does not exist: 'nothere'"},
      {"count:IN [1 5]", "Set([" + Term::from_field_u64(f.count, 1).debug() + ", " + five + "])"},
      {"count:IN [1 x 3]", "error: Expected a valid integer: 'ParseIntError { kind: InvalidDigit }'"},
      {"count:IN []", "Set([])"},
      {"title:IN [Lazy]", "Set([" + term(f.title, "lazy") + "])"},
  };
  // Same per-row loop, with the query text attached to any failure.
  for (const Case& c : cases) EXPECT_EQ(resolve(p, c.query), c.expected) << c.query;
}

// Checks that JSON fields turn a dotted field name into a path inside the field, and that numbers,
// booleans and dates are searched both as typed values and as text.
TEST_F(QueryParserTest, JsonFields) {
  const QueryParser p = parser({f.attrs});
  // Rebuilds the bytes of a JSON term by hand: the type-and-field header, the path bytes, a zero
  // byte ending the path, a one-byte type code, then the value bytes. The expected strings
  // therefore follow this layout rather than any parser output.
  auto json = [&](Field field, std::string path, char code, std::vector<uint8_t> value) {
    std::vector<uint8_t> bytes = Term::with_type_and_field(ValueType::Json, field).as_bytes();
    bytes.insert(bytes.end(), path.begin(), path.end());
    bytes.push_back(0);
    bytes.push_back(static_cast<uint8_t>(code));
    bytes.insert(bytes.end(), value.begin(), value.end());
    return Term::from_bytes(std::move(bytes)).debug();
  };
  auto text = [](std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  // Takes only the value part of a typed term. The terms are built on field 0 because the header
  // is dropped and replaced by the JSON header in `json`.
  auto value_of = [](const Term& t) { return std::vector<uint8_t>(t.value_bytes().begin(), t.value_bytes().end()); };
  struct Case {
    std::string query;
    std::string expected;
  };
  // Path segments are joined by the separator byte seen in the expected paths. In `dotted`, where
  // dots are expanded, the escaped dot in "a\\.b" still yields the two segments "a" and "b". "1.5"
  // as text splits into the phrase "1", "5". The date given at +01:00 is stored as the typed value
  // 09:20:30Z, while its text splits into seven tokens, with "01T10" lowercased to "01t10".
  const Case cases[] = {
      // A number is searched as a number and as text.
      {"5", "Clause [(Should, " + json(f.attrs, "", 'i', value_of(Term::from_field_i64(0, 5))) + "), (Should, " +
                json(f.attrs, "", 's', text("5")) + ")]"},
      {"attrs.color:Red", json(f.attrs, "color", 's', text("red"))},
      // A name the schema lacks is a path in the JSON default field.
      {"color.dark:red", json(f.attrs, "color\x01" "dark", 's', text("red"))},
      {"dotted.a\\.b:x", json(f.dotted, "a\x01" "b", 's', text("x"))},
      {"attrs.n:18446744073709551615", "Clause [(Should, " +
                                           json(f.attrs, "n", 'u', value_of(Term::from_field_u64(0, UINT64_MAX))) +
                                           "), (Should, " + json(f.attrs, "n", 's', text("18446744073709551615")) + ")]"},
      {"attrs.b:true", "Clause [(Should, " + json(f.attrs, "b", 'o', value_of(Term::from_field_bool(0, true))) +
                           "), (Should, " + json(f.attrs, "b", 's', text("true")) + ")]"},
      {"attrs.f:1.5", "Clause [(Should, " + json(f.attrs, "f", 'f', value_of(Term::from_field_f64(0, 1.5))) +
                          "), (Should, Phrase([(0, " + json(f.attrs, "f", 's', text("1")) + "), (1, " +
                          json(f.attrs, "f", 's', text("5")) + ")], slop=0, prefix=false))]"},
      {"attrs.d:\"2024-03-01T10:20:30+01:00\"",
       "Clause [(Should, " +
           json(f.attrs, "d", 'd',
                value_of(Term::from_field_date(0, *common::parse_rfc3339("2024-03-01T09:20:30Z")))) +
           "), (Should, Phrase([(0, " + json(f.attrs, "d", 's', text("2024")) + "), (1, " +
           json(f.attrs, "d", 's', text("03")) + "), (2, " + json(f.attrs, "d", 's', text("01t10")) + "), (3, " +
           json(f.attrs, "d", 's', text("20")) + "), (4, " + json(f.attrs, "d", 's', text("30")) + "), (5, " +
           json(f.attrs, "d", 's', text("01")) + "), (6, " + json(f.attrs, "d", 's', text("00")) +
           ")], slop=0, prefix=false))]"},
  };
  // Each row runs through the parser whose only default field is `attrs`.
  for (const Case& c : cases) EXPECT_EQ(resolve(p, c.query), c.expected) << c.query;
  // Without a JSON default field an unknown name is an error.
  EXPECT_EQ(resolve(parser({f.title}), "color:red"), "error: Field does not exist: 'color'");
}

// Covers how the default-field list, default occur, per-field boosts and fuzzy settings shape the
// resolved tree.
TEST_F(QueryParserTest, DefaultFieldsOccurAndBoosts) {
  EXPECT_EQ(resolve(parser({}), "lazy"), "error: No default field declared and no field specified in query");
  EXPECT_EQ(resolve(parser({}), "title:lazy"), term(f.title, "lazy"));
  // Every default field is searched; one that cannot take the value fails the parse.
  EXPECT_EQ(resolve(parser({f.title, f.body}), "lazy"),
            "Clause [(Should, " + term(f.title, "lazy") + "), (Should, " + term(f.body, "lazy") + ")]");
  // With `count` as a second default field, the word "lazy" must also parse as a u64, and that
  // failure fails the whole query rather than dropping the field.
  EXPECT_EQ(resolve(parser({f.title, f.count}), "lazy"),
            "error: Expected a valid integer: 'ParseIntError { kind: InvalidDigit }'");

  QueryParser conjunction = parser({f.title});
  // Changing the default occur turns words without an operator into `Must` clauses instead of
  // `Should`.
  conjunction.set_default_occur(Occur::Must);
  EXPECT_EQ(resolve(conjunction, "a b"),
            "Clause [(Must, " + term(f.title, "a") + "), (Must, " + term(f.title, "b") + ")]");

  QueryParser boosted = parser({f.title, f.body});
  boosted.set_field_boost(f.title, 2.0f);
  // As a float, 1.00000001f equals 1.0f, and the expected tree shows that a factor of 1 adds no
  // `Boost` node around the body term.
  boosted.set_field_boost(f.body, 1.00000001f);
  EXPECT_EQ(resolve(boosted, "lazy"),
            "Clause [(Should, Boost(" + term(f.title, "lazy") + ", 2.0)), (Should, " + term(f.body, "lazy") + ")]");
  boosted.set_field_fuzzy(f.title, FuzzyConfig{true, 1, false});
  // The fuzzy settings are only stored here. How they change the built query is checked in
  // `FuzzyFieldsAndBoosts`.
  EXPECT_EQ(boosted.fuzzy_settings().at(f.title), (FuzzyConfig{true, 1, false}));
}

// Errors are collected in left-to-right walk order, so swapping two bad terms swaps which error
// comes first.
TEST_F(QueryParserTest, ErrorsComeInWalkOrder) {
  const QueryParser p = parser({f.title});
  auto first_error = [&](std::string_view text) {
    auto resolved = p.resolve_query(text);
    return resolved ? std::string("no error") : resolved.error().debug();
  };
  EXPECT_EQ(first_error("count:x flag:y"), "ExpectedInt(ParseIntError { kind: InvalidDigit })");
  EXPECT_EQ(first_error("flag:y count:x"), "ExpectedBool(ParseBoolError)");
  EXPECT_EQ(first_error("count:[1 TO x] flag:y"), "ExpectedInt(ParseIntError { kind: InvalidDigit })");
  // In a range, the lower bound is checked before the upper bound, and both before the next
  // clause.
  EXPECT_EQ(first_error("count:[y TO 1] flag:y"), "ExpectedInt(ParseIntError { kind: InvalidDigit })");
  // The all-excluded error comes after every other.
  EXPECT_EQ(first_error("-count:x"), "ExpectedInt(ParseIntError { kind: InvalidDigit })");
  EXPECT_EQ(first_error("-a -b"), "AllButQueryForbidden");

  // The resolution itself reports every error.
  auto tree = query_grammar::parse_user_query("count:x nothere:y ip:z");
  ASSERT_TRUE(tree);
  // `compute_resolved_ast` returns the tree together with all errors, in query order, unlike
  // `resolve_query`, which reports one.
  auto [resolved, errors] = p.compute_resolved_ast(*tree);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0].kind(), QueryParseErrorKind::ExpectedInt);
  EXPECT_EQ(errors[1].kind(), QueryParseErrorKind::FieldDoesNotExist);
  EXPECT_EQ(errors[2].kind(), QueryParseErrorKind::IpFormatError);
}

// Checks the `ResolvedAst` helpers directly on hand-built trees, without any query text.
TEST_F(QueryParserTest, TreeHelpers) {
  using R = ResolvedAst;
  const R leaf = R::leaf(ResolvedAll{});
  auto one = [](Occur occur, R tree) {
    std::vector<std::pair<Occur, R>> children;
    children.emplace_back(occur, std::move(tree));
    return R::clause(std::move(children));
  };
  // A default-built tree counts as all excluded, as does a boost whose clause contains only an
  // empty `Must` child. A `Should` child or a bare leaf does not.
  EXPECT_TRUE(R::is_all_excluded(R()));
  EXPECT_FALSE(R::is_all_excluded(leaf));
  EXPECT_TRUE(R::is_all_excluded(one(Occur::MustNot, leaf)));
  EXPECT_FALSE(R::is_all_excluded(one(Occur::Should, leaf)));
  EXPECT_TRUE(R::is_all_excluded(R::boost(one(Occur::Must, R()), 2.0f)));
  EXPECT_FALSE(R::is_all_excluded(R::boost(leaf, 2.0f)));

  // `trim` returns an empty optional when nothing is left after empty clauses are removed,
  // including nested ones. Otherwise it drops the empty children and keeps the rest, as in the
  // `Must` plus `Should` case below.
  EXPECT_FALSE(R::trim(R()));
  EXPECT_FALSE(R::trim(one(Occur::Should, one(Occur::Must, R()))));
  EXPECT_EQ(R::trim(leaf), leaf);
  std::vector<std::pair<Occur, R>> children;
  children.emplace_back(Occur::Must, R());
  children.emplace_back(Occur::Should, leaf);
  auto trimmed = R::trim(R::clause(std::move(children)));
  ASSERT_TRUE(trimmed);
  EXPECT_EQ(trimmed->debug(), "Clause [(Should, All)]");
  // A boost around an empty clause stays for the conversion to handle.
  EXPECT_EQ(R::trim(R::boost(R(), 2.0f))->debug(), "Boost(Clause [], 2.0)");
}

// Checks where size and number limits apply: the word count has none, while nesting depth, boost
// syntax and boost magnitude do.
TEST_F(QueryParserTest, Limits) {
  const QueryParser p = parser({f.title});
  auto parsed = [&](std::string_view text) {
    auto query = p.parse_query(text);
    return query ? (*query)->debug() : "error: " + query.error().display();
  };
  // No number of words is refused: a pasted text of 100,000 words is one
  // clause each.
  std::string many;
  // `i % 5000` repeats each of the 5,000 words 20 times. The count of 100,000 clauses shows that
  // duplicate words are not merged.
  for (size_t i = 0; i < 100'000; ++i) many += "w" + std::to_string(i % 5000) + " ";
  auto all_words = p.parse_query(many);
  ASSERT_TRUE(all_words);
  const auto* boolean = downcast<BooleanQuery>(**all_words);
  ASSERT_NE(boolean, nullptr);
  EXPECT_EQ(boolean->clauses().size(), 100'000u);
  // 129 nested parentheses are rejected as a syntax error, while the same text with fewer levels
  // is plain grouping.
  std::string deep = std::string(129, '(') + "a" + std::string(129, ')');
  EXPECT_EQ(parsed(deep), "error: Syntax Error: " + deep);
  EXPECT_EQ(parsed("a^1e99"), "error: Syntax Error: a^1e99");
  // A factor that no 32-bit float holds scores nothing sensibly.
  EXPECT_EQ(parsed("a^1" + std::string(39, '0')), "error: Unsupported query: a boost must be a finite number.");
  EXPECT_EQ(parsed("a^" + std::string(400, '9')), "error: Unsupported query: a boost must be a finite number.");
  EXPECT_EQ(parsed("a^1" + std::string(37, '0')),
            "Boost(query=TermQuery(" + term(f.title, "a") + "), boost=1" + std::string(37, '0') + ")");
  EXPECT_EQ(parsed("- *"), "error: Syntax Error: - *");
  // A tree built by hand with a factor beyond 32-bit floats is refused too.
  auto huge = query_grammar::UserInputAst::boost(
      query_grammar::UserInputAst::leaf(query_grammar::UserInputLeaf(query_grammar::UserInputAll{})), 1e300);
  // A tree built without the grammar bypasses its syntax check, so the resolver must reject the
  // 1e300 factor itself, as one error.
  EXPECT_EQ(p.compute_resolved_ast(huge).second.size(), 1u);
}

// Query text to the debug text of the parsed query, or "error: " and the
// first error's message.
TEST_F(QueryParserTest, ParseQueryGivesQueries) {
  // Same cases as the resolved-tree tests, but through `parse_query`, so they check the final
  // query objects and how empty parts are dropped.
  QueryParser p = parser({f.title});
  const std::string word40(40, 'x');
  auto tq = [](const Term& t) { return "TermQuery(" + t.debug() + ")"; };
  const std::string lazy = tq(Term::from_field_text(f.title, "lazy")), dog = tq(Term::from_field_text(f.title, "dog"));
  const std::string pair = "[(0, " + term(f.title, "lazy") + "), (1, " + term(f.title, "dog") + ")]";
  auto u64 = [](uint64_t v) {
    std::string out = "[";
    // Prints a u64 as its 8 bytes, most significant first, in the form the `RangeQuery` debug
    // uses. For example, `u64(5)` gives "[0, 0, 0, 0, 0, 0, 0, 5]".
    for (int shift = 56; shift >= 0; shift -= 8) out += std::to_string((v >> shift) & 0xFF) + (shift ? ", " : "]");
    return out;
  };
  const Term date = Term::from_field_date(f.created, *common::parse_rfc3339("2024-03-01T10:20:30Z"));
  // The date bounds are printed as the raw value bytes of the same date term, so the expected text
  // follows whatever encoding the term uses.
  std::string date_bytes = "[";
  for (size_t i = 0; i < date.value_bytes().size(); ++i) {
    date_bytes += (i ? ", " : "") + std::to_string(date.value_bytes()[i]);
  }
  date_bytes += "]";
  struct Case {
    std::string query;
    std::string expected;
  };
  // A prefix phrase keeps all but the last term as exact terms and makes the last one the prefix,
  // with 50 expansions. Empty sub-clauses are removed, but a boost around one stays as
  // `Boost(EmptyQuery)`. The `IN` set with duplicates comes out as the sorted, deduplicated terms
  // 1 and 5.
  const Case cases[] = {
      {"lazy dog", "BooleanQuery { subqueries: [(Should, " + lazy + "), (Should, " + dog + ")] }"},
      {"+lazy -dog", "BooleanQuery { subqueries: [(Must, " + lazy + "), (MustNot, " + dog + ")] }"},
      {"lazy -dog", "BooleanQuery { subqueries: [(Should, " + lazy + "), (MustNot, " + dog + ")] }"},
      {"lazy AND (dog OR *)", "BooleanQuery { subqueries: [(Must, " + lazy + "), (Must, BooleanQuery { subqueries: [(Should, " +
                                  dog + "), (Should, AllQuery)] })] }"},
      {"Lazy", lazy},
      {"\"lazy dog\"", "PhraseQuery { field: Field(0), phrase_terms: " + pair + ", slop: 0 }"},
      {"\"lazy dog\"~2", "PhraseQuery { field: Field(0), phrase_terms: " + pair + ", slop: 2 }"},
      {"\"lazy dog\"*", "PhrasePrefixQuery { field: Field(0), phrase_terms: [(0, " + term(f.title, "lazy") +
                             ")], prefix: (1, " + term(f.title, "dog") + "), max_expansions: 50 }"},
      {"\"a " + word40 + " b\"", "PhraseQuery { field: Field(0), phrase_terms: [(0, " + term(f.title, "a") + "), (2, " +
                                      term(f.title, "b") + ")], slop: 0 }"},
      {"\"lazy\"*", "error: The phrase 'lazy' does not produce at least two terms using the tokenizer 'default'"},
      {"body:\"lazy dog\"", "error: The field 'body' does not have positions indexed"},
      // Words the tokenizer removes match nothing; empty clauses are left out.
      {word40, "EmptyQuery"},
      {"", "EmptyQuery"},
      {"lazy " + word40, "BooleanQuery { subqueries: [(Should, " + lazy + ")] }"},
      {"lazy (" + word40 + " " + word40 + ")", "BooleanQuery { subqueries: [(Should, " + lazy + ")] }"},
      {"(" + word40 + ")^2 lazy", "BooleanQuery { subqueries: [(Should, Boost(query=EmptyQuery, boost=2)), (Should, " +
                                     lazy + ")] }"},
      {word40 + " " + word40, "error: Invalid query: Only excluding terms given"},
      {word40 + "^2", "error: Invalid query: Only excluding terms given"},
      {"-lazy", "error: Invalid query: Only excluding terms given"},
      {"lazy^2", "Boost(query=" + lazy + ", boost=2)"},
      {"lazy^1.00000001", lazy},
      {"*", "AllQuery"},
      {"count:42", tq(Term::from_field_u64(f.count, 42))},
      {"count:+7", tq(Term::from_field_u64(f.count, 7))},
      {"count:-1", "error: Expected a valid integer: 'ParseIntError { kind: InvalidDigit }'"},
      {"flag:true", tq(Term::from_field_bool(f.flag, true))},
      {"flag:True", "error: Expected a bool value: 'ParseBoolError'"},
      {"created:\"2024-03-01T10:20:30.999Z\"", tq(date)},
      {"created:>=2024-03-01T10:20:30Z", "RangeQuery { field: \"created\", value_type: Date, lower_bound: Included(" +
                                             date_bytes + "), upper_bound: Unbounded, limit: None }"},
      {"count:[1 TO 5}", "RangeQuery { field: \"count\", value_type: U64, lower_bound: Included(" + u64(1) +
                             "), upper_bound: Excluded(" + u64(5) + "), limit: None }"},
      {"count:<*", "RangeQuery { field: \"count\", value_type: U64, lower_bound: Unbounded, upper_bound: Unbounded, "
                   "limit: None }"},
      {"title:{a TO c]", "RangeQuery { field: \"title\", value_type: Str, lower_bound: Excluded([97]), upper_bound: "
                         "Included([99]), limit: None }"},
      {"title:[a TO b-c]", "error: Unsupported query: Range query boundary cannot have multiple tokens: b-c."},
      {"count:IN [5 1 5]", "TermSetQuery { terms_map: {Field(" + std::to_string(f.count) + "): [" +
                               Term::from_field_u64(f.count, 1).debug() + ", " + Term::from_field_u64(f.count, 5).debug() +
                               "]} }"},
      {"count:IN [1 x]", "error: Expected a valid integer: 'ParseIntError { kind: InvalidDigit }'"},
      {"nothere:x", "error: Field does not exist: 'nothere'"},
      {"title.sub:x", "error: Field does not exist: 'title.sub'"},
      {"a AND", "error: Syntax Error: a AND"},
  };
  // `parse_query` runs resolution and conversion together, so both kinds of failure appear as the
  // error message here.
  for (const Case& c : cases) {
    auto query = p.parse_query(c.query);
    EXPECT_EQ(query ? (*query)->debug() : "error: " + query.error().display(), c.expected) << c.query;
  }

  // A JSON default field searches a number as a number and as text.
  auto json = parser({f.attrs}).parse_query("5");
  ASSERT_TRUE(json);
  // Checked by type and clause count rather than full text, because the two JSON terms' debug
  // strings are long byte sequences.
  const auto* boolean = dynamic_cast<const BooleanQuery*>(json->get());
  ASSERT_NE(boolean, nullptr);
  ASSERT_EQ(boolean->clauses().size(), 2u);
  // `rfind` with position 0 only matches at the start, so this asserts that each clause's text
  // begins with "TermQuery(".
  EXPECT_EQ(boolean->clauses()[0].second->debug().rfind("TermQuery(", 0), 0u);
  EXPECT_EQ(boolean->clauses()[1].second->debug().rfind("TermQuery(", 0), 0u);
}

// Checks that fuzzy settings apply only to plain terms on the chosen field, and that field boosts
// wrap the built queries.
TEST_F(QueryParserTest, FuzzyFieldsAndBoosts) {
  QueryParser p = parser({f.title, f.body});
  p.set_field_fuzzy(f.title, FuzzyConfig{true, 1, false});
  p.set_field_boost(f.body, 2.0f);
  // 1.00000001f is exactly 1.0f, so the fuzzy title clause below has no `Boost` wrapper, while
  // `body` at 2.0 does.
  p.set_field_boost(f.title, 1.00000001f);
  auto parsed = [&](std::string_view text) {
    auto query = p.parse_query(text);
    return query ? (*query)->debug() : "error: " + query.error().display();
  };
  // The `FuzzyConfig` values {true, 1, false} appear in the debug text as transposition_cost_one
  // true, distance 1 and prefix false.
  const std::string fuzzy = "FuzzyTermQuery { term: " + term(f.title, "lazi") +
                            ", distance: 1, transposition_cost_one: true, prefix: false }";
  EXPECT_EQ(parsed("lazi"), "BooleanQuery { subqueries: [(Should, " + fuzzy + "), (Should, Boost(query=TermQuery(" +
                                term(f.body, "lazi") + "), boost=2))] }");
  // Only terms become fuzzy: phrases stay phrases.
  EXPECT_EQ(parsed("title:\"lazy dog\""), "PhraseQuery { field: Field(0), phrase_terms: [(0, " + term(f.title, "lazy") +
                                               "), (1, " + term(f.title, "dog") + ")], slop: 0 }");
  // Setting the same field again replaces the earlier config: distance 2, no transposition cost of
  // one, prefix matching on.
  p.set_field_fuzzy(f.title, FuzzyConfig{false, 2, true});
  EXPECT_EQ(parsed("title:do"), "FuzzyTermQuery { term: " + term(f.title, "do") +
                                    ", distance: 2, transposition_cost_one: false, prefix: true }");
}

// Calls `convert_to_query` on hand-built trees, with no fuzzy settings, to check how empty clauses
// and boosts are turned into queries.
TEST(ConvertToQuery, TrimsEmptyClauses) {
  using R = ResolvedAst;
  const std::unordered_map<Field, FuzzyConfig> none;
  auto one = [](Occur occur, R tree) {
    std::vector<std::pair<Occur, R>> children;
    children.emplace_back(occur, std::move(tree));
    return R::clause(std::move(children));
  };
  EXPECT_EQ(convert_to_query(none, R())->debug(), "EmptyQuery");
  // A clause whose only descendants are empty becomes `EmptyQuery`, however deeply it is nested.
  EXPECT_EQ(convert_to_query(none, one(Occur::Must, one(Occur::Should, R())))->debug(), "EmptyQuery");
  EXPECT_EQ(convert_to_query(none, R::boost(one(Occur::Must, R()), 3.0f))->debug(), "Boost(query=EmptyQuery, boost=3)");
  // Conversion does not reject a clause with only `MustNot`. That check happens during resolution,
  // so here it becomes a one-clause `BooleanQuery`.
  EXPECT_EQ(convert_to_query(none, one(Occur::MustNot, R::leaf(ResolvedAll{})))->debug(),
            "BooleanQuery { subqueries: [(MustNot, AllQuery)] }");
  std::vector<std::pair<Occur, R>> children;
  children.emplace_back(Occur::Must, one(Occur::Should, R()));
  // The `Must` child holds only an empty clause and is dropped, leaving the single boosted
  // `Should` clause.
  children.emplace_back(Occur::Should, R::boost(R::leaf(ResolvedAll{}), 0.5f));
  EXPECT_EQ(convert_to_query(none, R::clause(std::move(children)))->debug(),
            "BooleanQuery { subqueries: [(Should, Boost(query=AllQuery, boost=0.5))] }");
}

}  // namespace
}  // namespace sarnix
