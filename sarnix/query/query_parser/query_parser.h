#pragma once
// Resolves a query text against one index's schema: the grammar's tree gets
// field numbers, typed terms and tokenized text. Errors found on the way are
// all collected, in the order the tree is walked (depth first, left to
// right); the first one is the outcome. A parser holds no index data and can
// serve any number of parses, on one thread at a time.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sarnix-query-grammar/user_input_ast.h"
#include "sarnix/query/query.h"
#include "sarnix/query/query_parser/query_parse_error.h"
#include "sarnix/query/query_parser/resolved_ast.h"
#include "sarnix/schema/schema.h"
#include "sarnix/tokenizer/tokenizer_manager.h"

namespace sarnix {

// How the terms of one field are matched approximately.
struct FuzzyConfig {
  bool transposition_cost_one = false;
  uint8_t distance = 0;
  bool prefix = false;

  friend bool operator==(const FuzzyConfig&, const FuzzyConfig&) = default;
};

// The query of a resolved tree. Empty clauses are left out (nothing left
// gives EmptyQuery; a boost around nothing boosts an EmptyQuery); clauses
// become boolean queries, boosts boost queries, terms of a field with a
// fuzzy config fuzzy term queries and other terms term queries over
// frequencies; phrases, ranges, sets and All their own queries.
BoxedQuery convert_to_query(const std::unordered_map<Field, FuzzyConfig>& fuzzy_settings, const ResolvedAst& tree);

class QueryParser {
 public:
  using Occur = query_grammar::Occur;

  // A parser searching `default_fields` for values without a field name;
  // no boosts, no fuzzy fields, children without occur are Should.
  QueryParser(SchemaPtr schema, std::vector<Field> default_fields, TokenizerManager tokenizers);

  // The occur a clause child without one gets.
  void set_default_occur(Occur occur) { default_occur_ = occur; }
  // Every leaf of `field` is boosted by `boost` (1 means none).
  void set_field_boost(Field field, float boost) { boosts_[field] = boost; }
  // Terms of `field` are matched approximately.
  void set_field_fuzzy(Field field, FuzzyConfig config) { fuzzy_settings_[field] = config; }
  const std::unordered_map<Field, FuzzyConfig>& fuzzy_settings() const { return fuzzy_settings_; }

  // The query of `text`, or the first error of resolve_query.
  std::expected<BoxedQuery, QueryParseError> parse_query(std::string_view text) const;

  // The query's resolved tree, or its first error: SyntaxError with the text
  // as passed, the resolution errors, AllButQueryForbidden when every leaf
  // of a non-empty tree is excluded.
  std::expected<ResolvedAst, QueryParseError> resolve_query(std::string_view text) const;

  // The resolved tree and every error met, in walk order.
  std::pair<ResolvedAst, std::vector<QueryParseError>> compute_resolved_ast(
      const query_grammar::UserInputAst& tree) const;
  // One leaf resolved (nothing for a refused range, set or exists test) and its errors.
  std::pair<std::optional<ResolvedAst>, std::vector<QueryParseError>> compute_leaf(
      const query_grammar::UserInputLeaf& leaf) const;
  // The term of one range bound or set element of `field`.
  std::expected<Term, QueryParseError> compute_typed_term(Field field, std::string_view json_path,
                                                          std::string_view text) const;

 private:
  std::pair<ResolvedAst, std::vector<QueryParseError>> compute_literal(
      const query_grammar::UserInputLiteral& literal) const;
  std::expected<std::vector<ResolvedLeaf>, QueryParseError> compute_field_leaves(
      Field field, std::string_view json_path, const query_grammar::UserInputLiteral& literal) const;
  std::expected<std::vector<ResolvedLeaf>, QueryParseError> compute_json_leaves(Field field,
                                                                                std::string_view json_path,
                                                                                std::string_view text) const;
  std::pair<std::optional<ResolvedAst>, std::vector<QueryParseError>> compute_range(
      const query_grammar::UserInputRange& range) const;
  std::pair<std::optional<ResolvedAst>, std::vector<QueryParseError>> compute_set(
      const query_grammar::UserInputSet& set) const;
  // The tokens of `text` under the field's tokenizer, as (position, text).
  std::expected<std::vector<std::pair<uint64_t, std::string>>, QueryParseError> tokenize(
      const FieldEntry& entry, const TextFieldIndexing& indexing, std::string_view text) const;

  SchemaPtr schema_;
  std::vector<Field> default_fields_;
  TokenizerManager tokenizers_;
  std::unordered_map<Field, float> boosts_;
  std::unordered_map<Field, FuzzyConfig> fuzzy_settings_;
  Occur default_occur_ = Occur::Should;
};

}  // namespace sarnix
