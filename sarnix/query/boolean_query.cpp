#include "sarnix/query/boolean_query.h"

#include <algorithm>

#include "sarnix/query/block_wand.h"
#include "sarnix/query/empty_query.h"
#include "sarnix/query/exclusion.h"
#include "sarnix/query/max_score_union.h"
#include "sarnix/query/term_conjunction.h"
#include "sarnix/query/term_query.h"
#include "sarnix/query/term_scorer.h"

namespace sarnix {

Result<std::vector<std::pair<Occur, BoxedScorer>>> BooleanWeight::clause_scorers(const SegmentReader& reader,
                                                                                  float boost) const {
  std::vector<std::pair<Occur, BoxedScorer>> scorers;
  scorers.reserve(weights_.size());
  for (const auto& [occur, weight] : weights_) {
    auto scorer = weight->scorer(reader, boost);
    if (!scorer) return std::unexpected(std::move(scorer.error()));
    // A scorer without any document (a term the segment lacks) adds nothing
    // to a union or an exclusion: it goes at once, so that a query of many
    // words keeps scorers only for those the segment holds.
    if (occur != Occur::Must && (*scorer)->doc() == TERMINATED_DOC && !(*scorer)->error()) continue;
    scorers.emplace_back(occur, std::move(*scorer));
  }
  return scorers;
}

Result<ClauseScorer> BooleanWeight::build_clause_scorer(const SegmentReader& reader, float boost,
                                                        CombinerKind kind) const {
  auto scorers = clause_scorers(reader, boost);
  if (!scorers) return std::unexpected(std::move(scorers.error()));
  return combine_clause_scorers(std::move(*scorers), scoring_enabled_, kind);
}

Result<BoxedScorer> BooleanWeight::scorer(const SegmentReader& reader, float boost) const {
  if (weights_.empty()) return std::make_unique<EmptyScorer>();
  if (weights_.size() == 1) {
    const auto& [occur, weight] = weights_.front();
    if (occur == Occur::MustNot) return std::make_unique<EmptyScorer>();
    return weight->scorer(reader, boost);
  }
  CombinerKind kind = scoring_enabled_ ? kind_ : CombinerKind::Constant;
  auto clause_scorer = build_clause_scorer(reader, boost, kind);
  if (!clause_scorer) return std::unexpected(std::move(clause_scorer.error()));
  return union_result_to_scorer(std::move(*clause_scorer), kind);
}

Result<ScoreExplanation> BooleanWeight::explain(const SegmentReader& reader, DocId doc) const {
  auto scorer = this->scorer(reader, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  if ((*scorer)->seek(doc) != doc) return std::unexpected(does_not_match(doc));
  if (!scoring_enabled_) return ScoreExplanation("BooleanQuery with no scoring", 1.0f);
  ScoreExplanation explanation("BooleanClause. sum of ...", (*scorer)->score());
  for (const auto& [occur, weight] : weights_) {
    if (occur == Occur::MustNot) continue;
    auto clause = weight->explain(reader, doc);
    if (clause) explanation.add_detail(std::move(*clause));
  }
  return explanation;
}

Result<void> BooleanWeight::for_each(const SegmentReader& reader, const DocScoreCallback& callback) const {
  auto clause_scorer = build_clause_scorer(reader, 1.0f, kind_);
  if (!clause_scorer) return std::unexpected(std::move(clause_scorer.error()));
  BoxedScorer scorer = union_result_to_scorer(std::move(*clause_scorer), kind_);
  for_each_scorer(*scorer, callback);
  return docset_outcome(*scorer);
}

Result<void> BooleanWeight::for_each_no_score(const SegmentReader& reader, const DocBatchCallback& callback) const {
  auto clause_scorer = build_clause_scorer(reader, 1.0f, CombinerKind::Constant);
  if (!clause_scorer) return std::unexpected(std::move(clause_scorer.error()));
  BoxedScorer scorer = union_result_to_scorer(std::move(*clause_scorer), kind_);
  for_each_docset_batch(*scorer, callback);
  return docset_outcome(*scorer);
}

Result<void> BooleanWeight::for_each_pruning(float threshold, const SegmentReader& reader,
                                             const PruningCallback& callback) const {
  auto scorers = clause_scorers(reader, 1.0f);
  if (!scorers) return std::unexpected(std::move(scorers.error()));
  const bool excludes = std::any_of(scorers->begin(), scorers->end(),
                                    [](const auto& clause) { return clause.first == Occur::MustNot; });
  const bool includes = std::any_of(scorers->begin(), scorers->end(),
                                    [](const auto& clause) { return clause.first != Occur::MustNot; });
  if (!excludes || !includes) return prune_clauses(std::move(*scorers), threshold, callback, false);
  // The excluded clauses only take documents away: the others run through
  // their own pruned loop, and a document that beats the threshold there
  // is offered unless an excluded clause holds it. Such documents come in
  // increasing order, so the excluded set only moves forward.
  std::vector<std::pair<Occur, BoxedScorer>> kept;
  std::vector<BoxedScorer> excluded_scorers;
  for (auto& [occur, scorer] : *scorers) {
    if (occur == Occur::MustNot) {
      excluded_scorers.push_back(std::move(scorer));
    } else {
      kept.emplace_back(occur, std::move(scorer));
    }
  }
  BoxedScorer excluded = union_result_to_scorer(union_scorers(std::move(excluded_scorers), CombinerKind::Constant),
                                                CombinerKind::Constant);
  float current = threshold;
  const PruningCallback offer_kept = [&](DocId doc, float score) {
    if (!holds_from(*excluded, doc)) current = callback(doc, score);
    return current;
  };
  if (auto outcome = prune_clauses(std::move(kept), threshold, offer_kept, true); !outcome) return outcome;
  return docset_outcome(*excluded);
}

Result<void> BooleanWeight::prune_clauses(std::vector<std::pair<Occur, BoxedScorer>> scorers, float threshold,
                                          const PruningCallback& callback, bool union_sums) const {
  // Required postings terms only (none weighted below zero): their
  // intersection, pruned by block bounds.
  const bool term_conjunction =
      scorers.size() >= 2 && std::all_of(scorers.begin(), scorers.end(), [](const auto& clause) {
        const auto* term = downcast<TermScorer>(*clause.second);
        return clause.first == Occur::Must && term != nullptr && term->weight().weight() >= 0.0f;
      });
  if (term_conjunction) {
    std::vector<std::unique_ptr<TermScorerBase>> terms;
    for (auto& [occur, scorer] : scorers) terms.push_back(downcast_box<TermScorerBase>(scorer));
    return block_max_conjunction(std::move(terms), threshold, callback);
  }
  ClauseScorer clause_scorer = combine_clause_scorers(std::move(scorers), scoring_enabled_, kind_);
  if (auto* disjunction = std::get_if<TermDisjunction>(&clause_scorer)) {
    // block_wand adds three or more scores in clause order, the union in
    // the order of its window fill: f32 sums that may differ in the last bit.
    // Past what the window by window collection takes, block_wand's pivot
    // loop re-sorts its entries at every document and its work grows with
    // the square of the terms (a pasted paragraph, common words many times
    // over): the union's windows grow with their number only.
    const size_t terms = disjunction->scorers.size();
    if ((!union_sums || terms <= 2) && terms <= kMaxScoreUnionTerms) {
      return block_wand(std::move(*disjunction), threshold, callback);
    }
    clause_scorer = disjunction_to_union(std::move(*disjunction), kind_);
  }
  Scorer& scorer = *std::get<BoxedScorer>(clause_scorer);
  // One postings term left (its clause alone, as its own weight scores it).
  if (auto* term = downcast<TermScorer>(scorer); term != nullptr && term->weight().weight() >= 0.0f) {
    return for_each_pruning_term(threshold, *term, callback);
  }
  for_each_pruning_scorer(threshold, scorer, callback);
  return docset_outcome(scorer);
}

BoxedQuery BooleanQuery::box_clone() const {
  std::vector<std::pair<Occur, BoxedQuery>> clauses;
  clauses.reserve(subqueries_.size());
  for (const auto& [occur, query] : subqueries_) clauses.emplace_back(occur, query->box_clone());
  return std::make_unique<BooleanQuery>(std::move(clauses));
}

std::string BooleanQuery::debug() const {
  std::string text = "BooleanQuery { subqueries: [";
  for (size_t i = 0; i < subqueries_.size(); ++i) {
    if (i > 0) text += ", ";
    text += "(";
    text += occur_name(subqueries_[i].first);
    text += ", ";
    text += subqueries_[i].second->debug();
    text += ")";
  }
  text += "] }";
  return text;
}

Result<BoxedWeight> BooleanQuery::weight(const ScoringMode& mode) const {
  std::vector<std::pair<Occur, BoxedWeight>> weights;
  weights.reserve(subqueries_.size());
  for (const auto& [occur, query] : subqueries_) {
    auto weight = query->weight(mode);
    if (!weight) return std::unexpected(std::move(weight.error()));
    weights.emplace_back(occur, std::move(*weight));
  }
  return std::make_unique<BooleanWeight>(std::move(weights), mode.is_scoring_enabled(), CombinerKind::Sum);
}

void BooleanQuery::query_terms(const QueryTermVisitor& visitor) const {
  for (const auto& [occur, query] : subqueries_) query->query_terms(visitor);
}

}  // namespace sarnix
