#pragma once
// A query tree resolved against a schema: fields are numbers, values are
// typed terms, text is tokenized. Every clause child has an occur.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "sarnix-query-grammar/user_input_ast.h"
#include "sarnix/schema/field_type.h"
#include "sarnix/schema/term.h"

namespace sarnix {

// The words of one value, each with its token position, in token order.
struct ResolvedPhrase {
  std::vector<std::pair<uint64_t, Term>> terms;
  uint32_t slop = 0;
  bool prefix = false;

  friend bool operator==(const ResolvedPhrase&, const ResolvedPhrase&) = default;
};

struct ResolvedBound {
  enum class Kind : uint8_t { Included, Excluded, Unbounded };
  Kind kind = Kind::Unbounded;
  std::optional<Term> term;  // Included, Excluded

  friend bool operator==(const ResolvedBound&, const ResolvedBound&) = default;
};

struct ResolvedRange {
  std::string field;  // the schema field's name
  ValueType value_type = ValueType::Str;
  ResolvedBound lower;
  ResolvedBound upper;

  friend bool operator==(const ResolvedRange&, const ResolvedRange&) = default;
};

struct ResolvedSet {
  std::vector<Term> terms;  // in the order written

  friend bool operator==(const ResolvedSet&, const ResolvedSet&) = default;
};

struct ResolvedAll {
  friend bool operator==(const ResolvedAll&, const ResolvedAll&) = default;
};

using ResolvedLeaf = std::variant<Term, ResolvedPhrase, ResolvedRange, ResolvedSet, ResolvedAll>;

class ResolvedAst {
 public:
  using Occur = query_grammar::Occur;
  enum class Kind : uint8_t { Clause, Leaf, Boost };

  // The empty clause.
  ResolvedAst() = default;
  static ResolvedAst clause(std::vector<std::pair<Occur, ResolvedAst>> children);
  static ResolvedAst leaf(ResolvedLeaf leaf);
  static ResolvedAst boost(ResolvedAst inner, float factor);

  Kind kind() const { return kind_; }
  // Clause only.
  const std::vector<std::pair<Occur, ResolvedAst>>& children() const { return children_; }
  // Leaf only.
  const ResolvedLeaf& as_leaf() const { return *leaf_; }
  // Boost only.
  const ResolvedAst& boosted() const { return children_.front().second; }
  float boost_factor() const { return factor_; }
  bool is_empty_clause() const { return kind_ == Kind::Clause && children_.empty(); }

  // True when every leaf is reachable only through MustNot children: a leaf
  // gives false, a clause true when all its other children are all excluded
  // (so the empty clause too); boosts are looked through.
  static bool is_all_excluded(const ResolvedAst& tree);
  // The tree without empty clauses (a clause keeps its children that remain
  // and is nothing when none does); leaves and boosts stay as they are.
  static std::optional<ResolvedAst> trim(const ResolvedAst& tree);

  // Clause [(Should, Term(...)), ...], Boost(tree, 2), Phrase([(0, Term(...))],
  // slop=0, prefix=false), Range("f", U64, Included(Term(...)), Unbounded),
  // Set([Term(...)]), All, or a term's debug text.
  std::string debug() const;

  friend bool operator==(const ResolvedAst&, const ResolvedAst&) = default;

 private:
  Kind kind_ = Kind::Clause;
  // Clause: the children; Boost: one child holding the boosted tree.
  std::vector<std::pair<Occur, ResolvedAst>> children_;
  std::optional<ResolvedLeaf> leaf_;
  float factor_ = 1.0f;
};

}  // namespace sarnix
