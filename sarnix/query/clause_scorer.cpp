// How the per-clause scorers of a boolean query are assembled into one.

#include "sarnix/query/boolean_query.h"
#include "sarnix/query/empty_query.h"
#include "sarnix/query/exclusion.h"
#include "sarnix/query/required_optional_scorer.h"

namespace sarnix {

namespace {

// A document must match `required`. With Sum, the optional part's score is combined in where it
// also matches; every other kind falls to ConstCombiner.
BoxedScorer required_optional(BoxedScorer required, BoxedScorer optional, CombinerKind kind) {
  if (kind == CombinerKind::Sum) {
    return std::make_unique<RequiredOptionalScorer<SumCombiner>>(std::move(required), std::move(optional));
  }
  return std::make_unique<RequiredOptionalScorer<ConstCombiner>>(std::move(required), std::move(optional));
}

}  // namespace

ClauseScorer combine_clause_scorers(std::vector<std::pair<Occur, BoxedScorer>> scorers, bool scoring_enabled,
                                    CombinerKind kind) {
  std::vector<BoxedScorer> should;
  std::vector<BoxedScorer> must;
  std::vector<BoxedScorer> must_not;
  for (auto& [occur, scorer] : scorers) {
    switch (occur) {
      case Occur::Should:
        should.push_back(std::move(scorer));
        break;
      case Occur::Must:
        must.push_back(std::move(scorer));
        break;
      case Occur::MustNot:
        must_not.push_back(std::move(scorer));
        break;
    }
  }

  // Should clauses are united with the caller's kind and may stay a TermDisjunction. MustNot
  // clauses are united with Constant, since only whether they hold a document matters.
  std::optional<ClauseScorer> optional;
  if (!should.empty()) optional = union_scorers(std::move(should), kind);
  BoxedScorer excluded;
  if (!must_not.empty()) {
    excluded = union_result_to_scorer(union_scorers(std::move(must_not), CombinerKind::Constant),
                                      CombinerKind::Constant);
  }
  BoxedScorer required;
  if (!must.empty()) required = intersect_scorers(std::move(must));

  ClauseScorer positive;
  // With scoring off, Should clauses can neither add nor remove matches once a Must clause exists,
  // so they are dropped.
  if (optional && required) {
    if (scoring_enabled) {
      positive = required_optional(std::move(required), union_result_to_scorer(std::move(*optional), kind), kind);
    } else {
      positive = std::move(required);
    }
  } else if (required) {
    positive = std::move(required);
  } else if (optional) {
    positive = std::move(*optional);
  } else {
    // With no Should or Must scorer nothing can match, so any MustNot union built above is simply
    // discarded.
    return BoxedScorer(std::make_unique<EmptyScorer>());
  }

  if (!excluded) return positive;
  // The exclusion needs one scorer, so a TermDisjunction positive part becomes a buffered union
  // here.
  return BoxedScorer(
      std::make_unique<ExclusionScorer>(union_result_to_scorer(std::move(positive), kind), std::move(excluded)));
}

}  // namespace sarnix
