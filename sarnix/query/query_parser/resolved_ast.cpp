/*
 * Builds and inspects resolved query trees. Each factory sets only the fields its kind uses, so a
 * default-built tree is the empty clause. is_all_excluded and trim walk clauses recursively, and
 * debug renders any tree as nested text through local helpers for leaves and bounds.
 */
#include "sarnix/query/query_parser/resolved_ast.h"

#include "sarnix-common/io_error.h"

namespace sarnix {

// kind_ keeps its default Clause, so only the children are set; an empty vector gives the same
// value as the default constructor.
ResolvedAst ResolvedAst::clause(std::vector<std::pair<Occur, ResolvedAst>> children) {
  ResolvedAst ast;
  ast.children_ = std::move(children);
  return ast;
}

ResolvedAst ResolvedAst::leaf(ResolvedLeaf leaf) {
  ResolvedAst ast;
  ast.kind_ = Kind::Leaf;
  ast.leaf_ = std::move(leaf);
  return ast;
}

// The boosted tree is kept as the single child so boosted() can read children_.front(); the Should
// stored with it is not read by is_all_excluded or debug.
ResolvedAst ResolvedAst::boost(ResolvedAst inner, float factor) {
  ResolvedAst ast;
  ast.kind_ = Kind::Boost;
  ast.children_.emplace_back(Occur::Should, std::move(inner));
  ast.factor_ = factor;
  return ast;
}

bool ResolvedAst::is_all_excluded(const ResolvedAst& tree) {
  switch (tree.kind_) {
    case Kind::Leaf: return false;
    case Kind::Boost: return is_all_excluded(tree.boosted());
    case Kind::Clause: break;
  }
  // Example: Clause[(MustNot, a)] and Clause[(Should, Clause[(MustNot, a)])] give true,
  // Clause[(Must, a), (MustNot, b)] gives false at its first child; with no children the loop
  // never runs and the result is true.
  for (const auto& [occur, child] : tree.children_) {
    if (occur != Occur::MustNot && !is_all_excluded(child)) return false;
  }
  return true;
}

std::optional<ResolvedAst> ResolvedAst::trim(const ResolvedAst& tree) {
  // Boosts are returned whole, so an empty clause inside a boost is not removed.
  if (tree.kind_ != Kind::Clause) return tree;
  std::vector<std::pair<Occur, ResolvedAst>> kept;
  for (const auto& [occur, child] : tree.children_) {
    if (auto trimmed = trim(child)) kept.emplace_back(occur, std::move(*trimmed));
  }
  // Example: Clause[(Must, Clause[]), (Should, a)] becomes Clause[(Should, a)], while
  // Clause[(Must, Clause[])] becomes nothing, which in turn drops it from its own parent.
  if (kept.empty()) return std::nullopt;
  return clause(std::move(kept));
}

namespace {

std::string bound_debug(const ResolvedBound& bound) {
  switch (bound.kind) {
    // Included and Excluded dereference term, so a bound of those kinds must carry one.
    case ResolvedBound::Kind::Included: return "Included(" + bound.term->debug() + ")";
    case ResolvedBound::Kind::Excluded: return "Excluded(" + bound.term->debug() + ")";
    case ResolvedBound::Kind::Unbounded: break;
  }
  return "Unbounded";
}

std::string leaf_debug(const ResolvedLeaf& leaf) {
  if (const auto* term = std::get_if<Term>(&leaf)) return term->debug();
  if (const auto* phrase = std::get_if<ResolvedPhrase>(&leaf)) {
    std::string out = "Phrase([";
    for (size_t i = 0; i < phrase->terms.size(); ++i) {
      if (i > 0) out += ", ";
      out += "(" + std::to_string(phrase->terms[i].first) + ", " + phrase->terms[i].second.debug() + ")";
    }
    return out + "], slop=" + std::to_string(phrase->slop) + ", prefix=" + (phrase->prefix ? "true" : "false") + ")";
  }
  if (const auto* range = std::get_if<ResolvedRange>(&leaf)) {
    return "Range(" + common::quote_debug(range->field) + ", " + value_type_name(range->value_type) + ", " +
           bound_debug(range->lower) + ", " + bound_debug(range->upper) + ")";
  }
  if (const auto* set = std::get_if<ResolvedSet>(&leaf)) {
    std::string out = "Set([";
    for (size_t i = 0; i < set->terms.size(); ++i) {
      if (i > 0) out += ", ";
      out += set->terms[i].debug();
    }
    return out + "])";
  }
  // The other four alternatives are tested above, so only ResolvedAll reaches this.
  return "All";
}

}  // namespace

std::string ResolvedAst::debug() const {
  switch (kind_) {
    case Kind::Leaf: return leaf_debug(*leaf_);
    case Kind::Boost: return "Boost(" + boosted().debug() + ", " + f64_debug(factor_) + ")";
    case Kind::Clause: break;
  }
  std::string out = "Clause [";
  for (size_t i = 0; i < children_.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::string("(") + query_grammar::occur_name(children_[i].first) + ", " + children_[i].second.debug() + ")";
  }
  return out + "]";
}

}  // namespace sarnix
