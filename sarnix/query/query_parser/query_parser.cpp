/*
 * Turns user query text into a query tree in two passes. resolve_query parses the text with the
 * grammar, then compute_resolved_ast walks the parsed tree against the schema, mapping each
 * literal, range and set to terms of its target fields; it gathers every error instead of stopping
 * at the first, and resolve_query reports only the first one. parse_query passes the resolved tree
 * to convert_to_query, which builds term, fuzzy, phrase, range, set, boost and boolean queries and
 * drops clauses that resolved to nothing. Per-field boosts, fuzzy settings and the default occur
 * are parser members read during these passes.
 */
#include "sarnix/query/query_parser/query_parser.h"

#include <cmath>
#include <limits>
#include <string>

#include "sarnix-query-grammar/query_grammar.h"
#include "sarnix/query/all_query.h"
#include "sarnix/query/boolean_query.h"
#include "sarnix/query/boost_query.h"
#include "sarnix/query/empty_query.h"
#include "sarnix/query/fuzzy_query.h"
#include "sarnix/query/phrase_prefix_query.h"
#include "sarnix/query/phrase_query.h"
#include "sarnix/query/query_parser/value_parsers.h"
#include "sarnix/query/range_query.h"
#include "sarnix/query/term_query.h"
#include "sarnix/query/term_set_query.h"
#include "sarnix/schema/facet.h"

namespace sarnix {

namespace {

using query_grammar::Occur;
using query_grammar::UserInputAst;
using query_grammar::UserInputBound;
using query_grammar::UserInputLeaf;
using query_grammar::UserInputLiteral;

constexpr int64_t kNanosPerSecond = 1'000'000'000;

// Factors this close to 1 change no score and are left out.
bool is_neutral_boost(float factor) {
  // The float just above 1 differs from it by exactly epsilon and fails the strict test, so only
  // 1.0 and the one float just below it count as neutral.
  return std::abs(factor - 1.0f) < std::numeric_limits<float>::epsilon();
}

// Dates in terms are whole seconds, cut toward zero.
common::DateTime to_whole_seconds(common::DateTime date) {
  // Integer division cuts toward zero: 1'500'000'000 ns gives 1'000'000'000, and -1'500'000'000
  // gives -1'000'000'000, so dates before the epoch move later.
  return common::DateTime{date.nanos / kNanosPerSecond * kNanosPerSecond};
}

// Copies only the value part after the header, so a typed term's value encoding can be appended to
// a JSON path prefix.
std::vector<uint8_t> value_bytes_of(const Term& term) {
  return std::vector<uint8_t>(term.value_bytes().begin(), term.value_bytes().end());
}

// The term of a value for a field of one of the typed kinds (neither text nor JSON).
std::expected<Term, QueryParseError> typed_value_term(Field field, ValueType type, std::string_view text) {
  switch (type) {
    case ValueType::U64: {
      auto value = parse_u64_strict(text);
      if (!value) return std::unexpected(QueryParseError::expected_int(value.error()));
      return Term::from_field_u64(field, *value);
    }
    case ValueType::I64: {
      auto value = parse_i64_strict(text);
      if (!value) return std::unexpected(QueryParseError::expected_int(value.error()));
      return Term::from_field_i64(field, *value);
    }
    case ValueType::F64: {
      auto value = parse_f64_strict(text);
      if (!value) return std::unexpected(QueryParseError::expected_float(value.error()));
      return Term::from_field_f64(field, *value);
    }
    case ValueType::Bool: {
      auto value = parse_bool_strict(text);
      if (!value) return std::unexpected(QueryParseError::expected_bool(value.error()));
      return Term::from_field_bool(field, *value);
    }
    case ValueType::Date: {
      auto value = parse_date_strict(text);
      if (!value) return std::unexpected(QueryParseError::date_format_error(value.error()));
      // Truncated to whole seconds, so 12:00:00.7 and 12:00:00 give the same term.
      return Term::from_field_date(field, to_whole_seconds(*value));
    }
    case ValueType::Facet: {
      auto value = Facet::from_text(text);
      if (!value) return std::unexpected(QueryParseError::facet_format_error(value.error()));
      return Term::from_field_facet(field, *value);
    }
    case ValueType::Bytes: {
      auto value = decode_base64_strict(text);
      if (!value) return std::unexpected(QueryParseError::expected_base64(value.error()));
      return Term::from_field_bytes(field, *value);
    }
    case ValueType::IpAddr: {
      auto value = parse_ip_addr(text);
      if (!value) return std::unexpected(QueryParseError::ip_format_error(value.error()));
      return Term::from_field_ip_addr(field, *value);
    }
    case ValueType::Str:
    case ValueType::Json:
      break;
  }
  // Reached for Str, Json, or a type outside the enumerators.
  return std::unexpected(QueryParseError::unsupported_query("no typed value for this field"));
}

// The start of a JSON term: header, the path's segments each followed by
// 0x01 (dots inside segments too when the field expands them), and the end
// of each segment, ready for close_json_term_path.
struct JsonTermPrefix {
  // The JSON term header followed by the encoded path.
  std::vector<uint8_t> bytes;
  // Each entry is measured from after the header: for the single segment "x", the bytes are
  // header, 'x', 0x01 and path_ends holds 2.
  std::vector<size_t> path_ends;

