#pragma once
// The query language: turns the text a user types into a `UserInputAst`.
// Every rule is a pure function from the remaining text to a result and the
// rest, or a failure that consumes nothing; alternatives are tried in a fixed
// order and the first that succeeds is kept (no backtracking into it).
//
// Only blanks (space, tab, line feed, carriage return) are skipped between
// elements. Groups and NOT nest at most kMaxNestingDepth levels deep: a
// deeper query is a syntax failure, found without descending any further.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "sarnix-query-grammar/user_input_ast.h"

namespace sarnix::query_grammar {

// The deepest nesting of groups and NOT that a query may have.
inline constexpr size_t kMaxNestingDepth = 128;

// The result of a rule and the text it left.
template <class T>
struct Parsed {
  std::string_view rest;
  T value;
};

// An error of the clause aggregation: a message and a byte position.
struct QueryGrammarError {
  std::string message;
  size_t position = 0;

  friend bool operator==(const QueryGrammarError&, const QueryGrammarError&) = default;
};

// One item of an expression as `aggregate_clauses` takes it.
struct ClauseItem {
  std::optional<BooleanOperator> op;
  std::optional<Occur> occur;
  std::optional<UserInputAst> ast;
};

// The entry: skips leading blanks (nothing left gives the empty clause),
// parses one expression that must take the whole rest, then replaces every
// top-level child without occur that is a clause of one child by that child.
// nullopt is a syntax failure. Callers use this one entry and never repeat
// its steps, so the rewrite runs exactly once.
std::optional<UserInputAst> parse_user_query(std::string_view text);

// Signed leaves joined by blanks and operators, blanks around skipped.
std::optional<Parsed<UserInputAst>> parse_query_expression(std::string_view text);
// An optional sign ('-' MustNot, '+' Must), a leaf glued to it, an optional
// boost ('^' and an unsigned number read as the nearest 64-bit float, which
// is infinity for a run of digits too long for any finite one; a factor
// within 2^-52 of 1 is dropped).
std::optional<Parsed<std::pair<std::optional<Occur>, UserInputAst>>> parse_occur_leaf(std::string_view text);
// "AND " or "OR " (upper case, one space) or nothing, blanks, an occur leaf, blanks.
std::optional<Parsed<std::tuple<std::optional<BooleanOperator>, std::optional<Occur>, UserInputAst>>>
parse_operand_leaf(std::string_view text);
// A group, "*", NOT and a leaf, a field-prefixed comparison, bracket range,
// set, exists test or literal, or a field group, in this order.
std::optional<Parsed<UserInputAst>> parse_leaf(std::string_view text);
// A field name up to its ':' (consumed); '\' escapes a special character.
std::optional<Parsed<std::string>> parse_field_name(std::string_view text);
// A negative number, a quoted text ('...' or "...") or a bare word.
std::optional<Parsed<std::string>> parse_term_value(std::string_view text);
// A term value then '*' (prefix) or '~' and a slop (any that fits in 32 bits).
std::optional<Parsed<UserInputLiteral>> parse_term_suffix(std::string_view text);
// A range bound's text: a negative number or a word that may hold ':' and '^'.
std::optional<Parsed<std::string>> parse_range_value(std::string_view text);
// The text between two `quote` characters, '\' taking the next character as is.
std::optional<Parsed<std::string>> parse_quoted_text(char quote, std::string_view text);
// '-' and an unsigned number; the value is the matched text.
std::optional<Parsed<std::string>> parse_negative_number(std::string_view text);
// ASCII digits, optionally '.' and more digits; the value is the matched text.
std::optional<Parsed<std::string>> parse_unsigned_number(std::string_view text);

// Builds the tree of an expression's items: AND binds tighter than OR, and a
// negated item next to OR stays an alternative of the disjunction, while one
// that AND would make required (NOT b, a clause of one MustNot child) is
// excluded from the conjunction as -b is. An item without tree is dropped; a
// first item with an operator is an error.
std::pair<UserInputAst, std::vector<QueryGrammarError>> aggregate_clauses(std::vector<ClauseItem> items);

}  // namespace sarnix::query_grammar
