/*
 * Checks the query grammar through printed trees. Most cases run a query through parse_user_query
 * and compare the tree's debug form, with "syntax failure" standing for nullopt. Other tests call
 * single rules to check the value and the rest they return, and call aggregate_clauses directly
 * with a leading operator. They also pin the byte values of Occur and push nesting depth and query
 * length to their limits: deep or long input must be accepted or refused as the bound says, and a
 * deep hand-built tree must be dropped without recursion.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sarnix-query-grammar/query_grammar.h"

namespace sarnix::query_grammar {
namespace {

// The printed tree of a query, or "syntax failure".
std::string parsed(std::string_view query) {
  // Going through the single entry also checks that the whole text is consumed and that the
  // top-level rewrite of one-child clauses has run.
  auto tree = parse_user_query(query);
  return tree ? tree->debug() : "syntax failure";
}

// One table of queries and expected debug forms. It includes how a '^' is read: in "f:>5^2" a
// range bound may hold '^', so "5^2" is the bound text, while in "f:[1 TO 5]^2" the bracket closes
// the range and the '^2' boosts it.
TEST(QueryGrammarTest, Examples) {
  struct Case {
    std::string query;
    std::string expected;
  };
  // Worked: in "a AND b OR c", AND binds first, so a and b form one Must clause that is a Should
  // alternative beside c. "a OR -b" keeps -b as its own MustNot clause inside the disjunction,
  // while "a AND -b" puts MustNot b straight into the conjunction.
  const Case cases[] = {
      {"", "Clause []"},
      {"   ", "Clause []"},
      {"a b", R"(Clause [(none, "a"), (none, "b")])"},
      {"a AND b", R"(Clause [(Must, "a"), (Must, "b")])"},
      {"a OR b", R"(Clause [(Should, "a"), (Should, "b")])"},
      {"a and b", R"(Clause [(none, "a"), (none, "and"), (none, "b")])"},
      {"a AND b OR c", R"(Clause [(Should, Clause [(Must, "a"), (Must, "b")]), (Should, "c")])"},
      {"a OR b AND c", R"(Clause [(Should, "a"), (Should, Clause [(Must, "b"), (Must, "c")])])"},
      {"a OR -b", R"(Clause [(Should, "a"), (Should, Clause [(MustNot, "b")])])"},
      {"-a OR b", R"(Clause [(Should, Clause [(MustNot, "a")]), (Should, "b")])"},
      {"a AND -b", R"(Clause [(Must, "a"), (MustNot, "b")])"},
      {"a NOT b", R"(Clause [(none, "a"), (MustNot, "b")])"},
      {"a (-b)", R"(Clause [(none, "a"), (MustNot, "b")])"},
      {"NOT a", R"(Clause [(MustNot, "a")])"},
      {"NOT", "syntax failure"},
      {"NOTa", R"("NOTa")"},
      {"-a", R"(Clause [(MustNot, "a")])"},
      {"+a", R"("a")"},
      {"-5", R"(Clause [(MustNot, "5")])"},
      {"price:-5", R"(price:"-5")"},
      {"a^2", R"(Boost("a", 2))"},
      {"a^1.0", R"("a")"},
      {"+a^2", R"(Boost("a", 2))"},
      {"a^", "syntax failure"},
      {"a(b)", "syntax failure"},
      {"a b(d)", R"(Clause [(none, "a"), (none, "b"), (none, "d")])"},
      {"title:(a -b)", R"(Clause [(none, title:"a"), (MustNot, title:"b")])"},
      {"title:( a b)", R"(Clause [(none, title:"a"), (none, title:"b")])"},
      {"title:(a b )", "syntax failure"},
      {"title: foo", "syntax failure"},
      {"[a TO *]", R"(Range(Inclusive("a"), Unbounded))"},
      {"{1 TO 5]", R"(Range(Exclusive("1"), Inclusive("5")))"},
      {">=*", R"(Range(Inclusive("*"), Unbounded))"},
      {"f:>5^2", R"(Range(f, Exclusive("5^2"), Unbounded))"},
      {"f:[1 TO 5]^2", R"(Boost(Range(f, Inclusive("1"), Inclusive("5")), 2))"},
      {"created:>=2024-03-01T10:20:30Z", R"(Range(created, Inclusive("2024-03-01T10:20:30Z"), Unbounded))"},
      {"f:IN [a 'b c' -3]", R"(Set(f, ["a", "b c", "-3"]))"},
      {"IN []", "Set([])"},
      {"f:*", "Exists(f)"},
      {"f: *", "Exists(f)"},
      {"f:*abc", "syntax failure"},
      {"*", "All"},
      {"*abc", "syntax failure"},
      {"-x:y", R"(Clause [(MustNot, x:"y")])"},
      {"a - b", "syntax failure"},
      {"a AND", "syntax failure"},
      {"AND b", "syntax failure"},
      {"ANDROID OR x", R"(Clause [(Should, "ANDROID"), (Should, "x")])"},
      // An item that AND would make required and that only negates one thing
      // excludes it, as a AND -b above does, on either side of AND and at any
      // depth; beside OR, and alone, NOT keeps its own clause.
      {"a AND NOT b", R"(Clause [(Must, "a"), (MustNot, "b")])"},
      {"NOT b AND a", R"(Clause [(MustNot, "b"), (Must, "a")])"},
      {"a AND NOT b AND NOT c", R"(Clause [(Must, "a"), (MustNot, "b"), (MustNot, "c")])"},
      {"x OR a AND NOT b", R"(Clause [(Should, "x"), (Should, Clause [(Must, "a"), (MustNot, "b")])])"},
      {"x OR NOT b AND a", R"(Clause [(Should, "x"), (Should, Clause [(MustNot, "b"), (Must, "a")])])"},
      {"(a AND NOT b)", R"(Clause [(Must, "a"), (MustNot, "b")])"},
      {"(x AND (a AND NOT b))", R"(Clause [(Must, "x"), (Must, Clause [(Must, "a"), (MustNot, "b")])])"},
      {"a AND (-b)", R"(Clause [(Must, "a"), (MustNot, "b")])"},
      {"a OR NOT b", R"(Clause [(Should, "a"), (Should, Clause [(MustNot, "b")])])"},
      {"NOT b", R"(Clause [(MustNot, "b")])"},
      // Cases told in words.
      {R"(a\:b:c)", R"(a:b:"c")"},
      {R"("a \" b")", R"("a \" b")"},
      {"'abc", R"("'abc")"},
      {R"(f:>"a")", "syntax failure"},
      {"f:>'a", R"(Range(f, Exclusive("'a"), Unbounded))"},
      {"a\u00a0b", "syntax failure"},
  };
  // The query goes into the failure message, since a table this long may not show from the
  // expected text alone which case failed.
  for (const Case& c : cases) {
    EXPECT_EQ(parsed(c.query), c.expected) << "query: " << c.query;
  }
}

// Covers suffixes, range and set spacing, field-name escapes, operator spacing and boost numbers.
TEST(QueryGrammarTest, WordsSuffixesAndValues) {
  struct Case {
    std::string query;
    std::string expected;
  };
  // Boost digits are read whole at any length: 400 zeros after "0." still leave a nonzero digit
  // that rounds to factor 0, 400 nines overflow to inf instead of failing, and 400 leading zeros
  // before "2." still give 2.
  const Case cases[] = {
      // Suffixes apply after quoted texts and negative numbers; a bare word keeps them.
      {R"("a b"~2)", R"("a b"~2)"},
      {R"("ab"*)", R"("ab"*)"},
      {"ab*", R"("ab*")"},
      {"ab~2", R"("ab~2")"},
      {R"("a b"~)", "syntax failure"},
      {R"("a b"~4294967296)", "syntax failure"},
      {R"("a b"~4294967295)", R"("a b"~4294967295)"},
      {R"("a b"~300)", R"("a b"~300)"},
      {"f:-5abc", "syntax failure"},
      {"f:-1.5", R"(f:"-1.5")"},
      {"f:-1.", "syntax failure"},
      {"<b>", R"(Range(Unbounded, Exclusive("b>")))"},
      {"f:< 3", R"(Range(f, Unbounded, Exclusive("3")))"},
      {"f:<=3", R"(Range(f, Unbounded, Inclusive("3")))"},
      {"f:>=3", R"(Range(f, Inclusive("3"), Unbounded))"},
      {"f:{a TO b}", R"(Range(f, Exclusive("a"), Exclusive("b")))"},
      {"f:[* TO *}", "Range(f, Unbounded, Unbounded)"},
      {"f:[a TO b ]", R"(Range(f, Inclusive("a"), Inclusive("b")))"},
      {"f:[aTO b]", "syntax failure"},
      {"f:IN [ ]", "Set(f, [])"},
      {"f:IN [a ]", "syntax failure"},
      {"f:IN[a]", "syntax failure"},
      {"INDIA", R"("INDIA")"},
      {"IN", "syntax failure"},
      {"title:()", "Clause []"},
      {"title:(+a^2)", "syntax failure"},
      {"t:(+a \"b c\"~1)", R"(Clause [(Must, t:"a"), (none, t:"b c"~1)])"},
      // Field names: escapes, dots kept, a backslash before a normal character stays.
      {R"(a\b:c)", R"(a\b:"c")"},
      {"attrs.color:red", R"(attrs.color:"red")"},
      {R"(\*x:y)", R"(*x:"y")"},
      {"-f:x", R"(Clause [(MustNot, f:"x")])"},
      // Operators: only upper case followed by one space; OR with blanks around.
      {"a OR  b", R"(Clause [(Should, "a"), (Should, "b")])"},
      {"a OR\tb", "syntax failure"},
      {"a\tb\n", R"(Clause [(none, "a"), (none, "b")])"},
      {"  (a)  ", R"("a")"},
      {"(a b)", R"(Clause [(none, "a"), (none, "b")])"},
      {"(a b) c", R"(Clause [(none, Clause [(none, "a"), (none, "b")]), (none, "c")])"},
      {"NOT NOT a", R"(Clause [(MustNot, Clause [(MustNot, "a")])])"},
      {"a^0", R"(Boost("a", 0))"},
      {"a^1.5 b", R"(Clause [(none, Boost("a", 1.5)), (none, "b")])"},
      // Digits read as the nearest 64-bit float, however many: a tiny factor
      // is zero, one beyond every finite float infinity.
      {"a^0." + std::string(400, '0') + "1", R"(Boost("a", 0))"},
      {"a^1" + std::string(39, '0'), R"(Boost("a", 1e+39))"},
      {"a^1" + std::string(39, '0') + ".5", R"(Boost("a", 1e+39))"},
      {"a^" + std::string(400, '9'), R"(Boost("a", inf))"},
      {"a^" + std::string(400, '0') + "2." + std::string(400, '0'), R"(Boost("a", 2))"},
      // A sign followed by blanks reaches the field forms without a field.
      {"- *", "syntax failure"},
      {"a - *", "syntax failure"},
      {"- >5", R"(Clause [(MustNot, Range(Exclusive("5"), Unbounded))])"},
      // Bytes that are not UTF-8 are characters of their own.
      {"a\xff b", "Clause [(none, \"a\xff\"), (none, \"b\")]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parsed(c.query), c.expected) << "query: " << c.query;
  }
}

// Builds the items by hand so aggregate_clauses is reached without the grammar. The second item
// has no tree and is dropped, so the only error is the leading operator, recorded at position 0.
TEST(QueryGrammarTest, AggregationRecordsALeadingOperator) {
  std::vector<ClauseItem> items;
  items.push_back(ClauseItem{BooleanOperator::And, std::nullopt, UserInputAst::leaf(UserInputLeaf(UserInputAll{}))});
  items.push_back(ClauseItem{std::nullopt, std::nullopt, std::nullopt});
  auto [tree, errors] = aggregate_clauses(std::move(items));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], (QueryGrammarError{"Found unexpeted boolean operator before term", 0}));
  // An empty item list gives the empty clause, the same tree an empty query yields.
  EXPECT_EQ(aggregate_clauses({}).first.debug(), "Clause []");
}

// Each rule returns what it consumed and the untouched rest. For example, parse_unsigned_number on
// "1." takes "1" and leaves ".", because a '.' counts only with digits after it.
TEST(QueryGrammarTest, RulesReturnTheRest) {
  struct Case {
    std::optional<Parsed<std::string>> result;
    std::string value;
    std::string rest;
  };
  const Case cases[] = {
      {parse_negative_number("-5abc"), "-5", "abc"},
      {parse_unsigned_number("1."), "1", "."},
      {parse_field_name("title:foo"), "title", "foo"},
      {parse_quoted_text('\'', R"('a\'b' c)"), "a'b", " c"},
      {parse_range_value("a:b^c]"), "a:b^c", "]"},
      {parse_term_value("ab*~ c"), "ab*~", " c"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.result) << c.value;
    EXPECT_EQ(c.result->value, c.value);
    EXPECT_EQ(c.result->rest, c.rest);
  }
  // A field name must start at the text: a leading '-' or a space before the ':' makes the rule
  // fail rather than skip ahead.
  EXPECT_FALSE(parse_field_name("-title:foo"));
  EXPECT_FALSE(parse_field_name("ti tle:foo"));
  // The expression stops at ')' and leaves it in the rest for its caller.
  auto expression = parse_query_expression("a b)");
  ASSERT_TRUE(expression);
  EXPECT_EQ(expression->rest, ")");
  // The operator, its one space, the sign, the leaf and the blanks after it are all consumed, so
  // the rest begins at the next word.
  auto operand = parse_operand_leaf("AND -a rest");
  ASSERT_TRUE(operand);
  EXPECT_EQ(std::get<0>(operand->value), BooleanOperator::And);
  EXPECT_EQ(std::get<1>(operand->value), Occur::MustNot);
  EXPECT_EQ(operand->rest, "rest");
}

// These are the stored byte values, so the numbers must not change.
TEST(QueryGrammarTest, OccurBytes) {
  EXPECT_EQ(static_cast<uint8_t>(Occur::Should), 0);
  EXPECT_EQ(static_cast<uint8_t>(Occur::Must), 1);
  EXPECT_EQ(static_cast<uint8_t>(Occur::MustNot), 2);
}

std::string repeat(std::string_view part, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += part;
  return out;
}

// Each copy of "(", "NOT " or "-(" adds one level, so 128 copies sit exactly at kMaxNestingDepth
// and 129 exceed it.
TEST(QueryGrammarTest, NestingIsLimited) {
  // 128 levels are accepted, one more is a syntax failure.
  EXPECT_TRUE(parse_user_query(repeat("(", 128) + "a" + repeat(")", 128)));
  EXPECT_FALSE(parse_user_query(repeat("(", 129) + "a" + repeat(")", 129)));
  EXPECT_TRUE(parse_user_query(repeat("NOT ", 128) + "a"));
  EXPECT_FALSE(parse_user_query(repeat("NOT ", 129) + "a"));
  EXPECT_TRUE(parse_user_query(repeat("-(", 128) + "a" + repeat(")", 128)));
  EXPECT_FALSE(parse_user_query(repeat("-(", 129) + "a" + repeat(")", 129)));
  // Here each group also holds a word before the next one opens, and 128 levels are still
  // accepted.
  EXPECT_TRUE(parse_user_query(repeat("(a ", 128) + repeat(")", 128)));
  // A deep tree can be copied, compared and dropped.
  auto deep = parse_user_query(repeat("(a OR -", 128) + "b" + repeat(")", 128));
  ASSERT_TRUE(deep);
  // clone and operator== recurse; the 128-level bound keeps that depth small.
  EXPECT_EQ(deep->clone(), *deep);
}

// With 200000 levels the parse must stop at the bound rather than descend the whole text.
TEST(QueryGrammarTest, HugeNestingFailsQuickly) {
  // "+(NOT " opens a group and a NOT in each copy, so both kinds of level must add to the same
  // count.
  for (std::string_view part : {"(", "NOT ", "-(", "a (", "+(NOT "}) {
    EXPECT_FALSE(parse_user_query(repeat(part, 200000) + "a")) << part;
  }
}

// 50000 OR operators must give one flat clause of 50001 children, not a nested tree.
TEST(QueryGrammarTest, LongFlatQueries) {
  auto tree = parse_user_query(repeat("a OR ", 50000) + "b");
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->children().size(), 50001u);
  // Tabs and line breaks separate words but do not end a field name, so each
  // word looks ahead for a ':'; that must not rescan the whole rest each time.
  auto lines = parse_user_query(repeat("word\n", 200000) + "end");
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->children().size(), 200001u);
  // With a ':' at the end, all of it is one field name.
  auto named = parse_user_query(repeat("word\n", 200000) + "f:x");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->kind(), UserInputAst::Kind::Leaf);
  // Each ':' here is escaped, so the look-ahead finds no field end over 100000 words, and the
  // unclosed '(' then makes the query fail.
  EXPECT_FALSE(parse_user_query(repeat("w\\:\t", 100000) + "("));
}

// A million nested clauses, far beyond what the grammar builds, are only let go out of scope; the
// destructor's own stack must drop them.
TEST(QueryGrammarTest, BuiltDeepTreeIsDroppedWithoutRecursion) {
  UserInputAst tree = UserInputAst::leaf(UserInputLeaf(UserInputAll{}));
  for (int i = 0; i < 1'000'000; ++i) {
    std::vector<UserInputClauseChild> children;
    children.push_back(make_child(Occur::Must, std::move(tree)));
    // Assigning over tree destroys only the moved-from empty clause; the whole chain is dropped
    // once, when tree leaves scope.
    tree = UserInputAst::clause(std::move(children));
  }
}

}  // namespace
}  // namespace sarnix::query_grammar
