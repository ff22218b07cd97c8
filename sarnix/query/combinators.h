#pragma once
// Building unions and intersections of boxed scorers, with term scorers
// recognised and taken out of their boxes.

#include <memory>
#include <variant>
#include <vector>

#include "sarnix/query/intersection.h"
#include "sarnix/query/score_combiner.h"
#include "sarnix/query/term_scorer_base.h"
#include "sarnix/query/union_scorer.h"

namespace sarnix {

// A disjunction made only of term scorers that read term frequencies, kept
// apart so that a top-N search can run it through block-max WAND.
struct TermDisjunction {
  std::vector<std::unique_ptr<TermScorerBase>> scorers;
};

// The damage of any of the disjunction's postings that ended early (they
// look exhausted), if any.
Result<void> disjunction_outcome(const TermDisjunction& disjunction);

// A union as union_scorers builds it: one scorer, or a term disjunction.
using UnionResult = std::variant<BoxedScorer, TermDisjunction>;

// A buffered union of `scorers` with the combiner `kind`.
template <class S>
BoxedScorer make_union(std::vector<std::unique_ptr<S>> scorers, CombinerKind kind) {
  if (kind == CombinerKind::Sum) return std::make_unique<BufferedUnionScorer<S, SumCombiner>>(std::move(scorers));
  return std::make_unique<BufferedUnionScorer<S, ConstCombiner>>(std::move(scorers));
}

// The disjunction as a buffered union of its term scorers, held by their
// own type when all are postings term scorers.
BoxedScorer disjunction_to_union(TermDisjunction disjunction, CombinerKind kind);
// The result as one scorer (a term disjunction becomes a buffered union).
BoxedScorer union_result_to_scorer(UnionResult result, CombinerKind kind);

// The union of one or more scorers ("assertion failed: !scorers.is_empty()"
// otherwise): a single scorer unchanged; all term scorers reading
// frequencies: a TermDisjunction; all term scorers otherwise: a union of the
// term scorers; else a union of the boxed scorers.
UnionResult union_scorers(std::vector<BoxedScorer> scorers, CombinerKind kind);

// The intersection of the scorers: none gives the empty scorer, one gives
// itself; otherwise sorted by size hint and aligned on their first common
// document (the empty scorer when there is none); the term form when the
// two rarest are term scorers.
BoxedScorer intersect_scorers(std::vector<BoxedScorer> scorers);

}  // namespace sarnix