  // The whole term of a value with the given code and value bytes.
  Term with_value(uint8_t code, const std::vector<uint8_t>& value) const {
    // The prefix is copied, so one prefix can produce both the typed term and the text terms of a
    // value.
    std::vector<uint8_t> term = bytes;
    close_json_term_path(term, path_ends, code);
    term.insert(term.end(), value.begin(), value.end());
    return Term::from_bytes(std::move(term));
  }
};

JsonTermPrefix json_term_prefix(Field field, std::string_view json_path, bool expand_dots) {
  JsonTermPrefix prefix;
  prefix.bytes = Term::with_type_and_field(ValueType::Json, field).as_bytes();
  for (const std::string& segment : split_json_path(json_path)) {
    // With expand_dots, a dot inside a segment becomes the same 0x01 separator as a segment end,
    // so "k.v" written as one segment encodes like the two segments k and v.
    for (char c : segment) prefix.bytes.push_back(expand_dots && c == '.' ? 0x01 : static_cast<uint8_t>(c));
    prefix.bytes.push_back(0x01);
    prefix.path_ends.push_back(prefix.bytes.size() - Term::kHeaderLen);
  }
  return prefix;
}

// The typed reading of a JSON value: the first of date, i64, u64, f64 and
// bool that reads the whole text.
std::optional<Term> json_typed_term(const JsonTermPrefix& prefix, Field field, std::string_view text) {
  // Readings are tried in order and the first full read wins: a date before any number, and i64
  // before u64, so a value fitting both is taken as signed and u64 catches values above the i64
  // maximum. The field only serves to build value bytes, whose header value_bytes_of drops.
  if (auto date = parse_date_strict(text)) {
    return prefix.with_value('d', value_bytes_of(Term::from_field_date(field, to_whole_seconds(*date))));
  }
  if (auto value = parse_i64_strict(text)) return prefix.with_value('i', value_bytes_of(Term::from_field_i64(field, *value)));
  if (auto value = parse_u64_strict(text)) return prefix.with_value('u', value_bytes_of(Term::from_field_u64(field, *value)));
  if (auto value = parse_f64_strict(text)) return prefix.with_value('f', value_bytes_of(Term::from_field_f64(field, *value)));
  if (auto value = parse_bool_strict(text)) {
    return prefix.with_value('o', value_bytes_of(Term::from_field_bool(field, *value)));
  }
  // A text that none of the strict parsers reads fully yields only text terms.
  return std::nullopt;
}

// A bound keeps only the value bytes of its term; Included and Excluded bounds are built by
// compute_range with a term present.
ValueBound value_bound(const ResolvedBound& bound) {
  switch (bound.kind) {
    case ResolvedBound::Kind::Included: return ValueBound::included(bound.term->value_bytes());
    case ResolvedBound::Kind::Excluded: return ValueBound::excluded(bound.term->value_bytes());
    case ResolvedBound::Kind::Unbounded: break;
  }
  return ValueBound::unbounded();
}

// A term on a field with a fuzzy config becomes a fuzzy query using that config, otherwise an
// exact term query recording frequencies; a leaf that is none of term, phrase, range or set
// becomes an AllQuery.
BoxedQuery leaf_query(const std::unordered_map<Field, FuzzyConfig>& fuzzy_settings, const ResolvedLeaf& leaf) {
  if (const auto* term = std::get_if<Term>(&leaf)) {
    const auto fuzzy = fuzzy_settings.find(term->field());
    if (fuzzy == fuzzy_settings.end()) return std::make_unique<TermQuery>(*term, RecordOption::Freq);
    const FuzzyConfig& config = fuzzy->second;
    return std::make_unique<FuzzyTermQuery>(*term, config.distance, config.transposition_cost_one, config.prefix);
  }
  if (const auto* phrase = std::get_if<ResolvedPhrase>(&leaf)) {
    // Resolution makes phrases only of two or more tokens of one field,
    // which both phrase queries require.
    if (phrase->prefix) return std::make_unique<PhrasePrefixQuery>(phrase->terms);
    return std::make_unique<PhraseQuery>(phrase->terms, phrase->slop);
  }
  if (const auto* range = std::get_if<ResolvedRange>(&leaf)) {
    return std::make_unique<RangeQuery>(range->field, range->value_type, value_bound(range->lower),
                                        value_bound(range->upper), std::nullopt);
  }
  if (const auto* set = std::get_if<ResolvedSet>(&leaf)) return std::make_unique<TermSetQuery>(set->terms);
  return std::make_unique<AllQuery>();
}

// The query of `tree` with its empty clauses left out, or nothing when the
// whole tree is empty: the conversion of the trimmed tree, without copying it.
BoxedQuery convert_trimmed(const std::unordered_map<Field, FuzzyConfig>& fuzzy_settings, const ResolvedAst& tree) {
  switch (tree.kind()) {
    case ResolvedAst::Kind::Leaf: return leaf_query(fuzzy_settings, tree.as_leaf());
    case ResolvedAst::Kind::Boost: {
      BoxedQuery inner = convert_trimmed(fuzzy_settings, tree.boosted());
      if (!inner) inner = std::make_unique<EmptyQuery>();
      return std::make_unique<BoostQuery>(std::move(inner), tree.boost_factor());
    }
    case ResolvedAst::Kind::Clause: break;
  }
  std::vector<std::pair<Occur, BoxedQuery>> subqueries;
  subqueries.reserve(tree.children().size());
  for (const auto& [occur, child] : tree.children()) {
    if (BoxedQuery query = convert_trimmed(fuzzy_settings, child)) subqueries.emplace_back(occur, std::move(query));
  }
  // Returning null instead of an empty BooleanQuery lets the parent clause drop this child in
  // turn.
  if (subqueries.empty()) return nullptr;
  return std::make_unique<BooleanQuery>(std::move(subqueries));
}

// Moves each element of the by-value source onto the end of the target.
template <class T>
void append_all(std::vector<T>& to, std::vector<T> from) {
  for (T& item : from) to.push_back(std::move(item));
}

}  // namespace

// A tree that trims to nothing becomes an EmptyQuery, so callers always get a query.
BoxedQuery convert_to_query(const std::unordered_map<Field, FuzzyConfig>& fuzzy_settings, const ResolvedAst& tree) {
  BoxedQuery query = convert_trimmed(fuzzy_settings, tree);
  if (!query) return std::make_unique<EmptyQuery>();
  return query;
}

QueryParser::QueryParser(SchemaPtr schema, std::vector<Field> default_fields, TokenizerManager tokenizers)
    : schema_(std::move(schema)), default_fields_(std::move(default_fields)), tokenizers_(std::move(tokenizers)) {}

// A grammar failure reports the whole input text. The all-excluded check is skipped for an empty
// clause; all errors are gathered, but only the first is returned.
std::expected<ResolvedAst, QueryParseError> QueryParser::resolve_query(std::string_view text) const {
  auto tree = query_grammar::parse_user_query(text);
  if (!tree) return std::unexpected(QueryParseError::syntax_error(std::string(text)));
  auto [resolved, errors] = compute_resolved_ast(*tree);
  if (!resolved.is_empty_clause() && ResolvedAst::is_all_excluded(resolved)) {
    errors.push_back(QueryParseError::all_but_query_forbidden());
  }
  if (!errors.empty()) return std::unexpected(std::move(errors.front()));
  return std::move(resolved);
}

std::expected<BoxedQuery, QueryParseError> QueryParser::parse_query(std::string_view text) const {
  auto resolved = resolve_query(text);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  // Conversion happens only after resolution succeeded, and reads the fuzzy settings at this
  // point.
  return convert_to_query(fuzzy_settings_, *resolved);
}

// Leaves, boosts and clauses recurse here; every error from the subtree is returned beside the
// resolved tree, so one bad clause does not hide errors in its siblings.
std::pair<ResolvedAst, std::vector<QueryParseError>> QueryParser::compute_resolved_ast(const UserInputAst& tree) const {
  switch (tree.kind()) {
    case UserInputAst::Kind::Leaf: {
      auto [resolved, errors] = compute_leaf(tree.as_leaf());
      // A leaf that resolved to nothing becomes a default ResolvedAst; its errors give the reason.
      return {resolved ? std::move(*resolved) : ResolvedAst(), std::move(errors)};
    }
    case UserInputAst::Kind::Boost: {
      auto [inner, errors] = compute_resolved_ast(tree.boosted());
      const float factor = static_cast<float>(tree.boost_factor());
      if (!std::isfinite(factor)) {
        // Scores are 32-bit floats: a factor beyond them (the grammar reads
        // any run of digits, up to infinity) would make every score of the
        // clause infinite, or NaN where it is 0.
        errors.push_back(QueryParseError::unsupported_query("a boost must be a finite number."));
        // The inner tree is kept without the boost; the pushed error still makes resolve_query
        // fail.
        return {std::move(inner), std::move(errors)};
      }
      // A neutral factor drops the boost node entirely instead of wrapping the tree.
      if (is_neutral_boost(factor)) return {std::move(inner), std::move(errors)};
      return {ResolvedAst::boost(std::move(inner), factor), std::move(errors)};
    }
    case UserInputAst::Kind::Clause:
      break;
  }
  std::vector<std::pair<Occur, ResolvedAst>> children;
  std::vector<QueryParseError> errors;
  children.reserve(tree.children().size());
  for (const query_grammar::UserInputClauseChild& child : tree.children()) {
    auto [resolved, child_errors] = compute_resolved_ast(*child.ast);
    // A child written without an explicit occur gets the parser's default occur.
    children.emplace_back(child.occur.value_or(default_occur_), std::move(resolved));
    append_all(errors, std::move(child_errors));
  }
  return {ResolvedAst::clause(std::move(children)), std::move(errors)};
}

std::pair<std::optional<ResolvedAst>, std::vector<QueryParseError>> QueryParser::compute_leaf(
    const UserInputLeaf& leaf) const {
  const UserInputLeaf::Value& value = leaf.value();
  // An all-documents leaf needs no schema lookup and never fails.
  if (std::holds_alternative<query_grammar::UserInputAll>(value)) return {ResolvedAst::leaf(ResolvedAll{}), {}};
  if (const auto* exists = std::get_if<query_grammar::UserInputExists>(&value)) {
    // Exists leaves always resolve to nothing, with an error naming the field.
    return {std::nullopt, {QueryParseError::unsupported_query("Exists queries are not supported: " + exists->field + ":*")}};
  }
  if (const auto* range = std::get_if<query_grammar::UserInputRange>(&value)) return compute_range(*range);
  if (const auto* set = std::get_if<query_grammar::UserInputSet>(&value)) return compute_set(*set);
  // std::get throws std::bad_variant_access if the value holds any alternative other than those
  // handled above.
  auto [resolved, errors] = compute_literal(std::get<UserInputLiteral>(value));
  return {std::move(resolved), std::move(errors)};
}

std::pair<ResolvedAst, std::vector<QueryParseError>> QueryParser::compute_literal(
    const UserInputLiteral& literal) const {
  std::vector<QueryParseError> errors;
  std::vector<std::pair<Field, std::string>> targets;
  if (literal.field_name) {
    // A name the schema knows gives that field, plus whatever JSON path find_field returns with
    // it.
    if (auto found = schema_->find_field(*literal.field_name)) {
      targets.push_back(std::move(*found));
    } else {
      // A name the schema lacks may be a path inside a JSON default field.
      for (Field field : default_fields_) {
        const FieldType& type = schema_->get_field_entry(field).field_type;
        // Example: the name "user.age" is not in the schema and "attrs" is an indexed JSON default
        // field, so the target becomes (attrs, "user.age").
        if (type.value_type() == ValueType::Json && type.indexing_options()) targets.emplace_back(field, *literal.field_name);
      }
      if (targets.empty()) errors.push_back(QueryParseError::field_does_not_exist(*literal.field_name));
    }
  } else {
    // Without a field name the literal targets every default field, each with an empty path.
    for (Field field : default_fields_) targets.emplace_back(field, std::string());
    if (targets.empty()) errors.push_back(QueryParseError::no_default_field_declared());
  }

  std::vector<ResolvedAst> leaves;
  for (const auto& [field, json_path] : targets) {
    auto field_leaves = compute_field_leaves(field, json_path, literal);
    if (!field_leaves) {
      errors.push_back(std::move(field_leaves.error()));
      // A failing target adds its error and no leaves, and the remaining targets are still tried.
      continue;
    }
    const auto boost = boosts_.find(field);
    // Fields without a configured boost get 1.0, which is_neutral_boost then leaves unwrapped.
    const float factor = boost == boosts_.end() ? 1.0f : boost->second;
    for (ResolvedLeaf& leaf : *field_leaves) {
      ResolvedAst tree = ResolvedAst::leaf(std::move(leaf));
      leaves.push_back(is_neutral_boost(factor) ? std::move(tree) : ResolvedAst::boost(std::move(tree), factor));
    }
  }
  // A single leaf is returned bare; zero or several become a Should clause, so "rust" on default
  // fields title and body matches either field. Zero leaves give an empty clause, which conversion
  // drops.
  if (leaves.size() == 1) return {std::move(leaves.front()), std::move(errors)};
  std::vector<std::pair<Occur, ResolvedAst>> children;
  children.reserve(leaves.size());
  for (ResolvedAst& leaf : leaves) children.emplace_back(Occur::Should, std::move(leaf));
  return {ResolvedAst::clause(std::move(children)), std::move(errors)};
}

std::expected<std::vector<std::pair<uint64_t, std::string>>, QueryParseError> QueryParser::tokenize(
    const FieldEntry& entry, const TextFieldIndexing& indexing, std::string_view text) const {
  auto chain = tokenizers_.get(indexing.tokenizer);
  // The tokenizer name comes from the field's indexing options; an unregistered name is an error
  // naming both the tokenizer and the field.
  if (!chain) return std::unexpected(QueryParseError::unknown_tokenizer(indexing.tokenizer, entry.name));
  std::vector<std::pair<uint64_t, std::string>> tokens;
  auto stream = chain->token_stream(text);
  while (stream->advance()) tokens.emplace_back(stream->token().position, stream->token().text);
  return tokens;
}

std::expected<std::vector<ResolvedLeaf>, QueryParseError> QueryParser::compute_field_leaves(
    Field field, std::string_view json_path, const UserInputLiteral& literal) const {
  const FieldEntry& entry = schema_->get_field_entry(field);
  const ValueType type = entry.field_type.value_type();
  // JSON fields have their own rules, handled before the searchable check below.
  if (type == ValueType::Json) return compute_json_leaves(field, json_path, literal.phrase);
  const TextFieldIndexing* indexing = entry.field_type.indexing_options();
  // Facets are always searchable, text fields when they have text indexing options, and the other
  // types when the entry is indexed.
  const bool searchable = type == ValueType::Facet || (type == ValueType::Str ? indexing != nullptr : entry.is_indexed());
  if (!searchable) return std::unexpected(QueryParseError::field_not_indexed(entry.name));
  if (!json_path.empty()) {
    // A JSON path on a field that is not JSON is reported as a missing field under the joined
    // name, e.g. "title.x".
    return std::unexpected(QueryParseError::field_does_not_exist(entry.name + "." + std::string(json_path)));
  }
  std::vector<ResolvedLeaf> leaves;
  // A non-text value is parsed whole as one typed term, with no tokenizing; slop and prefix are
  // not used.
  if (type != ValueType::Str) {
    auto term = typed_value_term(field, type, literal.phrase);
    if (!term) return std::unexpected(std::move(term.error()));
    leaves.emplace_back(std::move(*term));
    return leaves;
  }
  auto tokens = tokenize(entry, *indexing, literal.phrase);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  // Two or more tokens form a phrase, which needs positions recorded in the index.
  if (tokens->size() >= 2) {
    if (indexing->record != RecordOption::Position) {
      return std::unexpected(QueryParseError::field_does_not_have_positions_indexed(entry.name));
    }
    // The phrase takes slop and prefix from the literal, and leaf_query later picks a prefix or
    // plain phrase query by that flag.
    ResolvedPhrase phrase{{}, literal.slop, literal.prefix};
    phrase.terms.reserve(tokens->size());
    for (auto& [position, text] : *tokens) phrase.terms.emplace_back(position, Term::from_field_text(field, text));
    leaves.emplace_back(std::move(phrase));
    return leaves;
  }
  // Reached with fewer than two tokens, which a phrase prefix cannot use.
  if (literal.prefix) {
    return std::unexpected(
        QueryParseError::phrase_prefix_requires_at_least_two_terms(literal.phrase, indexing->tokenizer));
  }
  // A text that yields no tokens leaves the list empty, so this target adds no leaf.
  if (tokens->size() == 1) leaves.emplace_back(Term::from_field_text(field, tokens->front().second));
  return leaves;
}

std::expected<std::vector<ResolvedLeaf>, QueryParseError> QueryParser::compute_json_leaves(
    Field field, std::string_view json_path, std::string_view text) const {
  const FieldEntry& entry = schema_->get_field_entry(field);
  const TextFieldIndexing* indexing = entry.field_type.indexing_options();
  // A JSON field needs text indexing options to be searched at all.
  if (!indexing) return std::unexpected(QueryParseError::field_not_indexed(entry.name));
  auto tokens = tokenize(entry, *indexing, text);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  const JsonObjectOptions* options = entry.field_type.json_object_options();
  const JsonTermPrefix prefix = json_term_prefix(field, json_path, options && options->expand_dots_enabled);

  std::vector<ResolvedLeaf> leaves;
  // A number or date is searched both as that value and as text.
  if (auto typed = json_typed_term(prefix, field, text)) leaves.emplace_back(std::move(*typed));
  auto text_term = [&](const std::string& token) {
    // Every text token is tagged with the 's' code byte after the path, unlike the typed codes
    // used in json_typed_term.
    return prefix.with_value('s', std::vector<uint8_t>(token.begin(), token.end()));
  };
  if (tokens->size() >= 2) {
    if (indexing->record != RecordOption::Position) {
      return std::unexpected(QueryParseError::field_does_not_have_positions_indexed(entry.name));
    }
    ResolvedPhrase phrase;
    phrase.terms.reserve(tokens->size());
    for (auto& [position, token] : *tokens) phrase.terms.emplace_back(position, text_term(token));
    leaves.emplace_back(std::move(phrase));
  } else if (tokens->size() == 1) {
    // A single token gives one term; no tokens give no text term, leaving only a typed term if
    // there was one.
    leaves.emplace_back(text_term(tokens->front().second));
  }
  return leaves;
}

// Resolves one range bound or set element to exactly one term. Unlike literals, non-text typed
// fields also count as searchable when they are fast fields.
std::expected<Term, QueryParseError> QueryParser::compute_typed_term(Field field, std::string_view json_path,
                                                                     std::string_view text) const {
  const FieldEntry& entry = schema_->get_field_entry(field);
  const ValueType type = entry.field_type.value_type();
  const TextFieldIndexing* indexing = entry.field_type.indexing_options();
  bool searchable = false;
  switch (type) {
    case ValueType::Str:
    case ValueType::Json: searchable = indexing != nullptr; break;
    case ValueType::Bytes: searchable = entry.is_indexed(); break;
    case ValueType::Facet: searchable = true; break;
    default: searchable = entry.is_indexed() || entry.is_fast(); break;
  }
  if (!searchable) return std::unexpected(QueryParseError::field_not_indexed(entry.name));
  // The JSON check follows the searchable check, so an unindexed JSON field reports
  // field_not_indexed first.
  if (type == ValueType::Json) {
    return std::unexpected(QueryParseError::unsupported_query("Range query are not supported on json field."));
  }
  if (!json_path.empty()) {
    return std::unexpected(QueryParseError::unsupported_query("Json path is not supported for field " + entry.name));
  }
  // Typed fields reuse typed_value_term, so their parse errors match those of literals.
  if (type != ValueType::Str) return typed_value_term(field, type, text);
  auto tokens = tokenize(entry, *indexing, text);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  // A bound that tokenizes to several tokens or to none is rejected, since a range boundary must
  // be a single term.
  if (tokens->size() != 1) {
    return std::unexpected(
        QueryParseError::unsupported_query("Range query boundary cannot have multiple tokens: " + std::string(text) + "."));
  }
  return Term::from_field_text(field, tokens->front().second);
}

std::pair<std::optional<ResolvedAst>, std::vector<QueryParseError>> QueryParser::compute_range(
    const query_grammar::UserInputRange& range) const {
  // A range needs an explicit field; there is no fallback to default fields.
  if (!range.field) {
    return {std::nullopt, {QueryParseError::unsupported_query("Range query need to target a specific field.")}};
  }
  auto found = schema_->find_field(*range.field);
  if (!found) return {std::nullopt, {QueryParseError::field_does_not_exist(*range.field)}};
  const auto& [field, json_path] = *found;
  std::vector<QueryParseError> errors;
  // Both bounds are resolved before the check below, so errors from both sides are reported
  // together.
  auto resolve_bound = [&](const UserInputBound& bound) {
    // A bound written as "*" is open in comparisons as in brackets.
    if (bound.kind == UserInputBound::Kind::Unbounded || bound.value == "*") return ResolvedBound{};
    auto term = compute_typed_term(field, json_path, bound.value);
    if (!term) {
      errors.push_back(std::move(term.error()));
      // The unbounded placeholder is never used, since any error stops the range below.
      return ResolvedBound{};
    }
    const auto kind =
        bound.kind == UserInputBound::Kind::Inclusive ? ResolvedBound::Kind::Included : ResolvedBound::Kind::Excluded;
    return ResolvedBound{kind, std::move(*term)};
  };
  ResolvedBound lower = resolve_bound(range.lower);
  ResolvedBound upper = resolve_bound(range.upper);
  // Any bound error drops the whole range leaf.
  if (!errors.empty()) return {std::nullopt, std::move(errors)};
  const FieldEntry& entry = schema_->get_field_entry(field);
  // The range keeps the field's schema name and value type along with both bounds.
  return {ResolvedAst::leaf(ResolvedRange{entry.name, entry.field_type.value_type(), std::move(lower), std::move(upper)}),
          {}};
}

std::pair<std::optional<ResolvedAst>, std::vector<QueryParseError>> QueryParser::compute_set(
    const query_grammar::UserInputSet& set) const {
  if (!set.field) {
    return {std::nullopt, {QueryParseError::unsupported_query("Range query need to target a specific field.")}};
  }
  auto found = schema_->find_field(*set.field);
  // A set needs an explicit field that the schema knows.
  if (!found) return {std::nullopt, {QueryParseError::field_does_not_exist(*set.field)}};
  std::vector<QueryParseError> errors;
  ResolvedSet terms;
  terms.terms.reserve(set.elements.size());
  for (const std::string& element : set.elements) {
    // Each element becomes one term under the same rules as range bounds.
    auto term = compute_typed_term(found->first, found->second, element);
    if (term) {
      terms.terms.push_back(std::move(*term));
    } else {
      errors.push_back(std::move(term.error()));
    }
  }
  // The leaf is returned even with errors, holding only the elements that resolved; any error
  // still makes resolve_query fail.
  return {ResolvedAst::leaf(std::move(terms)), std::move(errors)};
}

}  // namespace sarnix
